#include "view/scene/timer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <vector>

#include "base/log.h"
#include "fs/file.h"
#include "journal/journal.h"
#include "support/fake_jira.h"
#include "support/log_capture.h"
#include "support/testing.h"
#include "ticket/file_manager.h"
#include "ticket/jira.h"
#include "timer/archive.h"
#include "timer/repository_testing.h"
#include "timer/sqlite_repository.h"
#include "timer/sqlite_testing.h"
#include "timer/state_dir.h"
#include "view/scene/scene_testing.h"
#include "view/widget/prompt.h"

namespace zorvo::scene {
namespace {

using std::chrono::seconds;
using testing::Key;
using testing::Press;
using zorvo::testing::FakeClock;

// 2025-05-01 09:30:00 UTC.
const base::Time kStart = base::FromUnixSeconds(1746091800);

// A store that only offers the plain operation set, for the hints that
// depend on the optional ones.
class PlainRepository : public timer::testing::ForwardingRepository {
 public:
  using ForwardingRepository::ForwardingRepository;
  timer::EditableRepository* AsEditable() override { return nullptr; }
  timer::TraceableRepository* AsTraceable() override { return nullptr; }
};

class TimerScreenTest : public testing::TicketFileTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TicketFileTest::SetUp());
    auto [repo, repo_err] = timer::SqliteRepository::Open(dir_.Sub("zorvo.db"));
    ASSERT_FALSE(repo_err) << repo_err.Text();
    repo_ = repo;
  }

  Timer Screen(std::shared_ptr<timer::Repository> repo = nullptr) {
    auto [t, err] = NewTimerWith(cfg_, repo ? repo : repo_, tickets_);
    EXPECT_FALSE(err) << err.Text();
    return t;
  }

  // Applies a message and checks that the screen asks for its next tick.
  static Timer Apply(const Timer& t, const tui::Msg& msg) {
    auto [next, cmd] = t.Update(msg);
    EXPECT_TRUE(cmd) << "a result restarts the tick";
    const Timer* as = next.As<Timer>();
    EXPECT_NE(as, nullptr);
    return as ? *as : t;
  }

  FakeClock clock_{kStart};
  std::shared_ptr<timer::SqliteRepository> repo_;
  timer::Id a_ = base::NewRandomUuid();
  timer::Id b_ = base::NewRandomUuid();
};

TEST_F(TimerScreenTest, WorkedExample) {
  // b is created first and stays stopped with no time; a is created later,
  // so it is listed first, and runs for 1h2m3s on a ticket.
  ASSERT_FALSE(repo_->Toggle(b_));
  ASSERT_FALSE(repo_->Toggle(b_));
  clock_.Advance(seconds(10));
  ASSERT_FALSE(repo_->Assign(a_, {"ABC-1", "Refactoring"}));
  ASSERT_FALSE(repo_->Toggle(a_));
  clock_.Advance(seconds(3723));

  EXPECT_EQ(Screen().View(),
            "Available Timers:\n"
            "> [⏺ 1h2m3s] Refactoring\n"
            "  [⏸ 0s] Unasigned Ticket\n"
            "\n"
            "Press 'a' to assign a ticket.\n"
            "Press 'c' to add a comment.\n"
            "Press 'e' to edit/set the duration.\n"
            "Press 'h' to toggle timer history.\n"
            "Press 'n' to create new ticket.\n"
            "Press 'r' to reset the timer.\n"
            "Press 's' to stop the timer.\n"
            "Press 'q' to quit.");
}

TEST_F(TimerScreenTest, EmptyStoreListsNothingAndStartsTheZeroTimer) {
  Timer t = Screen();
  EXPECT_TRUE(t.all.empty());
  EXPECT_EQ(t.curr, base::kNilUuid);
  EXPECT_EQ(t.View().substr(0, 19), "Available Timers:\n\n");
  // "s" starts the unlisted timer; the hint follows its state; no cursor.
  t = Press(t, {"s"});
  EXPECT_EQ(repo_->GetState(base::kNilUuid), timer::kRunning);
  EXPECT_NE(t.View().find("Press 's' to stop the timer."), std::string::npos);
  t = Press(t, {"+"});
  ASSERT_EQ(t.all.size(), 1u);
  EXPECT_EQ(t.curr, base::kNilUuid);
  EXPECT_NE(t.View().find("\n  [⏸ 0s] Unasigned Ticket\n"), std::string::npos);
  EXPECT_EQ(t.View().find(">"), std::string::npos);
  // The cursor cannot reach the listed timer from outside the list.
  EXPECT_EQ(Press(t, {"down", "j", "up"}).curr, base::kNilUuid);
}

TEST_F(TimerScreenTest, LabelsAndStates) {
  ASSERT_FALSE(repo_->Comment(a_, "line one\nline two"));
  ASSERT_FALSE(repo_->Assign(b_, {"X-1", "Review"}));
  ASSERT_FALSE(repo_->Comment(b_, "notes"));
  ASSERT_FALSE(repo_->AsEditable()->SetDuration(b_, -seconds(900)));
  const std::string view = Screen().View();
  EXPECT_NE(view.find("> [⏸ 0s] Unasigned Ticket: line one\nline two\n"), std::string::npos)
      << view;
  EXPECT_NE(view.find("  [⏸ -15m0s] Review: notes\n"), std::string::npos) << view;
}

