/*
 * Checks how argument lists become commands, options, error texts and help screens; no command is
 * run here. A case's words go through Parse, which calls ParseLine and flattens the result into an
 * App holding the chosen command object. The tests compare the App's plain fields, then cast that
 * object to its concrete class to read the options it collected. Most cases sit in tables, and a
 * failure prints the case's words in brackets. Error texts are compared whole, so a change of
 * wording or of suggestion order shows up here.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cmd/command.h"
#include "cmd/config.h"
#include "cmd/export.h"
#include "cmd/publish.h"
#include "cmd/report.h"
#include "cmd/status.h"
#include "cmd/timers.h"
#include "cmd/worklogs_retry.h"

// The command line as the program reads it: the parser over the table of
// commands, each command reading its own flags and words.
namespace zorvo::cmd {

// What the parser decided, with the chosen command by name.
struct App {
  // A count, not a switch. It can be negative, since --verbose=-3 is accepted.
  int Verbose = 0;
  bool Version = false;
  bool Help = false;
  // The command an empty argument list selects, so a default App equals the result of parsing no
  // words at all.
  std::string Command = "ui";
  // Shared ownership keeps App copyable, which Parse needs when it copies its local App into the
  // returned pair.
  std::shared_ptr<cmd::Command> command;  // null after an error or help before a name
};

// Readable failures for App comparisons.
void PrintTo(const App& app, std::ostream* os) {
  *os << "{Verbose=" << app.Verbose << " Version=" << app.Version << " Help=" << app.Help
      << " Command=" << app.Command << "}";
}

namespace {

using Args = std::vector<std::string>;

// The brackets keep word boundaries visible: {"status", ""} prints as [status][], where a join by
// spaces would hide the empty word.
std::string join(const Args& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

// Runs the parser and reduces its result to an App. On an error everything read so far is dropped:
// the caller gets a default App with a null command, next to the error.
std::pair<App, base::Error> Parse(const Args& args) {
  auto [line, err] = ParseLine(args);
  if (err) return {App{}, err};
  App app;
  app.Verbose = line.parsed.Verbose;
  app.Version = line.parsed.Version;
  app.Help = line.parsed.Help;
  // The parser reports the command as an index into Commands(). Turning it into the name lets the
  // tables below survive a reordering of that list.
  app.Command = std::string(Commands()[line.parsed.Command].def.name);
  // The command object moves into the App, so it outlives `line`, and the pointers the helpers
  // below hand out stay valid as long as the App does.
  app.command = std::move(line.command);
  return {app, err};
}

// Finds a command's index by its exact name. An unknown name marks the test as failed but still
// returns index 0, so the caller goes on with the first command instead of an index past the end.
size_t indexOf(std::string_view name) {
  for (size_t i = 0; i < Commands().size(); ++i) {
    if (Commands()[i].def.name == name) return i;
  }
  // ADD_FAILURE does not return from the function. The fatal FAIL would, and so cannot be used in
  // a function that returns a value.
  ADD_FAILURE() << "no command " << name;
  return 0;
}

std::string Help(std::string_view program) { return cli::Help(program, CommandTable()); }
// Takes the command by name, because the library's HelpFor wants its index. Two-word commands go
// in as one name, such as "worklogs retry".
std::string HelpFor(std::string_view program, std::string_view command) {
  return cli::HelpFor(program, CommandTable(), indexOf(command));
}

// Leaves out the `command` pointer on purpose: the expected Apps hold null there while a
// successful parse holds an object. The tests look into that object separately.
bool same(const App& a, const App& b) {
  return a.Verbose == b.Verbose && a.Version == b.Version && a.Help == b.Help &&
         a.Command == b.Command;
}

// Builds an expected App. Its `command` stays null, so it is fit for same() but not for the
// helpers that look into the command.
App app(int verbose, bool version, bool help, std::string command) {
  App a;
  a.Verbose = verbose;
  a.Version = version;
  a.Help = help;
  a.Command = std::move(command);
  return a;
}

// Views the App's command as a C, or gives null when it is of another class or there is none,
// since dynamic_cast passes a null pointer through. A base class matches too, which the timer
// tests rely on with TimerCommand. The App keeps ownership, so the result must not outlive it.
template <class C>
const C* as(const App& a) {
  return dynamic_cast<const C*>(a.command.get());
}

// The fields of the commands' options the cases below look at; each command
// holds only its own.
std::optional<std::string> formatOf(const App& a) {
  // Asks each class that has a format in turn. A null cast falls through to the next, and a
  // command without a format ends at nullopt.
  if (const auto* c = as<Status>(a)) return c->options.format;
  if (const auto* c = as<Report>(a)) return c->options.format;
  if (const auto* c = as<Export>(a)) return c->options.format;
  if (const auto* c = as<ListTimers>(a)) {
    // ListTimers keeps a yes or no instead of the word, so anything but json reads as nullopt
    // here, including plain `list`.
    return c->options.json ? std::optional<std::string>("json") : std::nullopt;
  }
  return std::nullopt;
}
// Looks at Status only. The json setting of ListTimers is reported by formatOf instead.
bool jsonOf(const App& a) {
  const auto* c = as<Status>(a);
  return c != nullptr && c->options.json;
}
// Report and Export hold the same type under different member names. The pointer leads into the
// command the App owns; it is null for other commands, which callers must test for.
const PeriodWords* periodOf(const App& a) {
  if (const auto* c = as<Report>(a)) return &c->options.period;
  if (const auto* c = as<Export>(a)) return &c->options.days;
  return nullptr;
}
// Returns a copy of the words a command took as arguments. Other commands give an empty list, and
// so does a null command after an error, so this can be called on any App.
Args operandsOf(const App& a) {
  if (const auto* c = as<TimerCommand>(a)) return c->words;
  if (const auto* c = as<Publish>(a)) return c->options.timers;
  if (const auto* c = as<WorklogsRetry>(a)) return c->options.ids;
  return {};
}

const std::string kUi = "ui";
const std::string kStatus = "status";

TEST(ParseTest, Accepted) {
  // Rows give the words and the expected App. The verbose count runs across the whole line: {"-v",
  // "status", "-vvv"} is 1 + 3 = 4. An explicit value replaces what was counted before it, so -vvv
  // followed by --verbose=0 ends at 0, while -3 followed by -v ends at -2. Counting stops at the
  // top of int: 2147483647 with -vv stays INT_MAX instead of wrapping around.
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
    // A non-fatal check is enough: after an error `got` is a default App that can still be
    // compared, and the remaining cases get their turn.
    EXPECT_FALSE(err) << join(c.args) << ": " << err.Text();
    // On failure EXPECT_PRED2 prints both Apps, which goes through PrintTo above, and the joined
    // words tell which row it was.
    EXPECT_PRED2(same, got, c.want) << join(c.args);
  }
}

// The first help flag or error met, left to right, decides.
TEST(ParseTest, HelpStopsAtTheFirstOfHelpOrError) {
  // What stands left of the help flag still counts and what stands right of it is not looked at.
  // In -vh the v is counted first, giving Verbose 1; in -hx the unknown x is never reached, and
  // neither is the word "stat" after -h.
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

  // The mirror image: the error comes first, so the later help flag does not rescue the line. In
  // -xh the x fails before the h is seen. After "--" the word --help is a plain argument, and an
  // unexpected one.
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
  // The rows pin two ways to earn a suggestion: being at most two edits away, or being the
  // beginning of a name. "--v" shows both: it begins --verbose and --version, is one edit from -v,
  // and two from -h (drop a dash, change the letter). --help is farther than that and stays out.
  // "sxaxux" needs three replacements to become "status", so it gets none. The error names only
  // the part at fault: -x for -vx, and --foo for --foo=bar.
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
  // Covers the value rows too. A number must fill the whole text after "=", with no blanks or
  // fraction and one sign at most. One too large for int is an error of its own, unlike the -v
  // count, which stops at INT_MAX. A flag that takes no value refuses even an empty one, as in
  // --version=.
  for (const auto& c : cases) {
    auto [got, err] = Parse(c.args);
    // Fatal, so the error's text is read only when there is an error.
    ASSERT_TRUE(err) << join(c.args);
    EXPECT_EQ(err.Text(), c.want) << join(c.args);
    // No earlier flag survives an error: for {"--version", "--bogus"} the App returned has Version
    // false.
    EXPECT_PRED2(same, got, App{}) << join(c.args);
  }
}

// The flags of status, report and export, read after the command's name.
TEST(ParseTest, CommandFlags) {
  using std::chrono::day;
  using std::chrono::month;
  using std::chrono::year;
  using Date = std::optional<std::chrono::year_month_day>;
  // The slashes are the chrono operators that build a year_month_day. They do not check that the
  // date exists, so a date written here must be a real one.
  const Date may1 = year(2025) / month(5) / day(1);
  const Date dec31 = year(2024) / month(12) / day(31);
  // An empty optional means the flag was not given, which differs from an empty value: `status`
  // has no format, while --format= gives "". Without the flag, report expects "text" and export
  // "jsonl". When a flag is repeated the last one wins, so jsonl followed by csv gives csv.
  struct Case {
    Args args;
    std::string command;
    std::optional<std::string> format;
    bool json;
    Date from, to;
    std::string period;
  } cases[] = {
      {{"status", "--format", "{icon} {today}"}, kStatus, "{icon} {today}", false, {}, {}, ""},
      {{"status", "--format={title}"}, kStatus, "{title}", false, {}, {}, ""},
      // The value is the next word, whatever it looks like; the empty one too.
      {{"status", "--format", "-v"}, kStatus, "-v", false, {}, {}, ""},
      {{"status", "--format="}, kStatus, "", false, {}, {}, ""},
      {{"-v", "status", "--json", "-v"}, kStatus, {}, true, {}, {}, ""},
      {{"report"}, "report", "text", false, {}, {}, ""},
      {{"report", "last-week", "--format", "csv"}, "report", "csv", false, {}, {}, "last-week"},
      {{"report", "--from", "2024-12-31", "--to=2025-05-01"},
       "report",
       "text",
       false,
       dec31,
       may1,
       ""},
      {{"report", "--to", "2025-05-01", "--format=json"}, "report", "json", false, {}, may1, ""},
      {{"report", "--", "week"}, "report", "text", false, {}, {}, "week"},
      {{"export", "--from=2025-05-01"}, "export", "jsonl", false, may1, {}, ""},
      {{"export", "--format", "jsonl", "--format", "csv"}, "export", "csv", false, {}, {}, ""},
      {{"report", "--from", "2024-02-29"},
       "report",
       "text",
       false,
       year(2024) / month(2) / day(29),
       {},
       ""},
  };
  for (const auto& c : cases) {
    auto [got, err] = Parse(c.args);
    // Fatal, because after an error there is no command object and the option checks below would
    // compare nothing useful.
    ASSERT_FALSE(err) << join(c.args) << ": " << err.Text();
    EXPECT_EQ(got.Command, c.command) << join(c.args);
    EXPECT_EQ(formatOf(got), c.format) << join(c.args);
    EXPECT_EQ(jsonOf(got), c.json) << join(c.args);
    // Points into got.command, so it is good only until `got` goes away at the end of this round
    // of the loop.
    const PeriodWords* period = periodOf(got);
    // A command without a period counts as having no dates and no word, so the status rows can
    // leave these three fields empty.
    EXPECT_EQ(period != nullptr ? period->from : Date{}, c.from) << join(c.args);
    EXPECT_EQ(period != nullptr ? period->to : Date{}, c.to) << join(c.args);
    EXPECT_EQ(period != nullptr ? period->word : "", c.period) << join(c.args);
  }
}

// New commands and flags stay out of every suggestion, and a command's flags
// mean nothing before its name or after another command.
TEST(ParseTest, CommandFlagsRejected) {
  // A flag with a value takes the next word as it is, so in `report --from --to 2025-05-01` the
  // word "--to" is judged as a date and refused. Only the end of the line gives "expected a
  // value". Dates need the full YYYY-MM-DD shape: "2025-5-1" is too short, "+025-05-01" has the
  // right length but a sign, and 2025-02-29 does not exist. After `report` the word "status" is a
  // period, not a command. A period and dates exclude each other in either order.
  struct Case {
    Args args;
    const char* want;
  } cases[] = {
      {{"repor"}, "unexpected argument repor"},
      {{"exprt"}, "unexpected argument exprt"},
      {{"r"}, "unexpected argument r"},
      {{"archiv"}, "unexpected argument archiv"},
      {{"unarchve"}, "unexpected argument unarchve"},
      {{"status", "--form"}, "unknown flag --form"},
      {{"status", "--jsn"}, "unknown flag --jsn"},
      {{"--format", "x", "status"}, "unknown flag --format"},
      {{"--json", "status"}, "unknown flag --json"},
      {{"status", "--from", "2025-05-01"}, "unknown flag --from"},
      {{"ui", "--json"}, "unknown flag --json"},
      {{"export", "--json"}, "unknown flag --json"},
      {{"report", "--fromm=2025-05-01"}, "unknown flag --fromm"},
      {{"report", "--verison"}, "unknown flag --verison, did you mean \"--version\"?"},
      {{"report", "status"},
       "unknown period status, expected one of today, yesterday, week, "
       "last-week, month"},
      {{"report", "wek"},
       "unknown period wek, expected one of today, yesterday, week, "
       "last-week, month"},
      {{"report", "week", "month"}, "unexpected argument month"},
      {{"export", "today"}, "unexpected argument today"},
      {{"report", "--format", "xml"}, "--format: expected one of text, json, csv but got \"xml\""},
      {{"report", "--format", "jsonl"},
       "--format: expected one of text, json, csv but got \"jsonl\""},
      {{"export", "--format=json"}, "--format: expected one of jsonl, csv but got \"json\""},
      {{"report", "--from", "2025-13-01"},
       "--from: expected a date as YYYY-MM-DD but got \"2025-13-01\""},
      {{"report", "--to=2025-02-29"}, "--to: expected a date as YYYY-MM-DD but got \"2025-02-29\""},
      {{"export", "--from", "2025-5-1"},
       "--from: expected a date as YYYY-MM-DD but got \"2025-5-1\""},
      {{"export", "--from", "+025-05-01"},
       "--from: expected a date as YYYY-MM-DD but got \"+025-05-01\""},
      {{"export", "--from", "0000-01-01"},
       "--from: expected a date as YYYY-MM-DD but got \"0000-01-01\""},
      {{"report", "--from", "--to", "2025-05-01"},
       "--from: expected a date as YYYY-MM-DD but got \"--to\""},
      {{"report", "--from"}, "--from: expected a value"},
      {{"status", "--format"}, "--format: expected a value"},
      {{"status", "--json=yes"}, "--json: unexpected value \"yes\""},
      {{"status", "--json", "--format", "{icon}"}, "--json and --format cannot be combined"},
      {{"report", "week", "--from", "2025-05-01"},
       "the period week and --from/--to cannot be combined"},
      {{"report", "--to", "2025-05-01", "today"},
       "the period today and --from/--to cannot be combined"},
  };
  for (const auto& c : cases) {
    auto [got, err] = Parse(c.args);
    // Stops at the first line that is wrongly accepted, before its error text is read.
    ASSERT_TRUE(err) << join(c.args);
    EXPECT_EQ(err.Text(), c.want) << join(c.args);
    EXPECT_PRED2(same, got, App{}) << join(c.args);
  }
}

// The timer commands: their words after the name, in order, and their flags.
TEST(ParseTest, TimerCommands) {
  // Rows are filled by position, and fields left off the end keep their defaults: no flags given,
  // no format. A new field therefore belongs at the end; put in the middle, it would shift the
  // values of the longer rows. In the row with two --start words, the first is swallowed as the
  // value of --comment and only the second is the flag. An empty comment is kept apart from none.
  struct Case {
    Args args;
    std::string command;
    Args operands;
    std::optional<std::string> at, ago, ticket, comment;
    bool quiet = false, start = false;
    std::optional<std::string> format;
  } cases[] = {
      {{"list"}, "list", {}},
      {{"list", "--format", "json"}, "list", {}, {}, {}, {}, {}, false, false, "json"},
      {{"start"}, "start", {}},
      {{"start", "2", "--at", "09:00"}, "start", {"2"}, "09:00"},
      {{"stop", "--ago=20m", "PRJ-1", "--quiet"}, "stop", {"PRJ-1"}, {}, "20m", {}, {}, true},
      {{"new", "--ticket", "PRJ-1", "--comment", "--start", "--start"},
       "new",
       {},
       {},
       {},
       "PRJ-1",
       "--start",
       false,
       true},
      {{"new", "--comment="}, "new", {}, {}, {}, {}, ""},
      {{"comment", "1a2b", "fix the tests"}, "comment", {"1a2b", "fix the tests"}},
      // "--" lets a word that looks like a flag through.
      {{"set", "--", "3", "-10m"}, "set", {"3", "-10m"}, {}, {}, {}, {}, false},
      {{"-v", "set", "1", "1h30m", "--quiet"}, "set", {"1", "1h30m"}, {}, {}, {}, {}, true},
      {{"assign", "1", "PRJ-2"}, "assign", {"1", "PRJ-2"}},
      {{"reset", "--", "--quiet"}, "reset", {"--quiet"}},
      {{"list", "--all"}, "list", {}},
      {{"archive", "2", "--quiet"}, "archive", {"2"}, {}, {}, {}, {}, true},
      {{"unarchive", "PRJ-1"}, "unarchive", {"PRJ-1"}},
  };
  for (const auto& c : cases) {
    auto [got, err] = Parse(c.args);
    ASSERT_FALSE(err) << join(c.args) << ": " << err.Text();
    EXPECT_EQ(got.Command, c.command) << join(c.args);
    // The words are compared in order and as text: "1a2b" or "-10m" is not interpreted by the
    // parser.
    EXPECT_EQ(operandsOf(got), c.operands) << join(c.args);
    // The start and stop rows get their times checked through this class. For a command of another
    // class the pointer is null and both times are expected to be absent.
    const auto* moment = as<StartStopTimer>(got);
    EXPECT_EQ(moment != nullptr ? moment->options.at : std::nullopt, c.at) << join(c.args);
    EXPECT_EQ(moment != nullptr ? moment->options.ago : std::nullopt, c.ago) << join(c.args);
    // The same pattern for the options of `new`: for another command, no ticket, no comment and no
    // start are expected.
    const auto* fresh = as<NewTimerCommand>(got);
    EXPECT_EQ(fresh != nullptr ? fresh->options.ticket : std::nullopt, c.ticket) << join(c.args);
    EXPECT_EQ(fresh != nullptr ? fresh->options.comment : std::nullopt, c.comment) << join(c.args);
    EXPECT_EQ(fresh != nullptr && fresh->options.start, c.start) << join(c.args);
    // Matches through the base class, so it must hold for each command in the table, `list`
    // included. It is fatal because the next line reads through the pointer.
    const auto* timer_command = as<TimerCommand>(got);
    ASSERT_NE(timer_command, nullptr) << join(c.args);
    EXPECT_EQ(timer_command->quiet, c.quiet) << join(c.args);
    EXPECT_EQ(formatOf(got), c.format) << join(c.args);
  }
}

TEST(ParseTest, TimerCommandsRejected) {
  // A missing word is reported by its placeholder, and the first one missing is named: `set` alone
  // lacks TIMER, while `comment 1` has its TIMER and lacks TEXT. Without "--", -10m is read as
  // joined short flags and fails at -1; the table above shows the accepted form. A flag must
  // follow the name of a command that has it, so --quiet before `start` and --quiet after `list`
  // are both unknown. "star" gets no suggestion, although `start` is one letter away.
  struct Case {
    Args args;
    const char* want;
  } cases[] = {
      {{"comment", "1"}, "missing argument TEXT"},
      {{"set"}, "missing argument TIMER"},
      {{"assign", "1"}, "missing argument KEY"},
      {{"reset"}, "missing argument TIMER"},
      {{"archive"}, "missing argument TIMER"},
      {{"unarchive", "--quiet"}, "missing argument TIMER"},
      {{"archive", "1", "2"}, "unexpected argument 2"},
      {{"unarchive", "1", "--all"}, "unknown flag --all"},
      {{"list", "--all=yes"}, "--all: unexpected value \"yes\""},
      {{"start", "1", "2"}, "unexpected argument 2"},
      {{"comment", "1", "a", "b"}, "unexpected argument b"},
      {{"list", "1"}, "unexpected argument 1"},
      {{"new", "PRJ-1"}, "unexpected argument PRJ-1"},
      {{"set", "1", "-10m"}, "unknown flag -1, did you mean one of \"-h\", \"-v\"?"},
      {{"start", "--at", "09:00", "--ago", "5m"}, "--at and --ago cannot be combined"},
      {{"start", "--at"}, "--at: expected a value"},
      {{"start", "--quiet=yes"}, "--quiet: unexpected value \"yes\""},
      {{"list", "--format", "csv"}, "--format: expected one of text, json but got \"csv\""},
      {{"list", "--quiet"}, "unknown flag --quiet"},
      {{"list", "--at", "09:00"}, "unknown flag --at"},
      {{"stop", "--switch"}, "unknown flag --switch"},
      {{"reset", "1", "--start"}, "unknown flag --start"},
      {{"--quiet", "start"}, "unknown flag --quiet"},
      {{"star"}, "unexpected argument star"},
  };
  for (const auto& c : cases) {
    auto [got, err] = Parse(c.args);
    // Fatal for the same reason as in the other tables of rejected lines: the text and the default
    // App mean something only if there is an error.
    ASSERT_TRUE(err) << join(c.args);
    EXPECT_EQ(err.Text(), c.want) << join(c.args);
    EXPECT_PRED2(same, got, App{}) << join(c.args);
  }
}

TEST(HelpTest, TimerCommandsHaveTheirOwn) {
  // `usage` must open the help text, while each entry of `has` may stand anywhere in it. A command
  // may have several rows: `list` has one for its formats and one for --all.
  struct Case {
    std::string command;
    const char* usage;
    std::vector<const char*> has;
  } cases[] = {
      {"list", "Usage: zv list [flags]\n", {"--format=FORMAT", "text (default) or json"}},
      {"start",
       "Usage: zv start [TIMER] [flags]\n",
       {"--at=WHEN", "--ago=DURATION", "--switch", "--quiet", "ticket key", "yesterday HH:MM"}},
      {"stop", "Usage: zv stop [TIMER] [flags]\n", {"--at=WHEN", "every running"}},
      {"new",
       "Usage: zv new [flags]\n",
       {"--ticket=KEY", "--comment=TEXT", "--start", "--at=WHEN", "--ago=DURATION"}},
      {"comment", "Usage: zv comment TIMER TEXT [flags]\n", {"--quiet"}},
      {"set", "Usage: zv set TIMER DURATION [flags]\n", {"1h30m", "--quiet"}},
      {"assign", "Usage: zv assign TIMER KEY [flags]\n", {"ticket source"}},
      {"reset", "Usage: zv reset TIMER [flags]\n", {"--quiet", "--verbose"}},
      {"list", "Usage: zv list [flags]\n", {"--all", "the archived ones marked"}},
      {"archive", "Usage: zv archive TIMER [flags]\n", {"--quiet", "running"}},
      {"unarchive", "Usage: zv unarchive TIMER [flags]\n", {"--quiet", "list --all"}},
  };
  for (const auto& c : cases) {
    const std::string help = HelpFor("zv", c.command);
    EXPECT_TRUE(help.starts_with(c.usage)) << help;
    // A missing part does not stop the loop, so one run reports all the parts that are gone, each
    // with the full help text behind it.
    for (const char* part : c.has) EXPECT_NE(help.find(part), std::string::npos) << part << help;
  }
  // None of them is listed or suggested by the help screen.
  for (const char* name : {"list", "start", "stop", "new", "comment", "set", "assign", "reset",
                           "archive", "unarchive"}) {
    // The two leading blanks are the indent of the command list on the help screen, so the search
    // finds a listed command and not the same letters inside a sentence.
    EXPECT_EQ(Help("zv").find(std::string("  ") + name), std::string::npos) << name;
  }
}

TEST(HelpTest, CommandsOfTheirOwn) {
  const std::string report = HelpFor("zv", "report");
  // Ends in an empty line, so the check also fixes that the usage stands alone on the first line.
  EXPECT_TRUE(
      report.starts_with("Usage: zv report [today|yesterday|week|last-week|month] [flags]\n\n"))
      << report;
  for (const char* flag : {"--help", "--from=YYYY-MM-DD", "--to=YYYY-MM-DD", "--format=FORMAT",
                           "text (default), json or csv", "--verbose"}) {
    EXPECT_NE(report.find(flag), std::string::npos) << flag << " in\n" << report;
  }
  // Searched with its dashes, because the word json does belong here, as one of the formats. The
  // flag --json is one of `status`.
  EXPECT_EQ(report.find("--json"), std::string::npos) << report;

  const std::string exp = HelpFor("zv", "export");
  EXPECT_TRUE(exp.starts_with("Usage: zv export [flags]\n\n")) << exp;
  EXPECT_NE(exp.find("jsonl (default) or csv"), std::string::npos) << exp;
  // Export takes its range from flags only, so no period word may appear in its help.
  EXPECT_EQ(exp.find("today"), std::string::npos) << exp;

  const std::string publish = HelpFor("zv", "publish");
  EXPECT_TRUE(publish.starts_with("Usage: zv publish (TIMER... | --all) [flags]\n\n")) << publish;
  // The blanks are part of the check. "  -h, " is six characters wide, so a flag without a short
  // form is indented by six to line up with the long names, as --all is on the next line.
  EXPECT_NE(publish.find("  -h, --help"), std::string::npos) << publish;
  EXPECT_NE(publish.find("      --all"), std::string::npos) << publish;
  // One name in the table, but two words on the command line, as in the loop below.
  const std::string retry = HelpFor("zv", "worklogs retry");
  EXPECT_TRUE(retry.starts_with("Usage: zv worklogs retry ID... [flags]\n\n")) << retry;
  EXPECT_EQ(retry.find("--all"), std::string::npos) << retry;
  // Help must be available without the arguments a real run needs: neither line names a timer or
  // an id.
  for (Args args : {Args{"publish", "--help"}, Args{"worklogs", "retry", "-h"}}) {
    auto [app, err] = Parse(args);
    EXPECT_FALSE(err) << join(args);
    EXPECT_TRUE(app.Help) << join(args);
  }

  // `status --help` and `ui --help` keep showing the help screen.
  EXPECT_EQ(HelpFor("zv", kStatus), Help("zv"));
  // `ui` appears on no help screen, so asking for its help gives the general one.
  EXPECT_EQ(HelpFor("zv", kUi), Help("zv"));

  // A help flag after the command's own flags still asks for its help.
  auto [app, err] = Parse({"report", "--from", "2025-05-01", "-h"});
  EXPECT_FALSE(err);
  EXPECT_TRUE(app.Help);
  // The command is still known when help is asked for after its name, so the right page can be
  // chosen.
  EXPECT_EQ(app.Command, "report");
}

// Compares the screen letter for letter. Descriptions start in the same column for flags and
// commands: "  -h, --help" is 12 characters plus 5 blanks, "  status" is 8 plus 9, both 17. A flag
// without a description ends its line with no trailing blanks. Of the commands only `status` is
// listed.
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
  // Uses another program name than the test above, to show that the name comes from the caller and
  // is not fixed in the text.
  const std::string help = Help("zv");
  EXPECT_TRUE(help.starts_with("Usage: zv <command> [flags]\n")) << help;
  EXPECT_TRUE(help.ends_with("\nRun \"zv <command> --help\" for more information on a command.\n"))
      << help;
  // The search minds upper and lower case, so "Zorvo" in the description line does not count as a
  // find.
  EXPECT_EQ(help.find("zorvo"), std::string::npos) << help;
  // The leading blank keeps the letters "ui" inside a longer word from matching.
  EXPECT_EQ(help.find(" ui"), std::string::npos) << help;
  for (const char* hidden : {"report", "export", "--format", "--json", "--from", "--to"}) {
    EXPECT_EQ(help.find(hidden), std::string::npos) << hidden << " in\n" << help;
  }
}

}  // namespace
// Stands after the unnamed namespace, yet still reaches the helpers in it, because their names
// stay visible in the rest of this source file.
TEST(ParseTest, PublishingCommands) {
  // The parser takes the words as they come: `publish` alone is accepted with no timers and `all`
  // false, and ids stay text. The -v count works on both sides of the name here too, so {"-v",
  // "publish", "2", "-v"} gives 2.
  struct Case {
    Args args;
    std::string command;
    Args operands;
    bool all;
    int verbose;
  } cases[] = {
      {{"publish", "1", "abc-12", "0b6a"}, "publish", {"1", "abc-12", "0b6a"}, false, 0},
      {{"publish", "--all"}, "publish", {}, true, 0},
      {{"-v", "publish", "2", "-v"}, "publish", {"2"}, false, 2},
      // After "--" a word is a TIMER even when it looks like a flag.
      {{"publish", "--", "-1"}, "publish", {"-1"}, false, 0},
      {{"publish"}, "publish", {}, false, 0},
      {{"worklogs", "retry", "3", "17"}, "worklogs retry", {"3", "17"}, false, 0},
      {{"-v", "worklogs", "retry", "3", "-v"}, "worklogs retry", {"3"}, false, 2},
      // "retry" is taken once: a second one is an id (and refused later).
      {{"worklogs", "retry", "retry"}, "worklogs retry", {"retry"}, false, 0},
  };
  // --per-day and --whole choose the split for one run; without them the
  // settings decide.
  const struct {
    // nullopt stands for neither flag given, which must stay distinct from both values of Split.
    // Giving the same flag twice is allowed; only the two different ones clash, as the rejected
    // lines below show.
    Args args;
    std::optional<config::Split> split;
  } splits[] = {
      {{"publish", "1"}, std::nullopt},
      {{"publish", "--per-day", "1"}, config::Split::kDay},
      {{"publish", "1", "--whole"}, config::Split::kWhole},
      {{"publish", "--per-day", "--per-day", "--all"}, config::Split::kDay},
  };
  for (const auto& c : splits) {
    auto [got, err] = Parse(c.args);
    ASSERT_FALSE(err) << join(c.args) << ": " << err.Text();
    const auto* publish = as<Publish>(got);
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(publish, nullptr) << join(c.args);
    EXPECT_EQ(publish->options.split, c.split) << join(c.args);
  }
  for (const auto& c : cases) {
    auto [got, err] = Parse(c.args);
    ASSERT_FALSE(err) << join(c.args) << ": " << err.Text();
    EXPECT_EQ(got.Command, c.command) << join(c.args);
    EXPECT_EQ(operandsOf(got), c.operands) << join(c.args);
    // Null for the `worklogs retry` rows, which therefore expect `all` to be false.
    const auto* publish = as<Publish>(got);
    EXPECT_EQ(publish != nullptr && publish->options.all, c.all) << join(c.args);
    EXPECT_EQ(got.Verbose, c.verbose) << join(c.args);
  }

  // The two words of `worklogs retry` must be separate arguments in that order: joined into one
  // they are refused, and so is "retry" alone. After `status` the first extra word is the one
  // reported. --all must follow the name of a command that has it.
  const struct {
    Args args;
    const char* want;
  } rejected[] = {
      {{"publis"}, "unexpected argument publis"},
      {{"retry", "3"}, "unexpected argument retry"},
      {{"worklogs retry", "3"}, "unexpected argument worklogs retry"},
      {{"status", "worklogs", "retry"}, "unexpected argument worklogs"},
      {{"publish", "--al"}, "unknown flag --al"},
      {{"--all", "publish"}, "unknown flag --all"},
      {{"status", "--all"}, "unknown flag --all"},
      {{"worklogs", "retry", "--all"}, "unknown flag --all"},
      {{"publish", "--all=yes"}, "--all: unexpected value \"yes\""},
      {{"publish", "--per-day", "1", "--whole"}, "publish: give --per-day or --whole, not both"},
  };
  for (const auto& c : rejected) {
    auto [got, err] = Parse(c.args);
    ASSERT_TRUE(err) << join(c.args);
    EXPECT_EQ(err.Text(), c.want) << join(c.args);
    // After an error the App holds no command, and operandsOf answers that with an empty list.
    EXPECT_TRUE(operandsOf(got).empty()) << join(c.args);
  }
}

// `config` takes up to two words; what the name says is checked in Prepare
// (a usage error), the value only when it runs.
TEST(ParseTest, ConfigCommand) {
  // `name` and `value` are the words as typed; `section` and `key` are what Prepare cuts out of
  // the name. For "tickets.A.1" the first dot is at position 7, so the section is "tickets" and
  // the key "A.1".
  struct Case {
    Args args;
    std::optional<std::string> name, value;
    std::string section, key;
  } cases[] = {
      {{"config"}, std::nullopt, std::nullopt, "", ""},
      {{"config", "jira.domain"}, "jira.domain", std::nullopt, "jira", "domain"},
      {{"-v", "config", "publish.round", "15m"}, "publish.round", "15m", "publish", "round"},
      // The first '.' ends the section: a ticket key may hold dots.
      {{"config", "tickets.A.1"}, "tickets.A.1", std::nullopt, "tickets", "A.1"},
      // After "--" a value may start with "-".
      {{"config", "publish.round", "--", "-5m"}, "publish.round", "-5m", "publish", "round"},
  };
  for (const auto& c : cases) {
    auto [got, err] = Parse(c.args);
    ASSERT_FALSE(err) << join(c.args) << ": " << err.Text();
    EXPECT_EQ(got.Command, "config") << join(c.args);
    // Cast directly instead of through as(), which gives a pointer to const: Prepare changes the
    // command's options.
    auto* config = dynamic_cast<ConfigCommand*>(got.command.get());
    ASSERT_NE(config, nullptr) << join(c.args);
    // Has to come before the checks of section and key, because parsing alone leaves them empty.
    EXPECT_FALSE(config->Prepare()) << join(c.args);
    EXPECT_EQ(config->options.name, c.name) << join(c.args);
    EXPECT_EQ(config->options.value, c.value) << join(c.args);
    EXPECT_EQ(config->options.section, c.section) << join(c.args);
    EXPECT_EQ(config->options.key, c.key) << join(c.args);
  }

  // `config` accepts two words and refuses the third, which the parser then reports as unexpected.
  auto [extra, extra_err] = Parse({"config", "jira.user", "me", "you"});
  ASSERT_TRUE(extra_err);
  EXPECT_EQ(extra_err.Text(), "unexpected argument you");
  auto [flag, flag_err] = Parse({"config", "--all"});
  ASSERT_TRUE(flag_err);
  EXPECT_EQ(flag_err.Text(), "unknown flag --all");

  // The four ways a name can be malformed: no dot at all, nothing before it, nothing after it, and
  // nothing on either side. Parsing still succeeds, and the error comes from Prepare.
  for (const char* name : {"domain", ".domain", "jira.", "."}) {
    auto [got, err] = Parse({"config", name});
    ASSERT_FALSE(err) << name;
    base::Error usage = got.command->Prepare();
    ASSERT_TRUE(usage) << name;
    EXPECT_EQ(usage.Text(), "config: \"" + std::string(name) +
                                "\" is not SECTION.KEY (settings.tickets, jira.domain, ...)");
  }

  const std::string help = HelpFor("zv", "config");
  EXPECT_TRUE(help.starts_with("Usage: zv config [SECTION.KEY [VALUE]] [flags]\n\n")) << help;
  // The command has its own help page, yet the general screen must not mention it.
  EXPECT_EQ(Help("zv").find("config"), std::string::npos) << "hidden from the help screen";
  // One letter short of `config`, so close enough for a suggestion if hidden commands were
  // offered.
  auto [typo, typo_err] = Parse({"confi"});
  ASSERT_TRUE(typo_err);
  EXPECT_EQ(typo_err.Text(), "unexpected argument confi") << "never suggested";
}

}  // namespace zorvo::cmd
