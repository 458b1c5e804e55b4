#include "timer/sqlite_repository.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "base/log.h"
#include "base/uuid.h"
#include "support/log_capture.h"
#include "support/testing.h"
#include "timer/migrate.h"
#include "timer/sqlite_testing.h"

namespace zorvo::timer {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Exec;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::OpenRaw;
using testing::Query;
using testing::Rows;
using zorvo::testing::FakeClock;
using zorvo::testing::ReadFile;
using zorvo::testing::ScopedEnv;
using zorvo::testing::TempDir;
using zorvo::testing::WriteFile;

// 2025-05-01 12:11:07.700 UTC
const base::Time kT0 = base::FromUnixSeconds(1746101467) + milliseconds(700);
// The started_at that a row holds while its timer is not running. Reading it back gives
// base::kZeroTime, as the stopped timer in ReadsBackWhatWasWritten shows.
constexpr char kZero[] = "-62135596800";

// A text that does not parse is reported as a test failure, but the function still returns
// whatever id the parser gave.
Id idOf(std::string_view text) {
  auto [id, err] = base::ParseUuid(text);
  EXPECT_FALSE(err) << err.Text();
  return id;
}

// Identifiers as texts, for readable failures.
std::vector<std::string> texts(const std::vector<Id>& ids) {
  std::vector<std::string> out;
  for (const Id& id : ids) out.push_back(base::FormatUuid(id));
  return out;
}

// kA's text sorts before kB's. EachTimerBefore's expected lists have them in that order, even
// where kA's newest row has the higher id.
const Id kA = idOf("0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d");
const Id kB = idOf("9f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");

// The file must end in exactly a semicolon and one line feed: the last two characters are cut
// without being looked at, so an extra blank line at the end would make the schema comparison
// fail.
std::string timersSchema() {
  std::string text = ReadFile(std::string(ZORVO_SOURCE_DIR) +
                              "/src/timer/sqlite/migrations/1746101467_create_timers_table.up.sql");
  // sqlite_master keeps the statement without its semicolon and line feed.
  return text.substr(0, text.size() - 2);
}

// Inserts a hand-made row; `values` are SQL literals for event_type,
// created_at, started_at, duration, state, comment, ticket_id, ticket_title.
void insertRow(const std::string& db_path, const std::string& uuid, const std::string& values) {
  sqlite::Connection db = OpenRaw(db_path);
  // The uuid is put between quotes here, while the values are pasted in as they are and bring
  // their own. That lets a test store a NULL, a blob or a text where the store itself would write
  // an integer.
  Exec(db,
       "INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, "
       "comment, ticket_id, ticket_title) VALUES ('" +
           uuid + "', " + values + ")");
}

// Gives each test its own state directory and a clock that moves only when told to. Tests change
// data through open() and check it through rows(), which does not go through the store.
class StoreTest : public ::testing::Test {
 protected:
  // Declared first because state_ is built from its path, and members are destroyed in reverse
  // order, so the variable is restored before the directory goes away.
  TempDir tmp_;
  ScopedEnv state_{"XDG_STATE_HOME", tmp_.Sub("state")};
  // The start time has a fraction of 0.7 s on purpose for many expectations: rows keep whole
  // seconds, so a span measured from the stored start is 0.7 s longer than the clock was advanced.
  FakeClock clock_{kT0};

  std::string stateDir() const { return tmp_.Sub("state/zulvizorvo"); }
  std::string dbPath() const { return stateDir() + "/zorvo.db"; }

