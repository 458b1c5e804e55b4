/*
 * Drives the setup wizard with key presses against settings files in a temporary directory, then
 * compares the drawn text, the bytes on disk and the configuration read back. A test loads or
 * builds a Config, wraps it with NewSetupWizard and feeds keys through Press, Step or Retype.
 * These return a new wizard value, so one opened wizard can start several independent walks. What
 * was stored is checked in the files themselves or through Reload, which parses them again;
 * leaving goes through the way back, or ends the program when there is none.
 */
#include "view/scene/setup_wizard.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/ini.h"
#include "support/testing.h"
#include "view/scene/scene_testing.h"

namespace zorvo::scene {
namespace {

using testing::ExpectQuits, testing::Key, testing::Leave, testing::Opener, testing::Press,
    testing::Step, testing::Type;
using zorvo::testing::ReadFile;
using zorvo::testing::WriteFile;

// Reverse video on, a blank, reverse video off: the cursor as drawn behind the last character of
// the focused input.
const std::string kCursor = "\x1b[7m \x1b[27m";

// Clears the focused input and types `text`.
SetupWizard Retype(const SetupWizard& w, const std::string& text) {
  // The cursor goes to the end first, so that the clearing does not depend on where it stood. With
  // an empty `text` the input is simply left empty.
  return Type(Press(w, {"end", "ctrl+u"}), text);
}

// The line of the view that starts with `prefix`, or "" when none does.
std::string Line(const std::string& view, const std::string& prefix) {
  // The added line break lets the first line match like the others. For the view "ab\ncd" and the
  // prefix "a", `at` is 0 and the next break is at 3, so 3 - 0 - 1 = 2 characters are taken: "ab".
  // The last line has no break after it; npos then gives a huge count, which substr cuts at the
  // end of the text.
  const std::string text = "\n" + view;
  std::size_t at = text.find("\n" + prefix);
  if (at == std::string::npos) return "";
  return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// The configuration directory of a temporary configuration area, with the
// files written before loading.
class SetupWizardTest : public ::testing::Test {
 protected:
  std::string Dir() const { return dir_.Sub("config/zulvizorvo"); }
  std::string Settings() const { return Dir() + "/zorvo.cfg"; }
  std::string Secrets() const { return Dir() + "/auth.cfg"; }

  // Both files are overwritten on each call, so a loop can call this again and start every round
  // from known contents.
  config::Config Load(const std::string& settings, const std::string& secrets) {
    std::filesystem::create_directories(Dir());
    WriteFile(Settings(), settings);
    WriteFile(Secrets(), secrets);
    return Reload();
  }
  // Parses the files anew, so a value found here has passed through the disk and not just through
  // documents still open in memory.
  static config::Config Reload() {
    auto [cfg, err] = config::TryLoadConfig();
    EXPECT_FALSE(err) << err.Text();
    return cfg;
  }

  // Leaves the wizard with `key`, checking that the opener gets the wizard.
  static void ExpectLeaves(const SetupWizard& w, const char* key) {
    SCOPED_TRACE(key);
    Leave<SetupWizard>(w, Key(key));
  }

  // Must stay declared before `config_home_`, whose initializer asks it for the path. It is also
  // destroyed after it, so the directory outlasts the variable that points there.
  zorvo::testing::TempDir dir_;
  zorvo::testing::ScopedEnv config_home_{"XDG_CONFIG_HOME", dir_.Sub("config")};
};

TEST_F(SetupWizardTest, OpensOnTheStoredSettingsWithTheTokenMasked) {
  // The token has ten characters and is expected as ten stars. The list has the focus, so no input
  // line carries a cursor.
  auto cfg =
      Load("[settings]\ntickets = jira\n",
           "[jira]\ndomain = example.atlassian.net\nuser = me@example.com\ntoken = 0123456789\n");
  const SetupWizard w = NewSetupWizard(cfg, Opener{});
  EXPECT_FALSE(w.Init());
  EXPECT_EQ(w.View(),
            "=== General ===\n"
            "\n"
            "Tickets Storage:\n"
            "  File - Tickets are stored in an .ini file.\n"
            "> Jira - Connect with Jira to fetch issues.\n"
            "\n"
            "=== Jira ===\n"
            "\n"
            "Domain: example.atlassian.net\n"
            "Email: me@example.com\n"
            "API Token: **********\n"
            "(note: the token will be stored in plain text on your computer.)\n"
            "\n"
            "Press 'esc' to go back.\n"
            "Press 'ctrl+s' to save.");
}

TEST_F(SetupWizardTest, TheStoredSourceIsMarkedAndAnythingButExactlyJiraIsTheFile) {
  const struct {
    const char* settings;
    const char* marked;
  } cases[] = {
      {"", "> File"},
      {"[settings]\ntickets =\n", "> File"},
      {"[settings]\ntickets = Jira\n", "> File"},
      {"[settings]\ntickets = \" jira\"\n", "> File"},
      {"[settings]\ntickets = file\n", "> File"},
      {"[settings]\ntickets = jira\n", "> Jira"},
  };
  for (const auto& c : cases) {
    // An empty secrets file is enough here, since the list depends on the settings file alone.
    const std::string view = NewSetupWizard(Load(c.settings, ""), Opener{}).View();
    // The other entry must be drawn with two blanks in place of the marker, so a view that marks
    // both entries fails as well.
    const std::string unmarked = std::string(c.marked) == "> File" ? "  Jira - " : "  File - ";
    EXPECT_NE(Line(view, c.marked), "") << c.settings;
    EXPECT_NE(Line(view, unmarked), "") << c.settings;
  }
  EXPECT_EQ(ticketIndex("jira"), 1u);
  EXPECT_EQ(ticketIndex("file"), 0u);
  EXPECT_EQ(ticketIndex("JIRA"), 0u);
  EXPECT_EQ(ticketIndex(""), 0u);
}

TEST_F(SetupWizardTest, EnterAndEscMoveTheFocus) {
  auto cfg = Load("", "[jira]\ndomain = d\nuser = u\ntoken = tok\n");
  const SetupWizard opened = NewSetupWizard(cfg, Opener{});

  auto [on_domain, blink] = Step(opened, Key("enter"));
  EXPECT_TRUE(blink) << "the domain input's cursor blink";
  std::string view = on_domain.View();
  // Without the focus the list marks its choice with "-" instead of ">", and the choice itself
  // stays.
  EXPECT_EQ(Line(view, "- "), "- File - Tickets are stored in an .ini file.");
  EXPECT_EQ(Line(view, "  "), "  Jira - Connect with Jira to fetch issues.");
  EXPECT_EQ(Line(view, "Domain: "), "Domain: d" + kCursor);

  // The last walk changes direction twice: three enters reach the token, two escs go back over the
  // user to the domain, and one enter returns to the user.
  const struct {
    std::initializer_list<const char*> keys;
    const char* focused;  // the line drawn with the cursor; "" for the list
  } walks[] = {
      {{"enter", "enter"}, "Email: u"},
      {{"enter", "enter", "enter"}, "API Token: ***"},
      {{"enter", "enter", "enter", "enter"}, ""},
      {{"enter", "esc"}, ""},
      {{"enter", "enter", "esc"}, "Domain: d"},
      {{"enter", "enter", "enter", "esc"}, "Email: u"},
      {{"enter", "enter", "enter", "esc", "esc", "enter"}, "Email: u"},
  };
  for (const auto& walk : walks) {
    const SetupWizard w = Press(opened, walk.keys);
    view = w.View();
    // Tells presence only, not a count; the find and rfind comparison below rules out a second
    // cursor.
    const std::size_t cursors = view.find(kCursor) == std::string::npos ? 0 : 1;
    if (*walk.focused == '\0') {
      EXPECT_EQ(cursors, 0u) << view;
      EXPECT_TRUE(w.ticketRepo.Focused());
      EXPECT_EQ(Line(view, "> "), "> File - Tickets are stored in an .ini file.");
    } else {
      EXPECT_NE(view.find(std::string(walk.focused) + kCursor + "\n"), std::string::npos) << view;
      EXPECT_EQ(view.find(kCursor), view.rfind(kCursor)) << "one cursor only";
      EXPECT_EQ(Line(view, "- "), "- File - Tickets are stored in an .ini file.");
    }
  }
}

TEST_F(SetupWizardTest, TheTokenIsNeverShown) {
  auto cfg = Load("", "[jira]\ntoken = s3cr3t-tok\n");
  SetupWizard w = NewSetupWizard(cfg, Opener{});
  // Four rounds check the view on the list, domain, user and token in turn, and the fourth enter
  // brings the focus back to the list.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w.View().find("s3cr3t"), std::string::npos) << w.View();
    w = Press(w, {"enter"});
  }
  // "néw" is four bytes in UTF-8 but three display cells, so three stars are expected. A mask that
  // counted bytes would draw four.
  w = Retype(Press(w, {"enter", "enter", "enter"}), "néw");
  EXPECT_EQ(w.jiraToken.Value(), "néw");
  EXPECT_EQ(Line(w.View(), "API Token: "), "API Token: ***" + kCursor);
}

TEST_F(SetupWizardTest, ListKeysChooseTheSourceAndStopAtBothEnds) {
  const SetupWizard file = NewSetupWizard(Load("", ""), Opener{});
  const SetupWizard jira = NewSetupWizard(Load("[settings]\ntickets = jira\n", ""), Opener{});
  // With two entries a single step, a page and a jump to the end all land on index 1, so one
  // expectation fits all these keys.
  for (const char* k : {"down", "j", "right", "l", "pgdown", "f", "d", "end", "G"}) {
    EXPECT_EQ(Press(file, {k}).ticketRepo.Index(), 1u) << k;
    EXPECT_EQ(Press(jira, {k}).ticketRepo.Index(), 1u) << k << " at the end";
  }
  for (const char* k : {"up", "k", "left", "h", "pgup", "b", "u", "home", "g"}) {
    EXPECT_EQ(Press(jira, {k}).ticketRepo.Index(), 0u) << k;
    EXPECT_EQ(Press(file, {k}).ticketRepo.Index(), 0u) << k << " at the start";
  }
  // "q" does not leave; list keys do nothing while an input has the focus.
  auto [stay, cmd] = Step(file, Key("q"));
  EXPECT_FALSE(cmd);
  EXPECT_EQ(stay.View(), file.View());
  // The same "j" that moves the list down is plain text once the domain input has the focus.
  const SetupWizard typed = Press(file, {"enter", "j"});
  EXPECT_EQ(typed.ticketRepo.Index(), 0u);
  EXPECT_EQ(typed.jiraDomain.Value(), "j");
}

TEST_F(SetupWizardTest, EscOnTheListLeavesWithoutWriting) {
  auto cfg = Load("[settings]\ntickets = file\n", "[jira]\ndomain = d\nuser = u\ntoken = t\n");
  const std::string settings = ReadFile(Settings());
  const std::string secrets = ReadFile(Secrets());
  // Both a changed source and a changed domain are pending here, so a write on leaving would show
  // in both files.
  SetupWizard w = Retype(Press(NewSetupWizard(cfg, Opener{}), {"j", "enter"}), "other");
  w = Press(w, {"esc"});
  // The first esc may only move from the domain to the list; leaving takes the second one.
  ASSERT_TRUE(w.ticketRepo.Focused());
  ExpectLeaves(w, "esc");
  EXPECT_EQ(ReadFile(Settings()), settings);
  EXPECT_EQ(ReadFile(Secrets()), secrets);
}

TEST_F(SetupWizardTest, CtrlSSavesBothFilesFromAnyElementThenAnyKeyLeaves) {
  // The number of extra enters picks the element focused at the save: 0 the list, 1 the domain, 2
  // the user, 3 the token.
  for (int moves = 0; moves < 4; ++moves) {
    auto cfg = Load("", "");
    SetupWizard w = NewSetupWizard(cfg, Opener{});
    w = Retype(Press(w, {"enter"}), "acme.atlassian.net");
    w = Retype(Press(w, {"enter"}), "me@acme.com");
    w = Retype(Press(w, {"enter"}), "t0k#n");
    w = Press(w, {"enter", "down"});  // the list again, Jira chosen
    for (int i = 0; i < moves; ++i) w = Press(w, {"enter"});

    auto [saved, cmd] = Step(w, Key("ctrl+s"));
    // The files are complete as soon as Update returns, so no command is left to run.
    EXPECT_FALSE(cmd);
    EXPECT_EQ(saved.View(), "Settings saved.");
    EXPECT_EQ(ReadFile(Settings()), "[settings]\ntickets = jira\n") << moves;
    // Names are padded to the longest one, "domain". The token is quoted because a bare "#" could
    // be read as the start of a comment.
    EXPECT_EQ(ReadFile(Secrets()),
              "[jira]\n"
              "user   = me@acme.com\n"
              "token  = `t0k#n`\n"
              "domain = acme.atlassian.net\n")
        << moves;
    // Once the result is shown, even "ctrl+s" leaves instead of saving again. Each key is tried on
    // the same saved value.
    for (const char* k : {"x", "esc", "enter", "ctrl+s", "down"}) ExpectLeaves(saved, k);
  }
}

TEST_F(SetupWizardTest, TheFileSourceStillSavesTheJiraValuesShown) {
  auto cfg = Load("[settings]\ntickets = jira\n", "[jira]\ndomain = d.example\n");
  // "up" switches the stored jira to the file source, and two enters put the focus on the user.
  SetupWizard w = Press(NewSetupWizard(cfg, Opener{}), {"up", "enter", "enter"});
  w = Retype(w, "");  // an empty user is stored as empty
  w = Press(w, {"ctrl+s"});
  EXPECT_EQ(ReadFile(Settings()), "[settings]\ntickets = file\n");
  // Keys the file held keep their place; the ones read afresh follow.
  EXPECT_EQ(ReadFile(Secrets()), "[jira]\ndomain = d.example\nuser   = \ntoken  = \n");
}

// The wizard knows nothing of `deployment`: a save keeps the line as the
// file has it, and the site read afterwards is still a Data Center.
TEST_F(SetupWizardTest, ASaveKeepsTheDeployment) {
  auto cfg = Load("[settings]\ntickets = jira\n",
                  "[jira]\ndomain     = d.example\ndeployment = datacenter\ntoken      = old\n");
  SetupWizard w = Press(NewSetupWizard(cfg, Opener{}), {"enter", "enter", "enter"});
  w = Retype(w, "pat");
  w = Press(w, {"ctrl+s"});
  // "deployment" is now the longest name with ten letters, so the added "user" gets six blanks of
  // padding plus the one before the equals sign.
  EXPECT_EQ(ReadFile(Secrets()),
            "[jira]\ndomain     = d.example\ndeployment = datacenter\ntoken      = pat\n"
            "user       = \n");
  const config::Url site = Reload().GetJiraCredentials();
  EXPECT_EQ(site.deployment, "datacenter");
  EXPECT_EQ(site.password, "pat");
}

// A domain saved as an address is shown and saved back as written, while the
// site is read as its host and port.
TEST_F(SetupWizardTest, ADomainWrittenAsAnAddressIsShownAndSavedAsWritten) {
  // Already written in the layout a save produces, with all three keys present, so the file can be
  // compared byte for byte afterwards.
  const std::string secrets =
      "[jira]\ndomain = https://acme.atlassian.net/\nuser   = me@acme.com\ntoken  = t0k\n";
  auto cfg = Load("[settings]\ntickets = jira\n", secrets);
  SetupWizard w = NewSetupWizard(cfg, Opener{});
  EXPECT_EQ(w.jiraDomain.Value(), "https://acme.atlassian.net/");
  w = Press(w, {"ctrl+s"});
  ASSERT_EQ(w.View(), "Settings saved.");
  EXPECT_EQ(ReadFile(Secrets()), secrets);
  EXPECT_EQ(Reload().GetJiraCredentials().host, "acme.atlassian.net");
}

TEST_F(SetupWizardTest, TokensTheFileFormatMustQuoteReadBackWhole) {
  // Each token holds something an ini reader may treat specially: a backslash at the end of the
  // line, a comment sign, blanks at the edges or an opening backtick.
  for (const std::string token : {"ends-in\\", "a # b", "semi;colon", " padded ", "`tick"}) {
    auto cfg = Load("", "");
    SetupWizard w =
        Retype(Press(NewSetupWizard(cfg, Opener{}), {"enter", "enter", "enter"}), token);
    w = Press(w, {"ctrl+s"});
    ASSERT_EQ(w.View(), "Settings saved.") << token;
    EXPECT_EQ(Reload().GetJiraCredentials().password, token) << ReadFile(Secrets());
    // Reads the file once more to check that the wizard, too, opens with the whole token.
    EXPECT_EQ(NewSetupWizard(Reload(), Opener{}).jiraToken.Value(), token);
  }
}

TEST_F(SetupWizardTest, AFailedSaveIsShownAndTheNextKeyLeaves) {
  // Settings files in a directory that does not exist: both saves fail.
  auto settings = std::make_shared<config::ini::Document>();
  auto secrets = std::make_shared<config::ini::Document>();
  // Nothing creates the "gone" directory, so neither file can be opened for writing.
  config::Config cfg(settings, dir_.Sub("gone/zorvo.cfg"), secrets, dir_.Sub("gone/auth.cfg"));
  SetupWizard w = Press(NewSetupWizard(cfg, Opener{}), {"down", "enter"});
  w = Press(Retype(w, "d"), {"ctrl+s"});
  const std::string view = w.View();
  // Searching backwards from position 0 can match only at the start, which makes this a
  // starts-with check.
  EXPECT_EQ(view.rfind("Settings could not be saved: ", 0), 0u) << view;
  EXPECT_NE(view.find("gone/zorvo.cfg"), std::string::npos) << view;
  // The second path shows that the secrets file was attempted although the settings file had
  // already failed.
  EXPECT_NE(view.find("gone/auth.cfg"), std::string::npos) << view;
  EXPECT_EQ(view.find("Settings saved."), std::string::npos);
  // The open documents keep the values.
  EXPECT_EQ(cfg.GetTicketManagerValue(), "jira");
  // The wizard worked on a copy of `cfg`, yet the value is visible here because both refer to the
  // same documents.
  EXPECT_EQ(cfg.GetJiraCredentials().host, "d");
  ExpectLeaves(w, "x");
}

TEST_F(SetupWizardTest, WithoutAWayBackLeavingEndsTheProgram) {
  auto cfg = Load("", "");
  const SetupWizard w = NewSetupWizard(cfg, tui::Scene());
  const std::string view = w.View();
  // The two closing lines are 20 and 23 characters long, and the line break between them makes 44.
  EXPECT_EQ(view.substr(view.size() - 44), "Press 'esc' to quit.\nPress 'ctrl+s' to save.");
  // Covers both ways out: from the list before a save, and from the result shown after one.
  for (const SetupWizard& leaving : {w, Press(w, {"ctrl+s"})}) ExpectQuits(leaving, "esc");
}

}  // namespace
}  // namespace zorvo::scene
