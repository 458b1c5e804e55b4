/*
 * Drives the creation screen with key messages and checks what it draws, which commands it gives
 * and what it hands to the scene that opened it. Type and Press carry a screen forward, Step also
 * gives back the command, RunOne turns a command into its message, and Leave yields the result
 * handed over. Screens are values, so a test can branch from one state several times. The
 * fixture's ticket file is the default source; other sources are passed in to reach the remaining
 * branches of the screen.
 */
#include "view/scene/ticket_creation.h"

#include <gtest/gtest.h>

#include <mutex>

#include "config/config.h"
#include "support/log_capture.h"
#include "support/testing.h"
#include "ticket/file_manager.h"
#include "ticket/jira.h"
#include "view/scene/scene_testing.h"
#include "view/widget/prompt.h"

namespace zorvo::scene {
namespace {

using testing::ExpectQuits, testing::Key, testing::Leave, testing::Opener, testing::Press,
    testing::RunOne, testing::Step, testing::Type;

// A space between the terminal codes for reverse video on and off. Its place in an expected view
// shows which input has the focus.
const std::string kCursor = "\x1b[7m \x1b[27m";
// Both texts begin with the line breaks that follow the values, so "K-1: T" + kAskNo is the whole
// screen.
const std::string kAskNo = "\n\nCreate ticket?\n\n[ ] [Y]es    [x] [N]o\n";
const std::string kAskYes = "\n\nCreate ticket?\n\n[x] [Y]es    [ ] [N]o\n";

// A source that makes the key itself, as no source of the program does yet.
class NumberingSource : public ticket::AppendManager {
 public:
  // The creation screen calls neither Get nor Search, so their answers do not matter here.
  std::pair<ticket::Ticket, base::Error> Get(std::string_view) override {
    return {{}, ticket::NotFound};
  }
  std::pair<std::vector<ticket::Ticket>, base::Error> Search(std::string_view) override {
    return {{}, {}};
  }
  std::pair<ticket::Ticket, base::Error> Add(std::string_view title) override {
    // A job may add on another thread while the test reads titles(). The key is the count after
    // the append: the first ticket gets T-1, the second T-2.
    std::lock_guard lock(mu_);
    titles_.emplace_back(title);
    return {{"T-" + std::to_string(titles_.size()), std::string(title)}, {}};
  }
  std::vector<std::string> titles() {
    // Returns a copy, so the caller holds nothing of the list once the lock is released.
    std::lock_guard lock(mu_);
    return titles_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> titles_;
};

class TicketCreationTest : public testing::TicketFileTest {
 protected:
  TicketCreation Open(std::shared_ptr<ticket::Manager> source = nullptr) const {
    // A null source means the fixture's ticket file. The Opener is the way back; without one,
    // leaving would quit instead of handing over a result.
    return NewTicketCreation(source ? source : tickets_, WithReturn(Opener{}));
  }

  // Typed and confirmed up to the question.
  TicketCreation Asking(const std::string& key, const std::string& title) const {
    // Read from the inside out: type the key, tab to the title, type it, enter to the question.
    // Both values must be non-empty, because an empty one keeps its step.
    return Press(Type(Press(Type(Open(), key), {"tab"}), title), {"enter"});
  }
};

TEST_F(TicketCreationTest, TheTicketFileAsksForKeyAndTitleThenAddsTheTicket) {
  TicketCreation s = Open();
  EXPECT_TRUE(s.Init()) << "the key input's cursor blink";
  EXPECT_EQ(s.View(), "ID: " + kCursor + "\nTitle: \n");

  s = Type(s, "ABC-9");
  EXPECT_EQ(s.View(), "ID: ABC-9" + kCursor + "\nTitle: \n");
  auto [on_title, focus_cmd] = Step(s, Key("tab"));
  EXPECT_TRUE(focus_cmd) << "the title input's cursor blink";
  s = Type(on_title, "Ship it");
  EXPECT_EQ(s.View(), "ID: ABC-9\nTitle: Ship it" + kCursor + "\n");

  s = Press(s, {"enter"});
  EXPECT_EQ(s.View(), "ABC-9: Ship it" + kAskNo);
  s = Press(s, {"y"});
  EXPECT_EQ(s.View(), "ABC-9: Ship it" + kAskYes);

  auto [creating, job] = Step(s, Key("enter"));
  EXPECT_EQ(creating.View(), "Creating ticket...");
  ASSERT_TRUE(job);
  // Started just before the job runs, since the line is logged inside the job and not at the key
  // press.
  zorvo::testing::LogCapture log;
  const tui::Msg msg = RunOne(job);
  EXPECT_NE(log.Text().find(" DEBUG Add ticket key=ABC-9 title=\"Ship it\"\n"), std::string::npos)
      << log.Text();
  const auto* created = msg.As<TicketCreated>();
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->Ticket, (ticket::Ticket{"ABC-9", "Ship it"}));
  EXPECT_FALSE(created->Err);
  EXPECT_NE(zorvo::testing::ReadFile(cfg_.ConfigPath()).find("[tickets]\nABC-9 = Ship it\n"),
            std::string::npos);

