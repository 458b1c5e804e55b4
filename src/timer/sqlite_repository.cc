#include "timer/sqlite_repository.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/clock.h"
#include "base/duration.h"
#include "base/log.h"
#include "base/time_format.h"
#include "base/uuid.h"
#include "timer/designator.h"
#include "timer/log_row.h"
#include "timer/migrate.h"
#include "timer/queries.h"
#include "timer/state_dir.h"

namespace zorvo::timer {
namespace {

struct StatementText {
  const char* name;
  const char* sql;
};
constexpr StatementText kStatements[] = {
    {"ListIds", kListIdsSql},
    {"Get", kGetSql},
    {"GetEvents", kGetEventsSql},
    {"Insert", kInsertRowSql},
    {"Begin", "BEGIN"},
    {"Commit", "COMMIT"},
    {"DataVersion", "PRAGMA data_version"},
    {"FirstRowFrom", kFirstRowFromSql},
    {"RowsFrom", kRowsFromSql},
    {"TimersBefore", kTimersBeforeSql},
    {"GetBefore", kGetBeforeSql},
    {"Revision", kRevisionSql},
    {"BeginImmediate", "BEGIN IMMEDIATE"},
    {"TimerBefore", kTimerBeforeSql},
    {"Stretch", kStretchSql},
    {"RowMark", kRowMarkSql},
    {"TimerRowsDesc", kTimerRowsDescSql},
    {"RowsDesc", kRowsDescSql},
    {"ResetBefore", kResetBeforeSql},
};

// Steps through whole rows (ZORVO_TIMER_ROW_COLUMNS), handing each to
// `visit` until it answers false or the rows end.
base::Error visitRows(sqlite::Statement& rows, const SqliteRepository::RowVisitor& visit) {
  LogRow row;
  RawRow raw;
  for (;;) {
    auto [has_row, err] = rows.Step();
    if (err) return err;
    if (!has_row) return base::Error();
    ReadLogRow(rows, row, raw);
    if (!visit(row)) return base::Error();
  }
}

// Every row of the statement as an event, in row order. A row that cannot be
// converted, or a failed step, ends the reading: the events so far and the
// error.
std::pair<std::vector<Event>, base::Error> readEvents(sqlite::Statement& rows) {
  std::vector<Event> events;
  for (;;) {
    auto [has_row, err] = rows.Step();
    if (err) return {std::move(events), err};
    if (!has_row) return {std::move(events), base::Error()};
    Event ev;
    if (base::Error conv_err = ReadEvent(rows, 0, ev)) return {std::move(events), conv_err};
    events.push_back(std::move(ev));
  }
}

// Whether both indexes exist.
std::pair<bool, base::Error> indexesExist(sqlite::Connection& db) {
  auto [check, err] = db.Prepare(kIndexesExist);
  if (err) return {false, err};
  auto [row, step_err] = check.Step();
  return {row && check.ColumnInt64(0) == 1, step_err};
}

}  // namespace

// ---------------------------------------------------------------------------

std::pair<std::shared_ptr<SqliteRepository>, base::Error> SqliteRepository::Open(
    const std::string& path) {
  // A new database is made private here rather than by SQLite, which would
  // give it the umask's mode (and its own journal files the same). An
  // existing file, or one that cannot be made, is left to SQLite, whose
  // errors say why.
  if (const int fd =
          ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      fd >= 0) {
    ::close(fd);
  }
  auto [db, err] = sqlite::Connection::Open(path);
  if (err) return {nullptr, err};
  std::shared_ptr<SqliteRepository> repo(new SqliteRepository(std::move(db), path));
  if (base::Error merr = repo->migrate()) return {nullptr, merr};
  return {std::move(repo), base::Error()};
}

base::Error SqliteRepository::migrate() {
  auto [migrations, err] = ParseMigrations(kEmbeddedMigrations);
  if (err) return err;

  // The usual case, checked in one read transaction: the schema is up to
  // date and the index exists. Then opening writes nothing, so that `status`
  // never takes (or waits for) the write lock.
  bool has_index = false;
  if (!db_.Exec("BEGIN")) {
    const bool up_to_date = UpToDate(db_, migrations);
    auto [exists, check_err] = indexesExist(db_);
    (void)db_.Exec("COMMIT");
    if (check_err) return check_err;
    if (up_to_date && exists) return base::Error();
    has_index = exists;
  }

  if (base::Error merr = Migrate(db_, migrations); merr && merr != NoChange) return merr;
  if (!has_index) {
    // Without the index every operation still works, only slower; a database
    // that cannot be written to now (read-only, locked) stays usable.
    if (base::Error ierr = db_.Exec(kCreateIndexes)) {
      base::log::Debug("timer: indexes not created", {base::log::Err("error", ierr)});
    }
  }
  return base::Error();
}

std::pair<sqlite::Statement*, base::Error> SqliteRepository::statement(StatementId which) {
  sqlite::Statement& slot = statements_[which];
  if (!slot) {
    auto [stmt, err] = db_.Prepare(kStatements[which].sql);
    if (err) return {nullptr, err};
    slot = std::move(stmt);
  }
  return {&slot, base::Error()};
}

base::Error SqliteRepository::store(const Id& id, const Event& event,
                                    std::optional<std::int64_t> created_at) {
  const std::string id_text = base::FormatUuid(id);
  base::log::Debug(fmt::format("timer: {}", String(event.EventType)),
                   {base::log::Record("data", Describe(event.Timer)),
                    base::log::Str("type", "sqlite"), base::log::Str("id", id_text)});
  // Rows are added only to a summary compared with the file right before the
  // write (changeFrom does so under its write lock): one held is confirmed,
  // and a write that did not read the list (a new timer) takes a current
  // one from its file, so that the next process need not make it anew.
  if (!in_write_transaction_ && !haveSummary(false, true)) summary_.Drop();
  auto [stmt, err] = statement(kInsert);
  if (err) return err;
  sqlite::ResetOnExit reset(stmt);
  const std::int64_t created = created_at ? *created_at : base::UnixSeconds(base::Now());
  const base::Error bind_err = BindRow(*stmt, id_text, event, created);
  // The next read of this timer goes to the file, unless the row was not
  // written at all: a statement of its own that fails leaves the file as it
  // was (SQLite rolls it back whole), so the timer's memory still holds, and
  // a screen drawn while another program keeps the file locked shows it.
  std::optional<Timer> before;
  if (auto it = cache_.find(id_text); it != cache_.end() && !in_write_transaction_) {
    before = it->second;
  }
  cache_.erase(id_text);
  if (bind_err) return bind_err;
  if (base::Error run_err = stmt->Run()) {
    if (before) cache_.emplace(id_text, std::move(*before));
    return run_err;
  }
  if (summary_.Held()) summary_.Written(db_.LastInsertRowId(), id_text, id, created, event);
  if (!in_write_transaction_) summary_.Committed(cache_);
  return base::Error();
}

bool SqliteRepository::haveSummary(bool may_build, bool confirm) {
  if (!summary_.Enabled() || (read_depth_ > 0 && busy_)) return false;
  std::unique_ptr<ReadScope> own;
  if (read_depth_ == 0) {
    own.reset(new ReadScope(Read()));
    if (read_depth_ == 0 || busy_) return false;
  }
  if (!version_checked_) {
    version_checked_ = refreshCache();
    if (!version_checked_) return false;
  }
  return summary_.Obtain(cache_version_, may_build, cache_, confirm) != nullptr;
}

bool SqliteRepository::refreshCache() {
  auto [stmt, err] = statement(kDataVersion);
  if (err) return false;
  sqlite::ResetOnExit reset(stmt);
  auto [row, step_err] = stmt->Step();
  if (step_err && db_.LastFailureWasBusy()) {
    // The memory of the timers stays what it was; data_version tells at the
    // next look whether the file changed meanwhile. Outside a read scope (a
    // change reading its timer first) the change fails with this error
    // rather than waiting a second time.
    busy_ = base::Error("the database is busy: " + step_err.Text());
    return false;
  }
  if (step_err || !row) {
    cache_.clear();
    summary_.Drop();
    return false;
  }
  const std::int64_t version = stmt->ColumnInt64(0);
  if (version != cache_version_) {
    cache_.clear();
    summary_.FileChanged();
    cache_version_ = version;
  }
  return true;
}

std::pair<Timer, base::Error> SqliteRepository::Get(const Id& id) {
  if (read_depth_ > 0 && busy_) {
    // Waiting again in this scope would only wait for the same lock.
    if (auto it = cache_.find(base::FormatUuid(id)); it != cache_.end()) {
      return {it->second, base::Error()};
    }
    return {Timer{}, busy_};
  }
  // Inside a read scope nothing can change, so one look at data_version
  // serves every read of the scope.
  bool cache_ok = read_depth_ > 0 && version_checked_;
  if (!cache_ok) {
    if (read_depth_ == 0) busy_ = base::Error();  // a look of its own
    cache_ok = refreshCache();
    if (read_depth_ > 0) version_checked_ = cache_ok;
    // Found busy just now: reading the row would wait for the same lock.
    if (!cache_ok && read_depth_ == 0 && busy_) return {Timer{}, busy_};
  }
  const std::string id_text = base::FormatUuid(id);
  if (cache_ok) {
    if (auto it = cache_.find(id_text); it != cache_.end()) return {it->second, base::Error()};
  }
  auto [stmt, err] = statement(kGet);
  if (err) return {Timer{}, err};
  sqlite::ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, id_text)) return {Timer{}, berr};
  auto [events, rerr] = readEvents(*stmt);
  if (rerr) return {Timer{}, rerr};
  Timer t = events.empty() ? Timer{} : std::move(events.front().Timer);
  if (cache_ok) cache_.emplace(id_text, t);
  return {std::move(t), base::Error()};
}