  // Uses EXPECT because ASSERT macros need a function that returns void. After a failed open the
  // test therefore goes on, and the returned pointer can be null.
  std::shared_ptr<SqliteRepository> open() {
    auto [repo, err] = NewSqliteRepository();
    EXPECT_FALSE(err) << err.Text();
    return repo;
  }
  Rows rows(const std::string& sql) {
    // A new connection for each query, so the result is what has been committed to the file, not
    // what a store remembers.
    sqlite::Connection db = OpenRaw(dbPath());
    return Query(db, sql);
  }
  // The stored rows as text: event_type, created_at, started_at, the type
  // and value of duration, state, comment, ticket_id, ticket_title.
  Rows timerRows() {
    // The type of duration is selected beside its value because both '0' and 0 would print as the
    // same text. Ordering by id gives the rows in the order they were appended.
    return rows(
        "SELECT uuid, event_type, created_at, started_at, typeof(duration), duration, state, "
        "comment, ticket_id, ticket_title FROM timers ORDER BY id");
  }
  Rows schemaObjects() { return rows("SELECT type, name FROM sqlite_master ORDER BY type, name"); }
};

// ---------------------------------------------------------------------------
// Opening.

TEST_F(StoreTest, FirstOpenCreatesTheDatabaseAndASecondChangesNothing) {
  auto repo = open();
  ASSERT_TRUE(repo);
  EXPECT_EQ(repo->Path(), dbPath());
  EXPECT_EQ(zorvo::testing::Mode(stateDir()), 0700);
  // Private like the journal and the summary beside it, whatever the umask.
  EXPECT_EQ(zorvo::testing::Mode(dbPath()), 0600);
  // The statement SQLite kept is compared with the migration file itself, so the table cannot
  // drift from it in even a space.
  EXPECT_THAT(rows("SELECT sql FROM sqlite_master WHERE name = 'timers'"),
              ElementsAre(ElementsAre(timersSchema())));
  EXPECT_THAT(
      schemaObjects(),
      ElementsAre(ElementsAre("index", "timers_created_at"), ElementsAre("index", "timers_uuid_id"),
                  ElementsAre("index", "version_unique"), ElementsAre("table", "schema_migrations"),
                  ElementsAre("table", "timers")));
  EXPECT_THAT(rows("SELECT version, dirty FROM schema_migrations"),
              ElementsAre(ElementsAre("1746101467", "0")));
  repo.reset();

  // Taken after the first store is gone, so both readings of the bytes are of a file that this
  // test's earlier store no longer has open.
  const std::string before = ReadFile(dbPath());
  repo = open();
  ASSERT_TRUE(repo);
  // Bytes rather than rows are compared here: a rewrite that ends with the same rows could still
  // alter the file, and this would show it.
  EXPECT_EQ(ReadFile(dbPath()), before);
}

TEST_F(StoreTest, AFileThatIsNotADatabaseIsRefusedAndKept) {
  // Opens once to have the directory and the file made, and drops the store at the end of the
  // statement. The text then replaces a real database.
  ASSERT_TRUE(open());
  const std::string text = "These are my notes, not a database.\n" + std::string(2000, '.');
  WriteFile(dbPath(), text);
  auto [repo, err] = NewSqliteRepository();
  EXPECT_EQ(err.Text(), "file is not a database");
  EXPECT_FALSE(repo);
  // The refused open must leave the user's text as it was, neither cut short nor turned into a new
  // database.
  EXPECT_EQ(ReadFile(dbPath()), text);
}

TEST_F(StoreTest, ADirtyDatabaseCannotBeOpened) {
  ASSERT_TRUE(open());
  {
    // The block ends this connection before the store opens the file, so the refusal below can
    // only come from the dirty flag and not from a lock.
    sqlite::Connection db = OpenRaw(dbPath());
    Exec(db, "UPDATE schema_migrations SET dirty = 1");
  }
  auto [repo, err] = NewSqliteRepository();
  EXPECT_EQ(err.Text(), "Dirty database version 1746101467. Fix and force version.");
  EXPECT_FALSE(repo);
}

TEST_F(StoreTest, TheIndexIsAddedToAnOlderDatabaseOutsideTheBookkeeping) {
  // Both directories are made by hand, because no store has been opened yet that would have made
  // them.
  ASSERT_EQ(::mkdir(tmp_.Sub("state").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(stateDir().c_str(), 0700), 0);
  {
    sqlite::Connection db = OpenRaw(dbPath());
    // Running the migrations alone gives the table without the two timers indexes, which the store
    // adds when it opens. That is the state of an older database.
    ASSERT_FALSE(Migrate(db, ParseMigrations(kEmbeddedMigrations).first));
    Exec(db,
         "INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, "
         "comment, ticket_id, ticket_title) VALUES ('" +
             base::FormatUuid(kA) + "', 0, 1, 1, '0', 1, '', '', '')");
  }
  // Checks the starting point: if the migration made the indexes itself, the test would pass
  // without the store having added anything. The filter on tbl_name leaves out the index that
  // belongs to schema_migrations.
  ASSERT_THAT(rows("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'timers'"),
              IsEmpty());
  auto repo = open();
  ASSERT_TRUE(repo);
  EXPECT_THAT(rows("SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'timers'"
                   " ORDER BY name"),
              ElementsAre(ElementsAre("CREATE INDEX timers_created_at ON timers (created_at)"),
                          ElementsAre("CREATE INDEX timers_uuid_id ON timers (uuid, id)")));
  // Still the one version, and not dirty: the added indexes are not recorded as a migration.
  EXPECT_THAT(rows("SELECT version, dirty FROM schema_migrations"),
              ElementsAre(ElementsAre("1746101467", "0")));
  EXPECT_THAT(repo->ListIds().first, ElementsAre(kA));
}

TEST_F(StoreTest, OpeningAndReadingTakeNoWriteLock) {
  auto repo = open();
  ASSERT_FALSE(repo->Toggle(kA));
  repo.reset();
  // Another process is in the middle of writing. Anything that wanted the
  // write lock would wait out the busy timeout and fail.
  sqlite::Connection writer = OpenRaw(dbPath());
  // IMMEDIATE takes the write lock at once instead of at the first insert, yet lets others go on
  // reading. EXCLUSIVE would keep the readers out too.
  Exec(writer, "BEGIN IMMEDIATE");
  Exec(writer,
       "INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, "
       "comment, ticket_id, ticket_title) VALUES ('" +
           base::FormatUuid(kB) + "', 0, 1, 1, '0', 1, '', '', '')");
  auto [reader, err] = NewSqliteRepository();
  ASSERT_FALSE(err) << err.Text();
  {
    auto scope = reader->Read();
    auto [ids, list_err] = reader->ListIds();
    EXPECT_FALSE(list_err) << list_err.Text();
    // kB's row is written but not committed, so a reader must not see it yet.
    EXPECT_THAT(ids, ElementsAre(kA));
    auto [t, get_err] = reader->Get(kA);
    EXPECT_FALSE(get_err) << get_err.Text();
    EXPECT_EQ(t.State, kRunning);
  }
  // Comes after the block because a commit may have to wait for readers to finish, and the
  // reader's scope would otherwise still be open in this same thread.
  Exec(writer, "COMMIT");
}

// ---------------------------------------------------------------------------
// Changes: each appends one row with the whole snapshot.

TEST_F(StoreTest, EachChangeAppendsOneRow) {
  auto repo = open();
  const std::string a = base::FormatUuid(kA);
  ASSERT_FALSE(repo->Toggle(kA));  // at ...467.7
  // The clock goes from 467.7 to 533.1, so the stop row is created at 1746101533.
  clock_.Advance(milliseconds(65400));
  // The span counts from the stored whole second: 467 to 533.1 is 66.1 s.
  ASSERT_FALSE(repo->Toggle(kA));
  ASSERT_FALSE(repo->Comment(kA, "review \"the\" notes"));
  ASSERT_FALSE(repo->Assign(kA, {"ABC-1", "Fix the login"}));
  // Starting again keeps the 66 s already held and begins a new span at 533, so this row has both
  // a duration and a started_at.
  ASSERT_FALSE(repo->Toggle(kA));
  clock_.Advance(seconds(10));
  // Resetting a running timer appends two rows, a stop and then the reset. The clock is at 543.1
  // and the span began at 533, so the stop holds 66 + 10.1 s, stored as 76 s; the reset then
  // stores 0 and keeps comment and ticket. Six calls thus give seven rows.
  ASSERT_FALSE(repo->Reset(kA));

  EXPECT_THAT(
      timerRows(),
      ElementsAre(ElementsAre(a, "0", "1746101467", "1746101467", "text", "0", "1", "", "", ""),
                  ElementsAre(a, "1", "1746101533", kZero, "text", "66000000000", "0", "", "", ""),
                  ElementsAre(a, "5", "1746101533", kZero, "text", "66000000000", "0",
                              "review \"the\" notes", "", ""),
                  ElementsAre(a, "4", "1746101533", kZero, "text", "66000000000", "0",
                              "review \"the\" notes", "ABC-1", "Fix the login"),
                  ElementsAre(a, "0", "1746101533", "1746101533", "text", "66000000000", "1",
                              "review \"the\" notes", "ABC-1", "Fix the login"),
                  ElementsAre(a, "1", "1746101543", kZero, "text", "76000000000", "0",
                              "review \"the\" notes", "ABC-1", "Fix the login"),
                  ElementsAre(a, "3", "1746101543", kZero, "text", "0", "0", "review \"the\" notes",
                              "ABC-1", "Fix the login")));
  // Grouping by the five types gives one line only if the rows agree in them, so a single row with
  // another type would add a line and fail the match.
  EXPECT_THAT(rows("SELECT typeof(comment), typeof(ticket_id), typeof(ticket_title), "
                   "typeof(created_at), typeof(started_at) FROM timers GROUP BY 1, 2, 3, 4, 5"),
              ElementsAre(ElementsAre("text", "text", "text", "integer", "integer")));
}

TEST_F(StoreTest, TheRevisionIsTheNumberOfTheTimersNewestRow) {
  auto repo = open();
  auto revision = [&](const Id& id) {
    auto [r, err] = repo->Revision(id);
    EXPECT_FALSE(err) << err.Text();
    return r;
  };
  // Reads the expected number straight from the table. It needs at least one row for the timer, as
  // max() over none gives a NULL, which is no number to convert.
  auto newest = [&](const Id& id) {
    Rows r = rows("SELECT max(id) FROM timers WHERE uuid = '" + base::FormatUuid(id) + "'");
    return std::stoll(r.at(0).at(0));
  };
  EXPECT_EQ(revision(kA), 0);  // no events yet
  // The order matters: the first toggle starts the timer and the second stops it, so the later
  // changes, the reset among them, act on a stopped timer.
  const std::vector<std::pair<const char*, std::function<base::Error()>>> changes = {
      {"start", [&] { return repo->Toggle(kA); }},
      {"stop", [&] { return repo->Toggle(kA); }},
      {"comment", [&] { return repo->Comment(kA, "notes"); }},
      {"assign",
       [&] {
         return repo->Assign(kA, {"ABC-1", "Fix"});
       }},
      {"edit", [&] { return repo->SetDuration(kA, seconds(90)); }},
      {"reset", [&] { return repo->Reset(kA); }},
  };
  std::int64_t before = revision(kA);
  for (const auto& [name, change] : changes) {
    ASSERT_FALSE(change()) << name;
    const std::int64_t after = revision(kA);
    // Only growth is asked for, because a change may append more than one row and other timers
    // share the same row numbers.
    EXPECT_GT(after, before) << name;
    EXPECT_EQ(after, newest(kA)) << name;
    before = after;
  }
  // Another timer's change leaves it as it is.
  ASSERT_FALSE(repo->Toggle(kB));
  EXPECT_EQ(revision(kA), before);
  EXPECT_EQ(revision(kB), newest(kB));
  const auto counters = repo->Counters();
  const auto it = std::find_if(counters.begin(), counters.end(),
                               [](const auto& c) { return c.name == "Revision"; });
  ASSERT_NE(it, counters.end());
  // Zero full-scan steps mean the lookup went through an index, so its cost does not grow with the
  // rows of other timers.
  EXPECT_EQ(it->fullscan_steps, 0);
}

TEST_F(StoreTest, ResetOfAStoppedTimerWritesOnlyTheResetRow) {
  auto repo = open();
  // A timer without rows counts as stopped, so this edit is stored with state 0. Five minutes are
  // 300 s, or 300000000000 ns.
  ASSERT_FALSE(repo->SetDuration(kA, minutes(5)));
  ASSERT_FALSE(repo->Reset(kA));
  EXPECT_THAT(rows("SELECT event_type, duration, state FROM timers ORDER BY id"),
              ElementsAre(ElementsAre("2", "300000000000", "0"), ElementsAre("3", "0", "0")));
}

TEST_F(StoreTest, SetDurationOfARunningTimerRestartsItsSpanNow) {
  const struct {
    milliseconds fraction;  // of the second in which the duration is set
    // What GetDuration gives at the moment of the edit. The span counts from the stored second
    // 1746200000, so 5400.1 s is rounded to 5400 s in the first case and 5400.6 s to 5401 s in the
    // second.
    base::Duration elapsed;
  } cases[] = {{milliseconds(100), minutes(90)}, {milliseconds(600), minutes(90) + seconds(1)}};
  auto repo = open();
  for (const auto& c : cases) {
    const Id id = base::NewRandomUuid();
    ASSERT_FALSE(repo->Toggle(id));
    // The clock is not put back between cases, so the second timer starts at 1746200000.1 and is
    // edited at 1746200000.6. The edit drops the span that ran until then and sets the held time
    // to exactly 90 minutes.
    clock_.Set(base::FromUnixSeconds(1746200000) + c.fraction);
    ASSERT_FALSE(repo->SetDuration(id, minutes(90)));
    EXPECT_THAT(rows("SELECT event_type, started_at, duration, state FROM timers WHERE uuid = '" +
                     base::FormatUuid(id) + "' ORDER BY id DESC LIMIT 1"),
                ElementsAre(ElementsAre("2", "1746200000", "5400000000000", "1")));
    auto [elapsed, err] = repo->GetDuration(id);
    EXPECT_FALSE(err);
    EXPECT_EQ(elapsed, c.elapsed) << c.fraction.count();
  }
}

// Start and stop from the command line write the change the rules allow
// (backdating_test.cc has the rules), in a row written now, or nothing.
TEST_F(StoreTest, StartAtAndStopAtWriteTheAllowedChangeOrNothing) {
  // The refusals quote times of day, so the zone is fixed; in another zone 12:11:07 would read
  // differently.
  zorvo::testing::ScopedTimeZone utc("UTC0");
  // These names hide the timer states of the same name inside this test, and their values differ:
  // kStopped is 2 here, while a stopped row stores 0. A timer's State must not be compared with
  // them, which is why the end of the loop compares it with the stored column.
  enum Setup { kNew, kRunning, kStopped };
  const base::Time now = kT0 + std::chrono::hours(1);  // 1746105067.7
  const auto at = [](std::int64_t secs) { return base::FromUnixSeconds(secs); };
  const struct {
    Setup setup;
    bool stop;  // StopAt, else StartAt
    // Empty stands for a command without a moment, which means now.
    std::optional<base::Time> at;
    std::string error;             // empty: accepted
    // Spans count from the stored start 1746101467 and are rounded. Stopping at 30 minutes before
    // now is at 1746103267.7, which is 1800.7 s, stored as 1801 s; stopping now gives 3600.7 s,
    // stored as 3601 s. Moments lose their fraction in started_at: one minute before now is
    // 1746105007.7, stored as 1746105007. created_at is the second of writing, 1746105067, even
    // for a backdated change. For refused cases the list is empty and not looked at.
    std::vector<std::string> row;  // event_type, created_at, started_at, duration, state
  } cases[] = {
      // Running since 1746101467: the stop keeps the span up to the moment.
      {kRunning, true, now - minutes(30), "", {"1", "1746105067", kZero, "1801000000000", "0"}},
      {kRunning, true, std::nullopt, "", {"1", "1746105067", kZero, "3601000000000", "0"}},
      {kRunning,
       true,
       at(1746101466),
       "2025-05-01 12:11:06 is before the timer's start at 2025-05-01 12:11:07",
       {}},
      // A start at a moment moves the running timer's start.
      {kRunning, false, now - minutes(1), "", {"0", "1746105067", "1746105007", "0", "1"}},
      {kRunning, false, std::nullopt, Unchanged.Text(), {}},
      // Stopped at 1746102068 with 601 s: the start begins at the moment,
      // not before the span's end.
      {kStopped, false, at(1746102068), "", {"0", "1746105067", "1746102068", "601000000000", "1"}},
      {kStopped,
       false,
       at(1746102067),
       "is before the end of the timer's last stretch of work at 2025-05-01 12:21:08",
       {}},
      // Without rows there is no floor.
      {kNew, false, now - std::chrono::hours(2), "", {"0", "1746105067", "1746097867", "0", "1"}},
      {kNew, false, now + seconds(1), "is in the future", {}},
  };
  auto repo = open();
  for (const auto& c : cases) {
    // A new id for each case keeps the cases apart although they share one table.
    const Id id = base::NewRandomUuid();
    const std::string where = " FROM timers WHERE uuid = '" + base::FormatUuid(id) + "'";
    clock_.Set(kT0);
    if (c.setup != kNew) {
      ASSERT_FALSE(repo->Toggle(id));
    }
    clock_.Set(kT0 + minutes(10));
    if (c.setup == kStopped) {
      // Stopped at 1746102067.7, which is 600.7 s after the stored start and is held as 601 s. The
      // span therefore ends at 1746101467 + 601 = 1746102068: a start in that second is accepted,
      // one second earlier is refused.
      ASSERT_FALSE(repo->Toggle(id));
    }
    clock_.Set(now);
    // Counted before the command, so that a refusal can be shown to have appended nothing.
    const std::string before = rows("SELECT count(*)" + where)[0][0];

    const base::Error err = c.stop ? repo->StopAt(id, c.at) : repo->StartAt(id, c.at);
    const Rows newest = rows("SELECT event_type, created_at, started_at, duration, state" + where +
                             " ORDER BY id DESC LIMIT 1");
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_THAT(newest, ElementsAre(ElementsAreArray(c.row)));
    } else {
      EXPECT_THAT(err.Text(), HasSubstr(c.error));
      EXPECT_EQ(rows("SELECT count(*)" + where)[0][0], before) << c.error;
    }
    if (c.error == Unchanged.Text()) {
      // The check above is satisfied by any text that contains the message; callers can compare
      // with the value itself, so that must match as well.
      EXPECT_EQ(err, Unchanged);
    }
    // What is read back is what the file holds.
    auto [t, get_err] = repo->Get(id);
    EXPECT_FALSE(get_err);
    // A new timer whose start was refused has no rows at all, and reads as stopped.
    const std::string state = newest.empty() ? "0" : newest[0][4];
    EXPECT_EQ(std::to_string(t.State), state) << c.error;
  }
}

// Another connection's write lock holds the change back until it is released;
// the change then sees the other's row.
TEST_F(StoreTest, StartAtWaitsForAnotherWriterAndSeesItsRow) {
  auto repo = open();
  // Short, because the first command is meant to run into the lock and would otherwise hold up the
  // test for the whole of the usual timeout.
  repo->SetBusyTimeout(milliseconds(50));
  sqlite::Connection other = OpenRaw(dbPath());
  Exec(other, "BEGIN IMMEDIATE");
  EXPECT_THAT(repo->StartAt(kA, std::nullopt).Text(), HasSubstr("locked"));
  Exec(other,
       "INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, comment,"
       " ticket_id, ticket_title) VALUES ('" +
           base::FormatUuid(kA) + "', 0, 1746101467, 1746101467, '0', 1, '', '', '')");
  Exec(other, "COMMIT");
  // The same call that tried to start kA a moment ago now finds it running since the other's row,
  // so there is nothing to change and the count stays at one.
  EXPECT_EQ(repo->StartAt(kA, std::nullopt), Unchanged);
  EXPECT_EQ(rows("SELECT count(*) FROM timers")[0][0], "1");
}

TEST_F(StoreTest, DurationsAreStoredInWholeSeconds) {
  const struct {
    // Rounded to the nearest second, with halves going away from zero: 1499 ms gives 1 s, 1500 ms
    // gives 2 s and -1500 ms gives -2 s. The stored text is in nanoseconds and may be negative.
    base::Duration set;
    const char* stored;
  } cases[] = {{milliseconds(1499), "1000000000"},
               {milliseconds(1500), "2000000000"},
               {milliseconds(-1500), "-2000000000"},
               {seconds(3723), "3723000000000"}};
  auto repo = open();
  for (const auto& c : cases) {
    const Id id = base::NewRandomUuid();
    ASSERT_FALSE(repo->SetDuration(id, c.set));
    EXPECT_THAT(rows("SELECT typeof(duration), duration FROM timers WHERE uuid = '" +
                     base::FormatUuid(id) + "'"),
                ElementsAre(ElementsAre("text", c.stored)));
  }
}

TEST_F(StoreTest, ToggleRefusesOtherStates) {
  auto repo = open();
  // State 7 is neither running nor stopped, so a toggle has no opposite state to write. The row is
  // inserted directly because it stands for data the store did not make.
  insertRow(dbPath(), base::FormatUuid(kA),
            "2, 1746101467, 1746101000, '5000000000', 7, 'c', 'K', 'T'");
  EXPECT_EQ(repo->Toggle(kA).Text(), "Unsupported timer state: 7");
  EXPECT_THAT(rows("SELECT count(*) FROM timers"), ElementsAre(ElementsAre("1")));
  // Reading does not judge the state: the number comes back as stored, and only the change is
  // refused.
  EXPECT_EQ(repo->GetState(kA), 7);
  // Reset has no "stop" to write for it.
  ASSERT_FALSE(repo->Reset(kA));
  EXPECT_THAT(
      rows("SELECT event_type, duration, state, comment FROM timers ORDER BY id"),
      ElementsAre(ElementsAre("2", "5000000000", "7", "c"), ElementsAre("3", "0", "0", "c")));
}

TEST_F(StoreTest, EveryInsertIsLoggedBeforehand) {
  auto repo = open();
  // Begun after the store is open, so the captured text starts with what the toggle logs.
  zorvo::testing::LogCapture log;
  ASSERT_FALSE(repo->Toggle(kA));
  // The log shows the clock's full time, 12:11:07.700000, whereas the row keeps only the second
  // 1746101467.
  EXPECT_THAT(
      log.Text(),
      HasSubstr(" DEBUG timer: start data={Duration:0s StartedAt:2025-05-01T12:11:07.700000Z "
                "State:1 Comment:\"\" Ticket:{Key:\"\" Title:\"\"}} type=sqlite id=" +
                base::FormatUuid(kA) + "\n"));
}

// A clock set back between start and stop: the span counts as nothing, the
// time held before stays, and a warning says why.
TEST_F(StoreTest, AStopBeforeTheStartKeepsTheTimeHeld) {
  auto repo = open();
  ASSERT_FALSE(repo->SetDuration(kA, std::chrono::minutes(30)));
  ASSERT_FALSE(repo->Toggle(kA));
  // The stop now falls an hour before the start. Added as it is, that span would turn the 30
  // minutes held into about minus 30.
  clock_.Advance(-std::chrono::hours(1));
  zorvo::testing::LogCapture log;
  ASSERT_FALSE(repo->Toggle(kA));
  auto [t, err] = repo->Get(kA);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(t.State, kStopped);
  EXPECT_EQ(t.Duration, std::chrono::minutes(30));
  EXPECT_THAT(log.Text(), HasSubstr(" WARN timer: the clock is before the running span's start"));
  // A reset of a running timer goes the same way through its stop.
  ASSERT_FALSE(repo->Toggle(kA));
  clock_.Advance(-std::chrono::hours(1));
  ASSERT_FALSE(repo->Reset(kA));
  // Two stop rows are expected, one from the toggle and one that the reset wrote first. Both hold
  // 30 minutes, 1800 s in nanoseconds; the reset row itself has another event type and is filtered
  // out.
  EXPECT_THAT(rows("SELECT duration FROM timers WHERE event_type = 1"),
              ElementsAre(ElementsAre("1800000000000"), ElementsAre("1800000000000")));
}

TEST_F(StoreTest, AFailingInsertReturnsItsErrorAndAppendsNothing) {
  auto repo = open();
  ASSERT_FALSE(repo->Toggle(kA));
  {
    sqlite::Connection db = OpenRaw(dbPath());
    // The trigger makes each insert into the table fail with a chosen message, while reads go on
    // working. It stands in for a disk that has filled up.
    Exec(db,
         "CREATE TRIGGER refuse BEFORE INSERT ON timers "
         "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  }
  zorvo::testing::LogCapture log;
  EXPECT_EQ(repo->Comment(kA, "x").Text(), "database or disk is full");
  EXPECT_EQ(repo->Toggle(kA).Text(), "database or disk is full");
  EXPECT_EQ(repo->Reset(kA).Text(), "database or disk is full");
  // The changes are logged although none of them reached the table, so a log line is no proof of a
  // row.
  EXPECT_THAT(log.Text(), HasSubstr("timer: comment"));
  EXPECT_THAT(log.Text(), HasSubstr("timer: reset"));
  EXPECT_THAT(rows("SELECT count(*) FROM timers"), ElementsAre(ElementsAre("1")));
  // The store must not remember a state it failed to write: after the refused toggle and reset the
  // timer is still running, as its only row says.
  EXPECT_EQ(repo->GetState(kA), kRunning);
}

TEST_F(StoreTest, AReadOnlyDatabaseGivesTheInsertsError) {
  // Root may write a file whatever its mode, so the insert below would succeed and the test would
  // fail for no reason.
  if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  // The database must be complete before it is made read-only, since an open that still had to
  // create the table or the indexes could not.
  ASSERT_TRUE(open());
  ASSERT_EQ(::chmod(dbPath().c_str(), 0444), 0);
  auto [repo, err] = NewSqliteRepository();
  ASSERT_FALSE(err) << err.Text();
  // Opening succeeded, so the lack of write permission shows only at the first change, as SQLite's
  // own message.
  EXPECT_EQ(repo->Toggle(kA).Text(), "attempt to write a readonly database");
  EXPECT_THAT(repo->ListIds().first, IsEmpty());
}

// ---------------------------------------------------------------------------
// Reading.

TEST_F(StoreTest, ReadsBackWhatWasWritten) {
  auto repo = open();
  ASSERT_FALSE(repo->Toggle(kA));
  clock_.Advance(seconds(30));
  ASSERT_FALSE(repo->Assign(kA, {"ABC-1", "Fix"}));
  clock_.Advance(seconds(30));
  ASSERT_FALSE(repo->Toggle(kA));

  const Timer running{seconds(0), base::FromUnixSeconds(1746101467), kRunning, "", {}};
  const Timer assigned{
      seconds(0), base::FromUnixSeconds(1746101467), kRunning, "", {"ABC-1", "Fix"}};
  // The stop comes 60 s after the start at 467.7, which is 60.7 s after the stored 467, so 61 s
  // are held. The ticket assigned while running is carried into the stop row, as a row holds the
  // whole snapshot.
  const Timer stopped{seconds(61), base::kZeroTime, kStopped, "", {"ABC-1", "Fix"}};
  auto [events, err] = repo->GetEvents(kA);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].Time, base::FromUnixSeconds(1746101467));
  EXPECT_EQ(events[0].EventType, kStart);
  EXPECT_EQ(events[0].Timer, running);
  EXPECT_EQ(events[1].Time, base::FromUnixSeconds(1746101497));
  EXPECT_EQ(events[1].EventType, kAssign);
  EXPECT_EQ(events[1].Timer, assigned);
  EXPECT_EQ(events[2].Time, base::FromUnixSeconds(1746101527));
  EXPECT_EQ(events[2].EventType, kStop);
  EXPECT_EQ(events[2].Timer, stopped);

  auto [t, get_err] = repo->Get(kA);
  EXPECT_FALSE(get_err);
  EXPECT_EQ(t, stopped);
  EXPECT_EQ(repo->GetAssigned(kA), (ticket::Ticket{"ABC-1", "Fix"}));
  EXPECT_EQ(repo->GetComment(kA), "");
  EXPECT_EQ(repo->GetState(kA), kStopped);
  EXPECT_EQ(repo->GetDuration(kA).first, seconds(61));
}

TEST_F(StoreTest, RepeatedReadsSeeEveryChangeFromThisAndOtherConnections) {
  // Reads may be served from memory while nothing changed; they must still
  // show what a fresh read shows after a write by this store, by another
  // connection, or by another store inside a held read.
  auto mine = open();
  // Two stores on one file, each with a connection and remembered values of its own, as two
  // running programs would have.
  auto other = open();
  ASSERT_FALSE(mine->Toggle(kA));
  EXPECT_EQ(mine->Get(kA).first.State, kRunning);
  clock_.Advance(seconds(10));
  // The running time moves on between reads of an unchanged timer.
  // (The span counts from the stored whole second, 0.7 s before the start.)
  EXPECT_EQ(mine->GetDuration(kA).first, seconds(11));

  ASSERT_FALSE(mine->Comment(kA, "own write"));
  EXPECT_EQ(mine->Get(kA).first.Comment, "own write");

  ASSERT_FALSE(other->Comment(kA, "their write"));
  ASSERT_FALSE(other->Toggle(kB));
  EXPECT_EQ(mine->GetComment(kA), "their write");
  EXPECT_EQ(mine->GetState(kB), kRunning);

  {
    // While this object lives, the reads belong to one held read. The block ends it before the
    // other store writes, and the next block must then see that write.
    const auto hold = mine->HoldRead();
    ASSERT_NE(hold, nullptr);
    EXPECT_EQ(mine->GetComment(kA), "their write");
    EXPECT_EQ(mine->GetState(kB), kRunning);
  }
  ASSERT_FALSE(other->Toggle(kB));
  {
    const auto hold = mine->HoldRead();
    EXPECT_EQ(mine->GetState(kB), kStopped);
    // The reference is a store opened just now, which cannot have anything remembered.
    EXPECT_EQ(mine->Get(kB).first, open()->Get(kB).first);
  }
  // A raw write that bypasses the store entirely.
  sqlite::Connection raw = OpenRaw(dbPath());
  // Copies kA's newest row and changes only the event type and the comment, so the new comment is
  // the one thing that tells a fresh read from a remembered one.
  Exec(raw,
       "INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, comment, "
       "ticket_id, ticket_title) SELECT uuid, 5, created_at, started_at, duration, state, "
       "'raw', ticket_id, ticket_title FROM timers WHERE uuid = '" +
           base::FormatUuid(kA) + "' ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(mine->GetComment(kA), "raw");
}

TEST_F(StoreTest, AHeldReadOfABusyDatabaseWaitsOnceAndGivesTheValuesLastRead) {
  auto mine = open();
  auto other = open();
  mine->SetBusyTimeout(milliseconds(300));
  ASSERT_FALSE(mine->Assign(kA, {"abc-1", "Refactoring"}));
  ASSERT_FALSE(mine->Toggle(kA));
  ASSERT_FALSE(mine->SetDuration(kB, seconds(90)));
  // This timer gets its row from the other store, and mine does not read it before the lock. It
  // therefore has no earlier value to fall back on.
  const Id never_read = idOf("11111111-2222-4333-8444-555555555555");
  ASSERT_FALSE(other->Comment(never_read, "unseen"));
  Timer a_before, b_before;
  {
    const auto hold = mine->HoldRead();
    // These reads are what the store is expected to answer with later, while it cannot reach the
    // file.
    a_before = mine->Get(kA).first;
    b_before = mine->Get(kB).first;
    EXPECT_FALSE(mine->Busy());
  }

  sqlite::Connection locker = OpenRaw(dbPath());
  // EXCLUSIVE shuts out readers as well as writers, so the held reads below cannot get at the file
  // at all.
  Exec(locker, "BEGIN EXCLUSIVE");
  // Three redraws while the lock is held: each waits once at most, however
  // many reads it makes, and the timers read before keep their values.
  for (int redraw = 0; redraw < 3; ++redraw) {
    // The counter only grows over the life of the store, so waits are judged by the difference.
    const int waits_before = mine->BusyWaits();
    {
      const auto hold = mine->HoldRead();
      EXPECT_EQ(mine->Busy().Text(), "the database is busy: database is locked");
      EXPECT_EQ(mine->GetState(kA), kRunning);
      for (int i = 0; i < 3; ++i) {
        // A remembered value comes without an error, so a caller that needs to know whether it is
        // current has to ask Busy().
        EXPECT_EQ(mine->Get(kA), std::make_pair(a_before, base::Error()));
        EXPECT_EQ(mine->Get(kB), std::make_pair(b_before, base::Error()));
      }
      // With nothing remembered, the read has to report the busy error instead of an empty timer,
      // which would look like a timer without events.
      EXPECT_EQ(mine->Get(never_read).second, mine->Busy());
      // The history is not served from remembered snapshots, so it fails even for kA, whose Get
      // succeeds just above.
      EXPECT_EQ(mine->GetEvents(kA).second, mine->Busy());
    }
    EXPECT_EQ(mine->BusyWaits() - waits_before, 1) << "redraw " << redraw;
  }
  // A key that changes a timer meanwhile fails after one wait, not two, and
  // the next redraw still shows every timer as last read.
  for (const Id& id : {kA, kB}) {
    const int waits_before = mine->BusyWaits();
    EXPECT_EQ(mine->Toggle(id).Text(), "the database is busy: database is locked");
    // Checked before the next hold is taken, because that hold waits for the lock too and would be
    // counted here.
    EXPECT_EQ(mine->BusyWaits() - waits_before, 1);
    const auto hold = mine->HoldRead();
    EXPECT_EQ(mine->Get(kA), std::make_pair(a_before, base::Error()));
    EXPECT_EQ(mine->Get(kB), std::make_pair(b_before, base::Error()));
  }

  // Meanwhile the holder changed a timer; once it lets go, the next held
  // read sees that change and the busy state is gone.
  Exec(locker,
       "INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, comment,"
       " ticket_id, ticket_title) VALUES ('" +
           base::FormatUuid(kB) + "', 5, 0, 0, '0', 0, 'while locked', '', '')");
  Exec(locker, "COMMIT");
  const int waits_before = mine->BusyWaits();
  {
    const auto hold = mine->HoldRead();
    EXPECT_FALSE(mine->Busy());
    EXPECT_EQ(mine->GetComment(kB), "while locked");
    EXPECT_EQ(mine->GetComment(never_read), "unseen");
  }
  // The lock is gone, so the last held read got through without a single further wait.
  EXPECT_EQ(mine->BusyWaits(), waits_before);
}

TEST_F(StoreTest, ATimerWithoutRowsIsTheEmptyTimer) {
  auto repo = open();
  // Gives the table a row of another timer, so the empty answers below come from looking for kB
  // and not from an empty table.
  ASSERT_FALSE(repo->Toggle(kA));
  auto [t, err] = repo->Get(kB);
  EXPECT_FALSE(err);
  EXPECT_EQ(t, Timer{});
  auto [events, events_err] = repo->GetEvents(kB);
  EXPECT_FALSE(events_err);
  EXPECT_THAT(events, IsEmpty());
  EXPECT_EQ(repo->GetState(kB), kStopped);
  EXPECT_EQ(repo->GetDuration(kB).first, seconds(0));
}

TEST_F(StoreTest, ARowThatCannotBeReadEndsTheReading) {
  // Readable in full with 5 s held, and inserted ahead of the bad row so that there is something
  // to return before the reading stops.
  const std::string good = "0, 1746101467, 1746101467, '5000000000', 0, 'c', 'K', 'T'";
  // The NOT NULL columns cannot hold the NULLs of hand-made rows.
  const struct {
    // The long run of nines is above 9223372036854775807, the largest 64-bit integer, and is
    // refused in the same words as a text that is not a number.
    std::string bad;  // the values of the bad row
    std::string error;
  } cases[] = {
      {"0, 1746101467, 1746101467, '1.5', 0, 'c', 'K', 'T'",
       "column duration: \"1.5\" is not a decimal integer"},
      {"0, 1746101467, 1746101467, '', 0, 'c', 'K', 'T'",
       "column duration: \"\" is not a decimal integer"},
      {"0, 1746101467, 1746101467, '99999999999999999999', 0, 'c', 'K', 'T'",
       "column duration: \"99999999999999999999\" is not a decimal integer"},
      {"0, 1746101467, NULL, '0', 0, 'c', 'K', 'T'", "column started_at: NULL is not a time"},
      {"'x', 1746101467, 1746101467, '0', 0, 'c', 'K', 'T'",
       "column event_type: \"x\" is not an integer"},
      {"0, 1746101467, 1746101467, '0', 0, 'c', NULL, 'T'", "column ticket_id: NULL is not a text"},
      {"0, 1746101467, 1746101467, '0', 0, 'c', 'K', NULL",
       "column ticket_title: NULL is not a text"},
  };
  auto repo = open();
  for (const auto& c : cases) {
    const Id id = base::NewRandomUuid();
    insertRow(dbPath(), base::FormatUuid(id), good);
    insertRow(dbPath(), base::FormatUuid(id), c.bad);
    auto [events, err] = repo->GetEvents(id);
    EXPECT_EQ(err.Text(), c.error);
    // Events read before the bad row are returned together with the error, so a caller must check
    // the error and not just whether there are events.
    ASSERT_EQ(events.size(), 1u) << c.bad;
    EXPECT_EQ(events[0].Timer.Duration, seconds(5));

    auto [t, get_err] = repo->Get(id);
    EXPECT_EQ(get_err.Text(), c.error);
    // Get does not fall back to the older good row: the newest one decides, and what comes with
    // the error is an empty timer.
    EXPECT_EQ(t, Timer{});
    EXPECT_EQ(repo->GetComment(id), "");
    EXPECT_EQ(repo->GetAssigned(id), ticket::Ticket{});
    // GetDuration gives zero and no error here, and GetComment and GetAssigned have no error to
    // give. Only Get tells a bad row from an empty timer.
    EXPECT_EQ(repo->GetDuration(id), std::make_pair(base::Duration{0}, base::Error()));

    // A change needs the newest snapshot; without it nothing is appended.
    EXPECT_EQ(repo->Toggle(id).Text(), c.error);
    EXPECT_EQ(repo->Comment(id, "x").Text(), c.error);
    EXPECT_THAT(rows("SELECT count(*) FROM timers WHERE uuid = '" + base::FormatUuid(id) + "'"),
                ElementsAre(ElementsAre("2")));
  }
}

// ---------------------------------------------------------------------------
// Reading the log in row order.

// What a visit saw of each row: id, uuid text, event kind, created_at as
// seconds, duration in seconds, and the error.
struct Seen {
  std::int64_t id;
  std::string uuid;
  EventType type;
  std::int64_t created;
  std::int64_t duration;
  std::string err;
  // One bit for each column that could not be read, counted from event_type as bit 0 to
  // ticket_title as bit 7. The uuid is not among them: a bad one shows only in err.
  unsigned bad;
  friend bool operator==(const Seen&, const Seen&) = default;
};
// GoogleTest finds this function through the type's namespace and uses it to print readable rows
// when a match fails.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.id << " " << s.uuid << " " << s.type << " " << s.created << " " << s.duration
      << " \"" << s.err << "\" " << s.bad << "}";
}

// Returns a visitor that appends to `out`, which must outlive it. The visitor answers false once
// `stop_after` rows are held, after storing the row that reached the limit; the default limit is
// never met in practice.
SqliteRepository::RowVisitor collect(std::vector<Seen>& out, size_t stop_after = SIZE_MAX) {
  return [&out, stop_after](const LogRow& r) {
    // The uuid is copied into a string, because the visited row is not to be relied on once the
    // visitor returns.
    out.push_back({r.id, std::string(r.uuid), r.event.EventType, base::UnixSeconds(r.event.Time),
                   std::chrono::duration_cast<seconds>(r.event.Timer.Duration).count(),
                   r.err.Text(), r.bad_columns});
    // Rows that the summary gives come without the raw row.
    if (r.raw != nullptr) {
      EXPECT_EQ((*r.raw)[kIdColumn].integer, r.id);
    }
    return out.size() < stop_after;
  };
}

TEST_F(StoreTest, FirstRowFromFindsWhereAMomentBegins) {
  auto repo = open();
  const std::string a = base::FormatUuid(kA);
  // Row ids 1 to 6; the clock went back between rows 3 and 4, and row 5
  // holds its time as text, row 6 as milliseconds.
  for (const char* created : {"1000", "2000", "3000", "1500", "'1970-01-01 00:40:00'", "2500000"}) {
    insertRow(dbPath(), a, std::string("1, ") + created + ", " + kZero + ", '0', 0, '', '', ''");
  }
  const struct {
    std::int64_t at;  // seconds
    // The lowest row id whose stored time is at or after the moment. For 1001, row 1 with 1000 is
    // too early and row 2 with 2000 is the answer; for 1501 it is still row 2, as the clock's step
    // back in row 4 comes later. For 3001, rows 1 to 4 are all too early, and row 5 qualifies
    // because SQLite sorts a text after any number.
    std::int64_t want;
  } cases[] = {
      {0, 1},
      {1000, 1},
      {1001, 2},
      {1500, 2},
      {1501, 2},
      {2001, 3},
      {2400, 3},
      {2401, 3},
      {3000, 3},
      {3001, 5},            // text and milliseconds count in
      {-999'999'999, 1},    // text is after any integer
      {-1'000'000'000, 0},  // before 1938 every row may qualify
  };
  for (const auto& c : cases) {
    auto [row, err] = repo->FirstRowFrom(base::FromUnixSeconds(c.at));
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(row, c.want) << c.at;
  }
  // Nothing qualifies: past every row.
  sqlite::Connection db = OpenRaw(dbPath());
  // Takes away the text and the milliseconds, which qualify for any moment tried above, so that
  // the highest time left is 3000.
  Exec(db, "DELETE FROM timers WHERE id >= 5");
  auto [none, err] = repo->FirstRowFrom(base::FromUnixSeconds(3001));
  ASSERT_FALSE(err) << err.Text();
  // No row has an id this high in practice, so the answer can be handed on as a first row and
  // simply gives an empty reading.
  EXPECT_EQ(none, INT64_MAX);
}

TEST_F(StoreTest, EachRowFromReadsEveryRowInOrderAndFlagsWhatItCannotRead) {
  auto repo = open();
  const std::string a = base::FormatUuid(kA), b = base::FormatUuid(kB);
  insertRow(dbPath(), a, "0, 100, 100, '0', 1, '', '', ''");
  insertRow(dbPath(), b, "2, 110, 0, '60000000000', 0, '', '', ''");
  // Two columns of this row are unreadable, the duration and the missing title. The expected error
  // names the first of them, while the bits 3 and 7 give both.
  insertRow(dbPath(), a, "1, 120, 0, 'garbled', 0, 'c', 'K', NULL");
  insertRow(dbPath(), "not-a-uuid", "3, 130, 0, '0', 0, '', '', ''");
  insertRow(dbPath(), b, "3, 140, 0, '0', 0, '', '', ''");

  std::vector<Seen> seen;
  // Starts at row 2, so row 1 must be missing from the result. Unlike GetEvents, this reading goes
  // on after a bad row and hands it over with its error.
  ASSERT_FALSE(repo->EachRowFrom(2, collect(seen)));
  EXPECT_THAT(
      seen,
      ElementsAre(Seen{2, b, kEdit, 110, 60, "", 0},
                  Seen{3, a, kStop, 120, 0, "column duration: \"garbled\" is not a decimal integer",
                       (1u << 3) | (1u << 7)},
                  Seen{4, "not-a-uuid", kReset, 130, 0, "column uuid: invalid UUID length: 10", 0},
                  Seen{5, b, kReset, 140, 0, "", 0}));

  // The visitor ends the reading when it answers false.
  seen.clear();
  ASSERT_FALSE(repo->EachRowFrom(0, collect(seen, 2)));
  EXPECT_EQ(seen.size(), 2u);
}

// A column's value as stored, kept beyond the visit.
struct Stored {
  RawType type;
  std::int64_t integer;
  double real;
  std::string text;
  friend bool operator==(const Stored&, const Stored&) = default;
};
void PrintTo(const Stored& s, std::ostream* os) {
  *os << "{" << static_cast<int>(s.type) << " " << s.integer << " " << s.real << " \"" << s.text
      << "\"}";
}

// Beside what the conversions make of a row, the visit has each column as
// stored: here an identifier the table made a number, a real and a blob
// where integers and digits belong, a NULL time.
TEST_F(StoreTest, EachRowFromGivesTheRowAsStored) {
  auto repo = open();
  // The column types have their say on insertion: '12345' and '7' end up as integers, while 2.5
  // stays a real in a column meant for integers and the blob stays a blob. The bytes 68 and 69 are
  // the letters of "hi".
  insertRow(dbPath(), "12345", "2.5, 1746101467, NULL, x'6869', '7', 'c', 'K', 'T'");
  std::vector<Stored> columns;
  std::string uuid;
  ASSERT_FALSE(repo->EachRowFrom(0, [&](const LogRow& r) {
    EXPECT_NE(r.raw, nullptr);
    // ASSERT cannot be used in a function that returns a value, so a missing raw row ends the
    // visit here before it is dereferenced.
    if (r.raw == nullptr) return false;
    for (const RawValue& v : r.raw->columns) {
      columns.push_back({v.type, v.integer, v.real, std::string(v.text)});
    }
    uuid = r.uuid;
    // Bit 0 is the event type 2.5, bit 2 the NULL started_at and bit 3 the blob in duration. The
    // state '7' is not flagged, as it was stored as the integer 7.
    EXPECT_EQ(r.bad_columns, (1u << 0) | (1u << 2) | (1u << 3));
    return true;
  }));
  EXPECT_EQ(uuid, "12345");
  EXPECT_THAT(
      columns,
      ElementsAre(Stored{RawType::kInteger, 1, 0, ""}, Stored{RawType::kInteger, 12345, 0, ""},
                  Stored{RawType::kReal, 0, 2.5, "2.5"},
                  Stored{RawType::kInteger, 1746101467, 0, ""}, Stored{RawType::kNull, 0, 0, ""},
                  Stored{RawType::kBlob, 0, 0, "hi"}, Stored{RawType::kInteger, 7, 0, ""},
                  Stored{RawType::kText, 0, 0, "c"}, Stored{RawType::kText, 0, 0, "K"},
                  Stored{RawType::kText, 0, 0, "T"}));
}

TEST_F(StoreTest, EachTimerBeforeGivesEveryTimersNewestRowBelowARow) {
  auto repo = open();
  const std::string a = base::FormatUuid(kA), b = base::FormatUuid(kB);
  insertRow(dbPath(), a, "0, 100, 100, '0', 1, '', '', ''");          // 1
  insertRow(dbPath(), a, "1, 160, 0, '60000000000', 0, '', '', ''");  // 2
  insertRow(dbPath(), b, "0, 170, 170, '0', 1, '', '', ''");          // 3
  insertRow(dbPath(), a, "3, 180, 0, '0', 0, '', '', ''");            // 4
  const struct {
    // The bound itself is left out: below 4 means rows 1 to 3, so kA's newest is row 2 and its
    // reset in row 4 does not count yet. Below 1 there is nothing.
    std::int64_t below;
    std::vector<Seen> want;
  } cases[] = {
      {1, {}},
      {2, {Seen{1, a, kStart, 100, 0, "", 0}}},
      {4, {Seen{2, a, kStop, 160, 60, "", 0}, Seen{3, b, kStart, 170, 0, "", 0}}},
      {INT64_MAX, {Seen{4, a, kReset, 180, 0, "", 0}, Seen{3, b, kStart, 170, 0, "", 0}}},
  };
  for (const auto& c : cases) {
    std::vector<Seen> seen;
    ASSERT_FALSE(repo->EachTimerBefore(c.below, collect(seen)));
    EXPECT_THAT(seen, ElementsAreArray(c.want)) << "below " << c.below;
    // One timer at a time, the same.
    for (const Id& id : {kA, kB}) {
      auto [t, err] = repo->GetBefore(id, c.below);
      ASSERT_FALSE(err) << err.Text();
      auto it = std::find_if(c.want.begin(), c.want.end(),
                             [&](const Seen& w) { return w.uuid == base::FormatUuid(id); });
      // A timer with no row under the bound gives no value and no error, which is different from a
      // timer whose held time is zero.
      ASSERT_EQ(t.has_value(), it != c.want.end()) << "below " << c.below;
      if (t) {
        EXPECT_EQ(t->Duration, seconds(it->duration)) << "below " << c.below;
      }
    }
  }
  insertRow(dbPath(), a, "1, 190, 0, 'garbled', 0, '', '', ''");
  // The new row is kA's newest, so it has to be reported rather than passed over for the readable
  // one before it.
  EXPECT_EQ(repo->GetBefore(kA, INT64_MAX).second.Text(),
            "column duration: \"garbled\" is not a decimal integer");
}

// A report of recent days reads in proportion to the timers and those days'
// rows: no statement scans the table, and more history per timer costs no
// more steps.
// With the summary, the walk is the one that makes it, and each timer with
// recent rows is looked up on its own.
class LogReadingTest : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Summary, LogReadingTest, ::testing::Bool());

TEST_P(LogReadingTest, RecentRowsCostNothingForTheYearsBefore) {
  TempDir tmp;
  constexpr int kTimers = 20;
  const bool summary = GetParam();
  // The names of the statements expected to run, which differ with and without the summary. Others
  // may be counted too and are left out of the comparison.
  const std::set<std::string_view> watched =
      summary ? std::set<std::string_view>{"FirstRowFrom", "Summary", "TimerBefore", "RowsFrom"}
              : std::set<std::string_view>{"FirstRowFrom", "TimersBefore", "RowsFrom"};
  std::map<std::string, std::vector<int>> vm_steps;
  // The same 20 timers with 100 and then 1000 rows in all. If a statement's steps depended on the
  // history, the tenfold growth would show.
  for (int rows_per_timer : {5, 50}) {
    const std::string path = tmp.Sub("db" + std::to_string(rows_per_timer));
    auto [repo, err] = SqliteRepository::Open(path);
    ASSERT_FALSE(err) << err.Text();
    repo->UseSummary(summary);
    const int rows = kTimers * rows_per_timer;
    {
      sqlite::Connection db = OpenRaw(path);
      testing::Fill(db, kTimers, rows);  // created_at 1746000000 + row number - 1
    }
    {
      auto scope = repo->Read();
      // The last 30 rows.
      auto [first, first_err] = repo->FirstRowFrom(base::FromUnixSeconds(1746000000 + rows - 30));
      ASSERT_FALSE(first_err) << first_err.Text();
      EXPECT_EQ(first, rows - 29);
      int timers = 0, recent = 0;
      ASSERT_FALSE(repo->EachTimerBefore(first, [&](const LogRow& r) {
        EXPECT_LT(r.id, first);
        // Counts the row and is true each time, so the reading is not cut short.
        return ++timers > 0;
      }));
      EXPECT_EQ(timers, kTimers);
      ASSERT_FALSE(repo->EachRowFrom(first, [&](const LogRow&) { return ++recent > 0; }));
      EXPECT_EQ(recent, 30);
    }
    for (const auto& c : repo->Counters()) {
      if (watched.count(c.name) == 0) continue;
      EXPECT_EQ(c.fullscan_steps, 0) << c.name << " with " << rows_per_timer << " rows per timer";
      vm_steps[std::string(c.name)].push_back(c.vm_steps);
    }
  }
  // Catches a watched statement that was not counted under its name; without this, a renamed one
  // would pass unexamined.
  ASSERT_EQ(vm_steps.size(), watched.size());
  for (const auto& [name, steps] : vm_steps) {
    ASSERT_EQ(steps.size(), 2u);
    // Exactly equal, not merely close: the steps are a count and not a time, so there is no noise
    // to allow for.
    EXPECT_EQ(steps[0], steps[1]) << name;
  }
}

// ---------------------------------------------------------------------------
// Listing.

TEST_F(StoreTest, ListIdsOrdersByCreationNewestFirst) {
  auto repo = open();
  EXPECT_THAT(repo->ListIds().first, IsEmpty());
  ASSERT_FALSE(repo->Toggle(kA));
  clock_.Advance(seconds(5));
  ASSERT_FALSE(repo->Toggle(kB));
  clock_.Advance(seconds(5));
  ASSERT_FALSE(repo->Toggle(kA));  // changed last, created first
  auto [ids, err] = repo->ListIds();
  EXPECT_FALSE(err);
  EXPECT_THAT(texts(ids), ElementsAre(base::FormatUuid(kB), base::FormatUuid(kA)));
}

TEST_F(StoreTest, ListIdsStopsAtAnIdentifierItCannotRead) {
  auto repo = open();
  insertRow(dbPath(), "not-a-uuid", "0, 100, 100, '0', 1, '', '', ''");
  ASSERT_FALSE(repo->Toggle(kA));
  ASSERT_FALSE(repo->Toggle(kB));
  // kA gets an older time in a later row. Its place still follows its first row, at 1746101467;
  // placed by the 50 it would come after the bad identifier at 100 and be missing from the result.
  insertRow(dbPath(), base::FormatUuid(kA), "0, 50, 50, '0', 1, '', '', ''");
  auto [ids, err] = repo->ListIds();
  EXPECT_EQ(err.Text(), "invalid UUID length: 10");
  // Both were created at 1746101467: the one with the first row first.
  EXPECT_THAT(texts(ids), ElementsAre(base::FormatUuid(kA), base::FormatUuid(kB)));
}

// The listing walks the index instead of "SELECT DISTINCT uuid FROM timers
// ORDER BY created_at DESC"; it must give the same order on any data: ties,
// a clock set back, interleaved timers, time values of every type.
TEST(ListIdsTest, GivesThePlainQuerysOrder) {
  TempDir tmp;
  // The seed fixes the order of rows and the times, but not the identifiers, which are drawn from
  // another source. A failing seed repeats the shape of the data with other ids.
  for (unsigned seed = 1; seed <= 25; ++seed) {
    const std::string path = tmp.Sub("db" + std::to_string(seed));
    auto [repo, err] = SqliteRepository::Open(path);
    ASSERT_FALSE(err) << err.Text();
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int timers = 1 + pick(30);
    std::vector<std::string> uuids;
    for (int i = 0; i < timers; ++i) {
      std::string u = base::FormatUuid(base::NewRandomUuid());
      // About one id in eight is stored in capitals. Both lists are put through FormatUuid before
      // they are compared, so only the order counts and not the spelling.
      if (pick(8) == 0) std::transform(u.begin(), u.end(), u.begin(), ::toupper);
      uuids.push_back(u);
    }
    sqlite::Connection db = OpenRaw(path);
    // One transaction for the whole fill, as committing up to 300 inserts one by one would make 25
    // databases slow.
    Exec(db, "BEGIN");
    std::int64_t clock = 1746101467;
    for (int row = 0, n = 1 + pick(300); row < n; ++row) {
      clock += pick(4) - 1;                   // standing still, or stepping back by one
      if (pick(20) == 0) clock -= pick(100);  // the clock set back further
      std::string created = std::to_string(clock);
      // Three of the 25 outcomes replace the integer by a text, by milliseconds or by a fraction;
      // the others keep the plain second. SQLite sorts numbers before texts, so these mix up the
      // order.
      switch (pick(25)) {
        case 0:
          created = "'2025-05-01 12:" + std::to_string(10 + pick(3)) + ":00'";
          break;
        case 1:
          created = std::to_string(clock * 1000);  // milliseconds
          break;
        case 2:
          created = std::to_string(clock) + ".5";
          break;
      }
      Exec(db,
           "INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, "
           "comment, ticket_id, ticket_title) VALUES ('" +
               uuids[pick(timers)] + "', 0, " + created + ", 0, '0', 0, '', '', '')");
    }
    Exec(db, "COMMIT");

    // The plain query on the table as the migration leaves it, without the
    // indexes the store adds (which could change how the plain query breaks ties).
    std::vector<std::string> want;
    // The indexes are dropped inside a transaction that is rolled back afterwards, so ListIds
    // finds them again. Committing here would take away what it walks.
    Exec(db, "BEGIN");
    Exec(db, "DROP INDEX timers_uuid_id");
    Exec(db, "DROP INDEX timers_created_at");
    for (const auto& r : Query(db, "SELECT DISTINCT uuid FROM timers ORDER BY created_at DESC;")) {
      want.push_back(base::FormatUuid(idOf(r[0])));
    }
    Exec(db, "ROLLBACK");
    auto [ids, list_err] = repo->ListIds();
    ASSERT_FALSE(list_err) << list_err.Text();
    EXPECT_THAT(texts(ids), ElementsAreArray(want)) << "seed " << seed;
  }
}

// What `status` reads must cost in proportion to the timers, not the rows:
// no statement scans the table, and the same reads take the same number of
// steps whatever the number of rows per timer.
// With the summary, its making is the one walk, its stamp reads the newest
// row alone, and the listing and the reads of each timer need no statement
// of their own.
class StatusReadsTest : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Summary, StatusReadsTest, ::testing::Bool());