  // The job's result ends the screen and goes on to the opener unchanged.
  const auto handed = Leave<TicketCreated>(creating, msg);
  EXPECT_EQ(handed.Ticket, created->Ticket);
  EXPECT_FALSE(handed.Err);
}

TEST_F(TicketCreationTest, EmptyValuesKeepTheStepAndBlanksCount) {
  TicketCreation s = Open();
  for (const char* k : {"enter", "tab"}) {
    auto [stay, cmd] = Step(s, Key(k));
    EXPECT_EQ(stay.curr, kKeyStep) << k;
    // A refused step focuses no input anew, so there is no command.
    EXPECT_FALSE(cmd) << k;
  }
  s = Press(Type(s, " "), {"enter"});
  ASSERT_EQ(s.curr, kTitleStep);
  EXPECT_EQ(Press(s, {"enter", "tab"}).curr, kTitleStep);
  s = Press(Type(s, " "), {"tab"});
  // The key's blank, then ": ", then the title's blank: four characters before the question.
  EXPECT_EQ(s.View(), " :  " + kAskNo) << "values are never trimmed";
}

TEST_F(TicketCreationTest, AnswerKeysOnlyActOnTheQuestion) {
  const TicketCreation asking = Asking("K-1", "T");
  for (const char* k : {"y", "h", "j", "left"}) {
    EXPECT_EQ(Press(asking, {k}).View(), "K-1: T" + kAskYes) << k;
    // Each Yes key is followed by "n" to show that the answer can be taken back.
    EXPECT_EQ(Press(asking, {k, "n"}).View(), "K-1: T" + kAskNo) << k;
  }
  for (const char* k : {"n", "l", "k", "right"}) {
    // "y" comes first because No is preselected: a key that did nothing would otherwise pass.
    EXPECT_EQ(Press(asking, {"y", k}).View(), "K-1: T" + kAskNo) << k;
  }
  // "x" and "down" are on neither list, so Yes stays selected.
  EXPECT_EQ(Press(asking, {"y", "x", "down"}).View(), "K-1: T" + kAskYes);

  // While an input has the focus the letters are typed, the answer stays.
  TicketCreation typing = Type(Open(), "yhjl");
  // All four letters are answer keys, yet on the key step they are just text.
  EXPECT_EQ(typing.key.Value(), "yhjl");
  EXPECT_FALSE(typing.submit);
}

TEST_F(TicketCreationTest, NoIsPreselectedAndCancels) {
  const TicketCreation asking = Asking("K-1", "T");
  for (const char* k : {"enter", "tab"}) {
    // Both keys confirm the selected answer, which is still No here.
    const auto result = Leave<TicketCreated>(asking, Key(k));
    EXPECT_EQ(result.Ticket, ticket::Ticket{}) << k;
    EXPECT_EQ(result.Err, widget::Cancelled) << k;
  }
  EXPECT_FALSE(cfg_.ConfigFile()->HasSection("tickets")) << "nothing was added";
}

TEST_F(TicketCreationTest, GoingBackKeepsWhatWasTypedAndTheAnswer) {
  // "y" selects Yes, then esc goes back from the question to the title step.
  TicketCreation s = Press(Asking("K-1", "Title"), {"y", "esc"});
  EXPECT_EQ(s.curr, kTitleStep);
  EXPECT_EQ(s.View(), "ID: K-1\nTitle: Title" + kCursor + "\n");
  auto [on_key, focus_cmd] = Step(s, Key("shift+tab"));
  EXPECT_TRUE(focus_cmd);
  EXPECT_EQ(on_key.View(), "ID: K-1" + kCursor + "\nTitle: Title\n");
  // The first tab passes the title step and the second reaches the question, where the earlier Yes
  // is still selected.
  EXPECT_EQ(Press(on_key, {"tab", "tab"}).View(), "K-1: Title" + kAskYes);

  for (const char* k : {"esc", "shift+tab"}) {
    // The key step is the first one, so going back from it leaves the screen.
    const auto result = Leave<TicketCreated>(on_key, Key(k));
    EXPECT_EQ(result.Ticket, ticket::Ticket{}) << k;
    EXPECT_EQ(result.Err, widget::Cancelled) << k;
  }
}

TEST_F(TicketCreationTest, LeavingTheCreatingStepAsksAgainAndEachJobReports) {
  auto [creating, first_job] = Step(Press(Asking("K-1", "One"), {"y"}), Key("enter"));
  ASSERT_TRUE(first_job);
  TicketCreation asking = Press(creating, {"esc"});
  EXPECT_EQ(asking.View(), "K-1: One" + kAskYes);
  // On the creating step enter and the answer keys change nothing; only esc and shift+tab lead
  // away from it by key.
  EXPECT_EQ(Press(creating, {"enter", "y", "n"}).View(), "Creating ticket...");

  auto [again, second_job] = Step(asking, Key("enter"));
  ASSERT_TRUE(second_job);
  // The later job is run first, so that the order of arrival differs from the order of starting.
  // Each job holds its own copy of the values, and both report the same ticket.
  const tui::Msg second = RunOne(second_job);
  const tui::Msg first = RunOne(first_job);
  ASSERT_NE(first.As<TicketCreated>(), nullptr);
  ASSERT_NE(second.As<TicketCreated>(), nullptr);
  EXPECT_EQ(first.As<TicketCreated>()->Ticket, (ticket::Ticket{"K-1", "One"}));
  // The first message to arrive ends the screen.
  EXPECT_EQ(Leave<TicketCreated>(again, second).Ticket, (ticket::Ticket{"K-1", "One"}));
}

TEST_F(TicketCreationTest, AFailedAddIsHandedOnUnchanged) {
  // A settings file whose directory is gone: the save fails.
  auto lost = ticket::NewFileManager(cfg_.ConfigFile(), dir_.Sub("gone/zorvo.cfg"));
  // From the inside out: key, tab, title, enter to the question, "y" for Yes; the last enter
  // starts the job.
  auto [creating, job] =
      Step(Press(Type(Press(Type(Open(lost), "K-1"), {"tab"}), "T"), {"enter", "y"}), Key("enter"));
  const tui::Msg msg = RunOne(job);
  const auto* created = msg.As<TicketCreated>();
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(created->Err);
  // The path in the text shows that this is the error of the save and not a cancellation.
  EXPECT_NE(created->Err.Text().find("gone/zorvo.cfg"), std::string::npos) << created->Err.Text();
  const auto handed = Leave<TicketCreated>(creating, msg);
  EXPECT_EQ(handed.Err, created->Err);
  EXPECT_EQ(handed.Ticket, created->Ticket);
}

TEST_F(TicketCreationTest, ASourceThatMakesKeysAsksForTheTitleAlone) {
  auto source = std::make_shared<NumberingSource>();
  TicketCreation s = Open(source);
  EXPECT_EQ(s.curr, kTitleStep);
  EXPECT_TRUE(s.Init());
  EXPECT_EQ(s.View(), "Title: " + kCursor + "\n");
  for (const char* k : {"esc", "shift+tab"}) {
    // The title step is the first one for this source, so both keys leave instead of going to a
    // key input.
    EXPECT_EQ(Leave<TicketCreated>(s, Key(k)).Err, widget::Cancelled) << k;
  }

  s = Press(Type(s, "Do it"), {"enter"});
  EXPECT_EQ(s.View(), "Do it" + kAskNo);
  s = Press(s, {"esc"});
  EXPECT_EQ(s.View(), "Title: Do it" + kCursor + "\n");
  auto [creating, job] = Step(Press(s, {"enter", "left"}), Key("enter"));
  const tui::Msg msg = RunOne(job);
  ASSERT_NE(msg.As<TicketCreated>(), nullptr);
  // The key can only come from the source: the screen asked for none, and its own key value is
  // empty.
  EXPECT_EQ(msg.As<TicketCreated>()->Ticket, (ticket::Ticket{"T-1", "Do it"}));
  EXPECT_EQ(source->titles(), std::vector<std::string>{"Do it"});
}

// Asked for AppendManager first: a source with both abilities makes the key.
class BothSource : public NumberingSource, public ticket::CreateManager {
 public:
  using NumberingSource::Add;
  // Fails on purpose: if the screen chose this ability, the next test would see an error instead
  // of T-1. Declaring an Add here hides the inherited one, so the using declaration is needed to
  // keep both.
  std::pair<ticket::Ticket, base::Error> Add(const ticket::Ticket&) override {
    return {{}, base::Error("the key was asked for")};
  }
  using NumberingSource::Get;
  using NumberingSource::Search;
};

TEST_F(TicketCreationTest, AppendingIsPreferredToCreating) {
  auto source = std::make_shared<BothSource>();
  TicketCreation s = Open(source);
  EXPECT_EQ(s.View(), "Title: " + kCursor + "\n");
  auto [creating, job] = Step(Press(Type(s, "X"), {"enter", "y"}), Key("enter"));
  const tui::Msg msg = RunOne(job);
  ASSERT_NE(msg.As<TicketCreated>(), nullptr);
  EXPECT_EQ(msg.As<TicketCreated>()->Ticket, (ticket::Ticket{"T-1", "X"}));
  EXPECT_FALSE(msg.As<TicketCreated>()->Err);
}

TEST_F(TicketCreationTest, ASourceThatCannotAddGetsNothing) {
  // The screen asks this source only for its abilities, so the address does not have to answer.
  auto jira =
      std::make_shared<ticket::Jira>(config::Url{"https", "u", "p", true, "127.0.0.1:1", "/"});
  TicketCreation s = Open(jira);
  EXPECT_FALSE(s.Init());
  // The screen stands on the key step, but the view leaves the key out for a source that takes
  // none. No cursor shows, as nothing has the focus, and typed letters go nowhere.
  EXPECT_EQ(s.View(), "Title: \n");
  EXPECT_EQ(Type(s, "abc").View(), "Title: \n");
  EXPECT_EQ(Leave<TicketCreated>(s, Key("esc")).Err, widget::Cancelled);

  // A job for such a source calls nothing and reports the typed ticket.
  s.key.SetValue("K-1");
  s.title.SetValue("T");
  // Called directly, because no keys lead this screen to the question: the unfocused key input
  // stays empty and holds the first step.
  const tui::Msg msg = RunOne(s.create());
  ASSERT_NE(msg.As<TicketCreated>(), nullptr);
  EXPECT_EQ(msg.As<TicketCreated>()->Ticket, (ticket::Ticket{"K-1", "T"}));
  EXPECT_EQ(msg.As<TicketCreated>()->Err, widget::Cancelled);
}

TEST_F(TicketCreationTest, WithoutAWayBackLeavingEndsTheProgram) {
  // With no options the list overload is chosen and back stays empty, so quit() gives the quit
  // command and no TicketCreated.
  TicketCreation s = NewTicketCreation(tickets_);
  EXPECT_FALSE(s.back);
  ExpectQuits(s, "esc");
}

}  // namespace
}  // namespace zorvo::scene