TEST_F(TimerScreenTest, HistoryLines) {
  ASSERT_FALSE(repo_->Toggle(a_));  // started
  clock_.Advance(seconds(65));
  ASSERT_FALSE(repo_->Toggle(a_));  // stopped at 1m5s
  ASSERT_FALSE(repo_->Toggle(a_));  // resumed at 1m5s
  ASSERT_FALSE(repo_->AsEditable()->SetDuration(a_, seconds(5400)));
  ASSERT_FALSE(repo_->Reset(a_));  // stop, then reset
  ASSERT_FALSE(repo_->Assign(a_, {"ABC-1", "Fix it"}));
  ASSERT_FALSE(repo_->Comment(a_, "done"));
  ASSERT_FALSE(repo_->Toggle(a_));  // a start after a reset is a fresh start

  Timer t = Press(Screen(), {"h"});
  const std::string view = t.View();
  EXPECT_EQ(view.substr(0, view.find("Available Timers:")),
            "2025-05-01 09:30:00: started\n"
            "2025-05-01 09:31:05: stopped at 1m5s\n"
            "2025-05-01 09:31:05: resumed at 1m5s\n"
            "2025-05-01 09:31:05: changed to 1h30m0s\n"
            "2025-05-01 09:31:05: stopped at 1h30m0s\n"
            "2025-05-01 09:31:05: reset to 0m\n"
            "2025-05-01 09:31:05: assigned to ABC-1: Fix it\n"
            "2025-05-01 09:31:05: comment: done\n"
            "2025-05-01 09:31:05: started\n"
            "\n");
  EXPECT_EQ(Press(t, {"h"}).View().rfind("Available Timers:", 0), 0u);
}

TEST_F(TimerScreenTest, ErrorLineAndHistorySeparation) {
  ASSERT_FALSE(repo_->Toggle(a_));
  Timer t = Screen();
  t.err = base::Error("boom");
  // History on, but for a timer without events: two empty lines.
  Timer none = t;
  none.showHistory = true;
  none.curr = b_;
  EXPECT_EQ(none.View().substr(0, 31), "Error: boom\n\n\nAvailable Timers:");
  t.showHistory = true;
  EXPECT_EQ(t.View().substr(0, 63),
            "Error: boom\n\n2025-05-01 09:30:00: started\n\nAvailable Timers:\n> ");
}

// The list the interface starts with leaves out the timers archived beside
// the store (the one of the state directory, XDG_STATE_HOME of the fixture,
// as the program opens it); an
// archive that cannot be read leaves out nothing and says why.
TEST_F(TimerScreenTest, ArchivedTimersAreNotListed) {
  auto [store, err] = timer::NewSqliteRepository();
  ASSERT_FALSE(err) << err.Text();
  ASSERT_FALSE(store->Comment(b_, "kept"));
  clock_.Advance(seconds(1));
  ASSERT_FALSE(store->Comment(a_, "archived"));
  const std::string archive = timer::ArchivePath(store->Path());
  ASSERT_FALSE(timer::SetArchived(archive, a_, true));

  Timer t = NewTimer(cfg_);
  EXPECT_EQ(t.all, std::vector<timer::Id>{b_});
  EXPECT_EQ(t.curr, b_);
  EXPECT_FALSE(t.err) << t.err.Text();
  EXPECT_EQ(t.View().rfind("Available Timers:\n> [⏸ 0s] Unasigned Ticket: kept\n\nPress ", 0), 0u)
      << t.View();

  ASSERT_FALSE(timer::SetArchived(archive, a_, false));
  EXPECT_EQ(NewTimer(cfg_).all, (std::vector<timer::Id>{a_, b_}));

  // A link planted at the archive's path is not followed.
  zorvo::testing::WriteFile(dir_.Sub("elsewhere"), base::FormatUuid(b_) + "\n");
  ASSERT_EQ(::unlink(archive.c_str()), 0);
  ASSERT_EQ(::symlink(dir_.Sub("elsewhere").c_str(), archive.c_str()), 0);
  t = NewTimer(cfg_);
  EXPECT_EQ(t.all, (std::vector<timer::Id>{a_, b_}));
  EXPECT_EQ(t.err.Text(), "open " + archive + ": Too many levels of symbolic links");
  EXPECT_EQ(t.View().rfind("Error: open " + archive, 0), 0u) << t.View();
}

