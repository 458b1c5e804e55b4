/*
 * Runs the parser and the help and error texts against a small table of four commands. A helper
 * gives Parse one Recorder per table entry, and each Recorder logs the calls it gets as strings,
 * so a test compares one list to see what arrived and in which order. Certain words and values
 * make a Recorder refuse, which shows where parsing stops. Tests name commands by their index in
 * the table, so reordering its entries breaks them.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

// The parser's mechanics over a small table of its own: what a command's
// reader is handed and when. The program's own table, with every flag and
// text of the command line, is tested in cmd/commands_test.cc.
namespace zorvo::cli {
namespace {

using Args = std::vector<std::string>;

// Writes down every call it gets, and refuses what it is told to.
class Recorder : public Reader {
 public:
  base::Error SetFlag(const Flag& flag, std::string_view value) override {
    calls.push_back("flag " + std::string(flag.name) + "=" + std::string(value));
    // The call is logged before it is refused, so a test can tell a refusal by the reader from an
    // error the parser found without asking it.
    if (value == "bad") return base::Error("bad value");
    return {};
  }
  std::pair<bool, base::Error> TakeWord(std::string_view word) override {
    calls.push_back("word " + std::string(word));
    // Two ways to refuse: `boom` carries an error of its own, while `rest` below is merely not
    // taken and leaves the parser to word the error.
    if (word == "boom") return {false, base::Error("no boom")};
    return {word != "rest", {}};
  }
  base::Error Done() override {
    calls.push_back("done");
    return done_error;
  }
  std::vector<std::string> calls;
  base::Error done_error;
};

// Ids are the command's own; the Recorder logs flags by name and never reads them.
enum { kName, kSwitch };
// The empty value name is what makes `--switch` a flag that takes no value.
constexpr Flag kShowFlags[] = {{kName, "name", "NAME", "A name."}, {kSwitch, "switch", "", ""}};

// `show` and `show all` share their first word to test two-word names, and `listed` has no
// description, so its help falls back to the help screen.
const CommandDef kDefs[] = {
    {"main", true, "", "", "", {}},
    {"listed", false, "Shown in the help.", "", "", {}},
    {"show", true, "", " [WORD]", "Shows things.", kShowFlags},
    {"show all", true, "", "", "Shows all things.", {}},
};
const CommandDef& defAt(size_t i) { return kDefs[i]; }
const Table kTable{std::size(kDefs), defAt, 0};

struct Parsing {
  Parsed parsed;
  base::Error err;
  // A number does not convert to a Recorder, so the braces pick the count constructor: four
  // recorders, one per entry.
  std::vector<Recorder> readers{std::size(kDefs)};
  std::vector<size_t> asked;  // the commands whose reader was asked for
};

Parsing parse(const Args& args) {
  Parsing p;
  std::tie(p.parsed, p.err) = Parse(args, kTable, [&p](size_t i) -> Reader& {
    p.asked.push_back(i);
    // Parse keeps using this reference, so `readers` must not grow while it runs.
    return p.readers[i];
  });
  return p;
}

TEST(ParserTest, HandsTheCommandItsFlagsAndWordsInOrder) {
  const auto p = parse({"-v", "show", "--name", "x", "a", "--switch", "--name=y", "-v"});
  ASSERT_FALSE(p.err) << p.err.Text();
  EXPECT_EQ(p.parsed.Command, 2u);
  EXPECT_EQ(p.parsed.Verbose, 2);
  // One element, the index 2: the reader is asked for once although several flags and words
  // follow.
  EXPECT_EQ(p.asked, std::vector<size_t>{2});
  EXPECT_EQ(p.readers[2].calls, (std::vector<std::string>{"flag name=x", "word a",
                                                          "flag switch=", "flag name=y", "done"}));
}

TEST(ParserTest, NamesOfTwoWordsComeFirst) {
  auto p = parse({"show", "all"});
  ASSERT_FALSE(p.err) << p.err.Text();
  EXPECT_EQ(p.parsed.Command, 3u);
  // A name of two words is never one argument.
  EXPECT_EQ(parse({"show all"}).err.Text(), "unexpected argument show all");
  // After `--` the second word no longer joins the name, so `show` is chosen and gets `all` as its
  // word.
  p = parse({"show", "--", "all"});
  ASSERT_FALSE(p.err) << p.err.Text();
  EXPECT_EQ(p.parsed.Command, 2u);
  EXPECT_EQ(p.readers[2].calls, (std::vector<std::string>{"word all", "done"}));
}

TEST(ParserTest, TheDefaultCommandIsAskedForAtTheEnd) {
  const auto p = parse({"-v"});
  ASSERT_FALSE(p.err) << p.err.Text();
  EXPECT_EQ(p.parsed.Command, 0u);
  EXPECT_EQ(p.asked, std::vector<size_t>{0});
  EXPECT_EQ(p.readers[0].calls, std::vector<std::string>{"done"});
}

// The logs end without `done`: Done is not called after an error or a help flag.
TEST(ParserTest, TheFirstErrorOrHelpEndsParsing) {
  const struct {
    Args args;
    const char* error;  // empty: help
    std::vector<std::string> calls;
  } cases[] = {
      {{"show", "--name", "bad", "--bogus"}, "bad value", {"flag name=bad"}},
      {{"show", "boom", "-h"}, "no boom", {"word boom"}},
      {{"show", "a", "rest"}, "unexpected argument rest", {"word a", "word rest"}},
      {{"show", "--switch", "--help", "--bogus"}, "", {"flag switch="}},
      {{"show", "--switch=on"}, "--switch: unexpected value \"on\"", {}},
      {{"show", "--name"}, "--name: expected a value", {}},
      {{"--name", "x", "show"}, "unknown flag --name", {}},
      {{"listed", "--name", "x"}, "unknown flag --name", {}},
  };
  for (const auto& c : cases) {
    const auto p = parse(c.args);
    if (*c.error == '\0') {
      EXPECT_FALSE(p.err) << p.err.Text();
      EXPECT_TRUE(p.parsed.Help);
    } else {
      EXPECT_EQ(p.err.Text(), c.error);
    }
    // Recorder 2 belongs to `show`; its log stays empty when the error comes before `show` is
    // reached or when `listed` was chosen. The argument count helps to find the failing case.
    EXPECT_EQ(p.readers[2].calls, c.calls) << c.args.size();
  }
}

TEST(ParserTest, DoneSpeaksLast) {
  Recorder reader;
  reader.done_error = base::Error("missing argument WORD");
  auto [parsed, err] = Parse({"show"}, kTable, [&](size_t) -> Reader& { return reader; });
  EXPECT_EQ(err.Text(), "missing argument WORD");
}

TEST(ParserTest, SuggestsOnlyListedCommandsAndTheProgramsFlags) {
  EXPECT_EQ(parse({"liste"}).err.Text(), "unexpected argument liste, did you mean \"listed\"?");
  // `sho` is as near to `show` as `liste` is to `listed`, but `show` is hidden and gets no
  // suggestion.
  EXPECT_EQ(parse({"sho"}).err.Text(), "unexpected argument sho");
  EXPECT_EQ(parse({"show", "--nam"}).err.Text(), "unknown flag --nam");
  EXPECT_EQ(parse({"--verbos"}).err.Text(), "unknown flag --verbos, did you mean \"--verbose\"?");
}

TEST(HelpTest, ListsTheListedAndHelpsEachCommand) {
  const std::string help = Help("zv", kTable);
  EXPECT_NE(help.find("  listed         Shown in the help.\n"), std::string::npos) << help;
  // The search is case-sensitive, so "Shown in the help." does not match.
  EXPECT_EQ(help.find("show"), std::string::npos) << help;
  EXPECT_EQ(HelpFor("zv", kTable, 1), help);
  EXPECT_EQ(HelpFor("zv", kTable, 2),
            "Usage: zv show [WORD]\n"
            "\n"
            "Shows things.\n"
            "\n"
            "Flags:\n"
            "  -h, --help       Show context-sensitive help.\n"
            "      --name=NAME  A name.\n"
            "      --switch\n"
            "  -v, --verbose    Log more (repeat for debug records).\n");
}

TEST(ChoiceTest, NamesTheFlagAndTheChoices) {
  constexpr std::string_view kChoices[] = {"a", "b"};
  EXPECT_FALSE(CheckChoice(kShowFlags[0], "b", kChoices));
  EXPECT_EQ(CheckChoice(kShowFlags[0], "c", kChoices).Text(),
            "--name: expected one of a, b but got \"c\"");
}

// "zorvo: error: " has 14 characters, so later lines start after 14 blanks. A final line break is
// not doubled, and an empty line gets no indent.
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
