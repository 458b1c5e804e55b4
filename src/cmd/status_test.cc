#include "cmd/status.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/uuid.h"
#include "report/collect.h"
#include "sqlite/db.h"
#include "support/testing.h"
#include "timer/sqlite_repository.h"
#include "timer/sqlite_testing.h"

namespace zorvo::cmd {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using timer::Id;
using timer::SqliteRepository;
using zorvo::testing::FakeClock;
using zorvo::testing::ReadFile;
using zorvo::testing::ScopedEnv;
using zorvo::testing::TempDir;
using zorvo::testing::WriteFile;
using zorvo::testing::ZorvoBinary;

const base::Time kT0 = base::FromUnixSeconds(1746101467);

Id idOf(std::string_view text) {
  auto [id, err] = base::ParseUuid(text);
  EXPECT_FALSE(err) << err.Text();
  return id;
}

const Id kA = idOf("0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d");
const Id kB = idOf("9f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");

// Appends a hand-made row: `values` are the SQL literals of event_type,
// created_at, started_at, duration, state, comment, ticket_id, ticket_title.
void insertRow(const std::string& db_path, const std::string& uuid, const std::string& values) {
  auto [db, err] = sqlite::Connection::Open(db_path);
  ASSERT_FALSE(err) << err.Text();
  base::Error exec_err = db.Exec(
      "INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, "
      "comment, ticket_id, ticket_title) VALUES ('" +
      uuid + "', " + values + ")");
  ASSERT_FALSE(exec_err) << exec_err.Text();
}

TEST(StatusLineTest, SumsUpAllTimers) {
  using Setup = std::function<void(SqliteRepository&, FakeClock&, const std::string& path)>;
  const struct {
    const char* name;
    Setup setup;
    std::string line;
    int exit_status;
  } cases[] = {
      {"no timers", [](auto&, auto&, auto&) {}, "[ 0s] No timer running\n", 1},
      {"one stopped timer with time and a title",
       [](SqliteRepository& r, FakeClock&, auto&) {
         ASSERT_FALSE(r.SetDuration(kA, seconds(3723)));
         ASSERT_FALSE(r.Assign(kA, {"R-1", "Refactoring"}));
       },
       "[⏸ 1h2m3s] Refactoring\n", 2},
      {"two running: the title of the older, the newer counted as more",
       [](SqliteRepository& r, FakeClock& clock, auto&) {
         ASSERT_FALSE(r.SetDuration(kA, minutes(10)));
         ASSERT_FALSE(r.Assign(kA, {"R-2", "Review"}));
         ASSERT_FALSE(r.Toggle(kA));
         clock.Advance(seconds(1));
         ASSERT_FALSE(r.Toggle(kB));
         clock.Advance(seconds(30));
       },
       "[⏺ 11m1s] Review (and 1 more)\n", 0},
      {"one running timer without a ticket",
       [](SqliteRepository& r, FakeClock& clock, auto&) {
         ASSERT_FALSE(r.Toggle(kA));
         clock.Advance(seconds(45));
       },
       "[⏺ 45s] No timer running\n", 0},
      {"started less than half a second ago: no time, no title, but running",
       [](SqliteRepository& r, FakeClock& clock, auto&) {
         ASSERT_FALSE(r.Assign(kA, {"F-1", "Fresh"}));
         ASSERT_FALSE(r.Toggle(kA));
         clock.Advance(milliseconds(400));
       },
       "[⏺ 0s] No timer running\n", 0},
      {"a stopped timer listed first gives the title although another runs",
       [](SqliteRepository& r, FakeClock& clock, auto&) {
         ASSERT_FALSE(r.Toggle(kA));
         clock.Advance(seconds(1));
         ASSERT_FALSE(r.SetDuration(kB, minutes(5)));
         ASSERT_FALSE(r.Assign(kB, {"D-1", "Docs"}));
       },
       "[⏺ 5m1s] Docs\n", 0},
      {"time without a title leaves the title to the next timer",
       [](SqliteRepository& r, FakeClock& clock, auto&) {
         ASSERT_FALSE(r.SetDuration(kA, minutes(1)));
         ASSERT_FALSE(r.Assign(kA, {"L-1", "Later"}));
         clock.Advance(seconds(1));
         ASSERT_FALSE(r.SetDuration(kB, minutes(2)));
       },
       "[⏸ 3m0s] Later\n", 2},
      {"a title without time is not chosen",
       [](SqliteRepository& r, FakeClock&, auto&) {
         ASSERT_FALSE(r.SetDuration(kA, minutes(4)));
         ASSERT_FALSE(r.Reset(kA));
         ASSERT_FALSE(r.Assign(kA, {"E-1", "Empty"}));
       },
       "[⏸ 0s] No timer running\n", 1},
      {"another state outranks stopped",
       [](SqliteRepository& r, FakeClock&, const std::string& path) {
         ASSERT_FALSE(r.SetDuration(kA, seconds(0)));
         insertRow(path, base::FormatUuid(kB),
                   "2, 1746101468, 0, '60000000000', 7, '', 'O-1', 'Odd'");
       },
       "[⏹ 1m0s] Odd\n", 2},
      {"running outranks another state",
       [](SqliteRepository& r, FakeClock&, const std::string& path) {
         insertRow(path, base::FormatUuid(kB), "2, 1746101460, 0, '60000000000', 7, '', '', ''");
         ASSERT_FALSE(r.Toggle(kA));
       },
       "[⏺ 1m0s] No timer running\n", 0},
      {"a timer that cannot be read is left out",
       [](SqliteRepository& r, FakeClock& clock, const std::string& path) {
         ASSERT_FALSE(r.SetDuration(kA, minutes(2)));
         ASSERT_FALSE(r.Assign(kA, {"G-1", "Good"}));
         clock.Advance(seconds(1));
         ASSERT_FALSE(r.Toggle(kB));
         ASSERT_FALSE(r.Assign(kB, {"B-1", "Broken"}));
         insertRow(path, base::FormatUuid(kB),
                   "0, 1746101468, 1746101400, 'garbled', 1, '', 'B-1', 'Broken'");
       },
       "[⏸ 2m0s] Good\n", 2},
      {"a failed listing keeps the timers listed before the failure",
       [](SqliteRepository& r, FakeClock&, const std::string& path) {
         insertRow(path, "not-a-uuid", "1, 100, 0, '0', 0, '', '', ''");
         ASSERT_FALSE(r.SetDuration(kA, minutes(1)));
         ASSERT_FALSE(r.Toggle(kA));
       },
       "[⏺ 1m0s] No timer running\n", 0},
  };
  TempDir tmp;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(kT0);
    const std::string path = tmp.Sub("db" + std::to_string(n++));
    auto [repo, err] = SqliteRepository::Open(path);
    ASSERT_FALSE(err) << err.Text();
    c.setup(*repo, clock, path);
    const StatusSummary got = StatusLine(*repo);
    EXPECT_EQ(got.line, c.line);
    EXPECT_EQ(got.exit_status, c.exit_status);

    // The fields of --format and --json put the same line together again.
    auto [tmpl, terr] = StatusTemplate::Parse("[{icon} {total}] {title}{more}");
    ASSERT_FALSE(terr) << terr.Text();
    EXPECT_EQ(StatusFormatted(tmpl, got, seconds(0)), c.line);
    const auto json = nlohmann::json::parse(StatusJson(got, minutes(7)));
    EXPECT_EQ(fmt::format("[{} {}] {}{}\n", json["icon"].get<std::string>(),
                          json["total"].get<std::string>(), json["title"].get<std::string>(),
                          json["more"].get<std::string>()),
              c.line);
    EXPECT_EQ(json["exit_status"], c.exit_status);
    EXPECT_EQ(json["state"], c.exit_status == 0 ? "running" : c.exit_status == 2 ? "held" : "none");
    EXPECT_EQ(json["running"], got.running);
    EXPECT_EQ(json["total_seconds"], got.total / seconds(1));
    EXPECT_EQ(json["today"], "7m0s");
    EXPECT_EQ(json["today_seconds"], 420);

    // One pass over the log, for output without the title, sums up the same
    // timers; where ListIds would stop early, it leaves the answer to it.
    auto quick = StatusFromLog(*repo, timer::Archive{});
    if (std::string(c.name) == "a failed listing keeps the timers listed before the failure") {
      EXPECT_FALSE(quick);
    } else {
      ASSERT_TRUE(quick);
      const StatusSummary& q = quick->first;
      EXPECT_EQ(q.icon, got.icon);
      EXPECT_EQ(q.total, got.total);
      EXPECT_EQ(q.running, got.running);
      EXPECT_EQ(q.more, got.more);
      EXPECT_EQ(q.exit_status, got.exit_status);
      report::Calendar cal;
      const report::Date day = cal.DayOf(base::UnixSeconds(base::Now()));
      std::int64_t worked = 0;
      for (const auto& e : report::Collect(*repo, cal, {day, day}, base::Now()).first.entries) {
        worked += e.seconds;
      }
      EXPECT_EQ(quick->second, seconds(worked));
    }
  }
}

