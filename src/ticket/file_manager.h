// The ticket file: the tickets kept as the entries of one section ("tickets")
// of the configuration's open settings document, entry name = key, entry
// value = title. It shares that one document with the configuration and
// never loads the file a second time; every save writes the whole document,
// on top of what other processes saved meanwhile (see ini::Document::Save).
//
// Thread-safe: every access goes through the document's reader-writer lock,
// so Search and Add may run on background threads while the interface reads
// or saves settings.
#ifndef ZORVO_TICKET_FILE_MANAGER_H_
#define ZORVO_TICKET_FILE_MANAGER_H_

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/ini.h"
#include "ticket/manager.h"

namespace zorvo::ticket {

inline constexpr std::string_view kTicketSection = "tickets";

class FileManager : public CreateManager {
 public:
  FileManager(std::shared_ptr<config::ini::Document> file, std::string path);

  // The ticket whose key is exactly `key` (byte for byte, with case), or an
  // empty ticket and NotFound. Never changes the document.
  std::pair<Ticket, base::Error> Get(std::string_view key) override;
  // Every entry whose name or value holds `query` as one unbroken run of
  // bytes (all entries for an empty query), in the section's order. A missing
  // section gives an empty list and is not created.
  std::pair<std::vector<Ticket>, base::Error> Search(std::string_view query) override;
  // Sets the entry (an existing key keeps its place; a new one goes last, in
  // a section created at the end when missing) and saves the whole document
  // to `path`. Returns the ticket as given and no error, or:
  //  - an empty ticket and the document's error for an entry the file format
  //    cannot keep (nothing changed, nothing written);
  //  - the ticket as given and the save's error when the write failed (the
  //    ticket stays in the open document and reaches the file with the next
  //    save that succeeds).
  std::pair<Ticket, base::Error> Add(const Ticket& ticket) override;

  const std::string& section() const { return section_; }
  void set_section(std::string section) { section_ = std::move(section); }

 private:
  std::shared_ptr<config::ini::Document> file_;
  std::string path_;
  std::string section_{kTicketSection};
};

// A setting step for NewFileManager.
using FileManagerOption = std::function<void(FileManager&)>;

// Keeps the list in `section` instead of "tickets".
FileManagerOption WithSection(std::string section);

// The ticket file over the open document `file` of the configuration file at
// `path`. Nothing is read or written.
std::shared_ptr<FileManager> NewFileManager(std::shared_ptr<config::ini::Document> file,
                                            std::string path,
                                            std::initializer_list<FileManagerOption> options = {});

}  // namespace zorvo::ticket

#endif  // ZORVO_TICKET_FILE_MANAGER_H_
