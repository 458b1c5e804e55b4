#include "timer/sqlite_repository.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>

#include "base/clock.h"
#include "base/duration.h"
#include "base/log.h"
#include "base/uuid.h"
#include "timer/log_row.h"
#include "timer/migrate.h"
#include "timer/state_dir.h"

namespace zorvo::timer {
namespace {

// Two indexes kept outside the migration bookkeeping. (uuid, id) lets Get
// read one index entry and ListIds jump from timer to timer instead of
// scanning every row; (created_at) lets a report or an export of recent days
// find where those days begin without reading the years before them.
constexpr char kIndexesExist[] =
    "SELECT count(*) = 2 FROM sqlite_master WHERE type = 'index'"
    " AND name IN ('timers_uuid_id', 'timers_created_at')";
constexpr char kCreateIndexes[] =
    "CREATE INDEX IF NOT EXISTS timers_uuid_id ON timers (uuid, id);"
    "CREATE INDEX IF NOT EXISTS timers_created_at ON timers (created_at)";

// Every timer's uuid once, in text order, as the rows of `ids`: the walk
// finds the next one above the last (min(uuid) through the index on (uuid,
// id)), so it costs a few index pages per timer, whatever the rows.
#define EACH_TIMER                                                        \
  "WITH RECURSIVE ids(uuid) AS ("                                         \
  " SELECT min(uuid) FROM timers"                                         \
  " UNION ALL"                                                            \
  " SELECT (SELECT min(uuid) FROM timers WHERE uuid > ids.uuid) FROM ids" \
  " WHERE ids.uuid IS NOT NULL)"

// Each timer once, by the created_at of its first row, newest first, ties by
// that row's id: the order of "SELECT DISTINCT uuid FROM timers ORDER BY
// created_at DESC", which meets each timer first at its oldest row. The
// CROSS JOIN keeps the walk the outer loop and lets SQLite run it as a
// co-routine.
constexpr char kListIdsSql[] = EACH_TIMER
    " SELECT first.uuid FROM ids CROSS JOIN timers AS first"
    " ON first.id = (SELECT min(id) FROM timers WHERE uuid = ids.uuid)"
    " ORDER BY first.created_at DESC, first.id";

// The columns of whole rows and of events only: see log_row.h.
constexpr char kGetSql[] =
    "SELECT " ZORVO_TIMER_EVENT_COLUMNS("") " FROM timers WHERE uuid = ? ORDER BY id DESC LIMIT 1";
constexpr char kGetEventsSql[] =
    "SELECT " ZORVO_TIMER_EVENT_COLUMNS("") " FROM timers WHERE uuid = ? ORDER BY id ASC";
// The log in row order. Every row created at or after a moment lies at or
// after the smallest id that kFirstRowFrom finds (see FirstRowFrom). The "+"
// keeps SQLite from answering min(id) by walking the table from its first
// row until one matches, which reads all the years before the moment; with
// it, the index on created_at hands over just the matching rows.
constexpr char kFirstRowFromSql[] = "SELECT min(+id) FROM timers WHERE created_at >= ?";
constexpr char kRowsFromSql[] =
    "SELECT " ZORVO_TIMER_ROW_COLUMNS("") " FROM timers WHERE id >= ? ORDER BY id";
// Each timer's newest row below a row id: the walk of kListIdsSql, then one
// index entry per timer.
constexpr char kTimersBeforeSql[] = EACH_TIMER
    " SELECT " ZORVO_TIMER_ROW_COLUMNS("last.") " FROM ids CROSS JOIN timers AS last"
    " ON last.id = (SELECT max(id) FROM timers WHERE uuid = ids.uuid AND id < ?)";

constexpr char kGetBeforeSql[] = "SELECT " ZORVO_TIMER_EVENT_COLUMNS(
    "") " FROM timers WHERE uuid = ? AND id < ? ORDER BY id DESC LIMIT 1";

constexpr char kRevisionSql[] = "SELECT max(id) FROM timers WHERE uuid = ?";

// What a summary holds of each timer: its first row's id and created_at, and
// its newest row. The walk of kListIdsSql, two index entries and two rows
// per timer.
constexpr char kSummarySql[] = EACH_TIMER
    " SELECT first.id, first.created_at, " ZORVO_TIMER_ROW_COLUMNS("last.")
    " FROM ids CROSS JOIN timers AS first"
    " ON first.id = (SELECT min(id) FROM timers WHERE uuid = ids.uuid)"
    " CROSS JOIN timers AS last"
    " ON last.id = (SELECT max(id) FROM timers WHERE uuid = ids.uuid)";
constexpr char kMaxRowSql[] = "SELECT max(id) FROM timers";
// One timer's newest row below a row id, as kTimersBefore gives it.
constexpr char kTimerBeforeSql[] = "SELECT " ZORVO_TIMER_ROW_COLUMNS(
    "") " FROM timers WHERE uuid = ? AND id < ? ORDER BY id DESC LIMIT 1";
#undef EACH_TIMER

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
    {"Summary", kSummarySql},
    {"MaxRow", kMaxRowSql},
    {"TimerBefore", kTimerBeforeSql},
};

// Resets a statement when the operation using it ends, so that it holds no
// lock and is ready for its next use.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite::Statement* stmt) : stmt_(stmt) {}
  ~ResetOnExit() {
    if (stmt_ != nullptr) stmt_->Reset();
  }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite::Statement* stmt_;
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

base::Error SqliteRepository::store(const Id& id, const Event& event) {
  const std::string id_text = base::FormatUuid(id);
  base::log::Debug(fmt::format("timer: {}", String(event.EventType)),
                   {base::log::Record("data", Describe(event.Timer)),
                    base::log::Str("type", "sqlite"), base::log::Str("id", id_text)});
  // A write that did not read the list (a new timer) brings a current
  // summary up to date too, so that the next process need not make it anew.
  if (!summary_ && !in_write_transaction_ && read_depth_ == 0) (void)haveSummary(false);
  auto [stmt, err] = statement(kInsert);
  if (err) return err;
  ResetOnExit reset(stmt);
  const std::int64_t created = base::UnixSeconds(base::Now());
  const base::Error bind_err = BindRow(*stmt, id_text, event, created);
  // Whatever happens, the next read of this timer goes to the file.
  cache_.erase(id_text);
  if (bind_err) return bind_err;
  if (base::Error run_err = stmt->Run()) return run_err;
  if (summary_) {
    // The row as it reads back.
    if (std::optional<Event> stored = AsStored(event, created)) {
      pending_.push_back({db_.LastInsertRowId(), id_text, id, created, std::move(*stored)});
    } else {
      summary_.reset();
    }
  }
  if (!in_write_transaction_) summaryAfterCommit();
  return base::Error();
}

void SqliteRepository::UseSummary(bool enabled) {
  summary_enabled_ = enabled;
  if (!enabled) summary_.reset();
}

std::optional<DatabaseStamp> SqliteRepository::stampNow() {
  auto [stmt, err] = statement(kMaxRow);
  if (err) return std::nullopt;
  ResetOnExit reset(stmt);
  auto [row, step_err] = stmt->Step();
  if (step_err || !row) return std::nullopt;
  DatabaseStamp stamp;
  stamp.max_row = stmt->ColumnInt64(0);  // NULL (no rows) reads as 0
  // The header of the file, read under the lock that this read transaction
  // holds: no other connection can commit until it ends.
  const auto header = db_.FileHeader();
  if (!header) return std::nullopt;
  const unsigned char* h = header->data();
  auto be32 = [&](int at) {
    return std::uint32_t{h[at]} << 24 | std::uint32_t{h[at + 1]} << 16 |
           std::uint32_t{h[at + 2]} << 8 | std::uint32_t{h[at + 3]};
  };
  // In WAL mode (versions 2) the change counter does not follow the commits.
  if (h[18] != 1 || h[19] != 1) return std::nullopt;
  stamp.change_counter = be32(24);
  // The page count in the header is valid when written with the counter.
  if (be32(92) != stamp.change_counter) return std::nullopt;
  stamp.pages = be32(28);
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) return std::nullopt;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  return stamp;
}