std::pair<std::vector<Event>, base::Error> SqliteRepository::GetEvents(const Id& id) {
  if (read_depth_ > 0 && busy_) return {{}, busy_};
  auto [stmt, err] = statement(kGetEvents);
  if (err) return {{}, err};
  sqlite::ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, base::FormatUuid(id))) return {{}, berr};
  return readEvents(*stmt);
}

std::pair<Stretch, base::Error> SqliteRepository::CurrentStretch(const Id& id) {
  if (read_depth_ > 0 && busy_) return {{}, busy_};
  auto [written, marks_err] = WrittenUndoMarks();
  if (marks_err) return {{}, marks_err};
  const std::string id_text = base::FormatUuid(id);
  std::erase_if(written, [&](const UndoMark& m) { return m.timer != id_text; });
  auto [marks, valid_err] = validMarks(std::move(written));
  if (valid_err) return {{}, valid_err};
  if (marks.empty()) return stretchAfterReset(id);
  std::unordered_set<std::int64_t> undone;
  for (const UndoMark& m : marks) undone.insert(m.undone_row);
  // The newest reset that was not taken back begins the stretch.
  auto [stmt, err] = statement(kTimerRowsDesc);
  if (err) return {{}, err};
  sqlite::ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, id_text)) return {{}, berr};
  Stretch out;
  for (;;) {
    auto [has_row, step_err] = stmt->Step();
    if (step_err) return {{}, step_err};
    if (!has_row) break;
    Stretch::Row row{stmt->ColumnInt64(0), Event{}};
    if (base::Error conv_err = ReadEvent(*stmt, 1, row.event)) return {{}, conv_err};
    if (row.event.EventType == kReset && undone.count(row.id) == 0) {
      out.begin = row.id;
      break;
    }
    out.rows.push_back(std::move(row));
  }
  std::reverse(out.rows.begin(), out.rows.end());
  for (const UndoMark& m : marks) {
    if (m.undone_row > out.begin) out.undone.emplace_back(m.undone_row, m.undo_row);
  }
  return {std::move(out), base::Error()};
}

