#include "view/scene/ticket_assignment.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/fake_jira.h"
#include "support/testing.h"
#include "ticket/file_manager.h"
#include "ticket/jira.h"
#include "view/scene/scene_testing.h"

namespace zorvo::scene {
namespace {

using testing::ExpectQuits, testing::Key, testing::Leave, testing::Opener, testing::Paste,
    testing::RunOne, testing::Step;

const ticket::Ticket kLogin{"ABC-1", "Fix the login page"};
const ticket::Ticket kNotes{"ABC-2", "Write the release notes"};
const ticket::Ticket kBackups{"OPS-7", "Fix backups"};

// Types the text key by key; returns the screen and the commands of the keys,
// in order (a key whose search waits for a free place gives none).
std::pair<TicketAssignment, std::vector<tui::Cmd>> Type(TicketAssignment s,
                                                        const std::string& text) {
  std::vector<tui::Cmd> cmds;
  for (char c : text) {
    tui::Cmd cmd;
    std::tie(s, cmd) = Step(s, Key(std::string(1, c)));
    if (cmd) cmds.push_back(cmd);
  }
  return {s, cmds};
}

// Runs the commands, feeds their results to the screen in the order the
// commands were given and does the same with the commands that the results
// start, until none is left: the searches answer in the order they were sent.
TicketAssignment Arrive(TicketAssignment s, std::vector<tui::Cmd> cmds) {
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    for (const tui::Msg& msg : testing::Run(cmds[i])) {
      tui::Cmd next;
      std::tie(s, next) = Step(s, msg);
      if (next) cmds.push_back(next);
    }
  }
  return s;
}
TicketAssignment Arrive(const TicketAssignment& s, const tui::Cmd& cmd) {
  return Arrive(s, std::vector<tui::Cmd>{cmd});
}

// The search result that a command delivers.
searchMsg Answer(const tui::Cmd& cmd) {
  const tui::Msg msg = RunOne(cmd);
  const auto* found = msg.As<searchMsg>();
  EXPECT_NE(found, nullptr) << "the command delivers no search result";
  return found ? *found : searchMsg{};
}

class TicketFileAssignmentTest : public testing::TicketFileTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TicketFileTest::SetUp());
    for (const auto& t : {kLogin, kNotes, kBackups}) ASSERT_FALSE(tickets_->Add(t).second);
  }

  TicketAssignment Open() const {
    TicketAssignment s;
    s.TicketRepo = tickets_;
    s.Return(Opener{});
    return s;
  }

  // Opened, with the first search's result arrived.
  TicketAssignment Loaded() const {
    const TicketAssignment s = Open();
    return Arrive(s, s.Init());
  }
};

TEST_F(TicketFileAssignmentTest, OpensFetchingThenListsEveryTicketWithTheCursorOnTheFirst) {
  const TicketAssignment opened = Open();
  EXPECT_EQ(opened.View(), "Select a ticket: \n\nfetching tickets...\n");
  const TicketAssignment loaded = Arrive(opened, opened.Init());
  EXPECT_EQ(loaded.View(),
            "Select a ticket: \n"
            "\n"
            "> ABC-1: Fix the login page\n"
            "  ABC-2: Write the release notes\n"
            "  OPS-7: Fix backups\n");
}

TEST_F(TicketFileAssignmentTest, TypingNarrowsTheListAndDeleteListsEverythingAgain) {
  auto [typed, cmd] = Type(Loaded(), "Fix");
  // Each changed text shows "fetching" until its own result arrives.
  EXPECT_EQ(typed.View(), "Select a ticket: Fix\n\nfetching tickets...\n");
  TicketAssignment narrowed = Arrive(typed, cmd);
  EXPECT_EQ(narrowed.View(),
            "Select a ticket: Fix\n"
            "\n"
            "> ABC-1: Fix the login page\n"
            "  OPS-7: Fix backups\n");

  // A part of a title, with a blank in it.
  std::tie(typed, cmd) = Type(narrowed, " b");
  narrowed = Arrive(typed, cmd);
  EXPECT_EQ(narrowed.View(), "Select a ticket: Fix b\n\n> OPS-7: Fix backups\n");

  auto [cleared, clear_cmd] = Step(narrowed, Key("delete"));
  EXPECT_EQ(cleared.searchPrompt.Value, "");
  EXPECT_EQ(Arrive(cleared, clear_cmd).tickets,
            (std::vector<ticket::Ticket>{kLogin, kNotes, kBackups}));
}