std::optional<Summary> SqliteRepository::buildSummary(const DatabaseStamp& stamp) {
  auto [stmt, err] = statement(kSummary);
  if (err) return std::nullopt;
  ResetOnExit reset(stmt);
  Summary summary;
  summary.stamp = stamp;
  for (;;) {
    auto [row, step_err] = stmt->Step();
    if (step_err) return std::nullopt;
    if (!row) break;
    // Only what the summary can place exactly as the queries do: a first
    // row with a whole number created_at, a canonical identifier, a newest
    // row that reads without error.
    if (stmt->ColumnType(1) != sqlite::Type::kInteger ||
        stmt->ColumnType(3) != sqlite::Type::kText) {
      return std::nullopt;
    }
    SummaryEntry e;
    e.first_row = stmt->ColumnInt64(0);
    e.first_created = stmt->ColumnInt64(1);
    e.newest_row = stmt->ColumnInt64(2);
    e.uuid = std::string(stmt->ColumnText(3));
    auto [id, id_err] = base::ParseUuid(e.uuid);
    if (id_err || base::FormatUuid(id) != e.uuid) return std::nullopt;
    e.id = id;
    if (ReadEvent(*stmt, 4, e.newest)) return std::nullopt;
    summary.entries.push_back(std::move(e));
  }
  summary.Sort();
  return summary;
}