std::pair<Stretch, base::Error> SqliteRepository::stretchAfterReset(const Id& id) {
  auto [stmt, err] = statement(kStretch);
  if (err) return {{}, err};
  sqlite::ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, base::FormatUuid(id))) return {{}, berr};
  Stretch out;
  for (;;) {
    auto [has_row, step_err] = stmt->Step();
    if (step_err) return {std::move(out), step_err};
    if (!has_row) return {std::move(out), base::Error()};
    out.begin = stmt->ColumnInt64(0);
    Stretch::Row row{stmt->ColumnInt64(1), Event{}};
    if (base::Error conv_err = ReadEvent(*stmt, 2, row.event)) return {std::move(out), conv_err};
    out.rows.push_back(std::move(row));
  }
}

std::pair<std::vector<Id>, base::Error> SqliteRepository::ListIds() {
  std::vector<Id> ids;
  if (haveSummary()) {
    const Summary& summary = *summary_.Held();
    ids.reserve(summary.entries.size());
    for (const SummaryEntry& e : summary.entries) ids.push_back(e.id);
    return {std::move(ids), base::Error()};
  }
  auto [stmt, err] = statement(kListIds);
  if (err) return {ids, err};
  sqlite::ResetOnExit reset(stmt);
  for (;;) {
    auto [row, step_err] = stmt->Step();
    if (step_err) return {std::move(ids), step_err};
    if (!row) return {std::move(ids), base::Error()};
    auto [id, parse_err] = base::ParseUuid(stmt->ColumnText(0));
    if (parse_err) return {std::move(ids), parse_err};
    ids.push_back(id);
  }
}

std::pair<std::int64_t, base::Error> SqliteRepository::FirstRowFrom(base::Time t) {
  // Below this many seconds an integer may be milliseconds of a later moment,
  // and every reading of a text or real column is possible: start at the
  // first row. Above it, a text value compares greater than any integer and
  // milliseconds are beyond it, so the condition keeps every such row in.
  constexpr std::int64_t kLowest = -1'000'000'000;
  const std::int64_t secs = base::UnixSeconds(t);
  if (secs <= kLowest) return {0, base::Error()};
  auto [stmt, err] = statement(kFirstRowFrom);
  if (err) return {0, err};
  sqlite::ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, secs)) return {0, berr};
  auto [row, step_err] = stmt->Step();
  if (step_err) return {0, step_err};
  if (!row || stmt->ColumnType(0) == sqlite::Type::kNull) return {INT64_MAX, base::Error()};
  return {stmt->ColumnInt64(0), base::Error()};
}

base::Error SqliteRepository::EachRowFrom(std::int64_t row, const RowVisitor& visit) {
  auto [stmt, err] = statement(kRowsFrom);
  if (err) return err;
  sqlite::ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, row)) return berr;
  return visitRows(*stmt, visit);
}

base::Error SqliteRepository::EachTimerBefore(std::int64_t row, const RowVisitor& visit) {
  if (haveSummary()) {
    const Summary& summary = *summary_.Held();
    std::vector<const SummaryEntry*> by_text;
    by_text.reserve(summary.entries.size());
    for (const SummaryEntry& e : summary.entries) by_text.push_back(&e);
    std::sort(by_text.begin(), by_text.end(),
              [](const SummaryEntry* a, const SummaryEntry* b) { return a->uuid < b->uuid; });
    LogRow known;
    known.uuid_ok = true;
    for (const SummaryEntry* e : by_text) {
      if (e->newest_row < row) {
        known.id = e->newest_row;
        known.uuid = e->uuid;
        known.timer = e->id;
        known.event = e->newest;
        if (!visit(known)) return base::Error();
        continue;
      }
      // A timer written to since: its newest row below `row`, if any.
      auto [stmt, err] = statement(kTimerBefore);
      if (err) return err;
      sqlite::ResetOnExit reset(stmt);
      base::Error berr = stmt->Bind(1, std::string_view(e->uuid));
      if (!berr) berr = stmt->Bind(2, row);
      if (berr) return berr;
      bool stopped = false;
      err = visitRows(*stmt, [&](const LogRow& r) {
        stopped = !visit(r);
        return !stopped;
      });
      if (err || stopped) return err;
    }
    return base::Error();
  }
  auto [stmt, err] = statement(kTimersBefore);
  if (err) return err;
  sqlite::ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, row)) return berr;
  return visitRows(*stmt, visit);
}

