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

// Types the text key by key; returns the screen and the command of the last key.
std::pair<TicketAssignment, tui::Cmd> Type(TicketAssignment s, const std::string& text) {
  tui::Cmd last;
  for (char c : text) std::tie(s, last) = Step(s, Key(std::string(1, c)));
  return {s, last};
}

// Feeds the result of the command to the screen.
TicketAssignment Arrive(const TicketAssignment& s, const tui::Cmd& cmd) {
  return Step(s, RunOne(cmd)).first;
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
  TicketAssignment Loaded() const { return Arrive(Open(), Open().Init()); }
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
  EXPECT_EQ(Arrive(typed, cmd).View(), "Select a ticket: Fix b\n\n> OPS-7: Fix backups\n");

  auto [cleared, clear_cmd] = Step(typed, Key("delete"));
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
  auto [typed, cmd] = Type(loaded, "Qn");
  EXPECT_TRUE(cmd);
  EXPECT_EQ(typed.searchPrompt.Value, "Qn");
  auto [shorter, back_cmd] = Step(typed, Key("backspace"));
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
  auto [typed, cmd] = Type(s, "a b&");
  auto [more, more_cmd] = Step(typed, Key("é"));
  EXPECT_EQ(Arrive(more, more_cmd).View(), "Select a ticket: a b&é\n\n> PRJ-3: Café & co\n");

  const auto requests = jira_.Requests();
  ASSERT_EQ(requests.size(), 2u) << "the typing keys' own searches were not run";
  EXPECT_EQ(requests[0].target, "/rest/api/3/issue/picker?query=");
  EXPECT_EQ(requests[1].target, "/rest/api/3/issue/picker?query=a+b%26%C3%A9");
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

TEST_F(JiraAssignmentTest, ResultsApplyInArrivalOrderWhateverTextTheyWereFor) {
  jira_.Handle([](const zorvo::testing::RecordedRequest& r) -> zorvo::testing::FakeReply {
    if (r.Query() == "query=ab") return {200, Picker({{"PRJ-2", "Newer"}, {"PRJ-4", "Fourth"}})};
    return {200, Picker({{"PRJ-1", "Older"}, {"PRJ-9", "Other"}})};
  });
  TicketAssignment s = Open();
  auto [a, older] = Type(s, "a");
  auto [ab, newer] = Type(a, "b");
  // The newer search answers first; the slow older one arrives last and wins.
  const tui::Msg newer_result = RunOne(newer);
  const tui::Msg older_result = RunOne(older);
  s = Step(ab, newer_result).first;
  s = Step(s, Key("down")).first;
  EXPECT_EQ(s.View(), "Select a ticket: ab\n\n  PRJ-2: Newer\n> PRJ-4: Fourth\n");
  s = Step(s, older_result).first;
  EXPECT_EQ(s.View(), "Select a ticket: ab\n\n> PRJ-1: Older\n  PRJ-9: Other\n");
}

TEST_F(JiraAssignmentTest, ASearchOwnsWhatItNeedsAndOutlivesTheScreen) {
  jira_.Reply({200, Picker({{"PRJ-1", "One"}})});
  tui::Cmd cmd;
  {
    TicketAssignment s = Open();
    cmd = Type(s, "x").second;
  }
  const tui::Msg msg = RunOne(cmd);
  const auto* found = msg.As<searchMsg>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Tickets, (std::vector<ticket::Ticket>{{"PRJ-1", "One"}}));
}

}  // namespace
}  // namespace zorvo::scene