bool SqliteRepository::haveSummary(bool may_build) {
  if (!summary_enabled_ || (read_depth_ > 0 && busy_)) return false;
  std::unique_ptr<ReadScope> own;
  if (read_depth_ == 0) {
    own.reset(new ReadScope(Read()));
    if (read_depth_ == 0 || busy_) return false;
  }
  if (!version_checked_) {
    version_checked_ = refreshCache();
    if (!version_checked_) return false;
  }
  if (summary_) return true;
  if (summary_missing_version_ == cache_version_) return false;
  std::optional<Summary> got;
  if (auto stamp = stampNow()) {
    auto [loaded, err] = LoadSummary(SummaryPath());
    if (!err && loaded.stamp == *stamp) {
      got = std::move(loaded);
    } else if (!may_build) {
      return false;
    } else if ((got = buildSummary(*stamp))) {
      // A summary that cannot be saved (a read-only directory) still serves
      // this process.
      if (base::Error serr = SaveSummary(SummaryPath(), *got)) {
        base::log::Debug("timer: summary not saved", {base::log::Err("error", serr)});
      }
    }
  }
  if (!got) {
    summary_missing_version_ = cache_version_;
    return false;
  }
  summary_ = std::move(got);
  for (const SummaryEntry& e : summary_->entries) cache_.insert_or_assign(e.uuid, e.newest.Timer);
  return true;
}

void SqliteRepository::summaryAfterCommit() {
  std::vector<PendingRow> rows = std::move(pending_);
  pending_.clear();
  if (!summary_ || rows.empty()) return;
  // The file must have changed by exactly these commits: one per row, as
  // each row is a transaction of its own or the only row of one.
  std::optional<DatabaseStamp> now;
  if (!db_.Exec("BEGIN")) {
    now = stampNow();
    (void)db_.Exec("COMMIT");
  }
  Summary& summary = *summary_;
  const std::uint32_t expected =
      summary.stamp.change_counter + static_cast<std::uint32_t>(rows.size());
  if (!now || now->device != summary.stamp.device || now->inode != summary.stamp.inode ||
      now->change_counter != expected || now->max_row != rows.back().row) {
    summary_.reset();
    return;
  }
  for (const PendingRow& r : rows) {
    summary.Append(r.row, r.uuid, r.id, r.created, r.event);
    cache_.insert_or_assign(r.uuid, r.event.Timer);
  }
  summary.stamp = *now;
  if (base::Error serr = SaveSummary(SummaryPath(), summary)) {
    base::log::Debug("timer: summary not saved", {base::log::Err("error", serr)});
  }
}

bool SqliteRepository::refreshCache() {
  auto [stmt, err] = statement(kDataVersion);
  if (err) return false;
  ResetOnExit reset(stmt);
  auto [row, step_err] = stmt->Step();
  if (step_err && read_depth_ > 0 && db_.LastFailureWasBusy()) {
    // The memory of the timers stays what it was; data_version tells at the
    // next look whether the file changed meanwhile.
    busy_ = base::Error("the database is busy: " + step_err.Text());
    return false;
  }
  if (step_err || !row) {
    cache_.clear();
    summary_.reset();
    return false;
  }
  const std::int64_t version = stmt->ColumnInt64(0);
  if (version != cache_version_) {
    cache_.clear();
    summary_.reset();
    summary_missing_version_ = -1;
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
    cache_ok = refreshCache();
    if (read_depth_ > 0) version_checked_ = cache_ok;
  }
  const std::string id_text = base::FormatUuid(id);
  if (cache_ok) {
    if (auto it = cache_.find(id_text); it != cache_.end()) return {it->second, base::Error()};
  }
  auto [stmt, err] = statement(kGet);
  if (err) return {Timer{}, err};
  ResetOnExit reset(stmt);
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
  ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, base::FormatUuid(id))) return {{}, berr};
  return readEvents(*stmt);
}

std::pair<std::vector<Id>, base::Error> SqliteRepository::ListIds() {
  std::vector<Id> ids;
  if (haveSummary()) {
    ids.reserve(summary_->entries.size());
    for (const SummaryEntry& e : summary_->entries) ids.push_back(e.id);
    return {std::move(ids), base::Error()};
  }
  auto [stmt, err] = statement(kListIds);
  if (err) return {ids, err};
  ResetOnExit reset(stmt);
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
  ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, secs)) return {0, berr};
  auto [row, step_err] = stmt->Step();
  if (step_err) return {0, step_err};
  if (!row || stmt->ColumnType(0) == sqlite::Type::kNull) return {INT64_MAX, base::Error()};
  return {stmt->ColumnInt64(0), base::Error()};
}