base::Error SqliteRepository::TimerRowBefore(const Id& id, std::int64_t row,
                                             const RowVisitor& visit) {
  auto [stmt, err] = statement(kTimerBefore);
  if (err) return err;
  sqlite::ResetOnExit reset(stmt);
  base::Error berr = stmt->Bind(1, base::FormatUuid(id));
  if (!berr) berr = stmt->Bind(2, row);
  if (berr) return berr;
  return visitRows(*stmt, visit);
}

std::optional<SqliteRepository::LogPosition> SqliteRepository::Position() {
  if (read_depth_ == 0 || !haveSummary() || !summary_.Current()) return std::nullopt;
  const Summary& summary = *summary_.Held();
  return LogPosition{summary.lineage, summary.stamp.max_row, summary.stamp.newest_hash};
}

std::pair<std::optional<std::uint64_t>, base::Error> SqliteRepository::RowHashAt(std::int64_t row) {
  auto [stmt, err] = statement(kRowsFrom);
  if (err) return {std::nullopt, err};
  sqlite::ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, row)) return {std::nullopt, berr};
  std::optional<std::uint64_t> hash;
  err = visitRows(*stmt, [&](const LogRow& r) {
    if (r.id == row && r.raw != nullptr) hash = RowHash(*r.raw);
    return false;
  });
  return {hash, err};
}

std::pair<std::optional<Timer>, base::Error> SqliteRepository::GetBefore(const Id& id,
                                                                         std::int64_t row) {
  auto [stmt, err] = statement(kGetBefore);
  if (err) return {std::nullopt, err};
  sqlite::ResetOnExit reset(stmt);
  base::Error berr = stmt->Bind(1, base::FormatUuid(id));
  if (!berr) berr = stmt->Bind(2, row);
  if (berr) return {std::nullopt, berr};
  auto [events, rerr] = readEvents(*stmt);
  if (rerr) return {std::nullopt, rerr};
  if (events.empty()) return {std::nullopt, base::Error()};
  return {std::move(events.front().Timer), base::Error()};
}

std::pair<std::int64_t, base::Error> SqliteRepository::Revision(const Id& id) {
  auto [stmt, err] = statement(kRevision);
  if (err) return {0, err};
  sqlite::ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, base::FormatUuid(id))) return {0, berr};
  auto [row, step_err] = stmt->Step();
  if (step_err) return {0, step_err};
  // max() of no rows is NULL, which reads as 0.
  return {row ? stmt->ColumnInt64(0) : 0, base::Error()};
}

ticket::Ticket SqliteRepository::GetAssigned(const Id& id) { return Get(id).first.Ticket; }

std::string SqliteRepository::GetComment(const Id& id) { return Get(id).first.Comment; }

timer::State SqliteRepository::GetState(const Id& id) { return Get(id).first.State; }

std::pair<base::Duration, base::Error> SqliteRepository::GetDuration(const Id& id) {
  return {Get(id).first.GetElapsed(), base::Error()};
}

base::Error SqliteRepository::stop(const Id& id, const Timer& running, base::Time at) {
  if (at < running.StartedAt) {
    base::log::Warn("timer: the clock is before the running span's start; the span counts as zero",
                    {base::log::Str("timer", base::FormatUuid(id)),
                     base::log::Str("started", FormatUtc(running.StartedAt)),
                     base::log::Str("stopped", FormatUtc(at))});
  }
  return store(id, Event{base::Now(), kStop, Stopped(running, at)});
}

base::Error SqliteRepository::start(const Id& id, const Timer& stopped, base::Time at) {
  return store(id, Event{base::Now(), kStart, Started(stopped, at)});
}

base::Error SqliteRepository::withNewest(const Id& id,
                                         const std::function<base::Error(const Timer&)>& write) {
  if (read_depth_ > 0) {
    auto [t, err] = Get(id);
    if (err) return err;
    return write(t);
  }
  return inWriteTransaction(&id, [&]() -> base::Error {
    auto [newest, err] = newestRow(id);
    if (err) return err;
    return write(newest ? newest->Timer : Timer{});
  });
}

base::Error SqliteRepository::Toggle(const Id& id) {
  return withNewest(id, [&](const Timer& t) -> base::Error {
    const base::Time now = base::Now();
    if (t.State == kRunning) return stop(id, t, now);
    if (t.State != kStopped) {
      return base::Error(fmt::format("Unsupported timer state: {}", t.State));
    }
    return start(id, t, now);
  });
}

base::Error SqliteRepository::StartAt(const Id& id, std::optional<base::Time> at) {
  return changeFrom(id, kStopped, at);
}

base::Error SqliteRepository::StopAt(const Id& id, std::optional<base::Time> at) {
  return changeFrom(id, kRunning, at);
}

void SqliteRepository::confirmSummary() {
  // Under the write lock, so that the summary's state is the one written to.
  if (summary_.Held()) {
    (void)summary_.Confirm(cache_);
  } else if (summary_.Enabled() && refreshCache()) {
    // A write that read no list takes a current summary from its file, so
    // that the next process need not make it anew.
    (void)summary_.Obtain(cache_version_, false, cache_, true);
  }
}

