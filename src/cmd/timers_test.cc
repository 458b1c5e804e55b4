#include "cmd/timers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "base/uuid.h"
#include "fs/file.h"
#include "journal/journal.h"
#include "report/collect.h"
#include "support/testing.h"
#include "timer/archive.h"
#include "timer/designator.h"
#include "timer/sqlite_testing.h"
#include "timer/state_dir.h"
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
  // kA worked from 12:41:07 to 12:51:07.
  clock_.Set(kT0 + minutes(30));
  ASSERT_FALSE(cli_->Toggle(kA));
  clock_.Set(kT0 + minutes(40));
  ASSERT_FALSE(cli_->Toggle(kA));
  clock_.Set(kT0 + hours(1));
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
      {{"start", "2", "--at", "12:50"},
       "cannot start 0b6a3f6e: 2025-05-01 12:50:00 is before the end of the timer's last "
       "stretch of work at 2025-05-01 12:51:08"},
      {{"start", "2", "--at", "13:12"},
       "cannot start 0b6a3f6e: 2025-05-01 13:12:00 is in the future"},
      {{"start", "2", "--at", "yesterday 13:12"}, "is before the end of the timer's last"},
      {{"stop", "1", "--at", "12:11"}, "is before the timer's start at 2025-05-01 12:12:07"},
      // A switch that cannot stop the other timer at the moment starts nothing.
      {{"start", "2", "--switch", "--at", "12:10"},
       "cannot stop 9f1e2d3c: 2025-05-01 12:10:00 is before the timer's start at 2025-05-01 "
       "12:12:07"},
      // So does one whose own start cannot be placed there.
      {{"start", "2", "--switch", "--at", "12:50"}, "is before the end of the timer's last"},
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

// A start exactly at the end of the timer's last stretch of work is the
// earliest one accepted; a comment written later does not move it.
TEST_F(TimerCommandTest, BackdatingReachesExactlyTheEndOfTheLastStretch) {
  seed(*cli_);
  ASSERT_FALSE(cli_->Toggle(kA));            // 13:11:07.7
  clock_.Set(kT0 + hours(1) + seconds(52));  // 13:11:59.7
  ASSERT_FALSE(cli_->Toggle(kA));            // 53 s counted: the span ends at 13:12:00
  clock_.Set(kT0 + hours(1) + minutes(20));
  ASSERT_FALSE(cli_->Comment(kA, "x"));
  clock_.Set(kT0 + hours(2));
  EXPECT_THAT(run({"start", "2", "--at", "13:11"}).second.Text(), HasSubstr("before the end"));
  auto [out, err] = run({"start", "2", "--at", "13:12"});
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(rows("cli.db").back()[3], "1746105120");
}

// Corrections of the past: a timer made running since a moment, a running
// timer's start moved, a start before a later comment, a switch. Each
// leaves what a timer worked that way in the first place would show.
TEST_F(TimerCommandTest, CorrectionsLeaveWhatWorkingThatWayWouldHaveLeft) {
  seed(*cli_);  // now 13:11:07.7; kB running since 12:12:07
  // A new timer running since 12:30, made now.
  auto [made, made_err] = run({"new", "--comment", "forgot", "--start", "--at", "12:30"});
  ASSERT_FALSE(made_err) << made_err.Text();
  EXPECT_THAT(made, HasSubstr(" running since 12:30 [⏺ 41m8s] Unasigned Ticket: forgot\n"));
  auto [listed, list_err] = cli_->ListIds();
  ASSERT_FALSE(list_err);
  ASSERT_EQ(listed.size(), 3u);
  const timer::Id fresh = listed.front();
  EXPECT_EQ(cli_->GetDuration(fresh).first, minutes(41) + seconds(8));

  // The running kB's start moved to 12:00: eleven minutes more.
  auto [moved, moved_err] = run({"start", "2", "--at", "12:00"});
  ASSERT_FALSE(moved_err) << moved_err.Text();
  EXPECT_THAT(moved, HasSubstr("Moved the start of 9f1e2d3c to 12:00 [⏺ 1h11m8s]"));

  // A switch to kA stops both others at 13:00 and starts kA there.
  auto [switched, switch_err] = run({"start", "3", "--switch", "--at", "13:00"});
  ASSERT_FALSE(switch_err) << switch_err.Text();
  std::size_t running = 0;
  for (const timer::Id& id : listed) running += cli_->GetState(id) == timer::kRunning ? 1 : 0;
  EXPECT_EQ(running, 1u);
  EXPECT_EQ(cli_->GetState(kA), timer::kRunning);
  EXPECT_EQ(cli_->GetDuration(kB).first, hours(1));
  EXPECT_EQ(cli_->GetDuration(fresh).first, minutes(30));
  EXPECT_EQ(cli_->GetDuration(kA).first, minutes(10) + minutes(11) + seconds(8));
  EXPECT_THAT(switched, HasSubstr("Stopped 9f1e2d3c at 13:00"));
  EXPECT_THAT(switched, HasSubstr("Started 0b6a3f6e at 13:00"));

  // A moment of another day names it.
  clock_.Set(kT0 + hours(24));
  auto [stopped, stop_err] = run({"stop", "3", "--at", "yesterday 14:00"});
  ASSERT_FALSE(stop_err) << stop_err.Text();
  EXPECT_THAT(stopped, HasSubstr("Stopped 0b6a3f6e at 2025-05-01 14:00 [⏸ 1h10m0s]"));
}

