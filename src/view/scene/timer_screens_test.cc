// The timer screen's keys "a", "n" and "." and the results those screens
// hand back, over a real store, the real ticket file and a fake Jira site.
#include <gtest/gtest.h>

#include "base/uuid.h"
#include "config/config.h"
#include "support/log_capture.h"
#include "support/testing.h"
#include "ticket/file_manager.h"
#include "ticket/jira.h"
#include "timer/repository_testing.h"
#include "timer/sqlite_repository.h"
#include "view/scene/scene_testing.h"
#include "view/scene/setup_wizard.h"
#include "view/scene/ticket_assignment.h"
#include "view/scene/ticket_creation.h"
#include "view/scene/timer.h"
#include "view/widget/prompt.h"

namespace zorvo::scene {
namespace {

using testing::As, testing::Key, testing::Paste, testing::Press, testing::RunOne, testing::Type;

const ticket::Ticket kLogin{"ABC-1", "Fix the login page"};
const ticket::Ticket kNotes{"ABC-2", "Write the release notes"};

// A store whose Assign fails; everything else is the real store's.
class FailingAssign : public timer::testing::ForwardingRepository {
 public:
  using ForwardingRepository::ForwardingRepository;
  // Returns before forwarding, so the wrapped store keeps no ticket. AssignmentResults relies on
  // this when it reads the real store after the failure.
  base::Error Assign(const timer::Id&, const ticket::Ticket&) override {
    return base::Error("disk full");
  }
};

// Gives each test one stopped timer, id_, in a real store and two tickets in the ticket file. The
// helpers drive the screens by hand: a key or message goes into Update, and the command that comes
// back is run to get the next message.
class TimerScreensTest : public testing::TicketFileTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TicketFileTest::SetUp());
    // The store is opened under the state directory, which state_home_ has already pointed into
    // the test's own directory, since members are constructed before SetUp runs.
    auto [repo, repo_err] = timer::NewSqliteRepository();
    ASSERT_FALSE(repo_err) << repo_err.Text();
    repo_ = repo;
    // The first toggle starts the timer and the second stops it. The fake clock does not move in
    // between, so the timer is listed as stopped with exactly 0s.
    ASSERT_FALSE(repo_->Toggle(id_));
    ASSERT_FALSE(repo_->Toggle(id_));
    for (const auto& t : {kLogin, kNotes}) ASSERT_FALSE(tickets_->Add(t).second);
  }

  // A null argument stands for the fixture's own store or ticket source, so a test names just the
  // part it replaces.
  Timer Screen(std::shared_ptr<ticket::Manager> tickets = nullptr,
               std::shared_ptr<timer::Repository> repo = nullptr) const {
    auto [t, err] = NewTimerWith(cfg_, repo ? repo : repo_, tickets ? tickets : tickets_);
    EXPECT_FALSE(err) << err.Text();
    return t;
  }

  // Hands a result to the timer screen, which must stay current and ask for
  // its next tick.
  static Timer Apply(const tui::Scene& s, const tui::Msg& msg) {
    // The command is checked but not run: running a tick would sleep for its second.
    auto [next, cmd] = s.Update(msg);
    EXPECT_TRUE(cmd) << "a result restarts the tick";
    return As<Timer>(next);
  }

  // Leaves the opened scene with `key` and hands its result to the timer screen.
  static Timer Return(const tui::Scene& s, const char* key) {
    // Two steps are needed: the key gives back the timer screen together with a command, and the
    // message from that command is what the timer screen must then handle.
    auto [back, cmd] = s.Update(Key(key));
    return Apply(back, RunOne(cmd));
  }

  zorvo::testing::ScopedEnv state_home_{"XDG_STATE_HOME", dir_.Sub("state")};
  // This is 2025-05-01 09:30:00 UTC, and it stays there because no test here advances it.
  zorvo::testing::FakeClock clock_{base::FromUnixSeconds(1746091800)};
  std::shared_ptr<timer::Repository> repo_;
  timer::Id id_ = base::NewRandomUuid();
};