TEST_P(StatusReadsTest, StatusReadsWalkTheIndex) {
  TempDir tmp;
  constexpr int kTimers = 25;
  const bool summary = GetParam();
  // The statements expected to run in each mode. With the summary, the listing and the timers are
  // answered from it.
  const std::set<std::string_view> watched =
      summary ? std::set<std::string_view>{"Summary", "NewestRow"}
              : std::set<std::string_view>{"ListIds", "Get"};
  std::map<std::string, std::vector<int>> vm_steps;
  for (int rows_per_timer : {4, 40}) {
    const std::string path = tmp.Sub("db" + std::to_string(rows_per_timer));
    auto [repo, err] = SqliteRepository::Open(path);
    ASSERT_FALSE(err) << err.Text();
    repo->UseSummary(summary);
    {
      sqlite::Connection db = OpenRaw(path);
      testing::Fill(db, kTimers, kTimers * rows_per_timer);
    }
    {
      auto scope = repo->Read();
      auto [ids, list_err] = repo->ListIds();
      ASSERT_FALSE(list_err) << list_err.Text();
      ASSERT_EQ(ids.size(), static_cast<size_t>(kTimers));
      // The last timer that Fill makes is the newest, so it leads the list.
      EXPECT_EQ(base::FormatUuid(ids.front()), testing::FillId(kTimers - 1));
      for (const Id& id : ids) {
        auto [t, get_err] = repo->Get(id);
        ASSERT_FALSE(get_err) << get_err.Text();
        // In the filled table a timer's newest row holds as many seconds as the timer has rows. An
        // older row would give a smaller number, so this proves that the newest was read.
        EXPECT_EQ(t.Duration, seconds(rows_per_timer));
      }
    }
    for (const auto& c : repo->Counters()) {
      // Fails if the store listed through its own statement although the summary was on, which
      // would give right results by the wrong way.
      EXPECT_TRUE(c.name != "ListIds" || !summary) << "listed without the summary";
      if (watched.count(c.name) == 0) continue;
      EXPECT_EQ(c.fullscan_steps, 0) << c.name << " with " << rows_per_timer << " rows per timer";
      vm_steps[std::string(c.name)].push_back(c.vm_steps);
    }
  }
  ASSERT_EQ(vm_steps.size(), watched.size());
  for (const auto& [name, steps] : vm_steps) {
    ASSERT_EQ(steps.size(), 2u);
    // 100 rows against 1000 for the same 25 timers must take the same number of steps.
    EXPECT_EQ(steps[0], steps[1]) << name;
  }
}