// The report's seconds per day of one timer, from the first day of the log
// or of today only.
std::map<std::string, std::int64_t> perDay(timer::SqliteRepository& repo, const timer::Id& id,
                                           bool today_only = false) {
  auto scope = repo.Read();
  report::Calendar calendar;
  const report::Date today = calendar.DayOf(base::UnixSeconds(base::Now()));
  auto [result, err] = report::Collect(
      repo, calendar,
      report::Period{today_only ? std::optional<report::Date>(today) : std::nullopt, today},
      base::Now());
  EXPECT_FALSE(err) << err.Text();
  std::map<std::string, std::int64_t> out;
  for (const auto& e : result.entries) {
    if (e.timer == base::FormatUuid(id)) out[report::FormatDate(e.date)] += e.seconds;
  }
  return out;
}

// A stretch added afterwards counts where it was worked, as if the timer had
// run then; one that overlaps the timer's own work is refused, writing
// nothing.
TEST_F(TimerCommandTest, AnAddedStretchCountsAsIfItHadBeenWorked) {
  seed(*cli_);  // 2025-05-01 13:11:07.7; kA stopped with 10 min, kB running since 12:12:07
  // The same day's work, done as it happened by a timer of its own.
  const timer::Id worked = base::NewRandomUuid();
  clock_.Set(base::FromUnixSeconds(1746018000));  // 2025-04-30 13:00
  ASSERT_FALSE(cli_->Toggle(worked));
  clock_.Set(base::FromUnixSeconds(1746022500));  // 14:15
  ASSERT_FALSE(cli_->Toggle(worked));
  clock_.Set(kT0 + hours(1));

  auto [out, err] = run({"add", "2", "--from", "yesterday 13:00", "--to", "yesterday 14:15"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(out,
            "Added to 0b6a3f6e the stretch from 2025-04-30 13:00 to 2025-04-30 14:15 [⏸ 1h25m0s] "
            "Unasigned Ticket\n");
  auto kA_days = perDay(*cli_, kA);
  EXPECT_EQ(kA_days["2025-04-30"], perDay(*cli_, worked)["2025-04-30"]);
  EXPECT_EQ(kA_days["2025-04-30"], 4500);
  EXPECT_EQ(kA_days["2025-05-01"], 600) << "the time set before stays where it was";

  // A running timer keeps running, and keeps its time.
  const base::Duration before = cli_->GetDuration(kB).first;
  std::tie(out, err) = run({"add", "1", "--from", "11:00", "--to", "11:30"});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(cli_->GetState(kB), timer::kRunning);
  EXPECT_EQ(cli_->GetDuration(kB).first, before + minutes(30));
  EXPECT_EQ(perDay(*cli_, kB)["2025-05-01"], 3541 + 1800);

  const std::size_t rows_before = count();
  const struct {
    Args args;
    const char* error;
  } refused[] = {
      {{"add", "2", "--from", "yesterday 14:00", "--to", "yesterday 15:00"},
       "cannot add to 0b6a3f6e: overlaps the timer's stretch of work from 2025-04-30 13:00:00 to "
       "2025-04-30 14:15:00"},
      {{"add", "1", "--from", "12:30", "--to", "12:45"}, "overlaps the timer's stretch of work"},
      {{"add", "2", "--from", "10:00", "--to", "09:00"}, "10:00:00 is not before"},
      {{"add", "2", "--from", "13:00", "--to", "13:30"}, "13:30:00 is in the future"},
  };
  for (const auto& c : refused) {
    auto [refused_out, refused_err] = run(c.args);
    EXPECT_THAT(refused_err.Text(), HasSubstr(c.error)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(refused_out, "");
    EXPECT_EQ(count(), rows_before) << ::testing::PrintToString(c.args);
  }
}

// The end of a stopped timer's last stretch moves, earlier or later, and
// the report counts the stretch where it now ends, on its own day, as for a
// timer that had stopped there.
TEST_F(TimerCommandTest, TheEndOfTheLastStretchMovesWhereItWasWorked) {
  seed(*cli_);
  ASSERT_FALSE(run({"add", "2", "--from", "yesterday 13:00", "--to", "yesterday 14:15"}).second);
  ASSERT_FALSE(cli_->Comment(kA, "a comment after the stop does not stand in the way"));
  const struct {
    const char* to;
    std::int64_t yesterday;  // seconds counted on 2025-04-30
  } cases[] = {{"yesterday 14:00", 3600}, {"yesterday 14:30", 5400}, {"yesterday 13:00", 0}};
  for (const auto& c : cases) {
    auto [out, err] = run({"stop", "2", "--at", c.to});
    ASSERT_FALSE(err) << c.to << ": " << err.Text();
    EXPECT_THAT(out,
                HasSubstr(std::string("Moved the end of 0b6a3f6e to 2025-04-30 ") + (c.to + 10)));
    auto days = perDay(*cli_, kA);
    EXPECT_EQ(days["2025-04-30"], c.yesterday) << c.to;
    EXPECT_EQ(days["2025-05-01"], 600) << c.to;
    EXPECT_EQ(cli_->GetDuration(kA).first, minutes(10) + seconds(c.yesterday)) << c.to;
  }
  const std::size_t rows_before = count();
  EXPECT_THAT(run({"stop", "2", "--at", "yesterday 12:59"}).second.Text(),
              HasSubstr("is before the start of the timer's last stretch of work"));
  ASSERT_FALSE(cli_->SetDuration(kA, hours(2)));
  EXPECT_THAT(run({"stop", "2", "--at", "yesterday 14:00"}).second.Text(),
              HasSubstr("its time was changed after its last stop"));
  EXPECT_EQ(count(), rows_before + 1) << "only the set was written";
}

// A change taken back on a later day leaves what the timer would have left
// had the change never been made: its time and state, and the report's time
// on every day, compared with a twin that was worked the same way without it.
TEST_F(TimerCommandTest, UndoLeavesWhatNotMakingTheChangeWouldHaveLeft) {
  const base::Time nine = base::FromUnixSeconds(1746003600);  // 2025-04-30 09:00
  const struct {
    const char* change;
    bool running;  // both run on from nine rather than stopping at ten
    Args args;     // the change, on the subject "S" at 11:00
  } cases[] = {
      {"a set", false, {"set", "S", "3h"}},
      {"a reset", false, {"reset", "S"}},
      {"a start", false, {"start", "S"}},
      {"a moved end", false, {"stop", "S", "--at", "10:30"}},
      {"an added stretch", false, {"add", "S", "--from", "10:15", "--to", "10:45"}},
      {"a comment", false, {"comment", "S", "later"}},
      {"an assignment", false, {"assign", "S", "PRJ-7"}},
      {"a stop", true, {"stop", "S"}},
      {"a set of a running timer", true, {"set", "S", "3h"}},
      {"a moved start", true, {"start", "S", "--at", "08:00"}},
      {"a stretch added to a running timer",
       true,
       {"add", "S", "--from", "07:00", "--to", "08:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    const timer::Id subject = base::NewRandomUuid(), twin = base::NewRandomUuid();
    for (const timer::Id& id : {subject, twin}) {
      clock_.Set(nine);
      ASSERT_FALSE(cli_->Toggle(id));
      clock_.Set(nine + hours(1));
      if (!c.running) ASSERT_FALSE(cli_->Toggle(id));
    }
    Args args = c.args;
    clock_.Set(nine + hours(2));
    for (auto& word : args) {
      if (word == "S") word = timer::ShortId(subject);
    }
    auto [changed, change_err] = run(args);
    ASSERT_FALSE(change_err) << change_err.Text();
    clock_.Set(nine + hours(25));  // the next day, 10:00
    auto [out, err] = run({"undo", timer::ShortId(subject)});
    ASSERT_FALSE(err) << err.Text();
    EXPECT_THAT(out, StartsWith("Undid the "));
    EXPECT_THAT(out, HasSubstr(" of " + timer::ShortId(subject) + " at 2025-04-30 11:00 ["));
    const timer::Timer s = cli_->Get(subject).first, t = cli_->Get(twin).first;
    EXPECT_EQ(s.State, t.State);
    EXPECT_EQ(s.GetElapsed(), t.GetElapsed());
    EXPECT_EQ(perDay(*cli_, subject), perDay(*cli_, twin));
    // Today's report reads the day's rows only, and the change's row before them.
    EXPECT_EQ(perDay(*cli_, subject, true), perDay(*cli_, twin, true));
  }
}

// Undos that walk back over several days: a report of the last day only
// reads back to the oldest change taken back, and counts none of them.
TEST_F(TimerCommandTest, UndosOverSeveralDaysCountInNoDaysReport) {
  const base::Time nine = base::FromUnixSeconds(1746003600);  // 2025-04-30 09:00
  clock_.Set(nine);
  ASSERT_FALSE(cli_->SetDuration(kA, hours(1)));
  clock_.Set(nine + hours(1));
  ASSERT_FALSE(cli_->SetDuration(kA, hours(3)));
  clock_.Set(nine + hours(2));
  ASSERT_FALSE(run({"undo", "1"}).second);  // the 3 hours, the same day
  clock_.Set(nine + hours(25));
  ASSERT_FALSE(cli_->Comment(kB, "another timer's change of the day"));
  ASSERT_FALSE(run({"undo", timer::ShortId(kA)}).second);  // the hour, the next day
  EXPECT_EQ(cli_->GetDuration(kA).first, base::Duration::zero());
  EXPECT_TRUE(perDay(*cli_, kA, true).empty()) << perDay(*cli_, kA, true).begin()->second;
  EXPECT_TRUE(perDay(*cli_, kA).empty());
}

// What was published stays booked: the reset after a confirmed publication
// and the row that took days booked one by one off a timer are refused, with
// nothing written; a change made after the publication may be taken back.
TEST_F(TimerCommandTest, UndoNeverTakesBackBookedTime) {
  seed(*cli_);  // kA: 10 min, stopped
  auto [j, jerr] = journal::OpenJournal(dir_.Sub("journal.db"));
  ASSERT_FALSE(jerr) << jerr.Text();
  auto published = [&](std::string day, std::int64_t stretch) {
    journal::Record r;
    r.Timer = kA;
    r.TimerRow = cli_->Revision(kA).first;
    r.TicketKey = "PRJ-7";
    r.Seconds = 600;
    r.Outcome = journal::Outcome::kPublished;
    r.Day = std::move(day);
    r.Stretch = stretch;
    auto [id, err] = j->Append(r);
    EXPECT_FALSE(err) << err.Text();
    return id;
  };
  publishing::JournalAccess locks(nullptr, dir_.Sub("publishing.lock"));
  auto undoOf = [&](const char* timer) {
    auto command = commandOf({"undo", timer});
    auto* undo = dynamic_cast<UndoTimer*>(command.get());
    EXPECT_NE(undo, nullptr);
    undo->journal = j.get();
    undo->locks = &locks;
    return undo->Apply(*cli_, nullptr);
  };
  auto undoA = [&] { return undoOf("2"); };
  const std::int64_t record = published("", 0);
  ASSERT_FALSE(cli_->Reset(kA));
  clock_.Set(kT0 + hours(2));
  ASSERT_FALSE(cli_->Comment(kA, "after"));
  const std::size_t rows = count();
  auto [taken, err] = undoA();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_THAT(taken, StartsWith("Undid the comment of 0b6a3f6e"));
  auto [refused, refused_err] = undoA();
  EXPECT_EQ(refused, "");
  EXPECT_EQ(refused_err.Text(),
            fmt::format("the reset of 0b6a3f6e followed the publication of its time to PRJ-7 "
                        "(journal record {}): taking it back would book that time again",
                        record));
  EXPECT_EQ(count(), rows + 1) << "only the comment's undo was written";
  EXPECT_EQ(cli_->GetDuration(kA).first, base::Duration::zero());

  // Days booked one by one, taken off the timer by a set the journal names.
  const std::int64_t stretch = cli_->Revision(kA).first - 2;  // the reset
  ASSERT_FALSE(cli_->SetDuration(kA, hours(2)));
  const std::int64_t day = published("2025-05-01", stretch);
  ASSERT_FALSE(cli_->SetDuration(kA, hours(1)));
  ASSERT_FALSE(j->Keep({day}, cli_->Revision(kA).first));
  EXPECT_THAT(undoA().second.Text(),
              HasSubstr("this change of 0b6a3f6e took days booked one by one off it"));
  EXPECT_EQ(cli_->GetDuration(kA).first, hours(1));

  // A change of two rows (the reset of a running timer) is checked row by
  // row under the timer's publishing lock, taken once.
  ASSERT_FALSE(cli_->Reset(kB));
  auto [reset, reset_err] = undoOf("1");
  ASSERT_FALSE(reset_err) << reset_err.Text();
  EXPECT_THAT(reset, StartsWith("Undid the reset of 9f1e2d3c"));
  EXPECT_EQ(cli_->GetState(kB), timer::kRunning);
}

TEST(TimerFlagsTest, BadTimesAndDurationsAreUsageErrors) {
  FakeClock clock{kT0};
  const struct {
    Args args;
    std::string error;
  } cases[] = {
      {{"start", "--at", "9"},
       "--at: expected HH:MM, \"yesterday HH:MM\" or \"YYYY-MM-DD HH:MM\" but got \"9\""},
      {{"start", "--at", "24:00"},
       "--at: expected HH:MM, \"yesterday HH:MM\" or \"YYYY-MM-DD HH:MM\" but got \"24:00\""},
      {{"stop", "--at", "9:60"},
       "--at: expected HH:MM, \"yesterday HH:MM\" or \"YYYY-MM-DD HH:MM\" but got \"9:60\""},
      {{"stop", "--at", "09:5"},
       "--at: expected HH:MM, \"yesterday HH:MM\" or \"YYYY-MM-DD HH:MM\" but got \"09:5\""},
      {{"stop", "--at", "+9:05"},
       "--at: expected HH:MM, \"yesterday HH:MM\" or \"YYYY-MM-DD HH:MM\" but got \"+9:05\""},
      {{"stop", "--at", "109:05"},
       "--at: expected HH:MM, \"yesterday HH:MM\" or \"YYYY-MM-DD HH:MM\" but got \"109:05\""},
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

TEST(ReadWhenTest, LocalMomentsOfTodayYesterdayOrADate) {
  constexpr char kBerlin[] = "CET-1CEST,M3.5.0,M10.5.0/3";
  const base::Time december = base::FromUnixSeconds(1764590400);  // 2025-12-01 12:00 UTC
  const struct {
    const char* tz;
    const char* text;
    std::int64_t want;  // Unix seconds; 0: refused
    const char* error = "";
    base::Time now = kT0;  // 2025-05-01 12:11:07.7 UTC
  } cases[] = {
      {"UTC0", "09:30", 1746091800},
      {"UTC0", "0:05", 1746057900},
      {"UTC0", "12:11", 1746101460},
      {"UTC0", "yesterday 16:55", 1746032100},
      {"UTC0", "yesterday 0:00", 1745971200},
      {"UTC0", "2025-04-28 07:00", 1745823600},
      // Berlin in summer time: two hours east.
      {kBerlin, "09:30", 1746084600},
      // Fourteen hours east it is already 2 May; yesterday is 1 May there.
      {"<+14>-14", "00:15", 1746094500},
      {"<+14>-14", "yesterday 23:59", 1746093540},
      // The clock set forward at 02:00 on 30 March: 02:30 does not exist,
      // and the first moment after the gap is 03:00 summer time.
      {kBerlin, "2025-03-30 02:30", 1743296400, "", december},
      // The clock set back at 03:00 on 26 October: 02:30 comes twice, the
      // earlier one in summer time.
      {kBerlin, "2025-10-26 02:30", 1761438600, "", december},
      // Read as written: a moment in the future is refused where it is used.
      {"UTC0", "2025-05-02 08:00", 1746172800},
      {"UTC0", "24:00", 0, "expected HH:MM"},
      {"UTC0", "9.30", 0, "expected HH:MM"},
      {"UTC0", "tomorrow 09:00", 0, "expected HH:MM"},
      {"UTC0", "2025-4-28 07:00", 0, "expected HH:MM"},
      {"UTC0", "2025-02-30 07:00", 0, "2025-02-30 07:00 is not a date"},
      {"UTC0", "", 0, "expected HH:MM"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.tz);
    auto [t, err] = ReadWhen(c.text, c.now);
    if (c.want == 0) {
      ASSERT_TRUE(err) << c.text;
      EXPECT_THAT(err.Text(), HasSubstr(c.error)) << c.text;
      continue;
    }
    ASSERT_FALSE(err) << c.text << ": " << err.Text();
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
// The archive.

const timer::Id kC = idOf("5c2d0e1f-7a6b-4c5d-8e9f-0a1b2c3d4e5f");

class ArchiveCommandTest : public TimerCommandTest {
 protected:
  // kA: 10 minutes on PRJ-7, stopped; kB: running; kC: made last, stopped,
  // with a comment. The list shows kC, kB, kA.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TimerCommandTest::SetUp());
    seed(*cli_);
    ASSERT_FALSE(cli_->Assign(kA, kLogin));
    ASSERT_FALSE(cli_->Comment(kC, "review"));
  }
  // The short identifiers `list` (or `list --all`) shows, in its order.
  std::vector<std::string> listed(bool all = false) {
    Args args = {"list", "--format", "json"};
    if (all) args.push_back("--all");
    auto [out, err] = run(args);
    EXPECT_FALSE(err) << err.Text();
    std::vector<std::string> ids;
    for (const auto& e : nlohmann::json::parse(out)) ids.push_back(e["short_id"]);
    return ids;
  }
  // The short identifiers the archive file holds.
  std::vector<std::string> archived() {
    auto [archive, err] = timer::ReadArchive(timer::ArchivePath(cli_->Path()));
    EXPECT_FALSE(err) << err.Text();
    std::vector<std::string> ids;
    for (const auto& id : archive.Ids()) ids.push_back(timer::ShortId(id));
    return ids;
  }
};

constexpr const char* kShortA = "0b6a3f6e";
constexpr const char* kShortB = "9f1e2d3c";
constexpr const char* kShortC = "5c2d0e1f";

// One story, step by step: what each command says, what `list` and the
// archive file hold afterwards, and that the store gets no row from them.
TEST_F(ArchiveCommandTest, ArchivedTimersLeaveTheListAndItsPositions) {
  const std::vector<std::string> all = {kShortC, kShortB, kShortA};
  const struct {
    Args args;
    std::string out;
    std::string error;  // the whole text, "" for none
    std::vector<std::string> list;
    std::vector<std::string> archived;  // in the order of the identifiers
    size_t rows_added = 0;
  } steps[] = {
      {{"archive", "2"}, "", "timer 9f1e2d3c is running: stop it before archiving it", all, {}},
      {{"archive", "3"},
       "Archived 0b6a3f6e [⏸ 10m0s] Fix the login\n",
       "",
       {kShortC, kShortB},
       {kShortA}},
      {{"archive", "PRJ-7"},
       "",
       "timer 0b6a3f6e is already archived",
       {kShortC, kShortB},
       {kShortA}},
      {{"archive", "0b6a3f"},
       "",
       "timer 0b6a3f6e is already archived",
       {kShortC, kShortB},
       {kShortA}},
      // Positions count the listed timers only; an archived timer is named
      // by nothing of the other commands.
      {{"archive", "3"},
       "",
       "no timer \"3\"; the timers are:\n   1  5c2d0e1f  -\n   2  9f1e2d3c  -",
       {kShortC, kShortB},
       {kShortA}},
      {{"comment", "PRJ-7", "x"},
       "",
       "no timer \"PRJ-7\"; the timers are:\n   1  5c2d0e1f  -\n   2  9f1e2d3c  -",
       {kShortC, kShortB},
       {kShortA}},
      {{"unarchive", "1"}, "", "timer 5c2d0e1f is not archived", {kShortC, kShortB}, {kShortA}},
      {{"archive", "1", "--quiet"}, "", "", {kShortB}, {kShortA, kShortC}},
      {{"stop", "1"},
       "Stopped 9f1e2d3c [⏸ 59m1s] Unasigned Ticket\n",
       "",
       {kShortB},
       {kShortA, kShortC},
       1},
      // unarchive reads positions among every timer, as `list --all` shows.
      {{"unarchive", "3"},
       "Unarchived 0b6a3f6e [⏸ 10m0s] Fix the login\n",
       "",
       {kShortB, kShortA},
       {kShortC}},
      {{"unarchive", "5c2d"},
       "Unarchived 5c2d0e1f [⏸ 0s] Unasigned Ticket: review\n",
       "",
       all,
       {}},
      {{"unarchive", "prj-7"}, "", "timer 0b6a3f6e is not archived", all, {}},
      {{"unarchive", "4"},
       "",
       "no timer \"4\"; the timers are:\n   1  5c2d0e1f  -\n   2  9f1e2d3c  -\n   3  0b6a3f6e  "
       "PRJ-7",
       all,
       {}},
      {{"archive", "2"},
       "Archived 9f1e2d3c [⏸ 59m1s] Unasigned Ticket\n",
       "",
       {kShortC, kShortA},
       {kShortB}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(::testing::PrintToString(s.args));
    const size_t before = count();
    auto [out, err] = run(s.args);
    EXPECT_EQ(err.Text(), s.error);
    EXPECT_EQ(out, s.out);
    EXPECT_EQ(listed(), s.list);
    EXPECT_EQ(listed(/*all=*/true), all) << "every timer keeps its place";
    EXPECT_EQ(archived(), s.archived);
    EXPECT_EQ(count(), before + s.rows_added);
  }
}

// `list --all` numbers every timer and marks the archived ones; with none
// archived it is `list` byte for byte, and `list` never shows the mark.
TEST_F(ArchiveCommandTest, ListAllMarksTheArchived) {
  ASSERT_FALSE(run({"stop", "--quiet"}).second);
  const std::string plain = run({"list"}).first;
  EXPECT_EQ(plain,
            "1  5c2d0e1f  ⏸     0s                        review\n"
            "2  9f1e2d3c  ⏸  59m1s\n"
            "3  0b6a3f6e  ⏸  10m0s  PRJ-7  Fix the login\n");
  EXPECT_EQ(run({"list", "--all"}).first, plain);

  ASSERT_FALSE(run({"archive", "PRJ-7"}).second);
  EXPECT_EQ(run({"list"}).first,
            "1  5c2d0e1f  ⏸     0s    review\n"
            "2  9f1e2d3c  ⏸  59m1s\n");
  EXPECT_EQ(run({"list", "--all"}).first,
            "1  5c2d0e1f  ⏸     0s                                  review\n"
            "2  9f1e2d3c  ⏸  59m1s\n"
            "3  0b6a3f6e  ⏸  10m0s  archived  PRJ-7  Fix the login\n");

  // JSON: the field only with --all, and the positions of each listing.
  for (const auto& e : nlohmann::json::parse(run({"list", "--format", "json"}).first)) {
    EXPECT_FALSE(e.contains("archived")) << e;
  }
  const auto doc = nlohmann::json::parse(run({"list", "--all", "--format=json"}).first);
  ASSERT_EQ(doc.size(), 3u);
  for (size_t i = 0; i < doc.size(); ++i) {
    EXPECT_EQ(doc[i]["position"], i + 1);
    EXPECT_EQ(doc[i]["archived"], i == 2) << doc[i];
  }
  EXPECT_EQ(doc[2]["short_id"], kShortA);
}

// An archive that cannot be read stops every command that reads TIMER or
// lists, before anything is written: its positions would not be `list`'s.
TEST_F(ArchiveCommandTest, AnArchiveThatCannotBeReadStopsTheCommands) {
  const std::string path = timer::ArchivePath(cli_->Path());
  zorvo::testing::WriteFile(path, "not an identifier\n");
  const size_t before = count();
  for (const Args& args : std::vector<Args>{{"list"},
                                            {"list", "--all"},
                                            {"stop", "1"},
                                            {"comment", "1", "x"},
                                            {"archive", "1"},
                                            {"unarchive", "1"}}) {
    auto [out, err] = run(args);
    EXPECT_EQ(err.Text(), path + ":1: not a timer identifier: \"not an identifier\"")
        << ::testing::PrintToString(args);
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(count(), before);
  EXPECT_EQ(zorvo::testing::ReadFile(path), "not an identifier\n");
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
      {{"start", "--at", "25:00"},
       80,
       "",
       "zorvo: error: --at: expected HH:MM, \"yesterday HH:MM\"",
       2},
      {{"set", "1", "1x"}, 80, "", "zorvo: error: time: unknown unit \"x\"", 2},
      {{"comment", "1"}, 80, "", "zorvo: error: missing argument TEXT", 2},
      {{"comment", "7", "x"}, 1, "", "zorvo: error: ", 2},
      {{"stop", "--at", "00:00"}, 1, "", "is before the timer's start at", 2},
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

// An archived timer leaves `status` in all its forms, and stays in the log:
// `report` and `export` show it as before.
TEST_F(TimerProcessTest, AnArchivedTimerLeavesStatusButNotTheLog) {
  ASSERT_FALSE(fs::MakeDirs(home_.Sub("config/zulvizorvo"), 0700));
  zorvo::testing::WriteFile(home_.Sub("config/zulvizorvo/zorvo.cfg"),
                            "[tickets]\nOLD-1 = Old work\nNEW-1 = New work\n");
  for (const Args& args : std::vector<Args>{{"new", "--ticket", "OLD-1", "--quiet"},
                                            {"set", "OLD-1", "2h", "--quiet"},
                                            {"new", "--ticket", "NEW-1", "--quiet"},
                                            {"set", "NEW-1", "30m", "--quiet"}}) {
    ASSERT_EQ(zorvo(args).exit_status, 0) << ::testing::PrintToString(args);
  }
  const auto both = zorvo({"status"});
  EXPECT_EQ(both.exit_status, 2);
  EXPECT_THAT(both.out, StartsWith("[⏸ 2h30m0s] "));
  const std::string report = zorvo({"report", "--format", "csv"}).out;
  const std::string exported = zorvo({"export"}).out;

  const auto archived = zorvo({"archive", "NEW-1"});
  ASSERT_EQ(archived.exit_status, 0) << archived.err;
  EXPECT_THAT(archived.out, ::testing::EndsWith(" [⏸ 30m0s] New work\n"));
  const struct {
    Args args;
    std::string out;
  } cases[] = {
      {{"status"}, "[⏸ 2h0m0s] Old work\n"},
      {{"status", "--format", "{icon} {total} {running}{more}|{title}"}, "⏸ 2h0m0s 0|Old work\n"},
      // Without {title}: the quick way, one pass over the log.
      {{"status", "--format", "{icon} {total} {running}{more}"}, "⏸ 2h0m0s 0\n"},
  };
  for (const auto& c : cases) {
    const auto r = zorvo(c.args);
    EXPECT_EQ(r.exit_status, 2) << ::testing::PrintToString(c.args) << r.err;
    EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
  }
  const auto json = nlohmann::json::parse(zorvo({"status", "--json"}).out);
  EXPECT_EQ(json["total_seconds"], 7200);
  EXPECT_EQ(json["title"], "Old work");
  EXPECT_EQ(json["running"], 0);
  EXPECT_EQ(json["state"], "held");
  // The log: nothing changed.
  EXPECT_EQ(zorvo({"report", "--format", "csv"}).out, report);
  EXPECT_THAT(report, HasSubstr("NEW-1"));
  EXPECT_EQ(zorvo({"export"}).out, exported);

  ASSERT_EQ(zorvo({"archive", "OLD-1", "--quiet"}).exit_status, 0);
  const auto none = zorvo({"status"});
  EXPECT_EQ(none.exit_status, 1);
  EXPECT_EQ(none.out, "[ 0s] No timer running\n");
  EXPECT_EQ(zorvo({"list"}).out, "");
  EXPECT_EQ(zorvo({"report", "--format", "csv"}).out, report);

  ASSERT_EQ(zorvo({"unarchive", "NEW-1", "--quiet"}).exit_status, 0);
  EXPECT_EQ(zorvo({"status"}).out, "[⏸ 30m0s] New work\n");
}

// Processes archiving different timers at the same moment lose none of
// them, and so do processes bringing them back.
TEST_F(TimerProcessTest, ArchivingAtOnceLosesNoTimer) {
  constexpr int kTimers = 6;
  for (int i = 0; i < kTimers; ++i) {
    ASSERT_EQ(zorvo({"new", "--comment", fmt::format("t{}", i), "--quiet"}).exit_status, 0);
  }
  std::vector<std::string> ids;
  for (const auto& e : nlohmann::json::parse(zorvo({"list", "--format", "json"}).out)) {
    ids.push_back(e["id"]);
  }
  ASSERT_EQ(ids.size(), static_cast<size_t>(kTimers));
  for (const char* command : {"archive", "unarchive"}) {
    SCOPED_TRACE(command);
    std::vector<std::thread> workers;
    std::vector<std::string> failures(kTimers);
    for (int i = 0; i < kTimers; ++i) {
      workers.emplace_back([&, i] {
        // By identifier: positions move while the others archive.
        const auto r = zorvo({command, ids[i], "--quiet"});
        if (r.exit_status != 0) failures[i] = r.err;
      });
    }
    for (auto& t : workers) t.join();
    EXPECT_EQ(failures, std::vector<std::string>(kTimers));
    const bool archiving = std::string(command) == "archive";
    const auto all = nlohmann::json::parse(zorvo({"list", "--all", "--format", "json"}).out);
    ASSERT_EQ(all.size(), static_cast<size_t>(kTimers));
    for (const auto& e : all) EXPECT_EQ(e["archived"], archiving) << e;
    EXPECT_EQ(zorvo({"list"}).out.empty(), archiving);
  }
  EXPECT_EQ(count(), static_cast<size_t>(kTimers)) << "the store gets no row";
}

// A link or a FIFO planted at the archive's path is never followed or
// waited on: the commands that read TIMER refuse, nothing is written
// anywhere, and `status` counts every timer.
TEST_F(TimerProcessTest, ALinkOrAFifoAtTheArchivesPathIsRefused) {
  ASSERT_EQ(zorvo({"new", "--quiet"}).exit_status, 0);
  ASSERT_EQ(zorvo({"set", "1", "1h", "--quiet"}).exit_status, 0);
  const std::string id = nlohmann::json::parse(zorvo({"list", "--format", "json"}).out)[0]["id"];
  const std::string path = home_.Sub("state/zulvizorvo/archived");
  // Followed, the link would archive the only timer and hide its hour.
  const std::string elsewhere = home_.Sub("elsewhere");
  zorvo::testing::WriteFile(elsewhere, id + "\n");
  ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
  const std::string link_error = "open " + path + ": Too many levels of symbolic links";
  const std::string fifo_error = path + " is not a regular file";
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "fifo" : "link");
    if (fifo) {
      ASSERT_EQ(::unlink(path.c_str()), 0);
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    for (const Args& args :
         std::vector<Args>{{"archive", "1"}, {"unarchive", id.substr(0, 8)}, {"list"}}) {
      const auto r = zorvo(args);
      EXPECT_EQ(r.exit_status, 1) << ::testing::PrintToString(args);
      EXPECT_EQ(r.err, "zorvo: error: " + (fifo ? fifo_error : link_error) + "\n");
      EXPECT_EQ(r.out, "");
    }
    const auto status = zorvo({"status"});
    EXPECT_EQ(status.exit_status, 2);
    EXPECT_EQ(status.out, "[⏸ 1h0m0s] No timer running\n");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
  }
  EXPECT_EQ(zorvo::testing::ReadFile(elsewhere), id + "\n");
  EXPECT_EQ(count(), 2u);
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

// undo from the command line: its line, `status` and `report` counting as if
// the change had not been made, its refusals and their exit statuses.
TEST_F(TimerProcessTest, UndoAsAUserRunsIt) {
  ASSERT_EQ(zorvo({"new", "--comment", "a"}).exit_status, 0);
  ASSERT_EQ(zorvo({"set", "1", "3h"}).exit_status, 0);
  ASSERT_EQ(zorvo({"reset", "1"}).exit_status, 0);
  auto today = [&] {
    const auto r = zorvo({"status", "--json"});
    return nlohmann::json::parse(r.out, nullptr, false).value("today_seconds", -1);
  };
  EXPECT_EQ(today(), 3 * 3600) << "a reset takes no worked time out";
  const auto reset = zorvo({"undo"});
  EXPECT_EQ(reset.exit_status, 0) << reset.err;
  EXPECT_THAT(reset.out, StartsWith("Undid the reset of "));
  EXPECT_THAT(reset.out, HasSubstr("[⏸ 3h0m0s] Unasigned Ticket: a\n"));
  const auto set = zorvo({"undo", "1"});
  EXPECT_EQ(set.exit_status, 0) << set.err;
  EXPECT_THAT(set.out, StartsWith("Undid the set of "));
  EXPECT_EQ(today(), 0) << "the set is as if never made";
  const auto report = zorvo({"report", "--format", "json"});
  EXPECT_EQ(nlohmann::json::parse(report.out, nullptr, false).value("seconds", -1), 0);
  EXPECT_EQ(zorvo({"undo", "--quiet"}).out, "") << "the comment taken back quietly";

  const size_t rows = count();
  const struct {
    Args args;
    int status;
    const char* err;
  } refused[] = {
      {{"undo"}, 1, "zorvo: error: nothing to undo\n"},
      {{"undo", "1"}, 1, "zorvo: error: nothing to undo for "},
      {{"undo", "7"}, 1, "zorvo: error: "},
      {{"undo", "1", "2"}, 80, "zorvo: error: "},
      {{"undo", "--at", "09:00"}, 80, "zorvo: error: "},
  };
  for (const auto& c : refused) {
    const auto r = zorvo(c.args);
    EXPECT_EQ(r.exit_status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_THAT(r.err, StartsWith(c.err)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(count(), rows) << "a refused undo writes nothing";

  // A journal that cannot be read cannot tell booked time: nothing is undone.
  ASSERT_EQ(zorvo({"comment", "1", "b"}).exit_status, 0);
  zorvo::testing::WriteFile(home_.Sub("state/zulvizorvo/journal.db"), "not a database, at all\n");
  const auto blind = zorvo({"undo"});
  EXPECT_EQ(blind.exit_status, 1);
  EXPECT_THAT(blind.err, HasSubstr("the journal cannot be read, so nothing is undone: "));
  EXPECT_EQ(count(), rows + 1);
}

// Undos run at once take back one change each, never the same one twice:
// together they walk back through every change.
TEST_F(TimerProcessTest, UndosAtOnceTakeBackEachChangeOnce) {
  ASSERT_EQ(zorvo({"new", "--comment", "c0"}).exit_status, 0);
  constexpr int kChanges = 8;
  for (int i = 1; i <= kChanges; ++i) {
    ASSERT_EQ(zorvo({"comment", "1", fmt::format("c{}", i), "--quiet"}).exit_status, 0);
  }
  std::vector<std::thread> undos;
  std::vector<zorvo::testing::ProcessResult> results(kChanges);
  for (int i = 0; i < kChanges; ++i) {
    undos.emplace_back([&, i] { results[i] = zorvo({"undo", "1"}); });
  }
  for (auto& t : undos) t.join();
  std::set<std::string> taken;
  std::string said;
  for (const auto& r : results) {
    EXPECT_EQ(r.exit_status, 0) << r.err;
    taken.insert(r.out);
    said += r.out + r.err;
  }
  EXPECT_EQ(taken.size(), static_cast<size_t>(kChanges)) << "each took back another change:\n"
                                                         << said;
  const auto list = zorvo({"list", "--format", "json"});
  EXPECT_EQ(nlohmann::json::parse(list.out, nullptr, false)[0].value("comment", "?"), "c0");
}

// A switch killed at any moment leaves exactly one of its timers running:
// its start and its stops are one write.
TEST_F(TimerProcessTest, ASwitchKilledAtAnyMomentLeavesOneTimerRunning) {
  ASSERT_EQ(zorvo({"new", "--comment", "a", "--start"}).exit_status, 0);
  ASSERT_EQ(zorvo({"new", "--comment", "b"}).exit_status, 0);
  ASSERT_EQ(zorvo({"new", "--comment", "c"}).exit_status, 0);
  // The kills fall anywhere in a switch's run, however long a run takes on
  // this machine at this moment: up to twice an unkilled switch's time.
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(zorvo({"start", "1", "--switch", "--quiet"}).exit_status, 0);
  const int run_us = static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - begun)
                                          .count());
  std::mt19937 random(20270104);
  int killed = 0;
  for (int round = 0; round < 40; ++round) {
    const std::string to = std::to_string(round % 3 + 1);
    const int delay_us = std::uniform_int_distribution<int>(0, std::max(80000, 2 * run_us))(random);
    std::thread killer;
    const auto r = zorvo::testing::Run(
        zorvo::testing::ZorvoBinary(), {"start", to, "--switch", "--quiet"}, env(), [&](pid_t pid) {
          killer = std::thread([pid, delay_us] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
            ::kill(pid, SIGKILL);
          });
        });
    killer.join();
    if (r.exit_status == 128 + SIGKILL) ++killed;
    const auto list = zorvo({"list", "--format", "json"});
    ASSERT_EQ(list.exit_status, 0) << list.err;
    int running = 0;
    for (const auto& t : nlohmann::json::parse(list.out)) running += t["state"] == "running";
    ASSERT_EQ(running, 1) << "round " << round << ", " << r.exit_status << ": " << list.out;
  }
  EXPECT_GT(killed, 0) << "no switch was killed: the delays are too long";
  EXPECT_LT(killed, 40) << "every switch was killed: the delays are too short";
}

}  // namespace
}  // namespace zorvo::cmd