// Timers that another process makes while the screen is open join its list
// at the next tick, where the list's order puts them; the cursor stays on its
// timer, a timer made with "+" and not stored yet stays at the end, and a
// timer archived when the screen was made stays out.
TEST_F(TimerScreenTest, TimersMadeElsewhereJoinTheListAtTheNextTick) {
  const timer::Id hidden = base::NewRandomUuid(), between = base::NewRandomUuid(),
                  newest = base::NewRandomUuid();
  ASSERT_FALSE(repo_->Comment(b_, "b"));
  clock_.Advance(seconds(10));
  ASSERT_FALSE(repo_->Comment(hidden, "archived"));
  clock_.Advance(seconds(10));
  ASSERT_FALSE(repo_->Comment(a_, "a"));
  timer::Archive archive;
  archive.Add(hidden);
  auto [made, err] = NewTimerWith(cfg_, repo_, tickets_, archive);
  ASSERT_FALSE(err) << err.Text();
  Timer t = Press(Press(made, {"down"}), {"+"});  // on b; a new timer at the end
  const timer::Id plus = t.all.back();
  ASSERT_EQ(t.all, (std::vector<timer::Id>{a_, b_, plus}));

  auto [elsewhere, open_err] = timer::SqliteRepository::Open(dir_.Sub("zorvo.db"));
  ASSERT_FALSE(open_err) << open_err.Text();
  clock_.Advance(seconds(10));
  ASSERT_FALSE(elsewhere->Comment(newest, "made elsewhere"));
  ASSERT_FALSE(elsewhere->Comment(hidden, "changed elsewhere"));
  clock_.Set(kStart + seconds(15));  // made after b, before a
  ASSERT_FALSE(elsewhere->Comment(between, "between"));
  EXPECT_EQ(t.View().find("made elsewhere"), std::string::npos) << "only a tick lists anew";

  auto [ticked, cmd] = t.Update(tickMsg{t.tickChain});
  EXPECT_TRUE(cmd);
  t = *ticked.As<Timer>();
  EXPECT_EQ(t.all, (std::vector<timer::Id>{newest, a_, between, b_, plus}));
  EXPECT_EQ(t.curr, b_);
  EXPECT_NE(t.View().find("  [⏸ 0s] Unasigned Ticket: between\n> [⏸ 0s] Unasigned Ticket: b\n"),
            std::string::npos)
      << t.View();
  EXPECT_EQ(t.View().find("archived"), std::string::npos);

  // Nothing new: the next tick leaves the list as it is, however it is ordered.
  t = Press(t, {"up"});
  auto [again, again_cmd] = t.Update(tickMsg{t.tickChain});
  EXPECT_EQ(again.As<Timer>()->all, t.all);
  EXPECT_EQ(again.As<Timer>()->curr, between);
}

// On an empty list the cursor goes to the first timer made elsewhere, so
// that the keys act on a timer that is shown.
TEST_F(TimerScreenTest, AnEmptyListTakesTheFirstTimerMadeElsewhere) {
  Timer t = Screen();
  ASSERT_TRUE(t.all.empty());
  auto [elsewhere, err] = timer::SqliteRepository::Open(dir_.Sub("zorvo.db"));
  ASSERT_FALSE(err) << err.Text();
  ASSERT_FALSE(elsewhere->Toggle(a_));
  auto [ticked, cmd] = t.Update(tickMsg{t.tickChain});
  t = *ticked.As<Timer>();
  EXPECT_EQ(t.all, std::vector<timer::Id>{a_});
  EXPECT_EQ(t.curr, a_);
  t = Press(t, {"s"});
  EXPECT_EQ(repo_->GetState(a_), timer::kStopped) << "the keys act on it";

  // The timer that the keys of an empty list started keeps the cursor when
  // timers made elsewhere join the list beside it.
  Timer empty = Screen();
  auto [other, other_err] = timer::SqliteRepository::Open(dir_.Sub("zorvo.db"));
  ASSERT_FALSE(other_err) << other_err.Text();
  empty.all.clear();
  empty.curr = base::kNilUuid;
  empty = Press(empty, {"s"});
  clock_.Advance(seconds(5));
  ASSERT_FALSE(other->Comment(b_, "made elsewhere"));
  auto [joined, joined_cmd] = empty.Update(tickMsg{empty.tickChain});
  empty = *joined.As<Timer>();
  EXPECT_EQ(empty.curr, base::kNilUuid);
  EXPECT_NE(std::find(empty.all.begin(), empty.all.end(), b_), empty.all.end());
}

TEST_F(TimerScreenTest, OutsideTextIsShownWithItsControlsVisible) {
  // A title that hides the frame, blinks it red, sets the window title and
  // writes the clipboard; a key and a comment with escape sequences and C1
  // controls; an error text as a site could send it. The comment alone keeps
  // its line break.
  ASSERT_FALSE(repo_->Assign(
      a_, {"K\x1b[2J-1", "\x1b[8mHidden\x1b[5;7;31m\x1b]0;t\x07\x1b]52;c;aGk=\x07\r\nx"}));
  ASSERT_FALSE(repo_->Comment(a_, "c\x1bP+q544e\x1b\\\u009b6n\x9b\nnext\x7f"));
  Timer t = Press(Screen(), {"h"});
  t.err = base::Error("bad \x1b[31mred\x1b[0m\n\u0085");
  const std::string view = t.View();
  EXPECT_EQ(view.substr(0, view.find("\nPress 'a'")),
            "Error: bad ␛[31mred␛[0m␊�\n"
            "\n"
            "2025-05-01 09:30:00: assigned to K␛[2J-1: "
            "␛[8mHidden␛[5;7;31m␛]0;t␇␛]52;c;aGk=␇␍␊x\n"
            "2025-05-01 09:30:00: comment: c␛P+q544e␛\\�6n�\nnext␡\n"
            "\n"
            "Available Timers:\n"
            "> [⏸ 0s] ␛[8mHidden␛[5;7;31m␛]0;t␇␛]52;c;aGk=␇␍␊x: "
            "c␛P+q544e␛\\�6n�\nnext␡\n");
  EXPECT_EQ(zorvo::testing::FirstControl(view, "\n"), std::nullopt);
}