// ---------------------------------------------------------------------------
// Several processes on one file.

// Runs `body` in `n` child processes that start together; returns their exit
// statuses.
template <typename F>
std::vector<int> inChildren(int n, F body) {
  // Used only as a starting signal: nothing is written to it. A child's read blocks for as long as
  // any process has the write end open, and gives 0 when the parent closes the last one.
  int barrier[2];
  EXPECT_EQ(::pipe(barrier), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    const pid_t pid = ::fork();
    // A child first closes its own copy of the write end; with it open, its read would never end.
    // It leaves through _exit, so that it neither runs the parent's remaining tests nor removes
    // the temporary directory the others are using.
    if (pid == 0) {
      ::close(barrier[1]);
      char c;
      while (::read(barrier[0], &c, 1) > 0) {
      }
      ::_exit(body(i));
    }
    pids.push_back(pid);
  }
  ::close(barrier[0]);
  ::close(barrier[1]);  // the children start now
  std::vector<int> statuses;
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal is given as 128 plus the signal's number, so 139 for signal 11,
    // and cannot be mistaken for success.
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return statuses;
}

TEST(StoreProcessesTest, ManyProcessesOpenOneFreshDatabaseAtOnce) {
  // Each round has a new directory, because the race to create the database can happen only once
  // per file.
  for (int round = 0; round < 3; ++round) {
    TempDir tmp;
    ScopedEnv state("XDG_STATE_HOME", tmp.path());
    const std::string errors = tmp.Sub("errors");
    auto statuses = inChildren(8, [&](int i) {
      auto [repo, err] = NewSqliteRepository();
      if (!err) return 0;
      // A child's failure message would be lost with its memory, so it goes through a file that
      // carries the child's number.
      WriteFile(errors + std::to_string(i), err.Text());
      return 1;
    });
    for (size_t i = 0; i < statuses.size(); ++i) {
      // The text after << is evaluated only when the check fails, so the error file is not looked
      // for when a child succeeded and wrote none.
      EXPECT_EQ(statuses[i], 0) << ReadFile(errors + std::to_string(i));
    }
    sqlite::Connection db = OpenRaw(tmp.Sub("zulvizorvo/zorvo.db"));
    // A single clean version row: whichever process came first migrated the database, and the
    // others neither repeated it nor found it half done.
    EXPECT_THAT(Query(db, "SELECT version, dirty FROM schema_migrations"),
                ElementsAre(ElementsAre("1746101467", "0")));
    EXPECT_THAT(Query(db, "SELECT name FROM sqlite_master ORDER BY name"),
                ElementsAre(ElementsAre("schema_migrations"), ElementsAre("timers"),
                            ElementsAre("timers_created_at"), ElementsAre("timers_uuid_id"),
                            ElementsAre("version_unique")));
  }
}

