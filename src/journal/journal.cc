#include "journal/journal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "base/path.h"
#include "sqlite/db.h"
#include "timer/state_dir.h"

namespace zorvo::journal {
namespace {

constexpr char kFileName[] = "journal.db";
constexpr std::int64_t kSchemaVersion = 3;

// `at` is in microseconds since the Unix epoch, the resolution of base::Time.
// `resends` names an earlier row: rows only ever point back, so a chain of
// re-sends always ends. Version 1 knew no 'unknown' outcome; version 2 had
// no worklogs per day (the columns that version 3 adds, see kUpgradeFrom2).
#define ZORVO_JOURNAL_TABLE(name)                                                   \
  "CREATE TABLE " name                                                              \
  " ("                                                                              \
  " id INTEGER PRIMARY KEY,"                                                        \
  " at INTEGER NOT NULL,"                                                           \
  " timer TEXT NOT NULL,"                                                           \
  " timer_row INTEGER NOT NULL,"                                                    \
  " ticket_key TEXT NOT NULL,"                                                      \
  " ticket_title TEXT NOT NULL,"                                                    \
  " started TEXT NOT NULL,"                                                         \
  " seconds INTEGER NOT NULL,"                                                      \
  " comment TEXT NOT NULL,"                                                         \
  " outcome TEXT NOT NULL CHECK (outcome IN ('published', 'failed', 'unknown')),"   \
  " error TEXT NOT NULL,"                                                           \
  " worklog_id TEXT NOT NULL,"                                                      \
  " site TEXT NOT NULL,"                                                            \
  " origin TEXT NOT NULL CHECK (origin IN ('interface', 'command line', 'retry'))," \
  " unanswered INTEGER NOT NULL,"                                                   \
  " resends INTEGER REFERENCES publications (id));"

#define ZORVO_JOURNAL_INDEXES                                                           \
  "CREATE INDEX IF NOT EXISTS publications_at ON publications (at);"                    \
  "CREATE INDEX IF NOT EXISTS publications_timer ON publications (timer, outcome, id);" \
  "CREATE INDEX IF NOT EXISTS publications_timer_id ON publications (timer, id);"       \
  "CREATE INDEX IF NOT EXISTS publications_resends ON publications (resends);"

constexpr char kCreateSchema[] =
    ZORVO_JOURNAL_TABLE("publications") ZORVO_JOURNAL_INDEXES "PRAGMA user_version = 2;";

// Version 1 to 2: SQLite changes no CHECK in place, so the table is made
// anew and its rows copied, ids and all, in one transaction.
constexpr char kUpgradeFrom1[] =
    ZORVO_JOURNAL_TABLE("publications_2")
    "INSERT INTO publications_2 SELECT * FROM publications;"
    "DROP TABLE publications;"
    "ALTER TABLE publications_2 RENAME TO publications;"
    ZORVO_JOURNAL_INDEXES "PRAGMA user_version = 2;";

// Version 2 to 3: the worklogs of one day. `day` is the local day a worklog
// books ("YYYY-MM-DD"; empty for a timer's time sent whole), `worked` the
// seconds worked that it books (NULL: its `seconds`, as before rounding
// existed), `stretch` the timer's row that its time follows (the reset that
// began the stretch; 0 before the timer's first reset), `kept_row` the
// timer's row that took the day's time off the timer (NULL: none). Columns
// added at the end keep every row as it was.
constexpr char kUpgradeFrom2[] =
    "ALTER TABLE publications ADD COLUMN day TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE publications ADD COLUMN worked INTEGER;"
    "ALTER TABLE publications ADD COLUMN stretch INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE publications ADD COLUMN kept_row INTEGER;"
    "ALTER TABLE publications ADD COLUMN mark_error TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX IF NOT EXISTS publications_stretch ON publications (timer, stretch, id);"
    "PRAGMA user_version = 3;";

#define ZORVO_JOURNAL_COLUMNS                                                                \
  "id, at, timer, timer_row, ticket_key, ticket_title, started, seconds, comment, outcome, " \
  "error, worklog_id, site, origin, unanswered, resends, day, worked, stretch, kept_row, "   \
  "mark_error"

constexpr char kInsertSql[] =
    "INSERT INTO publications (at, timer, timer_row, ticket_key, ticket_title, started, seconds,"
    " comment, outcome, error, worklog_id, site, origin, unanswered, resends, day, worked,"
    " stretch, kept_row, mark_error)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr char kStretchSql[] =
    "SELECT " ZORVO_JOURNAL_COLUMNS
    " FROM publications WHERE timer = ? AND stretch = ? AND day != '' ORDER BY id";
constexpr char kKeepSql[] =
    "UPDATE publications SET kept_row = ? WHERE id = ? AND outcome = 'published'"
    " AND day != '' AND kept_row IS NULL";
constexpr char kGetSql[] = "SELECT " ZORVO_JOURNAL_COLUMNS " FROM publications WHERE id = ?";
constexpr char kBetweenSql[] =
    "SELECT " ZORVO_JOURNAL_COLUMNS " FROM publications WHERE at >= ? AND at < ? ORDER BY at, id";
constexpr char kAllSql[] = "SELECT " ZORVO_JOURNAL_COLUMNS " FROM publications ORDER BY id";
constexpr char kLastAttemptSql[] =
    "SELECT " ZORVO_JOURNAL_COLUMNS " FROM publications WHERE timer = ? ORDER BY id DESC LIMIT 1";
constexpr char kCompleteSql[] =
    "UPDATE publications SET at = ?, outcome = ?, error = ?, worklog_id = ?, unanswered = ?,"
    " mark_error = ? WHERE id = ? AND outcome = 'unknown'";
constexpr char kLastPublishedSql[] =
    "SELECT " ZORVO_JOURNAL_COLUMNS
    " FROM publications WHERE timer = ? AND outcome = 'published' ORDER BY id DESC LIMIT 1";
// The first attempt of the chain that `id` belongs to: up the re-sends to
// the record that re-sends nothing. UNION (not UNION ALL) ends even on a
// file edited into a loop.
constexpr char kChainRootSql[] =
    "WITH RECURSIVE up(id, resends) AS ("
    " SELECT id, resends FROM publications WHERE id = ?"
    " UNION SELECT p.id, p.resends FROM publications AS p JOIN up ON p.id = up.resends)"
    " SELECT id FROM up WHERE resends IS NULL";
// The oldest published attempt among a first attempt and all that re-send
// it, directly or through other re-sends.
constexpr char kPublishedInChainSql[] =
    "WITH RECURSIVE down(id) AS ("
    " SELECT ?"
    " UNION SELECT p.id FROM publications AS p JOIN down ON p.resends = down.id)"
    " SELECT " ZORVO_JOURNAL_COLUMNS
    " FROM publications WHERE id IN down AND outcome = 'published' ORDER BY id LIMIT 1";

Outcome outcomeOf(std::string_view text) {
  if (text == "published") return Outcome::kPublished;
  if (text == "unknown") return Outcome::kUnknown;
  return Outcome::kFailed;
}

Origin originOf(std::string_view text) {
  if (text == "command line") return Origin::kCommandLine;
  if (text == "retry") return Origin::kRetry;
  return Origin::kInterface;
}

std::int64_t microsOf(base::Time t) { return t.time_since_epoch().count(); }

// The record of the statement's current row, read in the column order of
// ZORVO_JOURNAL_COLUMNS.
Record readRecord(const sqlite::Statement& s) {
  Record r;
  r.Id = s.ColumnInt64(0);
  r.At = base::Time(std::chrono::microseconds(s.ColumnInt64(1)));
  if (auto [id, err] = base::ParseUuid(s.ColumnText(2)); !err) r.Timer = id;
  r.TimerRow = s.ColumnInt64(3);
  r.TicketKey = s.ColumnText(4);
  r.TicketTitle = s.ColumnText(5);
  r.Started = s.ColumnText(6);
  r.Seconds = s.ColumnInt64(7);
  r.Comment = s.ColumnText(8);
  r.Outcome = outcomeOf(s.ColumnText(9));
  r.Error = s.ColumnText(10);
  r.WorklogId = s.ColumnText(11);
  r.Site = s.ColumnText(12);
  r.Origin = originOf(s.ColumnText(13));
  r.Unanswered = s.ColumnInt64(14) != 0;
  if (s.ColumnType(15) != sqlite::Type::kNull) r.Resends = s.ColumnInt64(15);
  r.Day = s.ColumnText(16);
  r.Worked = s.ColumnType(17) == sqlite::Type::kNull ? r.Seconds : s.ColumnInt64(17);
  r.Stretch = s.ColumnInt64(18);
  if (s.ColumnType(19) != sqlite::Type::kNull) r.KeptRow = s.ColumnInt64(19);
  r.MarkError = s.ColumnText(20);
  return r;
}

class SqliteJournal final : public Journal {
 public:
  SqliteJournal(sqlite::Connection db, std::string path)
      : db_(std::move(db)), path_(std::move(path)) {}

