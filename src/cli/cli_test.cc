#include "cli/cli.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

namespace zorvo::cli {

// Readable failures for App comparisons.
void PrintTo(const App& app, std::ostream* os) {
  *os << "{Verbose=" << app.Verbose << " Version=" << app.Version << " Help=" << app.Help
      << " Command=" << (app.Command == Command::kStatus ? "status" : "ui") << "}";
}

namespace {

using Args = std::vector<std::string>;

std::string join(const Args& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

bool same(const App& a, const App& b) {
  return a.Verbose == b.Verbose && a.Version == b.Version && a.Help == b.Help &&
         a.Command == b.Command;
}

App app(int verbose, bool version, bool help, Command command) {
  App a;
  a.Verbose = verbose;
  a.Version = version;
  a.Help = help;
  a.Command = command;
  return a;
}

constexpr Command kUi = Command::kUi;
constexpr Command kStatus = Command::kStatus;

TEST(ParseTest, Accepted) {
  struct Case {
    Args args;
    App want;
  } cases[] = {
      {{}, app(0, false, false, kUi)},
      {{"ui"}, app(0, false, false, kUi)},
      {{"status"}, app(0, false, false, kStatus)},
      // Counting, joined short flags, flags on either side of the command.
      {{"-v"}, app(1, false, false, kUi)},
      {{"-vv", "status"}, app(2, false, false, kStatus)},
      {{"status", "-v", "-v"}, app(2, false, false, kStatus)},
      {{"-v", "status", "-vvv"}, app(4, false, false, kStatus)},
      {{"--verbose", "-v", "--verbose"}, app(3, false, false, kUi)},
      // --verbose=N sets the count; later -v still add to it.
      {{"--verbose=1"}, app(1, false, false, kUi)},
      {{"-vvv", "--verbose=0"}, app(0, false, false, kUi)},
      {{"--verbose=-3"}, app(-3, false, false, kUi)},
      {{"--verbose=-3", "-v"}, app(-2, false, false, kUi)},
      {{"--verbose=+2"}, app(2, false, false, kUi)},
      {{"--verbose=007"}, app(7, false, false, kUi)},
      {{"--verbose=2147483647", "-vv"}, app(INT_MAX, false, false, kUi)},
      {{"--verbose=-2147483648"}, app(INT_MIN, false, false, kUi)},
      // --version keeps parsing the rest normally.
      {{"--version"}, app(0, true, false, kUi)},
      {{"--version", "status"}, app(0, true, false, kStatus)},
      {{"status", "--version", "-v"}, app(1, true, false, kStatus)},
      // "--" ends the flags; a command may still follow it.
      {{"--", "status"}, app(0, false, false, kStatus)},
      {{"-v", "--", "ui"}, app(1, false, false, kUi)},
      {{"status", "--"}, app(0, false, false, kStatus)},
  };
  for (const auto& c : cases) {
    auto [got, err] = Parse(c.args);
    EXPECT_FALSE(err) << join(c.args) << ": " << err.Text();
    EXPECT_PRED2(same, got, c.want) << join(c.args);
  }
}

// The first help flag or error met, left to right, decides.
TEST(ParseTest, HelpStopsAtTheFirstOfHelpOrError) {
  struct Case {
    Args args;
    App want;
  } cases[] = {
      {{"--help"}, app(0, false, true, kUi)},
      {{"-h"}, app(0, false, true, kUi)},
      {{"status", "--help"}, app(0, false, true, kStatus)},
      {{"-vh"}, app(1, false, true, kUi)},
      {{"--version", "-h"}, app(0, true, true, kUi)},
      {{"--help", "--bogus"}, app(0, false, true, kUi)},
      {{"-h", "stat"}, app(0, false, true, kUi)},
      {{"-hx"}, app(0, false, true, kUi)},
      {{"status", "-h", "extra"}, app(0, false, true, kStatus)},
  };
  for (const auto& c : cases) {
    auto [got, err] = Parse(c.args);
    EXPECT_FALSE(err) << join(c.args) << ": " << err.Text();
    EXPECT_PRED2(same, got, c.want) << join(c.args);
  }

  struct ErrorCase {
    Args args;
    const char* want;
  } errors[] = {
      {{"--bogus", "--help"}, "unknown flag --bogus"},
      {{"-xh"}, "unknown flag -x, did you mean one of \"-h\", \"-v\"?"},
      {{"status", "extra", "-h"}, "unexpected argument extra"},
      {{"--", "--help"}, "unexpected argument --help"},
  };
  for (const auto& c : errors) {
    auto [got, err] = Parse(c.args);
    EXPECT_EQ(err.Text(), c.want) << join(c.args);
  }
}

TEST(ParseTest, Rejected) {
  struct Case {
    Args args;
    const char* want;
  } cases[] = {
      // Arguments: only "status" is suggested, and only before a command.
      {{"stat"}, "unexpected argument stat, did you mean \"status\"?"},
      {{"statsu"}, "unexpected argument statsu, did you mean \"status\"?"},
      {{"sxaxux"}, "unexpected argument sxaxux"},  // three edits away
      {{"stätüs"},
       "unexpected argument stätüs, did you mean \"status\"?"},  // two edits by character, four by
                                                                 // byte
      {{"uii"}, "unexpected argument uii"},                      // the hidden `ui` is never offered
      {{"u"}, "unexpected argument u"},
      {{""}, "unexpected argument , did you mean \"status\"?"},  // "" begins every name
      {{"-"}, "unexpected argument -"},
      {{"status", "stat"}, "unexpected argument stat"},
      {{"status", "extra"}, "unexpected argument extra"},
      {{"status", "status"}, "unexpected argument status"},
      {{"ui", "status"}, "unexpected argument status"},
      {{"-v", "status", "--", "-v"}, "unexpected argument -v"},
      {{"--", "--"}, "unexpected argument --"},
      // Flags, as typed; candidates in the order --help, -h, --verbose, -v, --version.
      {{"--verison"}, "unknown flag --verison, did you mean \"--version\"?"},
      {{"--hexp"}, "unknown flag --hexp, did you mean \"--help\"?"},
      {{"--hxxp"}, "unknown flag --hxxp, did you mean \"--help\"?"},  // two edits
      {{"--hxxx"}, "unknown flag --hxxx"},                            // three edits
      {{"--ver"}, "unknown flag --ver, did you mean one of \"--verbose\", \"--version\"?"},
      {{"--v"},
       "unknown flag --v, did you mean one of \"-h\", \"--verbose\", \"-v\", \"--version\"?"},
      {{"-x"}, "unknown flag -x, did you mean one of \"-h\", \"-v\"?"},
      {{"-vx"}, "unknown flag -x, did you mean one of \"-h\", \"-v\"?"},
      {{"-é"}, "unknown flag -é, did you mean one of \"-h\", \"-v\"?"},
      {{"--foo=bar"}, "unknown flag --foo"},
      {{"--verbos=2"}, "unknown flag --verbos, did you mean \"--verbose\"?"},
      {{"status", "--bogus"}, "unknown flag --bogus"},
      {{"--version", "--bogus"}, "unknown flag --bogus"},
      // Values.
      {{"--verbose=x"}, "--verbose: expected a decimal integer but got \"x\""},
      {{"--verbose="}, "--verbose: expected a decimal integer but got \"\""},
      {{"--verbose=1.5"}, "--verbose: expected a decimal integer but got \"1.5\""},
      {{"--verbose=+-1"}, "--verbose: expected a decimal integer but got \"+-1\""},
      {{"--verbose= 1"}, "--verbose: expected a decimal integer but got \" 1\""},
      {{"--verbose=99999999999"}, "--verbose: \"99999999999\" is out of range"},
      {{"--version=x"}, "--version: unexpected value \"x\""},
      {{"--version="}, "--version: unexpected value \"\""},
      {{"--help=yes"}, "--help: unexpected value \"yes\""},
      {{"-v=2"}, "-v: unexpected value \"2\""},
  };
  for (const auto& c : cases) {
    auto [got, err] = Parse(c.args);
    ASSERT_TRUE(err) << join(c.args);
    EXPECT_EQ(err.Text(), c.want) << join(c.args);
    EXPECT_PRED2(same, got, App{}) << join(c.args);
  }
}

TEST(HelpTest, Screen) {
  EXPECT_EQ(Help("zorvo"),
            "Usage: zorvo <command> [flags]\n"
            "\n"
            "Zorvo, manage and publish worklogs from the CLI.\n"
            "\n"
            "Flags:\n"
            "  -h, --help     Show context-sensitive help.\n"
            "  -v, --verbose\n"
            "      --version\n"
            "\n"
            "Commands:\n"
            "  status         Print a one-line summary of the timers.\n"
            "\n"
            "Run \"zorvo <command> --help\" for more information on a command.\n");
}

TEST(HelpTest, NamesTheProgramAndHidesUi) {
  const std::string help = Help("zv");
  EXPECT_TRUE(help.starts_with("Usage: zv <command> [flags]\n")) << help;
  EXPECT_TRUE(help.ends_with("\nRun \"zv <command> --help\" for more information on a command.\n"))
      << help;
  EXPECT_EQ(help.find("zorvo"), std::string::npos) << help;
  EXPECT_EQ(help.find(" ui"), std::string::npos) << help;
}

TEST(FormatErrorTest, PrefixAndIndent) {
  struct Case {
    const char* program;
    const char* message;
    const char* want;
  } cases[] = {
      {"zorvo", "boom", "zorvo: error: boom\n"},
      {"zorvo", "boom\n", "zorvo: error: boom\n"},
      {"zorvo", "first\nsecond\nthird",
       "zorvo: error: first\n"
       "              second\n"
       "              third\n"},
      {"zv", "a\n\nb", "zv: error: a\n\n           b\n"},
      // The indent counts characters, so it lines up under a non-ASCII name.
      {"zörvo", "a\nb", "zörvo: error: a\n              b\n"},
      {"zorvo", "", "zorvo: error: \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatError(c.program, c.message), c.want) << c.message;
}

}  // namespace
}  // namespace zorvo::cli
