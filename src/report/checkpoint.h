// The saved state of a report's attribution: what the rows up to one row
// left in an Attribution of one period (attribution.h), kept in the file
// beside the database (timer/state_dir.h: ReportStatePath) so that a report
// of the same period run again (a status bar's, a daily look at the week)
// reads only the rows written since, and says exactly what reading them all
// again would.
//
// The state after the rows up to row N depends on the period, the local
// days of the calendar, the rows up to N, the undo pairs told among them and
// the rows that took booked days off their timers; not on now, which only
// Finish reads. A saved state is taken up only while all of these are what
// they were (Resumable, and the caller's look at the store):
//   - the same period, and the same start of each of its days and of the
//     day after it (the time zone's rules, TZ honoured, as they fall on the
//     period);
//   - the log's lineage (timer/summary.h: every change of the file since was
//     rows appended by this program) and row N holding what it held (a file
//     put back from a copy of the same lineage and written to again holds
//     other rows there);
//   - the same undo pairs whose undone row is at most N (an undo written
//     later that takes back an earlier change changes earlier days), and
//     the same kept rows up to N (the journal may name one later).
// The file is only a copy: a missing, damaged, foreign or torn one, or one
// that is a link or a FIFO, is never followed and only means reading every
// row again; saving it never fails a report.
#ifndef ZORVO_REPORT_CHECKPOINT_H_
#define ZORVO_REPORT_CHECKPOINT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "report/attribution.h"
#include "report/calendar.h"

namespace zorvo::report {

// What a saved state was made from, beside its rows.
struct CheckpointBasis {
  Date from, to;  // the period, both days included
  // Calendar::StartOf of each day from `from` to the day after `to`.
  std::vector<std::int64_t> day_starts;
  std::uint64_t lineage = 0;  // the log's (SqliteRepository::Position)
  // The first row created in the period (SqliteRepository::FirstRowFrom).
  std::int64_t period_row = 0;
  // The pairs given to Attribution::Undone, (undone row, undo row), sorted.
  std::vector<std::pair<std::int64_t, std::int64_t>> undone;
  // The rows given to Attribution::Keep, by timer and row, each as the last
  // Keep of that row gave it.
  std::vector<KeptRow> kept;
};

// The day starts of CheckpointBasis for the period [from, to].
std::vector<std::int64_t> DayStarts(const Calendar& calendar, Date from, Date to);

// KeptRows as Attribution::Keep takes them: by timer and row, the last of
// each row kept.
std::vector<KeptRow> KeptInForce(const std::vector<KeptRow>& kept);

struct Checkpoint {
  CheckpointBasis basis;
  std::int64_t row = 0;         // the newest row given
  std::uint64_t row_hash = 0;   // timer::RowHash of that row
  std::int64_t unreadable = 0;  // rows left out so far (Report::unreadable)
  AttributionState state;
};

// Whether `saved`, whose rows are still those it was made from, may be
// taken up by the report about to run on `now` (its basis with every undo
// pair and kept row it will tell): the same period and day starts, and the
// same undo pairs and kept rows up to saved.row. The rows are the caller's
// to compare, as it reads the store: the same lineage, and row saved.row
// with the same hash.
bool Resumable(const Checkpoint& saved, const CheckpointBasis& now);

// The periods whose states one file holds at most: the most recently saved.
inline constexpr std::size_t kMaxCheckpoints = 6;
// The largest state saved for one period, and the largest file read.
inline constexpr std::size_t kMaxCheckpointBytes = std::size_t{2} << 20;
inline constexpr std::size_t kMaxCheckpointFileBytes = kMaxCheckpoints * kMaxCheckpointBytes + 4096;

// The saved states of one file, each parsed only when asked for.
class CheckpointFile {
 public:
  // Reads the file at `path`: a regular file, never through a link nor
  // from a FIFO. A missing, unreadable or damaged file holds nothing.
  static CheckpointFile Load(const std::string& path);
  static CheckpointFile Parse(std::string bytes);

  // The state saved for the period [from, to]; false when none reads back
  // whole.
  bool Find(Date from, Date to, Checkpoint& out) const;
  // Puts `c` first, in place of any of its period, and drops the oldest
  // beyond kMaxCheckpoints. False, with nothing changed, for a state larger
  // than kMaxCheckpointBytes.
  bool Put(const Checkpoint& c);
  std::string Bytes() const;
  // Replaces the file at `path` with Bytes() (fs::ReplaceCopyFile: never
  // flushed, a link or FIFO at the path replaced, never written through).
  base::Error Save(const std::string& path) const;

 private:
  struct Slot {
    Date from, to;
    std::string bytes;  // the state's own bytes, with their check value
  };
  std::vector<Slot> slots_;
};

// The bytes of one state, and back; Parse fails on anything but a whole
// state of this version.
std::string SerializeCheckpoint(const Checkpoint& c);
std::pair<Checkpoint, base::Error> ParseCheckpoint(std::string_view bytes);

}  // namespace zorvo::report

#endif  // ZORVO_REPORT_CHECKPOINT_H_