base::Error SqliteRepository::EachRowFrom(std::int64_t row, const RowVisitor& visit) {
  auto [stmt, err] = statement(kRowsFrom);
  if (err) return err;
  ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, row)) return berr;
  return visitRows(*stmt, visit);
}

base::Error SqliteRepository::EachTimerBefore(std::int64_t row, const RowVisitor& visit) {
  if (haveSummary()) {
    std::vector<const SummaryEntry*> by_text;
    by_text.reserve(summary_->entries.size());
    for (const SummaryEntry& e : summary_->entries) by_text.push_back(&e);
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
      ResetOnExit reset(stmt);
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
  ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, row)) return berr;
  return visitRows(*stmt, visit);
}

std::pair<std::optional<Timer>, base::Error> SqliteRepository::GetBefore(const Id& id,
                                                                         std::int64_t row) {
  auto [stmt, err] = statement(kGetBefore);
  if (err) return {std::nullopt, err};
  ResetOnExit reset(stmt);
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
  ResetOnExit reset(stmt);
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
  return store(id, Event{base::Now(), kStop, Stopped(running, at)});
}

base::Error SqliteRepository::start(const Id& id, const Timer& stopped, base::Time at) {
  return store(id, Event{base::Now(), kStart, Started(stopped, at)});
}

base::Error SqliteRepository::Toggle(const Id& id) {
  auto [t, err] = Get(id);
  if (err) return err;
  const base::Time now = base::Now();
  if (t.State == kRunning) return stop(id, t, now);
  if (t.State != kStopped) return base::Error(fmt::format("Unsupported timer state: {}", t.State));
  return start(id, t, now);
}

base::Error SqliteRepository::StartAt(const Id& id, std::optional<base::Time> at) {
  return changeFrom(id, kStopped, at);
}

base::Error SqliteRepository::StopAt(const Id& id, std::optional<base::Time> at) {
  return changeFrom(id, kRunning, at);
}

base::Error SqliteRepository::changeFrom(const Id& id, State from, std::optional<base::Time> at) {
  auto [begin, err] = statement(kBeginImmediate);
  if (err) return err;
  err = begin->Run();
  begin->Reset();
  if (err) return err;
  in_write_transaction_ = true;
  err = changeChecked(id, from, at);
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
    cache_.erase(base::FormatUuid(id));
    // A row written but not committed leaves the summary in doubt.
    if (!pending_.empty()) summary_.reset();
    pending_.clear();
  } else {
    summaryAfterCommit();
  }
  return err;
}

base::Error SqliteRepository::changeChecked(const Id& id, State from,
                                            std::optional<base::Time> at) {
  // The newest row itself, not the memory of the timers: its time is needed.
  auto [stmt, err] = statement(kGet);
  if (err) return err;
  ResetOnExit reset(stmt);
  if (base::Error berr = stmt->Bind(1, base::FormatUuid(id))) return berr;
  auto [events, rerr] = readEvents(*stmt);
  if (rerr) return rerr;
  stmt->Reset();
  const Event last = events.empty() ? Event{base::kZeroTime, kReset, Timer{}} : events.front();
  const Timer& t = last.Timer;
  const base::Time now = base::Now();
  if (base::Error refused = CheckChangeAt(last, from, at, now)) return refused;
  return from == kRunning ? stop(id, t, at.value_or(now)) : start(id, t, at.value_or(now));
}

base::Error SqliteRepository::Reset(const Id& id) {
  auto [t, err] = Get(id);
  if (err) return err;
  // The reset row follows even when the stop row could not be written.
  if (t.State == kRunning) (void)stop(id, t, base::Now());
  Timer next;
  next.Comment = t.Comment;
  next.Ticket = t.Ticket;
  return store(id, Event{base::Now(), kReset, next});
}

base::Error SqliteRepository::Comment(const Id& id, std::string_view text) {
  auto [t, err] = Get(id);
  if (err) return err;
  t.Comment = std::string(text);
  return store(id, Event{base::Now(), kComment, t});
}

base::Error SqliteRepository::Assign(const Id& id, const ticket::Ticket& ticket) {
  auto [t, err] = Get(id);
  if (err) return err;
  t.Ticket = ticket;
  return store(id, Event{base::Now(), kAssign, t});
}

base::Error SqliteRepository::SetDuration(const Id& id, base::Duration d) {
  auto [t, err] = Get(id);
  if (err) return err;
  const base::Time now = base::Now();
  t.Duration = d;
  if (t.State == kRunning) t.StartedAt = now;
  return store(id, Event{now, kEdit, t});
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

std::shared_ptr<void> SqliteRepository::HoldRead() {
  return std::shared_ptr<ReadScope>(new ReadScope(Read()));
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
    out.push_back({kStatements[i].name, s.FullscanSteps(), s.VmSteps()});
  }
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