TEST_F(TimerScreenTest, HintsFollowTheCapabilitiesAndSettings) {
  ASSERT_FALSE(repo_->Toggle(a_));
  Timer plain = Screen(std::make_shared<PlainRepository>(repo_));
  const std::string view = plain.View();
  EXPECT_EQ(view.find("Press 'e'"), std::string::npos);
  EXPECT_EQ(view.find("Press 'h'"), std::string::npos);
  EXPECT_EQ(view.find("Press 'p'"), std::string::npos);
  // "e" and "h" need the optional operation sets.
  Timer after = Press(plain, {"h"});
  EXPECT_EQ(after.View(), view) << "h must show no history without the event log";
  auto [next, cmd] = plain.Update(Key("e"));
  EXPECT_NE(next.As<Timer>(), nullptr) << "e must not open a prompt";

  // The "p" hint follows the setting at once; the Jira source cannot add.
  ASSERT_FALSE(cfg_.SetTicketManagerValue("jira"));
  Timer jira = Screen();
  jira.TicketRepo = ticket::NewTicketManager(cfg_);
  const std::string jira_view = jira.View();
  EXPECT_NE(jira_view.find("Press 'p' to publish and reset the timer.\n"), std::string::npos);
  EXPECT_EQ(jira_view.find("Press 'n'"), std::string::npos);
  ASSERT_FALSE(cfg_.SetTicketManagerValue("Jira"));
  EXPECT_EQ(jira.View().find("Press 'p'"), std::string::npos);
}

TEST_F(TimerScreenTest, KeysActOnTheCurrentTimer) {
  ASSERT_FALSE(repo_->Toggle(b_));
  ASSERT_FALSE(repo_->Toggle(b_));
  clock_.Advance(seconds(1));
  ASSERT_FALSE(repo_->Toggle(a_));
  Timer t = Screen();
  ASSERT_EQ(t.curr, a_);

  t = Press(t, {"s"});
  EXPECT_EQ(repo_->GetState(a_), timer::kStopped);
  t = Press(t, {"S", "x", "ctrl+a"});  // unlisted keys do nothing
  EXPECT_EQ(repo_->GetState(a_), timer::kStopped);
  t = Press(t, {"s"});
  clock_.Advance(seconds(30));
  t = Press(t, {"r"});
  EXPECT_EQ(repo_->GetState(a_), timer::kStopped);
  EXPECT_EQ(repo_->GetDuration(a_).first, base::Duration{0});
  EXPECT_NE(t.View().find("> [⏸ 0s]"), std::string::npos);

  t = Press(t, {"+"});
  ASSERT_EQ(t.all.size(), 3u);
  EXPECT_EQ(t.curr, a_) << "+ leaves the cursor";
  auto [ids, err] = repo_->ListIds();
  EXPECT_EQ(ids.size(), 2u) << "+ stores nothing";

  testing::ExpectQuits(t, "q");
}

TEST_F(TimerScreenTest, CursorMovesClearTheErrorOnlyWhenTheyMove) {
  ASSERT_FALSE(repo_->Toggle(b_));
  clock_.Advance(seconds(1));
  ASSERT_FALSE(repo_->Toggle(a_));
  Timer base = Screen();  // a first, then b
  base.err = base::Error("held");
  base.submitted = true;
  struct Case {
    std::vector<const char*> keys;
    timer::Id want;
    bool cleared;
  } cases[] = {
      {{"up"}, a_, false}, {{"k"}, a_, false},     {{"down"}, b_, true},
      {{"j"}, b_, true},   {{"j", "j"}, b_, true}, {{"down", "up"}, a_, true},
  };
  for (const auto& c : cases) {
    Timer t = base;
    for (const char* k : c.keys) t = Press(t, {k});
    EXPECT_EQ(t.curr, c.want) << c.keys.size();
    EXPECT_EQ(static_cast<bool>(t.err), !c.cleared);
    EXPECT_EQ(t.submitted, !c.cleared);
  }
}

TEST_F(TimerScreenTest, UnknownStateShowsItsIconAndRefusesToggle) {
  // A row written by something else, with a state this program never writes.
  ASSERT_FALSE(repo_->Toggle(a_));
  auto raw = timer::testing::OpenRaw(dir_.Sub("zorvo.db"));
  timer::testing::Exec(raw,
                       "INSERT INTO timers (uuid, event_type, created_at, started_at, "
                       "duration, state, comment, ticket_id, ticket_title) VALUES ('" +
                           base::FormatUuid(a_) +
                           "', 1, 1746091800, -62135596800, '60000000000', 7, '', '', '')");
  std::vector<std::string> lines;
  base::log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
  Timer t = Press(Screen(), {"s"});
  base::log::SetSink(nullptr);

  ASSERT_TRUE(t.err);
  EXPECT_EQ(t.err.Text(), "Unsupported timer state: 7");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" ERROR timer toggle error=\"Unsupported timer state: 7\"\n"),
            std::string::npos)
      << lines[0];
  const std::string view = t.View();
  EXPECT_EQ(view.rfind("Error: Unsupported timer state: 7\n\nAvailable Timers:\n> [⏹ 1m0s]", 0),
            0u)
      << view;
  EXPECT_NE(view.find("Press 's' to start the timer."), std::string::npos);
  // The error stays through other keys until the cursor moves.
  EXPECT_TRUE(Press(t, {"h", "+", "up"}).err);
}

