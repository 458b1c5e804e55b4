// The archive: timers set aside. An archived timer is left out of the
// interface's list, `list`, `status` and the positions that name a TIMER;
// its rows stay in the log, so `report`, `export` and the journal see it as
// they did. The archive is a file beside the timer store ("archived",
// state_dir.h: ArchivePath), not a table: the store's schema stays as it is.
//
// The file holds one timer identifier per line, in canonical form (lower
// case), sorted, each line ended by a line feed; empty lines are skipped. A
// missing file is the empty archive. It is read only as a regular file
// (never through a link, never waiting on a FIFO) and written whole
// (fs::ReplaceRegularFile: flushed, mode 0600 when new) under the lock
// beside it (fs::LockBeside), so that processes archiving at the same time
// lose nothing.
#ifndef ZORVO_TIMER_ARCHIVE_H_
#define ZORVO_TIMER_ARCHIVE_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "timer/repository.h"

namespace zorvo::timer {

// The timers an archive file holds. A value; cheap to ask.
class Archive {
 public:
  bool Has(const Id& id) const;
  bool Empty() const { return ids_.empty(); }
  // `ids` without the archived ones, in their order.
  std::vector<Id> Unarchived(std::vector<Id> ids) const;
  // The archived timers, in the order of their identifiers.
  const std::vector<Id>& Ids() const { return ids_; }

  // Whether the timer was added (removed): false when it was there (was not).
  bool Add(const Id& id);
  bool Remove(const Id& id);
  // The file's text.
  std::string Text() const;

 private:
  std::vector<Id> ids_;  // sorted, each once
};

// The largest archive file read: about 28,000 timers.
inline constexpr std::size_t kMaxArchiveBytes = std::size_t{1} << 20;

// How long SetArchived waits for another process's change of the file.
inline constexpr std::chrono::milliseconds kArchiveLockWait{5000};

// Reads the archive file at `path`: a missing file is the empty archive, at
// the cost of one failed open; otherwise one small read. Errors: what
// fs::ReadRegularFileOrEmpty refuses (a link, a FIFO or anything else but
// a regular file at `path`, more than kMaxArchiveBytes), and
// "<path>:<line>: not a timer identifier".
std::pair<Archive, base::Error> ReadArchive(const std::string& path);

// SetArchived's answers when there is nothing to change; nothing is written.
inline const base::Error AlreadyArchived{"the timer is already archived"};
inline const base::Error NotArchived{"the timer is not archived"};

// Archives the timer (`archived`) or brings it back: under the lock beside
// the file (waiting up to kArchiveLockWait for another process), the file is
// read afresh, changed and written whole. AlreadyArchived or NotArchived
// when it already says so; the errors of ReadArchive, of the lock and of
// the write otherwise, with the file unchanged.
base::Error SetArchived(const std::string& path, const Id& id, bool archived);

}  // namespace zorvo::timer

#endif  // ZORVO_TIMER_ARCHIVE_H_