base::Error SqliteRepository::inWriteTransaction(const Id* id,
                                                 const std::function<base::Error()>& body) {
  if (in_write_scope_) {
    // The scope's transaction holds the lock and commits; a change that
    // fails here wrote nothing (it checks before it writes, and SQLite
    // undoes a failed statement).
    const base::Error err = body();
    if (err && id != nullptr) cache_.erase(base::FormatUuid(*id));
    if (err && id == nullptr) cache_.clear();
    return err;
  }
  auto [begin, err] = statement(kBeginImmediate);
  if (err) return err;
  err = begin->Run();
  begin->Reset();
  // As a read that found the file locked says it.
  if (err && db_.LastFailureWasBusy()) return base::Error("the database is busy: " + err.Text());
  if (err) return err;
  in_write_transaction_ = true;
  confirmSummary();
  err = body();
  if (!err) {
    auto [commit, cerr] = statement(kCommit);
    if (!cerr) {
      cerr = commit->Run();
      commit->Reset();
    }
    err = cerr;
  }
  in_write_transaction_ = false;
  if (err) {
    (void)db_.Exec("ROLLBACK");
    if (id != nullptr) {
      cache_.erase(base::FormatUuid(*id));
    } else {
      cache_.clear();
    }
    summary_.RolledBack();
  } else {
    summary_.Committed(cache_);
  }
  return err;
}

std::pair<std::vector<Event>, base::Error> SqliteRepository::eventsOf(const Id& id) {
  auto [all, err] = statement(kGetEvents);
  if (err) return {{}, err};
  sqlite::ResetOnExit reset(all);
  if (base::Error berr = all->Bind(1, base::FormatUuid(id))) return {{}, berr};
  return readEvents(*all);
}

base::Error SqliteRepository::changeFrom(const Id& id, State from, std::optional<base::Time> at) {
  return inWriteTransaction(&id, [&] { return changeChecked(id, from, at); });
}

std::pair<SqliteRepository::Switched, base::Error> SqliteRepository::SwitchTo(
    const Id& target, std::optional<base::Time> at, const std::vector<Id>& others) {
  Switched out;
  const base::Error err = inWriteTransaction(nullptr, [&]() -> base::Error {
    // The stops share one moment: without one given, now, read once here.
    const std::optional<base::Time> moment = at ? at : std::optional<base::Time>(base::Now());
    if (base::Error e = changeChecked(target, kStopped, at); e == Unchanged) {
      out.unchanged = true;
    } else if (e) {
      out.failed = target;
      out.failed_start = true;
      return e;
    }
    for (const Id& other : others) {
      if (other == target) continue;
      auto [last, rerr] = newestRow(other);
      if (rerr) return rerr;
      if (!last || last->Timer.State != kRunning) continue;
      if (base::Error e = changeChecked(other, kRunning, moment)) {
        out.failed = other;
        return e;
      }
      out.stopped.push_back(other);
    }
    return base::Error();
  });
  if (err) out.stopped.clear();
  return {std::move(out), err};
}

base::Error SqliteRepository::AddStretch(const Id& id, base::Time from, base::Time to) {
  return inWriteTransaction(&id, [&]() -> base::Error {
    auto [rows, rows_err] = eventsOf(id);
    if (rows_err) return rows_err;
    // A whole second, as the rows keep their moments: a running timer stopped
    // and started again there loses no fraction of its time.
    const base::Time now = base::FromUnixSeconds(base::UnixSeconds(base::Now()));
    if (base::Error refused = CheckStretch(rows, from, to, now)) return refused;
    Timer t = rows.empty() ? Timer{} : rows.back().Timer;
    if (t.State != kStopped && t.State != kRunning) {
      return base::Error(fmt::format("Unsupported timer state: {}", t.State));
    }
    const bool running = t.State == kRunning;
    if (running) {
      if (base::Error e = stop(id, t, now)) return e;
      t = Stopped(t, now);
    }
    const Timer opened = Started(t, from);
    if (base::Error e = store(id, Event{now, kStart, opened})) return e;
    const Timer closed = Stopped(opened, to);
    if (base::Error e = store(id, Event{now, kStop, closed})) return e;
    if (running) return store(id, Event{now, kStart, Started(closed, now)});
    return base::Error();
  });
}

std::pair<std::optional<Event>, base::Error> SqliteRepository::newestRow(const Id& id) {
  auto [stmt, err] = statement(kGet);
  if (err) return {std::nullopt, err};
  sqlite::ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, base::FormatUuid(id))) return {std::nullopt, berr};
  auto [events, rerr] = readEvents(*stmt);
  if (rerr) return {std::nullopt, rerr};
  if (events.empty()) return {std::nullopt, base::Error()};
  return {std::move(events.front()), base::Error()};
}