TEST_F(TicketFileAssignmentTest, KeysThatLeaveTheTextAloneStartNoSearch) {
  const TicketAssignment loaded = Loaded();
  for (const char* k : {"left", "right", "tab", "backspace", "ctrl+a", "f1"}) {
    auto [next, cmd] = Step(loaded, Key(k));
    EXPECT_FALSE(cmd) << k;
    EXPECT_TRUE(next.loaded) << k;
    EXPECT_EQ(next.View(), loaded.View()) << k;
  }
  // "Q" and "n" are ordinary characters here; backspace then removes one.
  auto [typed, cmds] = Type(loaded, "Qn");
  EXPECT_EQ(cmds.size(), 2u);
  EXPECT_EQ(typed.searchPrompt.Value, "Qn");
  auto [shorter, back_cmd] = Step(Arrive(typed, cmds), Key("backspace"));
  EXPECT_EQ(shorter.searchPrompt.Value, "Q");
  EXPECT_TRUE(back_cmd);
  // A paste is one change of the text.
  EXPECT_EQ(Step(loaded, Paste("a b")).first.searchPrompt.Value, "a b");
}

TEST_F(TicketFileAssignmentTest, CursorMovesWithinTheListAndStopsAtBothEnds) {
  TicketAssignment s = Loaded();
  const struct {
    const char* key;
    int current;
  } steps[] = {{"up", 0},   {"ctrl+p", 0}, {"down", 1}, {"ctrl+n", 2},
               {"down", 2}, {"ctrl+n", 2}, {"up", 1},   {"ctrl+p", 0}};
  for (const auto& step : steps) {
    tui::Cmd cmd;
    std::tie(s, cmd) = Step(s, Key(step.key));
    EXPECT_EQ(s.current, step.current) << step.key;
    EXPECT_FALSE(cmd) << step.key;
  }
  std::tie(s, std::ignore) = Step(s, Key("down"));
  EXPECT_EQ(s.View(),
            "Select a ticket: \n"
            "\n"
            "  ABC-1: Fix the login page\n"
            "> ABC-2: Write the release notes\n"
            "  OPS-7: Fix backups\n");

  // A new result puts the cursor back on the first ticket.
  auto [typed, cmd] = Type(s, "ABC");
  EXPECT_EQ(typed.current, 1) << "kept until the result arrives";
  EXPECT_EQ(Arrive(typed, cmd).current, 0);

  // Nothing to move through in an empty list.
  auto [none, none_cmd] = Type(s, "zzz");
  TicketAssignment empty = Arrive(none, none_cmd);
  EXPECT_EQ(empty.View(), "Select a ticket: zzz\n\n");
  EXPECT_EQ(Step(empty, Key("down")).first.current, 0);
}

TEST_F(TicketFileAssignmentTest, LeavingHandsTheChoiceToTheOpener) {
  TicketAssignment second = Step(Loaded(), Key("down")).first;

  const auto chosen = Leave<TicketAssignmentMsg>(second, Key("enter"));
  EXPECT_EQ(chosen.Ticket, kNotes);
  EXPECT_FALSE(chosen.Err);

  for (const char* k : {"esc", "q"}) {
    const auto aborted = Leave<TicketAssignmentMsg>(second, Key(k));
    EXPECT_EQ(aborted.Ticket, kNotes) << k;
    EXPECT_EQ(aborted.Err, AssignmentAborted) << k;
  }

  auto [none, cmd] = Type(second, "zzz");
  const auto nothing = Leave<TicketAssignmentMsg>(Arrive(none, cmd), Key("enter"));
  EXPECT_EQ(nothing.Ticket, ticket::Ticket{});
  EXPECT_EQ(nothing.Err, AssignmentAborted);
  EXPECT_EQ(nothing.Err.Text(), "Ticket selection aborted by user");
}

