/*
 * Turns a file of timer identifiers into a sorted vector and back. ReadArchive feeds each parsed
 * line to Add, and Text writes the vector out again. SetArchived joins the two: lock, read, change
 * one identifier, replace the file. Has, Add and Remove search by halving, so they rely on the
 * order that Add keeps.
 */
#include "timer/archive.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "base/printable.h"
#include "base/uuid.h"
#include "fs/file.h"

namespace zorvo::timer {

bool Archive::Has(const Id& id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }

std::vector<Id> Archive::Unarchived(std::vector<Id> ids) const {
  if (ids_.empty()) return ids;
  ids.erase(std::remove_if(ids.begin(), ids.end(), [this](const Id& id) { return Has(id); }),
            ids.end());
  return ids;
}

bool Archive::Add(const Id& id) {
  const auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
  if (at != ids_.end() && *at == id) return false;
  ids_.insert(at, id);
  return true;
}

bool Archive::Remove(const Id& id) {
  const auto at = std::lower_bound(ids_.begin(), ids_.end(), id);
  if (at == ids_.end() || *at != id) return false;
  ids_.erase(at);
  return true;
}

std::string Archive::Text() const {
  std::string out;
  // The 36 characters of a canonical identifier and its line feed.
  out.reserve(ids_.size() * 37);
  for (const Id& id : ids_) out += base::FormatUuid(id) + "\n";
  return out;
}

std::pair<Archive, base::Error> ReadArchive(const std::string& path) {
  auto [text, err] = fs::ReadRegularFileOrEmpty(path, kMaxArchiveBytes);
  if (err) return {Archive{}, err};
  Archive archive;
  std::string_view rest = text;
  for (int line = 1; !rest.empty(); ++line) {
    const size_t end = rest.find('\n');
    const std::string_view word = rest.substr(0, end);
    // The last line may lack its line feed. Without this case npos + 1 would wrap to 0, rest would
    // stay whole and the loop would never end.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (word.empty()) continue;
    auto [id, perr] = base::ParseUuid(word);
    if (perr) {
      // A line of another file is shown only as far as it could be one.
      constexpr size_t kShown = 40;
      const std::string shown = base::Printable(word.substr(0, kShown));
      return {Archive{}, base::Error(fmt::format("{}:{}: not a timer identifier: \"{}{}\"", path,
                                                 line, shown, word.size() > kShown ? "…" : ""))};
    }
    // Puts the lines in order and drops repeats, so a false is no error here.
    archive.Add(id);
  }
  return {std::move(archive), base::Error()};
}

base::Error SetArchived(const std::string& path, const Id& id, bool archived) {
  auto [lock, lock_err] = fs::LockBeside(path, kArchiveLockWait);
  if (lock_err) return lock_err;
  // Read only once the lock is held: an earlier copy could miss another process's change, and
  // writing it back would undo that change.
  auto [archive, err] = ReadArchive(path);
  if (err) return err;
  if (archived ? !archive.Add(id) : !archive.Remove(id)) {
    return archived ? AlreadyArchived : NotArchived;
  }
  return fs::ReplaceRegularFile(path, archive.Text());
}

}  // namespace zorvo::timer