  std::pair<std::int64_t, base::Error> Append(const Record& record) override {
    if (record.Resends) {
      auto [earlier, err] = Get(*record.Resends);
      if (err) return {0, err};
      if (!earlier) {
        return {0, fail(base::Error(fmt::format("no record {} to re-send", *record.Resends)))};
      }
    }
    auto [s, err] = prepare(kInsertSql);
    if (err) return {0, err};
    const base::Time at = record.At == base::kZeroTime ? base::Now() : record.At;
    base::Error bind_err;
    auto bind = [&](int i, auto value) {
      if (!bind_err) bind_err = s->Bind(i, value);
    };
    bind(1, microsOf(at));
    bind(2, std::string_view(base::FormatUuid(record.Timer)));
    bind(3, record.TimerRow);
    bind(4, std::string_view(record.TicketKey));
    bind(5, std::string_view(record.TicketTitle));
    bind(6, std::string_view(record.Started));
    bind(7, record.Seconds);
    bind(8, std::string_view(record.Comment));
    bind(9, std::string_view(OutcomeName(record.Outcome)));
    bind(10, std::string_view(record.Error));
    bind(11, std::string_view(record.WorklogId));
    bind(12, std::string_view(record.Site));
    bind(13, std::string_view(OriginName(record.Origin)));
    bind(14, std::int64_t{record.Unanswered ? 1 : 0});
    if (record.Resends) {
      bind(15, *record.Resends);
    } else if (!bind_err) {
      bind_err = s->BindNull(15);
    }
    bind(16, std::string_view(record.Day));
    if (record.Worked > 0) {
      bind(17, record.Worked);
    } else if (!bind_err) {
      bind_err = s->BindNull(17);  // read back as the seconds
    }
    bind(18, record.Stretch);
    if (record.KeptRow) {
      bind(19, *record.KeptRow);
    } else if (!bind_err) {
      bind_err = s->BindNull(19);
    }
    bind(20, std::string_view(record.MarkError));
    if (bind_err) return {0, fail(bind_err)};
    if (base::Error run_err = s->Run()) return {0, fail(run_err)};
    return {db_.LastInsertRowId(), base::Error()};
  }

