// The program as a whole, run as a process: exit statuses, what goes to which
// stream, and which files a command touches.
#include <gtest/gtest.h>

#include "support/testing.h"

namespace zorvo {
namespace {

using testing::TempDir;
using testing::ZorvoBinary;

// Gives each test a directory of its own: gtest builds a new fixture object per test, so home_
// starts afresh, while several runs inside one test see the files the earlier ones left.
class MainTest : public ::testing::Test {
 protected:
  // HOME and both XDG directories lie under home_, so a run given this environment finds its
  // configuration and state there.
  std::map<std::string, std::string> Env() const {
    return {{"HOME", home_.path()},
            {"XDG_CONFIG_HOME", home_.Sub("config")},
            {"XDG_STATE_HOME", home_.Sub("state")}};
  }
  std::string ConfigDir() const { return home_.Sub("config/zulvizorvo"); }
  TempDir home_;
};

TEST_F(MainTest, VersionTouchesNoFileWhateverElseIsOnTheLine) {
  // The first element spells out its type because the braced list takes its element type from it;
  // the other lists convert to that.
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"},
                                        {"--version", "status"},
                                        {"status", "--version"},
                                        {"-vv", "--version", "ui"}}) {
    auto r = testing::Run(ZorvoBinary(), args, Env());
    EXPECT_EQ(r.exit_status, 0) << args[0];
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the label.
    EXPECT_EQ(r.out.rfind("Version:", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nPlatform:"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(testing::Exists(home_.Sub("config"))) << "created the configuration area";
    EXPECT_FALSE(testing::Exists(home_.Sub("state")));
  }
}

TEST_F(MainTest, UsageErrorsExitWith80AndThePrefixedMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"stat"}, "zorvo: error: unexpected argument stat, did you mean \"status\"?\n"},
      {{"--verison"}, "zorvo: error: unknown flag --verison, did you mean \"--version\"?\n"},
      {{"status", "extra"}, "zorvo: error: unexpected argument extra\n"},
  };
  for (const auto& c : cases) {
    auto r = testing::Run(ZorvoBinary(), c.args, Env());
    EXPECT_EQ(r.exit_status, 80) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // Holds for "status extra" too: the whole line is checked before a valid command may set up
    // its files.
    EXPECT_FALSE(testing::Exists(home_.Sub("config")));
  }
}

TEST_F(MainTest, HelpListsStatusButNotUi) {
  auto r = testing::Run(ZorvoBinary(), {"--help"}, Env());
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out.rfind("Usage: zorvo <command> [flags]\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Zorvo, manage and publish worklogs from the CLI."), std::string::npos);
  EXPECT_NE(r.out.find("status"), std::string::npos);
  // The leading blank keeps a word that merely contains the letters, such as "build", from
  // matching.
  EXPECT_EQ(r.out.find(" ui"), std::string::npos);
  EXPECT_NE(r.out.find("Run \"zorvo <command> --help\" for more information on a command."),
            std::string::npos);
}

TEST_F(MainTest, UnusableConfigurationAreaEndsWithOneErrorRecord) {
  struct Case {
    // Passed in place of Env(). The second case sets both variables to empty strings and expects
    // the message for undefined ones, so empty counts as undefined.
    std::map<std::string, std::string> env;
    std::string error;
  } cases[] = {
      {{{"XDG_CONFIG_HOME", "relative/dir"}, {"HOME", home_.path()}},
       "error=\"path in $XDG_CONFIG_HOME is relative\""},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", ""}},
       "error=\"neither $XDG_CONFIG_HOME nor $HOME are defined\""},
  };
  for (const auto& c : cases) {
    auto r = testing::Run(ZorvoBinary(), {"status"}, c.env);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    // Searched for, not compared whole, as the record may begin with other text; the line feed
    // pins the error as the end of its line.
    EXPECT_NE(r.err.find(" ERROR failed loading config " + c.error + "\n"), std::string::npos)
        << r.err;
  }
}

TEST_F(MainTest, UnreadableSettingsFileIsLeftUntouched) {
  auto first = testing::Run(ZorvoBinary(), {"status"}, Env());  // creates the files
  ASSERT_TRUE(testing::Exists(ConfigDir() + "/zorvo.cfg")) << first.err;
  const std::string broken = "[settings\ntickets = jira\n";
  testing::WriteFile(ConfigDir() + "/zorvo.cfg", broken);
  auto r = testing::Run(ZorvoBinary(), {"status"}, Env());
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("ERROR failed loading config error=\"unclosed section: [settings\""),
            std::string::npos)
      << r.err;
  // A start normally rewrites this file, as the next test shows, so a failed parse has to stop the
  // run before that step or the user's text would be lost.
  EXPECT_EQ(testing::ReadFile(ConfigDir() + "/zorvo.cfg"), broken);
}

TEST_F(MainTest, SettingsFileIsRewrittenInTheWritersFormAtStart) {
  testing::Run(ZorvoBinary(), {"status"}, Env());
  testing::WriteFile(ConfigDir() + "/zorvo.cfg", "[settings]\ntickets=jira\n");
  testing::Run(ZorvoBinary(), {"status"}, Env());
  EXPECT_EQ(testing::ReadFile(ConfigDir() + "/zorvo.cfg"), "[settings]\ntickets = jira\n");
  // Octal modes: the directory is open to its owner alone, and auth.cfg can be read and written by
  // the owner alone.
  EXPECT_EQ(testing::Mode(ConfigDir()), 0700);
  EXPECT_EQ(testing::Mode(ConfigDir() + "/auth.cfg"), 0600);
}

TEST_F(MainTest, InterfaceWithoutATerminalFailsBeforeOpeningTheStore) {
  // Standard input is /dev/null and standard output a pipe, for both spellings.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"ui"}}) {
    auto r = testing::Run(ZorvoBinary(), args, Env());
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_EQ(r.out, "") << "drew into a pipe";
    EXPECT_EQ(r.err.rfind("zorvo: error: the terminal interface needs a terminal on standard "
                          "input and output",
                          0),
              0u)
        << r.err;
    EXPECT_FALSE(testing::Exists(home_.Sub("state/zulvizorvo/zorvo.db")));
  }
}

}  // namespace
}  // namespace zorvo
