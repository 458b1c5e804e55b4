// The timers' summary: for each timer its first row (which places it in the
// list) and its newest row (its state), as one state of the database file
// holds them. Kept in a file beside the database so that a process that
// starts, reads the timers and ends (`status` on every prompt) need not walk
// the whole index and visit two rows per timer each time.
//
// The file is only a copy. It names the state of the database it was taken
// from (DatabaseStamp: the file's device, inode and time of last change, its
// page count, SQLite's file change counter, the largest row number and a hash
// of that row's values as stored), and it is used only while the database is
// in exactly that state; otherwise the store reads the table and writes a new
// summary, never adding rows to one that does not match the file. Counts
// alone do not name a state: a copy of the file put back and written to as
// often as the file was since it was taken has the same counter, pages and
// largest row, and the same inode when rewritten in place; its newest row and
// its time of change tell it apart. (The check reads one row, not all of
// them: only such a copy whose newest row comes back identical, written
// within the granularity of the file system's times, would pass.) SQLite
// itself increments the change counter at every commit of a database in
// rollback-journal mode; a database in WAL mode, where it does not, gets no
// summary. A summary is also made only for a table whose rows read back
// without error, with canonical identifiers and whole-second created_at
// values, so that it gives exactly what the queries would.
#ifndef ZORVO_TIMER_SUMMARY_H_
#define ZORVO_TIMER_SUMMARY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "timer/log_row.h"
#include "timer/repository.h"

namespace zorvo::timer {

// Which state of the database file a summary belongs to.
struct DatabaseStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t pages = 0;  // the page count in the header
  std::uint32_t change_counter = 0;
  std::int64_t max_row = 0;  // the largest id in the table, 0 when empty
  // RowHash of the row max_row, 0 when the table is empty: what that row
  // holds, where the numbers above only count.
  std::uint64_t newest_hash = 0;
  // The file's time of last modification (st_mtim): a write since, even one
  // that leaves everything above as it was, changes it, unless it falls
  // within the file system's granularity of times or the time is set back.
  std::int64_t modified_sec = 0;
  std::int64_t modified_nsec = 0;
  friend bool operator==(const DatabaseStamp&, const DatabaseStamp&) = default;
};

// A 64-bit hash of a row's values as stored: each column's type and its
// integer, its real or its bytes, so that an integer and its digits as text,
// NULL and an empty text, or values moved between columns hash apart. Not
// meant against a forger; two different rows share a hash by chance only.
std::uint64_t RowHash(const RawRow& row);

struct SummaryEntry {
  std::string uuid;                // the canonical text, as stored
  Id id{};                         // that text parsed
  std::int64_t first_row = 0;      // the timer's oldest row
  std::int64_t first_created = 0;  // that row's created_at, whole seconds
  std::int64_t newest_row = 0;     // the timer's newest row
  Event newest;                    // that row as the store reads it
};

struct Summary {
  DatabaseStamp stamp;
  // Drawn at random when the summary is made from the table, and kept while
  // this program's own commits bring it up to date: a summary of the file's
  // present state with the lineage of an older one says that every change
  // of the file since that one was rows appended by this program, checked
  // one commit at a time (the change counter one higher, the newest row the
  // one written). A change by anything else leaves a summary that no longer
  // holds, and the next one is made from the table with a lineage of its
  // own. What a report saved of its rows (report/checkpoint.h) rests on it.
  std::uint64_t lineage = 0;
  // In the order of ListIds: by first_created, newest first, ties by
  // first_row.
  std::vector<SummaryEntry> entries;

  // Adds a row appended to the table: a new timer takes its place in the
  // order, a known one gets a new newest row. The stamp is left as it was.
  void Append(std::int64_t row, std::string_view uuid, const Id& id, std::int64_t created,
              const Event& event);
  // Puts the entries in the order of ListIds.
  void Sort();
};

// The bytes of a summary file, and back. Parse fails on anything that is not
// a whole file of this program's version (a torn or foreign file).
std::string SerializeSummary(const Summary& summary);
std::pair<Summary, base::Error> ParseSummary(std::string_view bytes);

// The largest summary read or written: some tens of thousands of timers with
// long comments. A table that needs more has no summary and is read as
// before.
inline constexpr std::size_t kMaxSummaryBytes = 64u << 20;

// Reads the summary file at `path`: a regular file of at most
// kMaxSummaryBytes, never through a link nor from a FIFO or device; a
// missing or unreadable one is an error.
std::pair<Summary, base::Error> LoadSummary(const std::string& path);
// Replaces the summary file at `path` (mode 0600 when new) through a
// temporary file renamed over it (fs::ReplaceCopyFile), so that a reader
// sees a whole file or none. Not flushed to disk: a summary torn in a crash
// fails its check and is made again.
base::Error SaveSummary(const std::string& path, const Summary& summary);

}  // namespace zorvo::timer

#endif  // ZORVO_TIMER_SUMMARY_H_