  base::Error Complete(std::int64_t id, const Record& outcome) override {
    if (outcome.Outcome == Outcome::kUnknown) {
      return fail(base::Error(fmt::format("record {} must be completed with an outcome", id)));
    }
    auto [s, err] = prepare(kCompleteSql);
    if (err) return err;
    const base::Time at = outcome.At == base::kZeroTime ? base::Now() : outcome.At;
    base::Error bind_err;
    auto bind = [&](int i, auto value) {
      if (!bind_err) bind_err = s->Bind(i, value);
    };
    bind(1, microsOf(at));
    bind(2, std::string_view(OutcomeName(outcome.Outcome)));
    bind(3, std::string_view(outcome.Error));
    bind(4, std::string_view(outcome.WorklogId));
    bind(5, std::int64_t{outcome.Unanswered ? 1 : 0});
    bind(6, std::string_view(outcome.MarkError));
    bind(7, id);
    if (bind_err) return fail(bind_err);
    if (base::Error run_err = s->Run()) return fail(run_err);
    if (db_.Changes() != 1) {
      return fail(base::Error(fmt::format("no record {} awaits its outcome", id)));
    }
    return base::Error();
  }

  std::pair<std::vector<Record>, base::Error> Stretch(const base::Uuid& timer,
                                                      std::int64_t stretch) override {
    const std::string text = base::FormatUuid(timer);
    return many(kStretchSql, [&](sqlite::Statement& s) {
      base::Error err = s.Bind(1, std::string_view(text));
      return err ? err : s.Bind(2, stretch);
    });
  }