TEST_F(TimerScreenTest, CommentPromptRoundTrip) {
  ASSERT_FALSE(repo_->Comment(a_, "old"));
  Timer t = Screen();
  auto [opened, cmd] = t.Update(Key("c"));
  EXPECT_FALSE(cmd);
  const widget::Prompt* prompt = opened.As<widget::Prompt>();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->Prompt, "Comment");
  EXPECT_EQ(prompt->Value, "old");
  ASSERT_NE(prompt->Back.As<Timer>(), nullptr);

  Timer back = Apply(t, widget::PromptMsg{base::Error(), "new\ntext"});
  EXPECT_EQ(repo_->GetComment(a_), "new\ntext");
  EXPECT_FALSE(back.err);
  Apply(t, widget::PromptMsg{widget::Cancelled, "ignored"});
  EXPECT_EQ(repo_->GetComment(a_), "new\ntext");

  std::vector<std::string> lines;
  base::log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
  const base::Error other("prompt broke");
  Timer failed = Apply(t, widget::PromptMsg{other, "x"});
  base::log::SetSink(nullptr);
  EXPECT_EQ(failed.err, other);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" ERROR comment error=\"prompt broke\""), std::string::npos);
}

TEST_F(TimerScreenTest, DurationPromptRoundTrip) {
  ASSERT_FALSE(repo_->Toggle(a_));
  clock_.Advance(seconds(3723));
  Timer t = Screen();
  auto [opened, cmd] = t.Update(Key("e"));
  const widget::DurationPrompt* prompt = opened.As<widget::DurationPrompt>();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->Input, "1h2m3s");
  EXPECT_EQ(prompt->Prompt, "Duration");

  Apply(t, widget::DurationPromptMsg{seconds(5400), base::Error()});
  EXPECT_EQ(repo_->GetDuration(a_).first, seconds(5400));
  EXPECT_EQ(repo_->GetState(a_), timer::kRunning);

  Apply(t, widget::DurationPromptMsg{base::Duration{0}, widget::Cancelled});
  EXPECT_EQ(repo_->GetDuration(a_).first, seconds(5400));

  base::log::SetSink([](std::string_view) {});
  Timer failed = Apply(t, widget::DurationPromptMsg{base::Duration{0}, base::Error("bad")});
  base::log::SetSink(nullptr);
  EXPECT_EQ(failed.err.Text(), "bad");

  Timer plain = Screen(std::make_shared<PlainRepository>(repo_));
  Timer refused = Apply(plain, widget::DurationPromptMsg{seconds(60), base::Error()});
  EXPECT_EQ(refused.err.Text(), "Timer cannot be edited");

  // A stopped timer with no time opens an empty input.
  Timer on_b = Screen();
  on_b.curr = b_;
  auto [empty, c2] = on_b.Update(Key("e"));
  ASSERT_NE(empty.As<widget::DurationPrompt>(), nullptr);
  EXPECT_EQ(empty.As<widget::DurationPrompt>()->Input, "");
}

TEST_F(TimerScreenTest, TicksKeepComingOnlyFromTicksAndResults) {
  Timer t = Screen();
  EXPECT_TRUE(t.Init());
  auto [n1, tick_cmd] = t.Update(tickMsg{});
  EXPECT_TRUE(tick_cmd);
  auto [n2, none] = t.Update(tui::WindowSizeMsg{80, 24});
  EXPECT_FALSE(none);
}

// Opening the comment prompt and leaving it at once, again and again, leaves
// every earlier tick pending; only the newest chain may go on, whatever order
// the pending ticks arrive in, also when one reaches the prompt.
TEST_F(TimerScreenTest, QuickPromptsLeaveOneTickChain) {
  Timer t = Screen();
  std::vector<tui::Cmd> pending = {t.Init()};
  for (int round = 0; round < 5; ++round) {
    auto [prompt, none] = t.Update(Key("c"));
    ASSERT_NE(prompt.As<widget::Prompt>(), nullptr);
    EXPECT_FALSE(none);
    auto [back, result] = prompt.Update(Key("enter"));
    for (const tui::Msg& m : testing::Run(result)) {
      auto [screen, first] = back.Update(m);
      ASSERT_NE(screen.As<Timer>(), nullptr);
      ASSERT_TRUE(first) << "a result that brings the screen back starts a tick";
      t = *screen.As<Timer>();
      pending.push_back(first);
    }
  }
  ASSERT_EQ(pending.size(), 6u);

  // The ticks fire side by side (each sleeps its second), then arrive newest first.
  std::vector<std::future<tui::Msg>> fired;
  for (const auto& cmd : pending) fired.push_back(std::async(std::launch::async, cmd));
  std::vector<tui::Msg> ticks;
  for (auto& f : fired) ticks.push_back(f.get());
  std::reverse(ticks.begin(), ticks.end());

  int continuing = 0;
  tui::Cmd next_tick;
  for (const tui::Msg& m : ticks) {
    ASSERT_TRUE(m.Is<tickMsg>());
    auto [screen, cmd] = t.Update(m);
    if (cmd) {
      ++continuing;
      next_tick = cmd;
    }
  }
  EXPECT_EQ(continuing, 1);
  // The one that went on keeps going.
  ASSERT_TRUE(next_tick);
  EXPECT_TRUE(t.Update(testing::RunOne(next_tick)).second);
  // A tick of a replaced chain stays dropped, before or after the live one.
  EXPECT_FALSE(t.Update(tickMsg{t.tickChain - 1}).second);
  EXPECT_FALSE(t.Update(tickMsg{t.tickChain + 1}).second);
}