TEST(StatusTemplateTest, FieldsBracesAndMistakes) {
  StatusSummary s;
  s.icon = "⏺";
  s.total = seconds(3723);
  s.title = "Fix \x1b]0;owned\x07";
  s.running = 3;
  s.more = " (and 2 more)";
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "\n"},
      {"{icon} {total} {title}{more} {running} {today}",
       "⏺ 1h2m3s Fix ␛]0;owned␇ (and 2 more) 3 25m0s\n"},
      {"{{icon}} {{{total}}} } x", "{icon} {1h2m3s} } x\n"},
      {"today: {today}", "today: 25m0s\n"},
      {"#[fg=red]{icon}#[default]", "#[fg=red]⏺#[default]\n"},
  };
  for (const auto& c : cases) {
    auto [tmpl, err] = StatusTemplate::Parse(c.text);
    ASSERT_FALSE(err) << c.text << ": " << err.Text();
    EXPECT_EQ(StatusFormatted(tmpl, s, minutes(25)), c.want) << c.text;
  }
  EXPECT_TRUE(StatusTemplate::Parse("a {today}").first.Uses("today"));
  EXPECT_FALSE(StatusTemplate::Parse("a {{today}}").first.Uses("today"));

  const struct {
    const char* text;
    const char* want;
  } errors[] = {
      {"{icon", "--format: \"{\" without \"}\" in \"{icon\""},
      {"{} x",
       "--format: unknown field {}, expected one of {icon}, {total}, {title}, {running}, "
       "{more}, {today}"},
      {"{Icon}",
       "--format: unknown field {Icon}, expected one of {icon}, {total}, {title}, "
       "{running}, {more}, {today}"},
  };
  for (const auto& c : errors) {
    EXPECT_EQ(StatusTemplate::Parse(c.text).second.Text(), c.want) << c.text;
  }
}

