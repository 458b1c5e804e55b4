#include "cmd/timers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/uuid.h"
#include "support/testing.h"
#include "timer/designator.h"
#include "timer/sqlite_testing.h"
#include "view/scene/scene_testing.h"
#include "view/scene/ticket_assignment.h"
#include "view/scene/timer.h"
#include "view/widget/prompt.h"

namespace zorvo::cmd {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using zorvo::testing::FakeClock;
using zorvo::testing::ScopedTimeZone;
using zorvo::testing::TempDir;
using Args = std::vector<std::string>;

// 2025-05-01 12:11:07.700 UTC
const base::Time kT0 = base::FromUnixSeconds(1746101467) + milliseconds(700);

timer::Id idOf(std::string_view text) {
  auto [id, err] = base::ParseUuid(text);
  EXPECT_FALSE(err) << err.Text();
  return id;
}

const timer::Id kA = idOf("0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d");
const timer::Id kB = idOf("9f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
const ticket::Ticket kLogin{"PRJ-7", "Fix the login"};

// The command the words make, read as the program reads them.
std::unique_ptr<TimerCommand> commandOf(const Args& args) {
  auto [line, err] = ParseLine(args);
  EXPECT_FALSE(err) << err.Text();
  auto* timer_command = dynamic_cast<TimerCommand*>(line.command.get());
  EXPECT_NE(timer_command, nullptr) << ::testing::PrintToString(args);
  if (timer_command == nullptr) return nullptr;
  base::Error ferr = timer_command->Prepare();
  EXPECT_FALSE(ferr) << ferr.Text();
  line.command.release();
  return std::unique_ptr<TimerCommand>(timer_command);
}

// Two stores over the same ticket file: each test acts on `cli_` through the
// commands and, where it compares, on `ui_` through the timer screen.
class TimerCommandTest : public scene::testing::TicketFileTest {
 protected:
  void SetUp() override {
    TicketFileTest::SetUp();
    ASSERT_FALSE(tickets_->Add(kLogin).second);
    cli_ = open("cli.db");
    ui_ = open("ui.db");
  }
  std::shared_ptr<timer::SqliteRepository> open(const std::string& name) {
    auto [repo, err] = timer::SqliteRepository::Open(dir_.Sub(name));
    EXPECT_FALSE(err) << err.Text();
    return repo;
  }
  // kA: created first, 10 minutes, stopped; kB: created later, running since
  // kT0 + 1 min. The list shows kB first.
  void seed(timer::SqliteRepository& repo) {
    clock_.Set(kT0);
    ASSERT_FALSE(repo.SetDuration(kA, minutes(10)));
    clock_.Set(kT0 + minutes(1));
    ASSERT_FALSE(repo.Toggle(kB));
    clock_.Set(kT0 + hours(1));
  }
  std::pair<std::string, base::Error> run(const Args& args) {
    auto command = commandOf(args);
    if (command == nullptr) return {"", base::Error("not a timer command")};
    return command->Apply(*cli_, [this] { return tickets_; });
  }
  // Every row, each timer named by the order in which it first appears.
  timer::testing::Rows rows(const std::string& name) {
    auto db = timer::testing::OpenRaw(dir_.Sub(name));
    auto all = timer::testing::Query(
        db,
        "SELECT uuid, event_type, created_at, started_at, duration, state, comment, ticket_id,"
        " ticket_title FROM timers ORDER BY id");
    std::map<std::string, std::string> names;
    for (auto& r : all) r[0] = names.emplace(r[0], std::to_string(names.size())).first->second;
    return all;
  }
  size_t count() { return rows("cli.db").size(); }

  FakeClock clock_{kT0};
  ScopedTimeZone tz_{"UTC0"};
  std::shared_ptr<timer::SqliteRepository> cli_, ui_;
};

// Each command writes the rows the interface writes for the same action: the
// keys pressed and the results its prompts and assignment screen hand back.
TEST_F(TimerCommandTest, WritesTheRowsTheInterfaceWrites) {
  const tui::Msg down(scene::testing::Key("down")), s(scene::testing::Key("s"));
  const tui::Msg assigned(scene::TicketAssignmentMsg{kLogin, base::Error()});
  const auto comment = [](const char* text) {
    return tui::Msg(widget::PromptMsg{base::Error(), text});
  };
  const auto duration = [](base::Duration d) {
    return tui::Msg(widget::DurationPromptMsg{d, base::Error()});
  };
  const tui::Msg plus(scene::testing::Key("+")), r(scene::testing::Key("r"));
  const struct {
    Args args;
    std::vector<tui::Msg> interface;
  } cases[] = {
      {{"start", "2"}, {down, s}},
      {{"start", "0b6a", "--ago", "0"}, {down, s}},
      {{"stop", "1"}, {s}},
      {{"stop"}, {s}},
      {{"stop", "--ago=0s"}, {s}},
      {{"reset", "1"}, {r}},
      {{"reset", "2"}, {down, r}},
      {{"comment", "2", "call the client"}, {down, comment("call the client")}},
      {{"set", "1", "1h30m"}, {duration(minutes(90))}},
      {{"set", "2", "--", "-5m"}, {down, duration(minutes(-5))}},
      {{"assign", "2", "PRJ-7"}, {down, assigned}},
      {{"new", "--start"}, {plus, down, down, s}},
      {{"new", "--ticket", "PRJ-7", "--comment", "review", "--start"},
       {plus, down, down, assigned, comment("review"), s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    for (const char* name : {"cli.db", "ui.db"}) {
      auto db = timer::testing::OpenRaw(dir_.Sub(name));
      timer::testing::Exec(db, "DELETE FROM timers");
    }
    seed(*cli_);
    seed(*ui_);
    const size_t seeded = rows("ui.db").size();

    auto [out, err] = run(c.args);
    ASSERT_FALSE(err) << err.Text();
    auto [screen, serr] = scene::NewTimerWith(cfg_, ui_, tickets_);
    ASSERT_FALSE(serr);
    for (const auto& msg : c.interface) screen = scene::testing::Step(screen, msg).first;
    EXPECT_FALSE(screen.err) << screen.err.Text();

    EXPECT_EQ(rows("cli.db"), rows("ui.db"));
    EXPECT_GT(rows("ui.db").size(), seeded);
  }
}

// A timer made by `new` alone is kept by its reset row: the empty timer,
// listed first.
TEST_F(TimerCommandTest, NewAloneMakesAnEmptyListedTimer) {
  seed(*cli_);
  auto [out, err] = run({"new"});
  ASSERT_FALSE(err) << err.Text();
  auto [ids, lerr] = cli_->ListIds();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_THAT(out,
              StartsWith("Created " + timer::ShortId(ids[0]) + " [⏸ 0s] Unasigned Ticket\n"));
  EXPECT_EQ(rows("cli.db").back(), (std::vector<std::string>{"2", "3", "1746105067", "-62135596800",
                                                             "0", "0", "", "", ""}));
}

// What each command says, and that a timer already in the asked-for state is
// left as it is without an error.
TEST_F(TimerCommandTest, SaysWhatChanged) {
  const struct {
    Args args;
    std::string out;
    size_t rows_added;
    bool login = false;  // the ticket PRJ-7 assigned to kA first
  } cases[] = {
      {{"start", "1"}, "Already running 9f1e2d3c [⏺ 59m1s] Unasigned Ticket\n", 0},
      {{"stop", "2"}, "Already stopped 0b6a3f6e [⏸ 10m0s] Unasigned Ticket\n", 0},
      {{"start", "2", "--at", "12:30"},
       "Started 0b6a3f6e at 12:30 [⏺ 51m8s] Unasigned Ticket\n",
       1},
      {{"stop", "--ago", "20m"}, "Stopped 9f1e2d3c at 12:51:07 [⏸ 39m1s] Unasigned Ticket\n", 1},
      {{"comment", "PRJ-7", "a\nb"},
       "Commented 0b6a3f6e [⏸ 10m0s] Fix the login: a␊b\n",
       1,
       true},
      {{"set", "0b6a3f6e", "90"}, "Set 0b6a3f6e [⏸ 1h30m0s] Fix the login\n", 1, true},
      {{"set", "2", "1:05"}, "Set 0b6a3f6e [⏸ 1h5m0s] Unasigned Ticket\n", 1},
      {{"set", "2", "0.25h"}, "Set 0b6a3f6e [⏸ 15m0s] Unasigned Ticket\n", 1},
      {{"stop", "--ago", "0h20"}, "Stopped 9f1e2d3c at 12:51:07 [⏸ 39m1s] Unasigned Ticket\n", 1},
      {{"reset", "1"}, "Reset 9f1e2d3c [⏸ 0s] Unasigned Ticket\n", 2},
      {{"reset", "1", "--quiet"}, "", 2},
      {{"stop", "--quiet"}, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto db = timer::testing::OpenRaw(dir_.Sub("cli.db"));
    timer::testing::Exec(db, "DELETE FROM timers");
    seed(*cli_);
    if (c.login) {
      ASSERT_FALSE(cli_->Assign(kA, kLogin));
    }
    const size_t before = count();
    auto [out, err] = run(c.args);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(count(), before + c.rows_added);
  }
  // Nothing runs: stop says so.
  EXPECT_EQ(run({"stop"}).first, "No timer is running\n");
}

// Refusals write nothing: an unknown or ambiguous TIMER, a moment before the
// last change or in the future, a ticket key the source does not know.
TEST_F(TimerCommandTest, RefusedCommandsWriteNothing) {
  seed(*cli_);
  ASSERT_FALSE(cli_->Assign(kA, {"PRJ-9", "One"}));
  ASSERT_FALSE(cli_->Assign(kB, {"PRJ-9", "Two"}));
  const size_t before = count();
  const struct {
    Args args;
    std::string error;
  } cases[] = {
      {{"comment", "3", "x"}, "3"},
      {{"start", "ffff"}, "ffff"},
      {{"reset", "PRJ-9"}, "PRJ-9"},
      {{"start", "2", "--at", "12:00"},
       "cannot start 0b6a3f6e: 2025-05-01 12:00:00 is before the timer's last change at "
       "2025-05-01 13:11:07"},
      {{"start", "2", "--at", "13:12"},
       "cannot start 0b6a3f6e: 2025-05-01 13:12:00 is in the future"},
      {{"stop", "1", "--at", "12:11"}, "is before the timer's last change"},
      {{"stop", "--ago", "-1m"}, "cannot stop 9f1e2d3c: 2025-05-01 13:12:07 is in the future"},
      {{"new", "--ticket", "NOPE-1", "--start"}, "unknown ticket NOPE-1"},
      {{"assign", "1", "NOPE-1"}, "unknown ticket NOPE-1"},
  };
  for (const auto& c : cases) {
    auto [out, err] = run(c.args);
    EXPECT_THAT(err.Text(), HasSubstr(c.error)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(out, "");
    EXPECT_EQ(count(), before) << ::testing::PrintToString(c.args);
  }
}

// A start exactly at the last change is the earliest one accepted.
TEST_F(TimerCommandTest, BackdatingReachesExactlyTheLastChange) {
  seed(*cli_);
  clock_.Set(kT0 + hours(1) + seconds(53));  // 13:12:00.7
  ASSERT_FALSE(cli_->Comment(kA, "x"));      // kA's last change: 13:12:00
  clock_.Set(kT0 + hours(2));
  EXPECT_THAT(run({"start", "2", "--at", "13:11"}).second.Text(), HasSubstr("before"));
  auto [out, err] = run({"start", "2", "--at", "13:12"});
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(rows("cli.db").back()[3], "1746105120");
}

TEST(TimerFlagsTest, BadTimesAndDurationsAreUsageErrors) {
  FakeClock clock{kT0};
  const struct {
    Args args;
    std::string error;
  } cases[] = {
      {{"start", "--at", "9"}, "--at: expected a time of today as HH:MM but got \"9\""},
      {{"start", "--at", "24:00"}, "--at: expected a time of today as HH:MM but got \"24:00\""},
      {{"stop", "--at", "9:60"}, "--at: expected a time of today as HH:MM but got \"9:60\""},
      {{"stop", "--at", "09:5"}, "--at: expected a time of today as HH:MM but got \"09:5\""},
      {{"stop", "--at", "+9:05"}, "--at: expected a time of today as HH:MM but got \"+9:05\""},
      {{"stop", "--at", "109:05"}, "--at: expected a time of today as HH:MM but got \"109:05\""},
      {{"stop", "--at", "\x1b[2J"}, "got \"␛[2J\""},
      {{"stop", "--ago", "5x"}, "--ago: time: unknown unit \"x\" in duration \"5x\""},
      {{"start", "--ago", "1h-"}, "--ago: time: unknown unit \"h-\" in duration \"1h-\""},
      {{"set", "1", "abc"}, "time: invalid duration \"abc\""},
      {{"set", "1", "08"}, "time: missing unit in duration \"08\""},
      {{"set", "1", "2562047h"},
       "DURATION 2562047h0m0s is more than a timer holds: at most 100000h0m0s"},
      {{"set", "1", "--", "-100000h1s"}, "at most 100000h0m0s"},
      {{"set", "1", "100000:01"}, "DURATION 100000h1m0s is more than a timer holds"},
      {{"set", "1", "1:60"}, "time: minutes out of range in duration \"1:60\": at most 59"},
      {{"set", "1", "0.001h"}, "time: duration \"0.001h\" is not a whole number of seconds"},
      {{"start", "--ago", "1:5"},
       "--ago: time: invalid duration \"1:5\": expected hours:minutes as in 1:05"},
  };
  for (const auto& c : cases) {
    auto [line, err] = ParseLine(c.args);
    ASSERT_FALSE(err) << err.Text();
    const base::Error ferr = line.command->Prepare();
    EXPECT_THAT(ferr.Text(), HasSubstr(c.error)) << ::testing::PrintToString(c.args);
  }
}

TEST(TodayAtTest, ReadsTheLocalTimeOfToday) {
  const struct {
    const char* tz;
    const char* text;
    std::int64_t want;  // Unix seconds
  } cases[] = {
      {"UTC0", "09:30", 1746091800},
      {"UTC0", "0:05", 1746057900},
      {"UTC0", "23:59", 1746143940},
      // Berlin in summer time: two hours east.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "09:30", 1746084600},
      // Fourteen hours east it is already 2 May.
      {"<+14>-14", "00:15", 1746094500},
  };
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.tz);
    auto [t, err] = TodayAt(c.text, kT0);
    ASSERT_FALSE(err) << c.text;
    EXPECT_EQ(base::UnixSeconds(t), c.want) << c.tz << " " << c.text;
  }
}

TEST_F(TimerCommandTest, ListsInTheInterfacesOrder) {
  seed(*cli_);
  ASSERT_FALSE(cli_->Assign(kA, {"PRJ-12", "Title \x1b]0;x\x07"}));
  ASSERT_FALSE(cli_->Comment(kA, "two\nlines"));
  EXPECT_EQ(run({"list"}).first,
            "1  9f1e2d3c  ⏺  59m1s\n"
            "2  0b6a3f6e  ⏸  10m0s  PRJ-12  Title ␛]0;x␇  two␊lines\n");

  const auto doc = nlohmann::json::parse(run({"list", "--format", "json"}).first);
  ASSERT_EQ(doc.size(), 2u);
  EXPECT_EQ(doc[1], (nlohmann::json{{"position", 2},
                                    {"id", base::FormatUuid(kA)},
                                    {"short_id", "0b6a3f6e"},
                                    {"state", "stopped"},
                                    {"seconds", 600},
                                    {"time", "10m0s"},
                                    {"ticket", "PRJ-12"},
                                    {"title", "Title \x1b]0;x\x07"},
                                    {"comment", "two\nlines"}}));
  EXPECT_EQ(doc[0]["state"], "running");
  EXPECT_EQ(doc[0]["seconds"], 3541);
}

// ---------------------------------------------------------------------------
// The program as the shell runs it.

class TimerProcessTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.path()},
            {"XDG_CONFIG_HOME", home_.Sub("config")},
            {"XDG_STATE_HOME", home_.Sub("state")},
            {"TZ", "UTC0"}};
  }
  zorvo::testing::ProcessResult zorvo(const Args& args) {
    return zorvo::testing::Run(zorvo::testing::ZorvoBinary(), args, env());
  }
  size_t count() {
    auto db = timer::testing::OpenRaw(home_.Sub("state/zulvizorvo/zorvo.db"));
    return std::stoul(timer::testing::Query(db, "SELECT count(*) FROM timers")[0][0]);
  }
  TempDir home_;
};