class PublishTest : public TimerScreenTest {
 protected:
  void SetUp() override {
    TimerScreenTest::SetUp();
    ASSERT_FALSE(cfg_.SetTicketManagerValue("jira"));
    ASSERT_FALSE(cfg_.SetJiraCredentials(jira_.Site()));
    ASSERT_FALSE(repo_->Assign(a_, {"abc-12", "Refactoring"}));
    ASSERT_FALSE(repo_->Comment(a_, "did it"));
    ASSERT_FALSE(repo_->Toggle(a_));
    clock_.Advance(seconds(5400));
  }
  zorvo::testing::FakeJira jira_;
};

TEST_F(PublishTest, SuccessEndsTheProgramWithTheTimerReset) {
  jira_.Reply({201, R"({"id":"10000"})"});
  Timer t = Screen();
  auto [next, cmd] = t.Update(Key("p"));
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(cmd().Is<tui::QuitMsg>());
  const Timer* done = next.As<Timer>();
  ASSERT_NE(done, nullptr);
  EXPECT_TRUE(done->submitted);
  EXPECT_FALSE(done->err);
  EXPECT_NE(done->View().find("> [⏸ 0s] Refactoring: did it\n\nTimer submitted\n\nPress 'a'"),
            std::string::npos)
      << done->View();

  const auto requests = jira_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].Path(), "/rest/api/3/issue/ABC-12/worklog");
  EXPECT_NE(requests[0].body.find("\"timeSpentSeconds\":5400"), std::string::npos)
      << requests[0].body;
  EXPECT_EQ(repo_->GetState(a_), timer::kStopped);
  EXPECT_EQ(repo_->GetDuration(a_).first, base::Duration{0});
}

TEST_F(PublishTest, RejectionIsShownAndTheTimerIsResetAllTheSame) {
  jira_.Reply({400, R"({"errorMessages":["Worklog must not be empty"]})"});
  Timer t = Screen();
  auto [next, cmd] = t.Update(Key("p"));
  EXPECT_FALSE(cmd);
  const Timer* after = next.As<Timer>();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->err.Text(), "Worklog must not be empty");
  EXPECT_FALSE(after->submitted);
  EXPECT_EQ(after->View().rfind("Error: Worklog must not be empty\n", 0), 0u);
  EXPECT_EQ(repo_->GetDuration(a_).first, base::Duration{0});
}

// Without a ticket nothing is sent and the time stays on the timer.
TEST_F(PublishTest, ATimerWithoutATicketIsRefusedAndKeepsItsTime) {
  ASSERT_FALSE(repo_->Assign(a_, {}));
  Timer t = Screen();
  auto [next, cmd] = t.Update(Key("p"));
  EXPECT_FALSE(cmd);
  const Timer* after = next.As<Timer>();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->err, Timer::kNoTicket);
  EXPECT_FALSE(after->submitted);
  EXPECT_TRUE(jira_.Requests().empty());
  EXPECT_EQ(repo_->GetDuration(a_).first, seconds(5400));
  EXPECT_EQ(repo_->GetState(a_), timer::kRunning);
}

// A store whose reset cannot be written, as with another process holding
// the lock past the busy timeout.
class FailingReset : public timer::testing::ForwardingRepository {
 public:
  using ForwardingRepository::ForwardingRepository;
  base::Error Reset(const timer::Id&) override { return base::Error("database is locked"); }
};

// The journal holds the worklog, so a second "p" on the unchanged timer sends
// nothing and says why.
TEST_F(PublishTest, AWorklogSentButNotResetIsAnErrorAndIsNotSentAgain) {
  zorvo::testing::ScopedTimeZone zone("UTC0");
  zorvo::testing::LogCapture log(base::log::Level::kError);
  jira_.Reply({201, R"({"id":"10000"})"});
  Timer t = Screen(std::make_shared<FailingReset>(repo_));
  auto [next, cmd] = t.Update(Key("p"));
  EXPECT_FALSE(cmd) << "the program must not end";
  const Timer* after = next.As<Timer>();
  ASSERT_NE(after, nullptr);
  EXPECT_FALSE(after->submitted);
  EXPECT_EQ(after->err.Text(), "published, but the timer could not be reset: database is locked");
  std::string view = after->View();
  EXPECT_EQ(
      view.rfind("Error: published, but the timer could not be reset: database is locked\n", 0), 0u)
      << view;
  EXPECT_EQ(view.find("Timer submitted"), std::string::npos) << view;
  // The time is still on the timer, in sight of the user.
  EXPECT_NE(view.find("> [⏺ 1h30m0s] Refactoring: did it\n"), std::string::npos) << view;

  clock_.Advance(seconds(60));
  auto [again, again_cmd] = after->Update(Key("p"));
  EXPECT_FALSE(again_cmd);
  const Timer* refused = again.As<Timer>();
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->err.Text(),
            "this timer was published on 2025-05-01 at 11:00:00; reset or change it before "
            "publishing it again");
  view = refused->View();
  EXPECT_EQ(view.rfind("Error: this timer was published on", 0), 0u) << view;
  EXPECT_NE(view.find("> [⏺ 1h31m0s] Refactoring: did it\n"), std::string::npos) << view;
  EXPECT_EQ(jira_.Requests().size(), 1u);
  EXPECT_EQ(log.Text().find("ERROR published, but the timer could not be reset"),
            log.Text().rfind("ERROR published, but the timer could not be reset"))
      << "one record, for the first press\n"
      << log.Text();
}

