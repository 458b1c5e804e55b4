// The INI document: sections of ordered key/value entries with their comments,
// read from and written to the configuration files' text format.
//
// The writer's form is canonical: sections in the order they entered the
// document (the default section "DEFAULT" first and without a header, only
// when it has keys), keys aligned on " = ", values and keys quoted only where
// needed, comments on their own lines before what they belong to, one empty
// line between sections. Whatever the writer produces the reader reads back
// as the same document; a change that no quoting can keep (an empty key, for
// example) is refused with an error and leaves the document as it was.
//
// Thread-safety: a Document may be shared between threads. Every public
// operation takes the document's reader-writer lock: lookups share it,
// changes and saves hold it alone.
#ifndef ZORVO_CONFIG_INI_H_
#define ZORVO_CONFIG_INI_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zorvo::config::ini {

inline constexpr std::string_view kDefaultSection = "DEFAULT";

class Document {
 public:
  // An empty document.
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Reads the text format. On failure returns null and the reading error
  // ("unclosed section: <line>", "empty section name",
  // "key-value delimiter not found: <line>", "empty key name: <line>", ...).
  static std::pair<std::unique_ptr<Document>, base::Error> Parse(std::string_view text);
  // Reads a file; a file that cannot be opened or read is an error naming it.
  static std::pair<std::unique_ptr<Document>, base::Error> Load(const std::string& path);

  // The whole document in the writer's form.
  std::string Serialize() const;

  // Writes the document to `path` with fs::ReplaceFile (nothing is written
  // when the file already holds exactly these bytes; a symbolic link is
  // followed and the file's mode and owner kept; a reader sees the old or
  // the new file, never a partial one), holding fs::LockBeside(path) so that
  // the saves of several processes follow one another.
  //
  // Other processes may have saved the file since this document read or
  // last wrote it. Then the file is read again and only this document's own
  // changes since its last save (the keys it set, the keys and sections its
  // lookups added) are applied to what is there now; what the others wrote
  // stays, and the document takes on the result, so later lookups see their
  // entries too. A document with no change of its own writes nothing then:
  // the writer's form is not worth another's save. A document that did not
  // come from Load(path), or last saved elsewhere, writes itself whole.
  //
  // Errors: "saving <path>: <reason>" (the lock, reading, writing; "changed
  // meanwhile and no longer readable (<what>)" when the other save left a
  // file that does not read). On error the file is unchanged and the
  // document keeps its changes for the next save.
  base::Error Save(const std::string& path);

  // A setting as the program reads it: the stored value with every
  // "%(name)s" reference replaced by the value of `name` in the same section,
  // or failing that in the default section (repeated up to 99 times, stopping
  // at the first reference that names no key). A missing section or key is
  // added to the document with an empty value and reads as ""; one that the
  // text format cannot keep (an empty name) reads as "" and is not added.
  std::string Value(std::string_view section, std::string_view key);

  // Lookups that never change the document. Values are the stored values,
  // references not expanded.
  bool HasSection(std::string_view section) const;
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  // The entries of a section in order as (key, value); empty when the
  // section does not exist.
  std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;
  // Section names in document order, the default section first (it always
  // exists, even without keys).
  std::vector<std::string> Sections() const;

  // Sets `key` in `section` to `value`. A missing section is created at the
  // end of the document, a missing key at the end of its section; an existing
  // key keeps its place and comments. Refuses, with an error and no change,
  // an entry that the text format cannot keep: an empty section or key name,
  // a line break in a name, a key that no quoting keeps (it holds both ` and
  // " where neither quoting works), a multi-line value whose lines rule out
  // both ` and """ quoting. The error never contains the value.
  base::Error Set(std::string_view section, std::string_view key, std::string_view value);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvo::config::ini

#endif  // ZORVO_CONFIG_INI_H_