TEST_F(TicketFileAssignmentTest, EnterWhileFetchingTakesTheTicketOfThePreviousList) {
  TicketAssignment s = Step(Loaded(), Key("down")).first;
  s = Type(s, "OPS").first;
  ASSERT_EQ(s.View(), "Select a ticket: OPS\n\nfetching tickets...\n");
  const auto chosen = Leave<TicketAssignmentMsg>(s, Key("enter"));
  EXPECT_EQ(chosen.Ticket, kNotes);
  EXPECT_FALSE(chosen.Err);
}

TEST_F(TicketFileAssignmentTest, TwoSearchesRunAtMostAndOnlyTheLatestWaitingTextIsSent) {
  auto [typed, cmds] = Type(Loaded(), "Fix b");
  ASSERT_EQ(cmds.size(), 2u) << "the keys after the second wait";
  EXPECT_EQ(typed.View(), "Select a ticket: Fix b\n\nfetching tickets...\n");

  // The first answer frees a place: one search goes, for the text now shown.
  auto [first, sent] = Step(typed, RunOne(cmds[0]));
  ASSERT_TRUE(sent);
  EXPECT_EQ(Answer(sent).Tickets, (std::vector<ticket::Ticket>{kBackups}));
  // Nothing waits any more: the second answer starts nothing.
  auto [second, none] = Step(first, RunOne(cmds[1]));
  EXPECT_FALSE(none);
  EXPECT_EQ(Step(second, RunOne(sent)).first.View(),
            "Select a ticket: Fix b\n\n> OPS-7: Fix backups\n");
}

// Answers in every order the runtime may deliver them: newest first, and
// the searches started by answers interleaved with the typing.
TEST_F(TicketFileAssignmentTest, NoMoreThanTwoRunAndTheLatestTextsAnswerStays) {
  const std::string text = "Fix backups";
  for (const bool newest_first : {true, false}) {
    SCOPED_TRACE(newest_first ? "newest answer first" : "oldest answer first");
    TicketAssignment s = Loaded();
    std::vector<tui::Cmd> running;
    auto answerOne = [&] {
      if (running.empty()) return;
      const auto at = newest_first ? running.end() - 1 : running.begin();
      const tui::Cmd cmd = *at;
      running.erase(at);
      tui::Cmd next;
      std::tie(s, next) = Step(s, RunOne(cmd));
      if (next) running.push_back(next);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
      tui::Cmd cmd;
      std::tie(s, cmd) = Step(s, Key(text.substr(i, 1)));
      if (cmd) running.push_back(cmd);
      ASSERT_LE(running.size(), 2u) << "after " << text.substr(0, i + 1);
      if (i % 3 == 2) answerOne();
    }
    while (!running.empty()) {
      answerOne();
      ASSERT_LE(running.size(), 2u);
    }
    EXPECT_EQ(s.View(), "Select a ticket: Fix backups\n\n> OPS-7: Fix backups\n");
  }
}