// With split = day, "p" books one worklog per day. A day that fails is the
// error and stays on the timer, which keeps exactly its time; the next "p"
// sends only that day and ends the program.
TEST_F(PublishTest, PerDayAFailedDayStaysOnTheTimerAndTheNextPressSendsOnlyIt) {
  zorvo::testing::ScopedTimeZone zone("UTC0");
  ASSERT_FALSE(cfg_.ConfigFile()->Set("publish", "split", "day"));
  // 09:30 to 11:00 on May 1st, then 09:00 to 09:45 on May 2nd.
  ASSERT_FALSE(repo_->Toggle(a_));
  clock_.Set(base::FromUnixSeconds(1746176400));
  ASSERT_FALSE(repo_->Toggle(a_));
  clock_.Advance(seconds(2700));
  ASSERT_FALSE(repo_->Toggle(a_));
  clock_.Advance(seconds(60));
  jira_.Queue({201, R"({"id":"10000"})"});
  jira_.Queue({500, R"({"errorMessages":["Try again later"]})"});

  auto [next, cmd] = Screen().Update(Key("p"));
  EXPECT_FALSE(cmd) << "the program must not end";
  const Timer* after = next.As<Timer>();
  ASSERT_NE(after, nullptr);
  EXPECT_FALSE(after->submitted);
  EXPECT_EQ(after->err.Text(), "2025-05-02: Try again later");
  EXPECT_NE(after->View().find("> [⏸ 45m0s] Refactoring: did it\n"), std::string::npos)
      << after->View();
  auto requests = jira_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find("\"started\":\"2025-05-01T09:30:00.000+0000\""),
            std::string::npos)
      << requests[0].body;
  EXPECT_NE(requests[0].body.find("\"timeSpentSeconds\":5400"), std::string::npos);
  EXPECT_NE(requests[1].body.find("\"started\":\"2025-05-02T09:00:00.000+0000\""),
            std::string::npos)
      << requests[1].body;
  EXPECT_NE(requests[1].body.find("\"timeSpentSeconds\":2700"), std::string::npos);

  jira_.Reply({201, R"({"id":"10001"})"});
  auto [again, again_cmd] = after->Update(Key("p"));
  ASSERT_TRUE(again_cmd);
  EXPECT_TRUE(again_cmd().Is<tui::QuitMsg>());
  ASSERT_NE(again.As<Timer>(), nullptr);
  EXPECT_TRUE(again.As<Timer>()->submitted);
  requests = jira_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[2].body.find("\"started\":\"2025-05-02T09:00:00.000+0000\""),
            std::string::npos)
      << requests[2].body;
  EXPECT_EQ(repo_->GetDuration(a_).first, base::Duration{0});
}

// A rule that cannot be read stops "p" before anything is sent or written:
// the error names the file, the section and the key, and the time stays.
TEST_F(PublishTest, ABadRuleSendsNothingAndKeepsTheTime) {
  const struct {
    const char* key;
    const char* value;
    const char* good;  // a value that changes nothing
  } cases[] = {{"split", "weekly", "whole"},
               {"round", "0", "1s"},
               {"round_mode", "up-ish", "up"},
               {"minimum", "-1m", "1s"}};
  for (const auto& c : cases) ASSERT_FALSE(cfg_.ConfigFile()->Set("publish", c.key, c.good));
  for (const auto& c : cases) {
    ASSERT_FALSE(cfg_.ConfigFile()->Set("publish", c.key, c.value));
    auto [next, cmd] = Screen().Update(Key("p"));
    EXPECT_FALSE(cmd) << c.key;
    const Timer* after = next.As<Timer>();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->err.Text().rfind(
                  std::string("zorvo.cfg, section [publish], key ") + c.key + ": ", 0),
              0u)
        << after->err.Text();
    EXPECT_EQ(repo_->GetDuration(a_).first, seconds(5400)) << c.key;
    ASSERT_FALSE(cfg_.ConfigFile()->Set("publish", c.key, c.good));
  }
  EXPECT_TRUE(jira_.Requests().empty());
}

// A store that looks at the journal when the timer is reset.
class ResetWatcher : public timer::testing::ForwardingRepository {
 public:
  using ForwardingRepository::ForwardingRepository;
  base::Error Reset(const timer::Id& id) override {
    auto [j, err] = journal::OpenDefaultJournal();
    if (!err) {
      auto [all, read_err] = j->Between(base::kZeroTime, base::FromUnixSeconds(4102444800));
      records_at_reset.push_back(read_err ? -1 : static_cast<int>(all.size()));
    }
    return ForwardingRepository::Reset(id);
  }
  std::vector<int> records_at_reset;
};

