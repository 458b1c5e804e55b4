#include "ticket/file_manager.h"

namespace zorvo::ticket {

FileManager::FileManager(std::shared_ptr<config::ini::Document> file, std::string path)
    : file_(std::move(file)), path_(std::move(path)) {}

std::pair<Ticket, base::Error> FileManager::Get(std::string_view key) {
  // Find, not Value: a lookup must not add the unknown key to the document.
  std::optional<std::string> title = file_->Find(section_, key);
  if (!title) return {Ticket{}, NotFound};
  return {Ticket{std::string(key), std::move(*title)}, base::Error()};
}

std::pair<std::vector<Ticket>, base::Error> FileManager::Search(std::string_view query) {
  std::vector<Ticket> found;
  // One call, so the walk sees the section under one lock: before or after a
  // concurrent Add, never halfway.
  for (auto& [key, title] : file_->Entries(section_)) {
    if (query.empty() || key.find(query) != std::string::npos ||
        title.find(query) != std::string::npos) {
      found.push_back(Ticket{std::move(key), std::move(title)});
    }
  }
  return {found, base::Error()};
}

std::pair<Ticket, base::Error> FileManager::Add(const Ticket& ticket) {
  if (base::Error err = file_->Set(section_, ticket.Key, ticket.Title)) return {Ticket{}, err};
  if (base::Error err = file_->Save(path_)) return {ticket, err};
  return {ticket, base::Error()};
}

FileManagerOption WithSection(std::string section) {
  return [section = std::move(section)](FileManager& m) { m.set_section(section); };
}

std::shared_ptr<FileManager> NewFileManager(std::shared_ptr<config::ini::Document> file,
                                            std::string path,
                                            std::initializer_list<FileManagerOption> options) {
  auto m = std::make_shared<FileManager>(std::move(file), std::move(path));
  for (const FileManagerOption& apply : options) apply(*m);
  return m;
}

}  // namespace zorvo::ticket