TEST_F(TicketFileAssignmentTest, AnOlderAnswerIsDroppedWhetherItOrTheNewerOneFailed) {
  const base::Error failed("The search is broken");
  const struct {
    const char* name;
    base::Error older_err, newer_err;
    std::string view;  // after the newer answer, then the older one
  } cases[] = {
      {"older failure after newer success", failed, base::Error(),
       "Select a ticket: ab\n\n> ABC-2: Write the release notes\n"},
      {"older success after newer failure", base::Error(), failed,
       "Select a ticket: ab\nERROR: The search is broken\n\nfetching tickets...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [s, cmds] = Type(Loaded(), "ab");
    ASSERT_EQ(cmds.size(), 2u);
    searchMsg older = Answer(cmds[0]), newer = Answer(cmds[1]);
    ASSERT_LT(older.seq, newer.seq);
    older.Tickets = {kLogin};
    older.Err = c.older_err;
    newer.Tickets = c.newer_err ? std::vector<ticket::Ticket>{} : std::vector{kNotes};
    newer.Err = c.newer_err;
    s = Step(s, newer).first;
    EXPECT_EQ(s.View(), c.view);
    auto [after, cmd] = Step(s, older);
    EXPECT_FALSE(cmd);
    EXPECT_EQ(after.View(), c.view);
  }
}

TEST_F(TicketFileAssignmentTest, AnswersToAnotherScreenChangeNothing) {
  // A screen left with searches running, and a new one opened since.
  const TicketAssignment gone = Open();
  const tui::Msg late = RunOne(gone.Init());
  auto [s, cmds] = Type(Loaded(), "Fix");
  ASSERT_EQ(cmds.size(), 2u);
  auto [next, cmd] = Step(s, late);
  EXPECT_FALSE(cmd) << "it took the place of one of its own searches";
  EXPECT_EQ(next.View(), "Select a ticket: Fix\n\nfetching tickets...\n");
  EXPECT_EQ(Arrive(next, cmds).View(),
            "Select a ticket: Fix\n\n> ABC-1: Fix the login page\n  OPS-7: Fix backups\n");
}

TEST_F(TicketFileAssignmentTest, WithoutAWayBackLeavingEndsTheProgram) {
  TicketAssignment s = Loaded();
  s.Back = tui::Scene();
  for (const char* k : {"enter", "esc", "q"}) ExpectQuits(s, k);
}

TEST_F(TicketFileAssignmentTest, OtherMessagesChangeNothing) {
  const TicketAssignment loaded = Loaded();
  for (const tui::Msg& msg : {tui::Msg(tui::WindowSizeMsg{80, 24}), tui::Msg(42), tui::Msg()}) {
    auto [next, cmd] = Step(loaded, msg);
    EXPECT_FALSE(cmd);
    EXPECT_EQ(next.View(), loaded.View());
  }
}

// The Jira source against a fake Jira site.
class JiraAssignmentTest : public ::testing::Test {
 protected:
  static std::string Picker(const std::vector<ticket::Ticket>& issues) {
    std::string out = R"({"sections":[{"label":"History Search","issues":[)";
    for (std::size_t i = 0; i < issues.size(); ++i) {
      if (i > 0) out += ",";
      out += R"({"key":")" + issues[i].Key + R"(","summary":")" + issues[i].Title +
             R"(","summaryText":")" + issues[i].Title + R"("})";
    }
    return out + "]}]}";
  }
  TicketAssignment Open() const {
    TicketAssignment s;
    s.TicketRepo = std::make_shared<ticket::Jira>(jira_.Site());
    s.Return(Opener{});
    return s;
  }

  zorvo::testing::FakeJira jira_;
};

TEST_F(JiraAssignmentTest, EachChangeSearchesTheSiteWithTheTypedTextEncoded) {
  jira_.Reply({200, Picker({{"PRJ-3", "Café & co"}})});
  TicketAssignment s = Open();
  s = Arrive(s, s.Init());
  auto [typed, cmds] = Type(s, "a b&");
  auto [more, more_cmd] = Step(typed, Key("é"));
  EXPECT_FALSE(more_cmd) << "waits while two searches run";
  EXPECT_EQ(Arrive(more, cmds).View(), "Select a ticket: a b&é\n\n> PRJ-3: Café & co\n");

  // The first two changes were sent at once; of the three made while they
  // ran, only the latest text was sent, once a place was free.
  std::vector<std::string> targets;
  for (const auto& r : jira_.Requests()) targets.push_back(r.target);
  const std::string picker = "/rest/api/3/issue/picker?query=";
  EXPECT_EQ(targets, (std::vector<std::string>{picker, picker + "a", picker + "a+",
                                               picker + "a+b%26%C3%A9"}));
}

TEST_F(JiraAssignmentTest, OutsideTextIsShownWithItsControlsVisible) {
  // The site's message, the keys and summaries it finds, and a pasted search
  // text all carry escape sequences and C1 controls; the search text alone
  // keeps its line break.
  jira_.Reply({400, R"({"errorMessages":["no\u001b]0;title\u0007\u009b2J"]})"});
  TicketAssignment s = Open();
  s = Arrive(s, s.Init());
  jira_.Reply({200, Picker({{"P\\u001b[8m-1", "\\u001b[5;7;31mRed\\u001bP+q\\u001b\\\\\\r\\nx"}})});
  auto [pasted, cmd] = Step(s, Paste("a\x1b[2J\nb\u0085"));
  const std::string view = Arrive(pasted, cmd).View();
  EXPECT_EQ(view,
            "Select a ticket: a␛[2J\nb�\n"
            "ERROR: no␛]0;title␇�2J\n"
            "\n"
            "> P␛[8m-1: ␛[5;7;31mRed␛P+q␛\\␍␊x\n");
  EXPECT_EQ(zorvo::testing::FirstControl(view, "\n"), std::nullopt);
}