TEST_F(TimerProcessTest, ExitStatusAndOutput) {
  const struct {
    Args args;
    int status;
    std::string out;  // the start of standard output
    std::string err;  // a part of standard error
    size_t rows;      // in the database afterwards
  } cases[] = {
      {{"new", "--comment", "first"}, 0, "Created ", "", 1},
      {{"start", "1", "--quiet"}, 0, "", "", 2},
      {{"start"}, 0, "Already running ", "", 2},
      {{"start", "--at", "25:00"}, 80, "", "zorvo: error: --at: expected a time of today", 2},
      {{"set", "1", "1x"}, 80, "", "zorvo: error: time: unknown unit \"x\"", 2},
      {{"comment", "1"}, 80, "", "zorvo: error: missing argument TEXT", 2},
      {{"comment", "7", "x"}, 1, "", "zorvo: error: ", 2},
      {{"stop", "--at", "00:00"}, 1, "", "is before the timer's last change", 2},
      {{"new", "--ticket", "NOPE-1"}, 1, "", "unknown ticket NOPE-1", 2},
      {{"stop"}, 0, "Stopped ", "", 3},
      {{"list"}, 0, "1  ", "", 3},
      {{"assign", "--help"}, 0, "Usage: zorvo assign TIMER KEY [flags]", "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = zorvo(c.args);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_THAT(r.out, StartsWith(c.out));
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_THAT(r.err, HasSubstr(c.err));
    EXPECT_EQ(count(), c.rows);
  }
}

// The command line's durations through the program: a malformed one is a
// usage error that writes nothing.
TEST_F(TimerProcessTest, SetReadsHoursAndMinutes) {
  ASSERT_EQ(zorvo({"new", "--quiet"}).exit_status, 0);
  const struct {
    std::string duration;
    int status;
    std::string err;
    std::int64_t seconds;  // the timer's afterwards
  } cases[] = {
      {"1:30", 0, "", 5400},
      {"1h05", 0, "", 3900},
      {"0.25h", 0, "", 900},
      {"1:60", 80, "zorvo: error: time: minutes out of range in duration \"1:60\": at most 59\n",
       900},
      {"1.5", 80, "zorvo: error: time: missing unit in duration \"1.5\"\n", 900},
      {"0.001h", 80, "zorvo: error: time: duration \"0.001h\" is not a whole number of seconds\n",
       900},
  };
  size_t rows = count();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.duration);
    const auto r = zorvo({"set", "1", c.duration, "--quiet"});
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) ++rows;
    EXPECT_EQ(count(), rows);
    const auto list = nlohmann::json::parse(zorvo({"list", "--format", "json"}).out);
    EXPECT_EQ(list[0]["seconds"], c.seconds);
  }
}

// Commands running at once on one database lose no row and leave every
// timer in a state its rows explain.
TEST_F(TimerProcessTest, ConcurrentCommandsLoseNoRow) {
  ASSERT_EQ(zorvo({"new", "--comment", "a"}).exit_status, 0);
  ASSERT_EQ(zorvo({"new", "--comment", "b"}).exit_status, 0);
  constexpr int kWriters = 4, kEach = 5;
  std::vector<std::thread> writers;
  std::vector<int> failures(kWriters, 0);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        const std::string timer = w % 2 == 0 ? "1" : "2";
        const auto r = zorvo({"comment", timer, fmt::format("w{}-{}", w, i), "--quiet"});
        if (r.exit_status != 0) ++failures[w];
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
  EXPECT_EQ(count(), 2u + kWriters * kEach);
}

}  // namespace
}  // namespace zorvo::cmd
