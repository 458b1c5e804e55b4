// The upkeep of the timers' summary (summary.h) for one store's connection:
// the stamp of the database file's state, the summary taken from its file or
// made from the table and saved, and brought up to date after each commit
// of the connection's own rows. The store decides when (inside which read
// transaction, at which data_version); this says whether a summary holds.
//
// Used from the store's thread only, like its connection.
#ifndef ZORVO_TIMER_SUMMARY_UPKEEP_H_
#define ZORVO_TIMER_SUMMARY_UPKEEP_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sqlite/db.h"
#include "timer/repository.h"
#include "timer/summary.h"

namespace zorvo::timer {

// The newest snapshot of each timer, by the identifier's text: the store's
// memory of the timers, which the summary fills.
using TimerMemory = std::unordered_map<std::string, Timer>;

class SummaryUpkeep {
 public:
  // For the database file at `db_path` open on `db`; both must outlive it.
  // The summary's file is SummaryPath().
  SummaryUpkeep(sqlite::Connection& db, const std::string& db_path) : db_(db), db_path_(db_path) {}
  SummaryUpkeep(const SummaryUpkeep&) = delete;
  SummaryUpkeep& operator=(const SummaryUpkeep&) = delete;

  std::string SummaryPath() const { return db_path_ + ".summary"; }

  // On by default; turned off, no summary is held, read or written.
  void Enable(bool enabled);
  bool Enabled() const { return enabled_; }

  // The summary of the state the store last looked at; null when none is
  // held.
  const Summary* Held() const { return summary_ ? &*summary_ : nullptr; }
  // Forgets the summary held (the file's state is not known).
  void Drop() { summary_.reset(); }
  // The file is in the new state `version` (data_version): forgets the
  // summary held and that none could be had before.
  void FileChanged() {
    summary_.reset();
    missing_version_ = -1;
  }

  // Inside a read transaction on the file in state `version`: holds the
  // summary of that state, read from its file when its stamp is the file's,
  // else made from the table and saved (unless not `may_build`), and puts
  // every timer's newest snapshot into `memory`. Null when there is none:
  // turned off, a database in WAL mode, rows a summary cannot stand for, or
  // none could be had at this version before.
  const Summary* Obtain(std::int64_t version, bool may_build, TimerMemory& memory);

  // A row that this connection inserted (row number `row`) and has not yet
  // committed, `event` of the timer `uuid` written at `created` (Unix
  // seconds). Only while a summary is held.
  void Written(std::int64_t row, std::string_view uuid, const Id& id, std::int64_t created,
               const Event& event);
  // After a commit of this connection: the rows written go into the summary
  // (and into `memory`) when they are the only change of the file since it
  // was taken, and the summary is saved; otherwise it is dropped.
  void Committed(TimerMemory& memory);
  // After a rollback: rows written leave the summary in doubt.
  void RolledBack();

  // The counters of its statements prepared so far ("Summary", "NewestRow").
  void AddCounters(std::vector<sqlite::StatementCounters>& out) const;

 private:
  // The state of the database file; inside a transaction only.
  std::optional<DatabaseStamp> stampNow();
  std::optional<Summary> build(const DatabaseStamp& stamp);

  sqlite::Connection& db_;
  const std::string& db_path_;
  sqlite::Statement summary_query_;  // prepared on first use
  sqlite::Statement newest_row_query_;

  bool enabled_ = true;
  std::optional<Summary> summary_;
  // The data_version at which no summary could be had, so that one read
  // does not try again and again.
  std::int64_t missing_version_ = -1;
  // Rows written by this connection and not yet committed.
  struct PendingRow {
    std::int64_t row;
    std::string uuid;
    Id id;
    std::int64_t created;
    Event event;
  };
  std::vector<PendingRow> pending_;
};

}  // namespace zorvo::timer

#endif  // ZORVO_TIMER_SUMMARY_UPKEEP_H_