  base::Error Keep(const std::vector<std::int64_t>& ids, std::int64_t row) override {
    if (ids.empty()) return base::Error();
    if (base::Error err = db_.Exec("BEGIN IMMEDIATE")) return fail(err);
    for (std::int64_t id : ids) {
      auto [s, err] = prepare(kKeepSql);
      if (!err) err = s->Bind(1, row);
      if (!err) err = s->Bind(2, id);
      if (!err) err = s->Run();
      if (!err && db_.Changes() != 1) {
        err = base::Error(fmt::format("record {} is no confirmed day still on its timer", id));
      }
      if (err) {
        (void)db_.Exec("ROLLBACK");
        return fail(err);
      }
    }
    if (base::Error err = db_.Exec("COMMIT")) {
      (void)db_.Exec("ROLLBACK");
      return fail(err);
    }
    return base::Error();
  }

  std::pair<std::optional<Record>, base::Error> LastAttempt(const base::Uuid& timer) override {
    const std::string text = base::FormatUuid(timer);
    return one(kLastAttemptSql,
               [&](sqlite::Statement& s) { return s.Bind(1, std::string_view(text)); });
  }

  std::pair<std::optional<Record>, base::Error> Get(std::int64_t id) override {
    return one(kGetSql, [id](sqlite::Statement& s) { return s.Bind(1, id); });
  }

  std::pair<std::vector<Record>, base::Error> Between(base::Time from, base::Time to) override {
    return many(kBetweenSql, [&](sqlite::Statement& s) {
      base::Error err = s.Bind(1, microsOf(from));
      return err ? err : s.Bind(2, microsOf(to));
    });
  }

  std::pair<std::vector<Record>, base::Error> OpenFailures() override {
    auto [all, err] = many(kAllSql, [](sqlite::Statement&) { return base::Error(); });
    if (err) return {{}, err};
    // Rows only point back, so one pass in row order finds every record's
    // first attempt before the record itself.
    std::map<std::int64_t, std::int64_t> root_of;
    std::map<std::int64_t, const Record*> newest_of_root;
    std::set<std::int64_t> published_roots;
    for (const Record& r : all) {
      const auto up = r.Resends ? root_of.find(*r.Resends) : root_of.end();
      const std::int64_t root = up != root_of.end() ? up->second : r.Id;
      root_of[r.Id] = root;
      if (r.Outcome == Outcome::kPublished) published_roots.insert(root);
      // A first attempt of the command line left its time on the timer: it
      // is sent again by publishing the timer, never from the journal. So
      // did every worklog of one day.
      if (root == r.Id && (r.Origin == Origin::kCommandLine || !r.Day.empty())) {
        published_roots.insert(root);
      }
      newest_of_root[root] = &r;
    }
    std::vector<Record> open;
    for (const auto& [root, newest] : newest_of_root) {
      if (published_roots.count(root) == 0) open.push_back(*newest);
    }
    std::sort(open.begin(), open.end(),
              [](const Record& a, const Record& b) { return a.Id < b.Id; });
    return {std::move(open), base::Error()};
  }

  std::pair<std::optional<Record>, base::Error> LastPublished(const base::Uuid& timer) override {
    const std::string text = base::FormatUuid(timer);
    return one(kLastPublishedSql,
               [&](sqlite::Statement& s) { return s.Bind(1, std::string_view(text)); });
  }

  std::pair<std::optional<Record>, base::Error> PublishedResend(std::int64_t id) override {
    auto [s, err] = prepare(kChainRootSql);
    if (err) return {std::nullopt, err};
    if (base::Error bind_err = s->Bind(1, id)) return {std::nullopt, fail(bind_err)};
    auto [row, step_err] = s->Step();
    if (step_err) return {std::nullopt, fail(step_err)};
    if (!row) return {std::nullopt, base::Error()};
    const std::int64_t root = s->ColumnInt64(0);
    s->Reset();
    return one(kPublishedInChainSql, [root](sqlite::Statement& q) { return q.Bind(1, root); });
  }

 private:
  using Binder = std::function<base::Error(sqlite::Statement&)>;

  base::Error fail(const base::Error& err) const {
    return base::Wrap(fmt::format("journal {}: ", path_), err);
  }

  // The prepared statement of `sql`, reset and ready to bind; kept for the
  // journal's lifetime.
  std::pair<sqlite::Statement*, base::Error> prepare(const char* sql) {
    auto found = statements_.find(sql);
    if (found == statements_.end()) {
      auto [s, err] = db_.Prepare(sql);
      if (err) return {nullptr, fail(err)};
      found = statements_.emplace(sql, std::move(s)).first;
    }
    found->second.Reset();
    return {&found->second, base::Error()};
  }