// The command as the shell runs it.
class StatusCommandTest : public ::testing::Test {
 protected:
  TempDir home_;

  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.path()},
            {"XDG_CONFIG_HOME", home_.Sub("config")},
            {"XDG_STATE_HOME", home_.Sub("state")}};
  }
  std::string dbPath() const { return home_.Sub("state/zulvizorvo/zorvo.db"); }
  std::shared_ptr<SqliteRepository> store() {
    ScopedEnv state("XDG_STATE_HOME", home_.Sub("state"));
    auto [repo, err] = timer::NewSqliteRepository();
    EXPECT_FALSE(err) << err.Text();
    return repo;
  }
};

TEST_F(StatusCommandTest, NoTimers) {
  auto r = zorvo::testing::Run(ZorvoBinary(), {"status"}, env());
  EXPECT_EQ(r.out, "[ 0s] No timer running\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(zorvo::testing::Exists(dbPath()));
}

TEST_F(StatusCommandTest, TimeHeldButNothingRunsChangingNothing) {
  {
    auto repo = store();
    ASSERT_FALSE(repo->SetDuration(kA, seconds(3723)));
    ASSERT_FALSE(repo->Assign(kA, {"R-1", "Refactoring"}));
  }
  const std::string before = ReadFile(dbPath());
  auto r = zorvo::testing::Run(ZorvoBinary(), {"status"}, env());
  EXPECT_EQ(r.out, "[⏸ 1h2m3s] Refactoring\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(ReadFile(dbPath()), before);
}

TEST_F(StatusCommandTest, ATimerRuns) {
  {
    auto repo = store();
    ASSERT_FALSE(repo->SetDuration(kA, minutes(60)));
    ASSERT_FALSE(repo->Toggle(kA));
  }
  auto r = zorvo::testing::Run(ZorvoBinary(), {"status"}, env());
  EXPECT_THAT(r.out, StartsWith("[⏺ 1h0m"));
  EXPECT_THAT(r.out, EndsWith("] No timer running\n"));
  EXPECT_EQ(r.exit_status, 0);
}

// A ticket title is outside text: a summary written to set the window title,
// write the clipboard, clear the screen, query the terminal or end the line
// is shown on the one line, and no byte of it acts on the terminal.
TEST_F(StatusCommandTest, AHostileTitleIsShownNotObeyed) {
  const std::string title =
      "T\x1b]0;owned\x07|\x1b]52;c;ZWNobyBoaQ==\x07|\x1b[2J|\x1bP+q544e\x1b\\|"
      "\xc2\x9b"
      "31m|\x9b"
      "6n|\xc2\x90|a\r\nb";
  {
    auto repo = store();
    ASSERT_FALSE(repo->SetDuration(kA, minutes(60)));
    ASSERT_FALSE(repo->Assign(kA, {"X-1", title}));
  }
  auto r = zorvo::testing::Run(ZorvoBinary(), {"status"}, env());
  EXPECT_EQ(r.out,
            "[⏸ 1h0m0s] "
            "T␛]0;owned␇|␛]52;c;ZWNobyBoaQ==␇|␛[2J|␛P+q544e␛\\|�31m|�6n|�|a␍␊b\n");
  EXPECT_EQ(r.exit_status, 2);
  // Nothing but the final line break is a control: no ESC, no C1 (encoded or
  // as a raw byte), no other C0.
  EXPECT_EQ(zorvo::testing::FirstControl(r.out.substr(0, r.out.size() - 1)), std::nullopt);
}

TEST_F(StatusCommandTest, AStoreThatCannotBeOpenedEndsWithItsErrorAndStatusOne) {
  ASSERT_TRUE(store());
  const std::string junk = "not a database\n" + std::string(1000, '-');
  WriteFile(dbPath(), junk);
  auto r = zorvo::testing::Run(ZorvoBinary(), {"status"}, env());
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, EndsWith(" ERROR file is not a database\n"));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(ReadFile(dbPath()), junk);

  std::map<std::string, std::string> relative = env();
  relative["XDG_STATE_HOME"] = "state";
  r = zorvo::testing::Run(ZorvoBinary(), {"status"}, relative);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, EndsWith(" ERROR path in $XDG_STATE_HOME is relative\n"));
  EXPECT_EQ(r.exit_status, 1);
}