// Two processes changing one timer at once, one its time, the other its
// comment: each change is written over the newest row, never over a row read
// before the other's change, so neither change undoes the other.
TEST(StoreProcessesTest, ChangesOfTwoProcessesNeverUndoEachOther) {
  TempDir tmp;
  ScopedEnv state("XDG_STATE_HOME", tmp.path());
  ASSERT_FALSE(NewSqliteRepository().second);
  constexpr int kChanges = 150;
  const pid_t setter = ::fork();
  ASSERT_GE(setter, 0);
  if (setter == 0) {
    auto [repo, err] = NewSqliteRepository();
    if (err) ::_exit(2);
    for (int i = 1; i <= kChanges; ++i) {
      if (repo->SetDuration(kA, minutes(i))) ::_exit(3);
    }
    ::_exit(0);
  }
  {
    auto [repo, err] = NewSqliteRepository();
    ASSERT_FALSE(err) << err.Text();
    for (int i = 1; i <= kChanges; ++i) {
      ASSERT_FALSE(repo->Comment(kA, fmt::format("{:04d}", i)));
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(setter, &status, 0), setter);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  sqlite::Connection db = OpenRaw(tmp.Sub("zulvizorvo/zorvo.db"));
  const Rows all = Query(db, "SELECT duration, comment FROM timers ORDER BY id");
  ASSERT_EQ(all.size(), 2u * kChanges);
  for (size_t i = 1; i < all.size(); ++i) {
    // Durations as stored (nanoseconds) and comments as zero-padded numbers
    // only grow, row after row.
    EXPECT_LE(std::stoll(all[i - 1][0]), std::stoll(all[i][0])) << "row " << i + 1;
    EXPECT_LE(all[i - 1][1], all[i][1]) << "row " << i + 1;
  }
  EXPECT_EQ(all.back()[0], std::to_string(std::chrono::nanoseconds(minutes(kChanges)).count()));
  EXPECT_EQ(all.back()[1], fmt::format("{:04d}", kChanges));
}

TEST(StoreProcessesTest, TwoWritersLoseNoRowWhileAReaderLoops) {
  TempDir tmp;
  ScopedEnv state("XDG_STATE_HOME", tmp.path());
  // Creates the database beforehand, so the writers contend only over their rows and not over the
  // migration.
  ASSERT_FALSE(NewSqliteRepository().second);
  // Fixed before the forks, so the children inherit the same moment and stop together.
  const auto deadline = std::chrono::steady_clock::now() + seconds(2);
  const std::string counts = tmp.Sub("count");

  // The reader runs in this process while the writers run in children.
  int reads = 0;
  int read_failures = 0;
  int inconsistent = 0;
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    // Forked before this process opens its reading store, because an SQLite connection must not be
    // carried over into a child.
    writers[w] = ::fork();
    if (writers[w] == 0) {
      auto [repo, err] = NewSqliteRepository();
      if (err) ::_exit(2);
      int ok = 0, failed = 0;
      while (std::chrono::steady_clock::now() < deadline) {
        // Calls 0, 3, 6 and so on go to kB and the others to kA, so both writers keep changing the
        // same two timers.
        const Id& id = (ok + failed) % 3 == 0 ? kB : kA;
        // An Error counts as true when the change failed.
        if (repo->Toggle(id)) {
          ++failed;
        } else {
          ++ok;
        }
      }
      WriteFile(counts + std::to_string(w), std::to_string(ok) + " " + std::to_string(failed));
      ::_exit(0);
    }
  }
  {
    auto [repo, err] = NewSqliteRepository();
    ASSERT_FALSE(err) << err.Text();
    // Reads on for 200 ms after the writers' deadline, so that their last commits happen while
    // there is still a reader.
    while (std::chrono::steady_clock::now() < deadline + milliseconds(200)) {
      auto scope = repo->Read();
      auto [ids, list_err] = repo->ListIds();
      if (list_err) ++read_failures;
      for (const Id& id : ids) {
        auto [t, get_err] = repo->Get(id);
        if (get_err) ++read_failures;
        // A running timer must have a start and a stopped one must not. A snapshot put together
        // from two different rows could break that, so it is counted as inconsistent.
        if ((t.State == kRunning) != (t.StartedAt != base::kZeroTime)) ++inconsistent;
      }
      ++reads;
    }
  }
  int written = 0;
  for (int w = 0; w < 2; ++w) {
    int status = 0;
    ::waitpid(writers[w], &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int ok = 0, failed = 0;
    ASSERT_EQ(std::sscanf(ReadFile(counts + std::to_string(w)).c_str(), "%d %d", &ok, &failed), 2);
    // Waiting for the other writer must be enough: a toggle that gave up on a lock would be
    // counted here.
    EXPECT_EQ(failed, 0);
    EXPECT_GT(ok, 0);
    written += ok;
  }
  sqlite::Connection db = OpenRaw(tmp.Sub("zulvizorvo/zorvo.db"));
  // Each successful toggle appends exactly one row, so the table must hold the sum of both
  // writers' counts. A lost row would make it smaller, a doubled one larger.
  EXPECT_THAT(Query(db, "SELECT count(*) FROM timers"),
              ElementsAre(ElementsAre(std::to_string(written))));
  EXPECT_GT(reads, 0);
  EXPECT_EQ(read_failures, 0);
  EXPECT_EQ(inconsistent, 0);
}

}  // namespace
}  // namespace zorvo::timer