base::Error SqliteRepository::changeChecked(const Id& id, State from,
                                            std::optional<base::Time> at) {
  // The newest row itself, not the memory of the timers: its time is needed.
  auto [newest, rerr] = newestRow(id);
  if (rerr) return rerr;
  const Event last = newest.value_or(Event{base::kZeroTime, kReset, Timer{}});
  const Timer& t = last.Timer;
  const base::Time now = base::Now();
  // Only a moment needs the timer's earlier starts and stops.
  std::optional<base::Time> floor;
  std::vector<Event> rows;
  if (at && newest && (from == kStopped || t.State == kStopped)) {
    auto [read, rows_err] = eventsOf(id);
    if (rows_err) return rows_err;
    rows = std::move(read);
    floor = StartFloor(rows);
  }
  if (base::Error refused = CheckChangeAt(last, from, at, now, floor)) return refused;
  if (from == kRunning && t.State == kStopped) {
    // The end of the last span moves: the span reopens at its start, holding
    // what the timer held before it, and stops again at the moment.
    auto [span, why] = MovableEnd(rows);
    if (!span) return why;
    if (*at < span->from) {
      return base::Error(
          fmt::format("{} is before the start of the timer's last stretch of work at {}",
                      base::FormatTime(*at, base::Zone::kLocal, "%Y-%m-%d %H:%M:%S"),
                      base::FormatTime(span->from, base::Zone::kLocal, "%Y-%m-%d %H:%M:%S")));
    }
    Timer reopened = Started(t, span->from);
    reopened.Duration = base::RoundToSecond(t.Duration) - (span->to - span->from);
    if (base::Error err = store(id, Event{base::Now(), kStart, reopened})) return err;
    return stop(id, reopened, *at);
  }
  // A start of a running timer at a moment moves its span's start there.
  return from == kRunning ? stop(id, t, at.value_or(now)) : start(id, t, at.value_or(now));
}

base::Error SqliteRepository::Reset(const Id& id) {
  // A running timer's stop row and reset row in one commit, one wait for
  // the disk rather than two.
  return withNewest(id, [&](const Timer& t) -> base::Error {
    // The reset row follows even when the stop row could not be written.
    if (t.State == kRunning) (void)stop(id, t, base::Now());
    Timer next;
    next.Comment = t.Comment;
    next.Ticket = t.Ticket;
    return store(id, Event{base::Now(), kReset, next});
  });
}

base::Error SqliteRepository::Comment(const Id& id, std::string_view text) {
  return withNewest(id, [&](Timer t) {
    t.Comment = std::string(text);
    return store(id, Event{base::Now(), kComment, t});
  });
}

base::Error SqliteRepository::Assign(const Id& id, const ticket::Ticket& ticket) {
  return withNewest(id, [&](Timer t) {
    t.Ticket = ticket;
    return store(id, Event{base::Now(), kAssign, t});
  });
}

base::Error SqliteRepository::SetDuration(const Id& id, base::Duration d) {
  return withNewest(id, [&](Timer t) {
    const base::Time now = base::Now();
    t.Duration = d;
    if (t.State == kRunning) t.StartedAt = now;
    return store(id, Event{now, kEdit, t});
  });
}

std::pair<bool, base::Error> SqliteRepository::Holds(const UndoMark& m) {
  auto [stmt, err] = statement(kRowMark);
  if (err) return {false, err};
  // Whether row `row` belongs to the mark's timer (and, for an undo row,
  // holds the marked moment, kind and snapshot).
  auto rowIs = [&](std::int64_t row, bool undo) -> std::pair<bool, base::Error> {
    sqlite::ResetOnExit reset(stmt);
    if (base::Error berr = stmt->Bind(1, row)) return {false, berr};
    auto [has_row, step_err] = stmt->Step();
    if (step_err || !has_row) return {false, step_err};
    if (stmt->ColumnText(0) != m.timer) return {false, base::Error()};
    if (!undo) return {true, base::Error()};
    Event ev;
    if (ReadEvent(*stmt, 1, ev) || stmt->ColumnType(2) != sqlite::Type::kInteger) {
      return {false, base::Error()};
    }
    return {base::UnixSeconds(ev.Time) == m.created && ev.EventType == m.kind &&
                SnapshotHash(ev.Timer) == m.snapshot,
            base::Error()};
  };
  auto [undo_ok, uerr] = rowIs(m.undo_row, true);
  if (uerr || !undo_ok) return {false, uerr};
  return rowIs(m.undone_row, false);
}

std::pair<std::vector<UndoMark>, base::Error> SqliteRepository::validMarks(
    std::vector<UndoMark> marks) {
  std::vector<UndoMark> valid;
  for (UndoMark& m : marks) {
    auto [holds, err] = Holds(m);
    if (err) return {{}, err};
    if (holds) valid.push_back(std::move(m));
  }
  return {std::move(valid), base::Error()};
}

std::pair<std::vector<UndoMark>, base::Error> SqliteRepository::WrittenUndoMarks() {
  if (read_depth_ > 0 && busy_) return {{}, busy_};
  return ReadUndoMarks(UndonePath(path_));
}

std::pair<std::vector<UndoMark>, base::Error> SqliteRepository::UndoMarks() {
  auto [marks, err] = WrittenUndoMarks();
  if (err) return {{}, err};
  return validMarks(std::move(marks));
}