TEST_F(TimerScreensTest, AssignsTheTicketChosenByPartOfItsTitle) {
  // Opening the screen returns its search as a command that has not run yet, which is why the view
  // checked below still says that tickets are being fetched.
  auto [opened, search] = Screen().Update(Key("a"));
  const TicketAssignment* screen = opened.As<TicketAssignment>();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->TicketRepo, tickets_);
  EXPECT_NE(screen->Back.As<Timer>(), nullptr);
  EXPECT_EQ(opened.View(), "Select a ticket: \n\nfetching tickets...\n");

  tui::Scene s = opened.Update(RunOne(search)).first;
  EXPECT_EQ(s.View(),
            "Select a ticket: \n\n> ABC-1: Fix the login page\n  ABC-2: Write the release notes\n");
  // Pasted: one change of the text, so one search.
  tui::Cmd narrowed;
  std::tie(s, narrowed) = s.Update(Paste("release"));
  s = s.Update(RunOne(narrowed)).first;
  EXPECT_EQ(s.View(), "Select a ticket: release\n\n> ABC-2: Write the release notes\n");

  Timer t = Return(s, "enter");
  // Read from the store rather than from the returned screen, which proves that the choice was
  // written and not merely displayed.
  EXPECT_EQ(repo_->GetAssigned(id_), kNotes);
  EXPECT_FALSE(t.err);
  EXPECT_NE(t.View().find("> [⏸ 0s] Write the release notes\n"), std::string::npos) << t.View();
}

// Every case carries kLogin, even those with an error, so the empty assignment checked at the end
// shows that a ticket arriving with an error is ignored. The last case has no error of its own;
// its text comes from the store's failed Assign, which is shown but not logged.
TEST_F(TimerScreensTest, AssignmentResults) {
  zorvo::testing::LogCapture log;
  const base::Error failure("the source went away");
  const struct {
    const char* name;
    TicketAssignmentMsg msg;
    bool store_fails;
    const char* err;  // "" for none
    bool logged;
  } cases[] = {
      {"aborted", {kLogin, AssignmentAborted}, false, "", false},
      {"another error", {kLogin, failure}, false, "the source went away", true},
      {"the store fails", {kLogin, base::Error()}, true, "disk full", false},
  };
  for (const auto& c : cases) {
    // The capture spans all the cases, so the length before each one marks where its own log text
    // begins.
    const std::size_t logged_before = log.Text().size();
    Timer t = Screen(nullptr, c.store_fails ? std::make_shared<FailingAssign>(repo_) : repo_);
    t = Apply(t, c.msg);
    EXPECT_EQ(t.err.Text(), c.err) << c.name;
    // Asks the real store beneath the wrapper, which compares equal to an empty ticket when
    // nothing was assigned.
    EXPECT_EQ(repo_->GetAssigned(id_), ticket::Ticket{}) << c.name;
    const std::string new_log = log.Text().substr(logged_before);
    if (c.logged) {
      EXPECT_NE(new_log.find(" ERROR ticket assignment error=\"the source went away\"\n"),
                std::string::npos)
          << new_log;
    } else {
      EXPECT_EQ(new_log, "") << c.name;
    }
  }
}

TEST_F(TimerScreensTest, LeavingTheAssignmentWithoutAChoiceChangesNothing) {
  for (const char* k : {"esc", "q"}) {
    auto [opened, search] = Screen().Update(Key("a"));
    // The search result is delivered first, so there are tickets to choose from when the screen is
    // left.
    Timer t = Return(opened.Update(RunOne(search)).first, k);
    EXPECT_FALSE(t.err) << k;
    EXPECT_EQ(repo_->GetAssigned(id_), ticket::Ticket{}) << k;
  }
  // A search that finishes after the screen was left is ignored.
  auto [opened, search] = Screen().Update(Key("a"));
  Timer t = Return(Type(opened, "x"), "esc");
  // The late result goes straight to the timer screen, which has no use for it. The missing
  // command matters as much as the unchanged view: a command here would mean that a stray message
  // had started another tick chain.
  auto [next, cmd] = t.Update(RunOne(search));
  EXPECT_FALSE(cmd);
  EXPECT_EQ(next.View(), t.View());
}

