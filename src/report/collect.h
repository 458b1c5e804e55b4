// Reads a report's entries from the timer store: every timer's state before
// the first row of the period, then the rows from there on, through the
// rules of attribution.h. Reads in proportion to the timers and the rows
// since the period began, not to the whole log; with a saved state of the
// period (checkpoint.h), only the rows since that was saved.
#ifndef ZORVO_REPORT_COLLECT_H_
#define ZORVO_REPORT_COLLECT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "report/attribution.h"
#include "report/calendar.h"
#include "report/period.h"
#include "timer/sqlite_repository.h"

namespace zorvo::report {

struct Report {
  // The days covered; without a `from` in the period, the first day of the
  // log (or of the first entry, when that lies earlier; `to` when the log is
  // empty).
  Date from, to;
  std::vector<Entry> entries;   // by date, then by the first moment that counted
  std::int64_t unreadable = 0;  // rows left out because the store cannot read them
  // The row up to which a saved state (CollectOptions::checkpoint_path)
  // stood for the rows; 0 when every row was read.
  std::int64_t resumed_at = 0;
};

struct CollectOptions {
  // Every timer whose newest snapshot the store already holds from this read
  // (as after `status` read them all with Get): those without rows in the
  // period come from there instead of from a second walk of the index. The
  // period's rows are then held in memory, which suits a short period. The
  // entries' end_row is then 0 for a stretch that ended before the period.
  const std::vector<timer::Id>* timers = nullptr;
  // Sees every row read, unreadable ones included: without `timers`, each
  // timer's newest row before the period's first row and then the rows from
  // there on (or only those after a saved state taken up); with `timers`,
  // only the latter.
  std::function<void(const timer::LogRow&)> on_row;
  // Rows that took the time of days booked one by one off their timers
  // (from the journal): those days count where they were worked.
  std::vector<KeptRow> kept;
  // The file of the reports' saved states (checkpoint.h,
  // timer::ReportStatePath). A period with a first day then goes on from
  // the state saved there for it, when that still holds, reading only the
  // rows after it, and saves its own state there at the newest row. Empty,
  // or with `timers`: every row is read and nothing saved.
  std::string checkpoint_path;
};

// Only reads the store. Run it inside one read of the store
// (SqliteRepository::Read) to see one state of the file; a saved state is
// used and saved only there. Rows that cannot be read are left out and
// counted; a failing statement is the error.
std::pair<Report, base::Error> Collect(timer::SqliteRepository& repo, const Calendar& calendar,
                                       const Period& period, base::Time now,
                                       const CollectOptions& options = {});

}  // namespace zorvo::report

#endif  // ZORVO_REPORT_COLLECT_H_
