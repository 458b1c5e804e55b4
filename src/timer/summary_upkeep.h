// The upkeep of the timers' summary (summary.h) for one store's connection:
// the stamp of the database file's state, the summary taken from its file or
// made from the table and saved, and brought up to date after each commit
// of the connection's own rows. The store decides when (inside which read
// transaction, at which data_version); this says whether a summary holds.
// Rows are added to a summary only when it was compared with the file right
// before they were written and the file after their commit is that state
// plus exactly those rows; a summary found out of date is made anew from the
// table (or dropped), never added to.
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
  void Drop() {
    summary_.reset();
    confirmed_ = false;
  }
  // The file is in the new state `version` (data_version): forgets the
  // summary held and that none could be had before.
  void FileChanged() {
    Drop();
    missing_version_ = -1;
  }

  // Inside a read transaction on the file in state `version`: holds the
  // summary of that state, read from its file when its stamp is the file's,
  // else made from the table and saved (unless not `may_build`), and puts
  // every timer's newest snapshot into `memory`. A summary already held is
  // returned as it is, or, with `confirm` (before a write), only when
  // Confirm finds it still the file's. Null when there is none: turned off,
  // a database in WAL mode, rows a summary cannot stand for, or none could
  // be had at this version before.
  const Summary* Obtain(std::int64_t version, bool may_build, TimerMemory& memory,
                        bool confirm = false);
  // Inside a transaction: whether the summary held names the file's present
  // state, its stamp taken anew; changes nothing.
  bool Current();
  // Inside a transaction, before this connection writes: keeps the summary
  // held only when the file is still in the state its stamp names;
  // otherwise forgets it and clears `memory`, which it filled. Whether one
  // is held.
  bool Confirm(TimerMemory& memory);

  // A row that this connection inserted (row number `row`) and has not yet
  // committed, `event` of the timer `uuid` written at `created` (Unix
  // seconds). Only while a summary is held, confirmed before the write.
  void Written(std::int64_t row, std::string_view uuid, const Id& id, std::int64_t created,
               const Event& event);
  // After a commit of this connection: the rows written go into the summary
  // (and into `memory`) when they are the only change of the file since it
  // was confirmed (the change counter one higher, the newest row
  // the last one written, as written), and the summary is saved with the
  // file's new stamp; otherwise it is dropped.
  void Committed(TimerMemory& memory);
  // After a rollback: rows written leave the summary in doubt.
  void RolledBack();

  // The counters of its statements prepared so far ("Summary", "NewestRow").
  void AddCounters(std::vector<sqlite::StatementCounters>& out) const;

 private:
  // The newest row as the store reads it.
  struct NewestRow {
    std::string uuid;
    Event event;
    bool ok = false;  // false for an empty table or a row that does not read
  };
  // The state of the database file, and its newest row into `newest` when
  // given; inside a transaction only.
  std::optional<DatabaseStamp> stampNow(NewestRow* newest = nullptr);
  std::optional<Summary> build(const DatabaseStamp& stamp);

  sqlite::Connection& db_;
  const std::string& db_path_;
  sqlite::Statement summary_query_;  // prepared on first use
  sqlite::Statement newest_row_query_;

  bool enabled_ = true;
  std::optional<Summary> summary_;
  // Whether the summary held was compared with the file for the write under
  // way (Confirm, or Obtain with `confirm`); until the next commit or
  // rollback.
  bool confirmed_ = false;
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