TEST_F(TimerScreensTest, CreatesATicketWithoutAssigningItAndClearsTheError) {
  Timer t = Screen();
  // Planted so that the check after the creation proves that success overwrites the error, not
  // merely that none was set.
  t.err = base::Error("an old error");
  auto [opened, blink] = t.Update(Key("n"));
  ASSERT_NE(opened.As<TicketCreation>(), nullptr);
  EXPECT_TRUE(blink) << "the creation screen's Init";
  EXPECT_EQ(opened.View(), "ID: \x1b[7m \x1b[27m\nTitle: \n");

  // Tab moves from the ID to the title; enter and "y" follow the title, and the enter sent below
  // is what yields the creation job.
  tui::Scene s = Press(Type(Press(Type(opened, "NEW-1"), {"tab"}), "Brand new"), {"enter", "y"});
  auto [creating, job] = s.Update(Key("enter"));
  // Creation takes two commands: the first does the work and its message returns to the creation
  // screen, which then hands back the timer screen and a second command carrying the result.
  auto [back, deliver] = creating.Update(RunOne(job));
  t = Apply(back, RunOne(deliver));
  EXPECT_FALSE(t.err);
  EXPECT_EQ(repo_->GetAssigned(id_), ticket::Ticket{});
  // The ticket list is kept in the configuration file, so the new entry must be found there on
  // disk.
  EXPECT_NE(zorvo::testing::ReadFile(cfg_.ConfigPath()).find("NEW-1 = Brand new\n"),
            std::string::npos);

  // Left with "esc": the cancellation is shown.
  t = Return(Screen().Update(Key("n")).first, "esc");
  EXPECT_EQ(t.err, widget::Cancelled);
  // Searching backwards from position 0 can match only at the start, so this checks that the error
  // is the first line of the view.
  EXPECT_EQ(t.View().rfind("Error: Input cancelled by user.\n", 0), 0u) << t.View();
}

TEST_F(TimerScreensTest, ATicketThatCouldNotBeSavedIsShownAsAnError) {
  // The list's file lies in a directory that does not exist.
  auto unsaved = ticket::NewFileManager(cfg_.ConfigFile(), dir_.Sub("missing/zorvo.cfg"));
  // The unsaved source replaces the fixture's, while the screen keeps the normal configuration and
  // store.
  tui::Scene s = Screen(unsaved).Update(Key("n")).first;
  s = Press(Type(Press(Type(s, "LOST-1"), {"tab"}), "Not on disk"), {"enter", "y"});
  auto [creating, job] = s.Update(Key("enter"));
  auto [back, deliver] = creating.Update(RunOne(job));
  const Timer t = Apply(back, RunOne(deliver));
  ASSERT_TRUE(t.err);
  // The path is looked for inside the message, which leaves the rest of the error's wording free.
  EXPECT_NE(t.err.Text().find("missing/zorvo.cfg"), std::string::npos) << t.err.Text();
  EXPECT_EQ(t.View().rfind("Error: " + t.err.Text() + "\n", 0), 0u) << t.View();
  // The configuration file must stay untouched, because this source was given a different path to
  // write to.
  EXPECT_EQ(zorvo::testing::ReadFile(cfg_.ConfigPath()).find("LOST-1"), std::string::npos);
}

TEST_F(TimerScreensTest, NWithASourceThatCannotAddDoesNothing) {
  auto jira =
      std::make_shared<ticket::Jira>(config::Url{"https", "u", "p", true, "127.0.0.1:1", "/"});
  const Timer t = Screen(jira);
  // The Jira source offers neither append nor create, so openScene declines the key and the timer
  // screen stays current with no command.
  auto [next, cmd] = t.Update(Key("n"));
  EXPECT_FALSE(cmd);
  EXPECT_NE(next.As<Timer>(), nullptr);
  EXPECT_EQ(next.View(), t.View());
}

TEST_F(TimerScreensTest, TheWizardComesBackAndItsSettingsAreSeenAtOnce) {
  const Timer t = Screen();
  // The baseline for the end of the test: the publishing hint is absent until the setting is
  // exactly "jira".
  EXPECT_EQ(t.View().find("Press 'p'"), std::string::npos);
  auto [opened, init] = t.Update(Key("."));
  ASSERT_NE(opened.As<SetupWizard>(), nullptr);
  EXPECT_FALSE(init);
  EXPECT_EQ(opened.View().rfind("=== General ===\n", 0), 0u);

  // Left without saving: nothing changes.
  Timer back = Return(opened, "esc");
  // Comparing whole views also shows that the wizard's return added no error line.
  EXPECT_EQ(back.View(), t.View());

  // Jira chosen and saved: publishing is offered on the timer screen.
  back = Return(Press(opened, {"down", "ctrl+s"}), "x");
  EXPECT_EQ(cfg_.GetTicketManagerValue(), "jira");
  EXPECT_NE(back.View().find("Press 'p' to publish and reset the timer.\n"), std::string::npos)
      << back.View();
  // The ticket source built at start stays the ticket file.
  EXPECT_NE(back.View().find("Press 'n' to create new ticket.\n"), std::string::npos);
}

}  // namespace
}  // namespace zorvo::scene