TEST_F(JiraAssignmentTest, AFailedSearchIsShownAndKept) {
  jira_.Reply({400, R"({"errorMessages":["The search is broken"]})"});
  TicketAssignment s = Open();
  s = Arrive(s, s.Init());
  const std::string failed =
      "Select a ticket: \n"
      "ERROR: The search is broken\n"
      "\n"
      "fetching tickets...\n";
  EXPECT_EQ(s.View(), failed);

  // A later success lists its tickets under the error, which stays.
  jira_.Reply({200, Picker({{"PRJ-1", "One"}})});
  auto [typed, cmd] = Type(s, "o");
  EXPECT_EQ(Arrive(typed, cmd).View(),
            "Select a ticket: o\n"
            "ERROR: The search is broken\n"
            "\n"
            "> PRJ-1: One\n");

  // The screen never hands a search's failure to its opener.
  const auto left = Leave<TicketAssignmentMsg>(s, Key("enter"));
  EXPECT_EQ(left.Err, AssignmentAborted);
}

TEST_F(JiraAssignmentTest, AnOlderTextsAnswerNeverReplacesANewerOnes) {
  jira_.Handle([](const zorvo::testing::RecordedRequest& r) -> zorvo::testing::FakeReply {
    if (r.Query() == "query=ab") return {200, Picker({{"PRJ-2", "Newer"}, {"PRJ-4", "Fourth"}})};
    if (r.Query() == "query=abc") return {400, R"({"errorMessages":["Too late"]})"};
    return {200, Picker({{"PRJ-1", "Older"}, {"PRJ-9", "Other"}})};
  });
  TicketAssignment s = Open();
  s = Arrive(s, s.Init());
  auto [a, older] = Type(s, "a");
  auto [ab, newer] = Type(a, "b");
  ASSERT_EQ(older.size(), 1u);
  ASSERT_EQ(newer.size(), 1u);
  // The newer search answers first; the slow older one arrives last and is
  // dropped, so "enter" takes a ticket found for the text on screen.
  const tui::Msg newer_result = RunOne(newer[0]);
  const tui::Msg older_result = RunOne(older[0]);
  s = Step(ab, newer_result).first;
  s = Step(s, Key("down")).first;
  const std::string shown = "Select a ticket: ab\n\n  PRJ-2: Newer\n> PRJ-4: Fourth\n";
  EXPECT_EQ(s.View(), shown);
  auto [after, cmd] = Step(s, older_result);
  EXPECT_FALSE(cmd);
  EXPECT_EQ(after.View(), shown);
  EXPECT_EQ(Leave<TicketAssignmentMsg>(after, Key("enter")).Ticket,
            (ticket::Ticket{"PRJ-4", "Fourth"}));

  // A failure is an answer too: an older success that arrives after it is
  // dropped, and the error stays with "fetching" below it.
  auto [abc, newest] = Type(after, "c");
  auto [abcd, latest] = Type(abc, "d");
  ASSERT_EQ(newest.size(), 1u);
  ASSERT_EQ(latest.size(), 1u);
  const tui::Msg abc_result = RunOne(newest[0]);
  s = Step(abcd, RunOne(latest[0])).first;  // "abcd": the fallback reply
  EXPECT_EQ(s.View(), "Select a ticket: abcd\n\n> PRJ-1: Older\n  PRJ-9: Other\n");
  s = Step(s, abc_result).first;
  EXPECT_EQ(s.View(), "Select a ticket: abcd\n\n> PRJ-1: Older\n  PRJ-9: Other\n")
      << "the older failure is dropped as well";
}

TEST_F(JiraAssignmentTest, ASearchOwnsWhatItNeedsAndOutlivesTheScreen) {
  jira_.Reply({200, Picker({{"PRJ-1", "One"}})});
  tui::Cmd cmd;
  {
    TicketAssignment s = Open();
    auto cmds = Type(s, "x").second;
    ASSERT_EQ(cmds.size(), 1u);
    cmd = cmds[0];
  }
  const tui::Msg msg = RunOne(cmd);
  const auto* found = msg.As<searchMsg>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Tickets, (std::vector<ticket::Ticket>{{"PRJ-1", "One"}}));
}

}  // namespace
}  // namespace zorvo::scene