// With --format and --json the exit statuses stay those of the plain line,
// and {today} counts what was worked today. A running timer's time moves on
// between the runs, so its seconds are not compared.
TEST_F(StatusCommandTest, FormatAndJsonKeepTheExitStatus) {
  const std::string tmpl = "[{icon} {total}] {title}{more}|{running}|{today}";
  // `line` and `today` are what the outputs begin with, or all of them when
  // `exact`.
  auto check = [&](int want_status, const std::string& line, const std::string& today, bool exact) {
    SCOPED_TRACE(line);
    auto plain = zorvo::testing::Run(ZorvoBinary(), {"status"}, env());
    auto formatted = zorvo::testing::Run(ZorvoBinary(), {"status", "--format", tmpl}, env());
    auto json = zorvo::testing::Run(ZorvoBinary(), {"status", "--json"}, env());
    const auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(plain.exit_status, want_status);
    EXPECT_EQ(formatted.exit_status, want_status);
    EXPECT_EQ(json.exit_status, want_status);
    EXPECT_EQ(doc["exit_status"], want_status);
    const std::string running = want_status == 0 ? "1" : "0";
    if (exact) {
      EXPECT_EQ(plain.out, line + "\n");
      EXPECT_EQ(formatted.out, line + "|" + running + "|" + today + "\n");
      EXPECT_EQ(doc["today"], today);
    } else {
      EXPECT_THAT(plain.out, StartsWith(line));
      EXPECT_THAT(formatted.out, StartsWith(line));
      EXPECT_THAT(formatted.out, HasSubstr("|" + running + "|" + today));
      EXPECT_THAT(doc["today"].get<std::string>(), StartsWith(today));
    }
  };
  check(1, "[ 0s] No timer running", "0s", true);
  {
    // Set today: the change counts on its day.
    auto repo = store();
    ASSERT_FALSE(repo->SetDuration(kA, seconds(3723)));
    ASSERT_FALSE(repo->Assign(kA, {"R-1", "Refactoring"}));
  }
  check(2, "[⏸ 1h2m3s] Refactoring", "1h2m3s", true);
  {
    auto repo = store();
    ASSERT_FALSE(repo->SetDuration(kA, seconds(0)));
    ASSERT_FALSE(repo->SetDuration(kB, seconds(-7200)));
    ASSERT_FALSE(repo->SetDuration(kB, seconds(7200)));
    ASSERT_FALSE(repo->Toggle(kB));
  }
  check(0, "[⏺ 2h0m", "2h0m", false);
}