  std::pair<std::vector<Record>, base::Error> many(const char* sql, const Binder& bind) {
    auto [s, err] = prepare(sql);
    if (err) return {{}, err};
    if (base::Error bind_err = bind(*s)) return {{}, fail(bind_err)};
    std::vector<Record> out;
    for (;;) {
      auto [row, step_err] = s->Step();
      if (step_err) {
        s->Reset();
        return {{}, fail(step_err)};
      }
      if (!row) break;
      out.push_back(readRecord(*s));
    }
    s->Reset();
    return {std::move(out), base::Error()};
  }

  std::pair<std::optional<Record>, base::Error> one(const char* sql, const Binder& bind) {
    auto [records, err] = many(sql, bind);
    if (err) return {std::nullopt, err};
    if (records.empty()) return {std::nullopt, base::Error()};
    return {std::move(records.front()), base::Error()};
  }

  sqlite::Connection db_;
  std::string path_;
  std::map<const char*, sqlite::Statement> statements_;
};

// The schema's version; 0 for a new, empty file.
std::pair<std::int64_t, base::Error> schemaVersion(sqlite::Connection& db) {
  auto [s, err] = db.Prepare("PRAGMA user_version");
  if (err) return {0, err};
  auto [row, step_err] = s.Step();
  if (step_err) return {0, step_err};
  return {row ? s.ColumnInt64(0) : 0, base::Error()};
}

// Creates the tables of a new file, or brings an older one up to date. Two
// processes may do it at once: the write lock taken first makes the second
// find the work done.
base::Error createSchema(sqlite::Connection& db) {
  if (base::Error err = db.Exec("BEGIN IMMEDIATE")) return err;
  auto [version, err] = schemaVersion(db);
  if (!err && version == 0) {
    err = db.Exec(kCreateSchema);
    version = 2;
  }
  if (!err && version == 1) {
    err = db.Exec(kUpgradeFrom1);
    version = 2;
  }
  if (!err && version == 2) err = db.Exec(kUpgradeFrom2);
  if (err) {
    (void)db.Exec("ROLLBACK");
    return err;
  }
  return db.Exec("COMMIT");
}

}  // namespace

std::pair<std::unique_ptr<Journal>, base::Error> OpenJournal(std::string_view path_view) {
  const std::string path(path_view);
  auto fail = [&](const base::Error& err) {
    return std::pair<std::unique_ptr<Journal>, base::Error>{
        nullptr, base::Wrap(fmt::format("journal {}: ", path), err)};
  };
  if (path.empty()) return fail(base::Error("no path"));
  // Made here rather than by SQLite so that it is private from the start;
  // SQLite gives its own temporary files the mode of the database file. A
  // file that cannot be opened for writing fails here, before SQLite sees it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(base::Error(std::strerror(errno)));
  ::close(fd);
  auto [db, err] = sqlite::Connection::Open(path);
  if (err) return fail(err);
  auto [version, verr] = schemaVersion(db);
  if (verr) return fail(verr);
  if (version < kSchemaVersion) {
    if (base::Error cerr = createSchema(db)) return fail(cerr);
  } else if (version > kSchemaVersion) {
    return fail(
        base::Error(fmt::format("written by a newer version of the program (schema {})", version)));
  }
  return {std::make_unique<SqliteJournal>(std::move(db), path), base::Error()};
}

std::pair<std::unique_ptr<Journal>, base::Error> OpenDefaultJournal() {
  auto [dir, err] = timer::StateDirectory();
  if (err) return {nullptr, base::Wrap("journal: ", err)};
  return OpenJournal(base::JoinPath(dir, kFileName));
}

std::string DefaultJournalPath() {
  auto [dir, err] = timer::StateDirectory();
  return err ? std::string() : base::JoinPath(dir, kFileName);
}

std::pair<std::unique_ptr<Journal>, base::Error> OpenExistingJournal() {
  const std::string path = DefaultJournalPath();
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return {nullptr, base::Error()};
  return OpenJournal(path);
}

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kPublished:
      return "published";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kUnknown:
      return "unknown";
  }
  return "failed";
}

const char* OriginName(Origin o) {
  switch (o) {
    case Origin::kInterface:
      return "interface";
    case Origin::kCommandLine:
      return "command line";
    case Origin::kRetry:
      return "retry";
  }
  return "interface";
}

}  // namespace zorvo::journal