std::pair<SqliteRepository::UndoTarget, base::Error> SqliteRepository::undoTarget(
    const std::optional<Id>& timer, const std::function<bool(const Id&)>& counts,
    const std::vector<UndoMark>& marks) {
  std::unordered_set<std::int64_t> marked;
  for (const UndoMark& m : marks) {
    marked.insert(m.undo_row);
    marked.insert(m.undone_row);
  }
  auto unreadable = [](std::int64_t row, const base::Error& why) {
    return base::Error(fmt::format("row {} cannot be read: {}", row, why.Text()));
  };
  UndoTarget target;
  if (timer) {
    target.timer = *timer;
  } else {
    // The timer of the newest change of any timer that counts.
    auto [stmt, err] = statement(kRowsDesc);
    if (err) return {target, err};
    sqlite::ResetOnExit reset(stmt);
    base::Error found_err;
    bool found = false;
    err = visitRows(*stmt, [&](const LogRow& row) {
      if (marked.count(row.id) > 0 || !row.uuid_ok || !counts(row.timer)) return true;
      if (row.err) found_err = unreadable(row.id, row.err);
      target.timer = row.timer;
      found = true;
      return false;
    });
    if (err) return {target, err};
    if (found_err) return {target, found_err};
    if (!found) return {target, base::Error()};
  }
  auto [stmt, err] = statement(kTimerRowsDesc);
  if (err) return {target, err};
  sqlite::ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, base::FormatUuid(target.timer))) return {target, berr};
  // The newest rows not taken back, and the one after the most that one
  // write makes (OneWrite), whose snapshot is what the timer was before. A
  // row after the first that is no change of its own (one that cannot be
  // read, or is taken back) gets a kind no change has.
  constexpr size_t kRowsRead = 5;
  constexpr EventType kNoChange = -1;
  std::vector<Stretch::Row> newest;
  for (;;) {
    auto [has_row, step_err] = stmt->Step();
    if (step_err) return {target, step_err};
    if (!has_row) break;
    const std::int64_t row = stmt->ColumnInt64(0);
    if (newest.empty() && marked.count(row) > 0) continue;
    Stretch::Row read{row, Event{}};
    if (base::Error conv_err = ReadEvent(*stmt, 1, read.event)) {
      // A row that cannot be read ends the change before it.
      if (newest.empty()) return {target, unreadable(row, conv_err)};
      read.event.EventType = kNoChange;
    }
    if (!newest.empty() && marked.count(row) > 0) read.event.EventType = kNoChange;
    newest.push_back(std::move(read));
    if (newest.size() == kRowsRead) break;
  }
  if (newest.empty()) return {target, base::Error()};
  const size_t change = OneWrite(newest);
  for (size_t i = 0; i < change; ++i) {
    target.rows.push_back(newest[i].id);
    target.changes.push_back(newest[i].event);
  }
  if (change < newest.size()) {
    if (newest[change].event.EventType == kNoChange && marked.count(newest[change].id) == 0) {
      return {target, unreadable(newest[change].id, base::Error("its columns do not convert"))};
    }
    target.before = newest[change].event.Timer;
  }
  return {target, base::Error()};
}

std::pair<std::int64_t, base::Error> SqliteRepository::stretchOf(const Id& id, std::int64_t row) {
  auto [stmt, err] = statement(kResetBefore);
  if (err) return {0, err};
  sqlite::ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, base::FormatUuid(id))) return {0, berr};
  if (base::Error berr = stmt->Bind(2, row)) return {0, berr};
  auto [has_row, step_err] = stmt->Step();
  if (step_err) return {0, step_err};
  return {has_row ? stmt->ColumnInt64(0) : 0, base::Error()};
}

std::pair<SqliteRepository::TakenBack, base::Error> SqliteRepository::Undo(
    const std::optional<Id>& timer, const std::function<bool(const Id&)>& counts,
    const UndoCheck& check) {
  TakenBack taken;
  const base::Error err = inWriteTransaction(timer ? &*timer : nullptr, [&]() -> base::Error {
    auto [marks, marks_err] = UndoMarks();
    if (marks_err) return marks_err;
    auto [target, target_err] = undoTarget(timer, counts, marks);
    if (target_err) return target_err;
    if (target.rows.empty()) {
      return base::Error(timer ? "nothing to undo for " + ShortId(*timer) : "nothing to undo");
    }
    if (check) {
      for (size_t i = 0; i < target.rows.size(); ++i) {
        auto [stretch, stretch_err] = stretchOf(target.timer, target.rows[i]);
        if (stretch_err) return stretch_err;
        if (base::Error refused = check(target.timer, target.rows[i], target.changes[i], stretch)) {
          return refused;
        }
      }
    }
    const EventType kind = UndoKind(target.changes.front().Timer, target.before);
    if (base::Error e = store(target.timer, Event{base::Now(), kind, target.before})) return e;
    const std::int64_t undo_row = db_.LastInsertRowId();
    // The marks name the row by what it holds, read back as stored.
    auto [stmt, serr] = statement(kRowMark);
    if (serr) return serr;
    sqlite::ResetOnExit reset(stmt);
    if (base::Error berr = stmt->Bind(1, undo_row)) return berr;
    auto [has_row, step_err] = stmt->Step();
    if (step_err) return step_err;
    Event written;
    if (!has_row || ReadEvent(*stmt, 1, written)) {
      return base::Error("the undo row cannot be read back");
    }
    std::vector<UndoMark> added;
    for (std::int64_t row : target.rows) {
      added.push_back(UndoMark{undo_row, row, base::FormatUuid(target.timer),
                               base::UnixSeconds(written.Time), kind, SnapshotHash(written.Timer)});
    }
    if (base::Error e = AppendUndoMarks(UndonePath(path_), added)) return e;
    taken = TakenBack{target.timer, std::move(target.rows), std::move(target.changes), undo_row};
    return base::Error();
  });
  if (err) return {TakenBack{}, err};
  return {std::move(taken), base::Error()};
}