// Two timers set (in the interface) to the longest time a duration holds:
// their sums stay at the limit, never negative; the report's day total is
// exact.
TEST_F(StatusCommandTest, HugeTimesNeverOverflowTheSums) {
  {
    auto repo = store();
    ASSERT_FALSE(repo->SetDuration(kA, std::chrono::hours(2562047)));
    ASSERT_FALSE(repo->SetDuration(kB, std::chrono::hours(2562047)));
  }
  auto r = zorvo::testing::Run(ZorvoBinary(), {"status", "--format", "{total}|{today}"}, env());
  EXPECT_EQ(r.out, "2562047h47m16.854775807s|2562047h47m16.854775807s\n");
  EXPECT_EQ(r.exit_status, 2);
  auto report = zorvo::testing::Run(ZorvoBinary(), {"report"}, env());
  EXPECT_EQ(report.exit_status, 0) << report.err;
  EXPECT_THAT(report.out, HasSubstr("5124094h0m0s"));
  EXPECT_THAT(report.out, Not(HasSubstr(" -")));
  auto json = zorvo::testing::Run(ZorvoBinary(), {"report", "--format", "json"}, env());
  EXPECT_THAT(json.out, HasSubstr("\"seconds\":18446738400,"));
}

// What is planted at the summary's path is never read from nor written
// through: a FIFO would hang status, a link would have its target overwritten.
TEST_F(StatusCommandTest, AFifoOrALinkAtTheSummarysPathIsReplaced) {
  {
    auto repo = store();
    ASSERT_FALSE(repo->SetDuration(kA, seconds(3723)));
  }
  const std::string summary = dbPath() + ".summary";
  const std::string target = home_.Sub("precious");
  WriteFile(target, "keep me");
  for (const bool fifo : {true, false}) {
    ::unlink(summary.c_str());
    ASSERT_EQ(fifo ? ::mkfifo(summary.c_str(), 0600) : ::symlink(target.c_str(), summary.c_str()),
              0);
    auto r = zorvo::testing::Run(ZorvoBinary(), {"status"}, env());
    EXPECT_EQ(r.out, "[⏸ 1h2m3s] No timer running\n");
    EXPECT_EQ(r.exit_status, 2);
    struct stat st {};
    ASSERT_EQ(::lstat(summary.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << (fifo ? "fifo" : "link");
    EXPECT_EQ(ReadFile(target), "keep me");
  }
}

// A copy of the database put back, then as many commits as the database had
// since the copy: SQLite's change counter, the page count and the largest
// row number are those of the state the summary names, and so is the inode
// where cp rewrites the file in place or where the file system gives the new
// file moved into place the inode of the one it replaced. list, status, stop
// and start answer from the rows, also with the file's time of last change
// put back (as a file system keeping whole seconds shows it within the
// second).
TEST_F(StatusCommandTest, ACopyPutBackAndWrittenToAsOftenIsReadAnew) {
  const struct {
    const char* name;
    const char* put_back;  // a shell command: $0 the database, $1 the copy
    bool in_place;         // the same file, rewritten
    bool time_put_back;
  } cases[] = {
      {"cp", "cp \"$1\" \"$0\"", true, false},
      {"cp, the time put back too", "cp \"$1\" \"$0\"", true, true},
      {"a new file moved into place", "rm \"$0\" && cp \"$1\" \"$0.new\" && mv \"$0.new\" \"$0\"",
       false, false},
      {"a new file moved into place, the time put back too",
       "rm \"$0\" && cp \"$1\" \"$0.new\" && mv \"$0.new\" \"$0\"", false, true},
  };
  using Lines = std::vector<std::string>;
  auto zorvo = [&](const Lines& args) { return zorvo::testing::Run(ZorvoBinary(), args, env()); };
  // The short identifier of the timer that `new` made.
  auto made = [&](const Lines& args) {
    auto r = zorvo(args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(r.out, StartsWith("Created "));
    return r.out.size() > 16 ? r.out.substr(8, 8) : "";
  };
  // Each timer's comment and state: as its newest row holds them, and as
  // `list` shows them.
  auto rowsSay = [&] {
    sqlite::Connection db = timer::testing::OpenRaw(dbPath());
    Lines out;
    for (const auto& r : timer::testing::Query(
             db,
             "SELECT comment, state FROM timers AS t"
             " WHERE id = (SELECT max(id) FROM timers WHERE uuid = t.uuid) ORDER BY comment")) {
      out.push_back(r[0] + (r[1] == "1" ? " running" : " stopped"));
    }
    return out;
  };
  auto listSays = [&](const std::string& position_of = "") {
    auto r = zorvo({"list", "--format", "json"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    Lines out;
    int position = 0;
    for (const auto& t : nlohmann::json::parse(r.out)) {
      out.push_back(t["comment"].get<std::string>() + " " + t["state"].get<std::string>());
      if (t["comment"] == position_of) position = t["position"];
    }
    std::sort(out.begin(), out.end());
    return std::make_pair(out, position);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home_.Sub("state"));
    const std::string db = dbPath(), copy = home_.Sub("copy.db");
    const std::string alpha = made({"new", "--comment", "alpha", "--start"});
    ASSERT_EQ(zorvo::testing::Run("/bin/sh", {"-c", "cp \"$0\" \"$1\"", db, copy}).exit_status, 0);
    // Two commits since the copy, and the summary of their state.
    (void)made({"new", "--comment", "beta"});
    ASSERT_EQ(zorvo({"stop", alpha}).exit_status, 0);
    ASSERT_EQ(listSays().first, (Lines{"alpha stopped", "beta stopped"}));
    const timer::testing::Counted counted = timer::testing::CountedOf(db);
    const timespec modified = zorvo::testing::Modified(db);

    // The copy put back, and two commits of other timers.
    ASSERT_EQ(zorvo::testing::Run("/bin/sh", {"-c", c.put_back, db, copy}).exit_status, 0);
    const std::string gamma = made({"new", "--comment", "gamma"});
    (void)made({"new", "--comment", "delta"});
    if (c.time_put_back) zorvo::testing::SetModified(db, modified);
    timer::testing::Counted now = timer::testing::CountedOf(db);
    if (!c.in_place) now.inode = counted.inode;  // the same only where the file system reuses it
    ASSERT_EQ(now, counted) << "the counts do not name the summary's state";

    EXPECT_EQ(listSays().first, (Lines{"alpha running", "delta stopped", "gamma stopped"}));
    EXPECT_EQ(zorvo({"status"}).exit_status, 0);
    // stop finds the timer that runs; start by position starts the timer
    // at that place in the list.
    auto stopped = zorvo({"stop"});
    EXPECT_THAT(stopped.out, StartsWith("Stopped " + alpha));
    EXPECT_EQ(rowsSay(), (Lines{"alpha stopped", "delta stopped", "gamma stopped"}));
    const int gamma_at = listSays("gamma").second;
    ASSERT_GT(gamma_at, 0);
    auto started = zorvo({"start", std::to_string(gamma_at)});
    EXPECT_THAT(started.out, StartsWith("Started " + gamma));
    EXPECT_EQ(rowsSay(), (Lines{"alpha stopped", "delta stopped", "gamma running"}));
    EXPECT_EQ(listSays().first, rowsSay());
  }
}

// The HTTPS stack is loaded only for a request, which status never makes:
// the dynamic loader's own record of what it loads shows it.
TEST_F(StatusCommandTest, TheHttpsStackIsNeverLoaded) {
  std::map<std::string, std::string> traced = env();
  traced["LD_DEBUG"] = "libs";
  auto r = zorvo::testing::Run(ZorvoBinary(), {"status"}, traced);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  ASSERT_THAT(r.err, HasSubstr("calling init: ")) << "the loader wrote no record";
  EXPECT_THAT(r.err, Not(HasSubstr("libcurl")));
  EXPECT_THAT(r.err, Not(HasSubstr("libssl")));
}

}  // namespace
}  // namespace zorvo::cmd