TEST_F(PublishTest, EachAttemptIsRecordedBeforeTheReset) {
  const struct {
    const char* name;
    zorvo::testing::FakeReply reply;
    journal::Outcome outcome;
    std::string error;
    std::string worklog_id;
  } cases[] = {
      {"confirmed", {201, R"({"id":"10000"})"}, journal::Outcome::kPublished, "", "10000"},
      {"refused by the site",
       {400, R"({"errorMessages":["Worklog must not be empty"]})"},
       journal::Outcome::kFailed,
       "Worklog must not be empty",
       ""},
  };
  int attempts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(repo_->Toggle(a_));
    clock_.Advance(seconds(30));
    jira_.Reply(c.reply);
    auto watcher = std::make_shared<ResetWatcher>(repo_);
    auto [next, cmd] = Screen(watcher).Update(Key("p"));
    ++attempts;
    EXPECT_EQ(watcher->records_at_reset, std::vector<int>{attempts});
    // Reset whatever the outcome, as always.
    EXPECT_EQ(repo_->GetDuration(a_).first, base::Duration{0});
    auto [j, err] = journal::OpenDefaultJournal();
    ASSERT_FALSE(err) << err.Text();
    auto [all, read_err] = j->Between(base::kZeroTime, base::FromUnixSeconds(4102444800));
    ASSERT_EQ(all.size(), static_cast<std::size_t>(attempts));
    const journal::Record& r = all.back();
    EXPECT_EQ(r.Timer, a_);
    EXPECT_EQ(r.Outcome, c.outcome);
    EXPECT_EQ(r.Error, c.error);
    EXPECT_EQ(r.WorklogId, c.worklog_id);
    EXPECT_EQ(r.TicketKey, "abc-12");
    EXPECT_EQ(r.TicketTitle, "Refactoring");
    EXPECT_EQ(r.Comment, "did it");
    EXPECT_EQ(r.Origin, journal::Origin::kInterface);
    EXPECT_GT(r.TimerRow, 0);
    EXPECT_EQ(r.Site, jira_.BaseUrl());
  }
}

// The journal cannot be opened: the worklog is sent and the timer reset all
// the same, and the failure is shown after the publication's own result.
TEST_F(PublishTest, AJournalThatCannotBeWrittenNeverStopsThePublication) {
  const std::string state = dir_.Sub("state/zulvizorvo");
  ASSERT_FALSE(fs::MakeDirs(state, 0700));
  const std::string path = state + "/journal.db";
  const struct {
    const char* name;
    std::function<void()> spoil;
    std::string reason;
  } journals[] = {
      {"a directory", [&] { ASSERT_FALSE(fs::MakeDirs(path, 0700)); }, "Is a directory"},
      {"a corrupt file", [&] { zorvo::testing::WriteFile(path, std::string(4096, 'x')); },
       "file is not a database"},
  };
  for (const auto& j : journals) {
    SCOPED_TRACE(j.name);
    ::rmdir(path.c_str());
    ::unlink(path.c_str());
    j.spoil();
    const std::string unrecorded = "not recorded in the journal: journal " + path + ": ";
    {
      // A failure: the program goes on, and the error line says both.
      zorvo::testing::LogCapture log(base::log::Level::kError);
      ASSERT_FALSE(repo_->Toggle(a_));
      clock_.Advance(seconds(30));
      jira_.Reply({400, R"({"errorMessages":["Worklog must not be empty"]})"});
      auto [next, cmd] = Screen().Update(Key("p"));
      EXPECT_FALSE(cmd);
      const Timer* after = next.As<Timer>();
      ASSERT_NE(after, nullptr);
      EXPECT_EQ(after->View().rfind("Error: Worklog must not be empty; " + unrecorded, 0), 0u)
          << after->View();
      EXPECT_NE(after->err.Text().find(j.reason), std::string::npos) << after->err.Text();
      EXPECT_EQ(repo_->GetDuration(a_).first, base::Duration{0});
      EXPECT_NE(log.Text().find(" ERROR not recorded in the journal error="), std::string::npos)
          << log.Text();
    }
    {
      // A success: the program ends as always, the failure kept for after
      // the last frame.
      ASSERT_FALSE(repo_->Toggle(a_));
      clock_.Advance(seconds(30));
      jira_.Reply({201, R"({"id":"10000"})"});
      auto [next, cmd] = Screen().Update(Key("p"));
      ASSERT_TRUE(cmd);
      EXPECT_TRUE(cmd().Is<tui::QuitMsg>());
      const Timer* done = next.As<Timer>();
      ASSERT_NE(done, nullptr);
      EXPECT_TRUE(done->submitted);
      EXPECT_FALSE(done->err);
      EXPECT_NE(done->View().find("\nTimer submitted\n"), std::string::npos);
      EXPECT_NE(done->unrecorded.Text().find(j.reason), std::string::npos);
      EXPECT_EQ(repo_->GetDuration(a_).first, base::Duration{0});
    }
  }
  EXPECT_EQ(jira_.Requests().size(), 4u);
}

TEST_F(PublishTest, TheSitesMessageIsShownWithItsControlsVisible) {
  jira_.Reply({400, R"({"errorMessages":["\u001b]52;c;aGk=\u0007\u001b[8mgone\u009b"]})"});
  auto [next, cmd] = Screen().Update(Key("p"));
  const Timer* after = next.As<Timer>();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->View().rfind("Error: ␛]52;c;aGk=␇␛[8mgone�\n", 0), 0u) << after->View();
}

TEST_F(PublishTest, NothingHappensUnlessTheSettingIsExactlyJira) {
  ASSERT_FALSE(cfg_.SetTicketManagerValue("Jira"));
  auto [next, cmd] = Screen().Update(Key("p"));
  EXPECT_FALSE(cmd);
  EXPECT_TRUE(jira_.Requests().empty());
  EXPECT_EQ(repo_->GetDuration(a_).first, seconds(5400));
}

}  // namespace
}  // namespace zorvo::scene