SqliteRepository::ReadScope SqliteRepository::Read() {
  auto [begin, err] = statement(kBegin);
  if (err) return ReadScope(nullptr);
  const base::Error run_err = begin->Run();
  begin->Reset();
  if (run_err) return ReadScope(nullptr);
  ++read_depth_;
  // The lock is taken here, by the first read, so that the whole scope waits
  // for it at most once. While the database was busy at the last look, the
  // next look waits only briefly.
  constexpr std::chrono::milliseconds kBusyRetry{100};
  const bool was_busy = static_cast<bool>(busy_);
  busy_ = base::Error();
  if (was_busy) db_.SetBusyTimeout(std::min(kBusyRetry, busy_timeout_));
  version_checked_ = refreshCache();
  if (was_busy) db_.SetBusyTimeout(busy_timeout_);
  return ReadScope(this);
}

void SqliteRepository::SetBusyTimeout(std::chrono::milliseconds limit) {
  busy_timeout_ = limit;
  db_.SetBusyTimeout(limit);
}

std::int64_t SqliteRepository::ChangedElsewhere() {
  if (read_depth_ > 0 && version_checked_) return cache_version_;
  if (read_depth_ > 0 && busy_) return -1;
  const bool known = refreshCache();
  if (read_depth_ > 0) version_checked_ = known;
  return known ? cache_version_ : -1;
}

std::shared_ptr<void> SqliteRepository::HoldRead() {
  return std::shared_ptr<ReadScope>(new ReadScope(Read()));
}

SqliteRepository::WriteScope SqliteRepository::Write() {
  if (in_write_transaction_ || read_depth_ > 0) return WriteScope(nullptr);
  auto [begin, err] = statement(kBeginImmediate);
  if (err) return WriteScope(nullptr);
  err = begin->Run();
  begin->Reset();
  if (err) return WriteScope(nullptr);
  in_write_transaction_ = true;
  in_write_scope_ = true;
  confirmSummary();
  return WriteScope(this);
}

base::Error SqliteRepository::WriteScope::Commit() {
  if (repo_ == nullptr) return base::Error();
  SqliteRepository& r = *std::exchange(repo_, nullptr);
  r.in_write_scope_ = false;
  r.in_write_transaction_ = false;
  auto [commit, err] = r.statement(kCommit);
  if (!err) {
    err = commit->Run();
    commit->Reset();
  }
  if (err) {
    (void)r.db_.Exec("ROLLBACK");
    r.cache_.clear();
    r.summary_.RolledBack();
  } else {
    r.summary_.Committed(r.cache_);
  }
  return err;
}

SqliteRepository::ReadScope::~ReadScope() {
  if (repo_ == nullptr) return;
  --repo_->read_depth_;
  repo_->version_checked_ = false;
  auto [commit, err] = repo_->statement(kCommit);
  if (!err) {
    err = commit->Run();
    commit->Reset();
  }
  if (err) (void)repo_->db_.Exec("ROLLBACK");
}

base::Error SqliteRepository::SetPageCache(int pages) {
  return db_.Exec(fmt::format("PRAGMA cache_size = {}", pages));
}

std::vector<SqliteRepository::StatementCounters> SqliteRepository::Counters() const {
  std::vector<StatementCounters> out;
  for (int i = 0; i < kStatementCount; ++i) {
    const sqlite::Statement& s = statements_[i];
    if (!s) continue;
    out.push_back(s.Counters(kStatements[i].name));
  }
  summary_.AddCounters(out);
  return out;
}

// ---------------------------------------------------------------------------

std::pair<std::shared_ptr<SqliteRepository>, base::Error> NewSqliteRepository() {
  auto [path, err] = DatabasePath();
  if (err) return {nullptr, err};
  return SqliteRepository::Open(path);
}

std::pair<std::shared_ptr<SqliteRepository>, base::Error> InitTimerRepository(
    const config::Config&) {
  return NewSqliteRepository();
}

std::shared_ptr<SqliteRepository> InitTimerRepositoryOrQuit(const config::Config& cfg) {
  auto [repo, err] = InitTimerRepository(cfg);
  if (err) {
    base::log::Error(err.Text());
    std::exit(1);
  }
  return repo;
}

}  // namespace zorvo::timer

namespace zorvo::timer {

base::Error SqliteRepository::AttachSync(const std::string& path) {
  if (in_write_transaction_ || read_depth_ > 0) {
    return base::Error("the sync state cannot be attached inside a read or write");
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::Error(fmt::format("open {}: {}", path, std::strerror(errno)));
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return base::Error(fmt::format("open {}: not a regular file", path));
  auto [attach, err] = db_.Prepare("ATTACH DATABASE ? AS sync");
  if (err) return err;
  if (base::Error berr = attach.Bind(1, path)) return berr;
  if (base::Error rerr = attach.Run()) return rerr;
  // As the store's own file: a commit of both files is then one, through
  // SQLite's super-journal.
  return db_.Exec("PRAGMA sync.journal_mode = PERSIST; PRAGMA sync.journal_size_limit = 1048576");
}

std::pair<std::int64_t, base::Error> SqliteRepository::AppendMade(const Id& id,
                                                                  const Event& event) {
  if (!in_write_transaction_) return {0, base::Error("a row made elsewhere is added in a write")};
  if (base::Error err = store(id, event, base::UnixSeconds(event.Time))) return {0, err};
  return {db_.LastInsertRowId(), base::Error()};
}

}  // namespace zorvo::timer
