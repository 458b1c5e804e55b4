// The command-line parser: the program's own flags (-v/--verbose, --version,
// -h/--help), the commands of a table the caller gives, each with flags and
// words of its own, the help screen, a command's own help and the error form.
// It knows no command: what a command's flags and words say is read by the
// command's `Reader` as the parser meets them. Pure functions; the caller
// prints and exits.
//
// Parsing reads the arguments left to right; the first help flag or the first
// error met decides the outcome, so `--help --bogus` asks for help and
// `--bogus --help` is an error. `--` ends the flags: every later word is taken
// as a command name, a word of the command or an unexpected argument. Short
// flags may be joined (`-vh`); a lone `-` is an argument, not a flag. A
// command's flags are read only after its name; they are never listed in the
// help screen nor offered as suggestions, and neither is a hidden command.
// A command may be named by two words (`worklogs retry`).
#ifndef ZORVO_CLI_CLI_H_
#define ZORVO_CLI_CLI_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zorvo::cli {

inline constexpr int kUsageExitStatus = 80;

// One flag of a command, written `--name`, `--name=VALUE` or `--name VALUE`.
struct Flag {
  int id;                  // the command's own number for it
  std::string_view name;   // without the dashes
  std::string_view value;  // the value's name in the command's help; empty: takes none
  std::string_view help;
};

// What the parser and the help know of one command.
struct CommandDef {
  std::string_view name;     // one word, or two separated by a blank
  bool hidden;               // selectable by name, never listed or suggested
  std::string_view summary;  // its line in the help screen (listed commands)
  // Its own help: the usage line's words after "<program> <name>" and the
  // description. Without a description `--help` shows the help screen.
  std::string_view arguments;
  std::string_view description;
  std::span<const Flag> flags;
};

// The commands, in the order of the help screen and of suggestions.
struct Table {
  std::size_t count;
  const CommandDef& (*at)(std::size_t i);
  std::size_t default_command;  // chosen when the line names none
};

// Reads one command's flags and words while the line is parsed. The first
// error returned ends parsing with it.
class Reader {
 public:
  virtual ~Reader() = default;
  // A flag of the command's table, with its value ("" for one that takes none).
  virtual base::Error SetFlag(const Flag& flag, std::string_view value) = 0;
  // A word after the command's name: whether the command takes it. One it
  // does not take is an unexpected argument.
  virtual std::pair<bool, base::Error> TakeWord(std::string_view word) = 0;
  // The line has ended without asking for help: what the flags and words
  // cannot say one by one (a missing word, two flags that exclude each other).
  virtual base::Error Done() = 0;
};

struct Parsed {
  int Verbose = 0;          // -v counts (saturating), -vv counts two, --verbose=N sets N
  bool Version = false;     // --version
  bool Help = false;        // -h / --help
  std::size_t Command = 0;  // index into the table; its default when none is named
};

// Parses the arguments after the program's own name. `reader(i)` is the
// reader of command i's own flags and words, asked for once, when the
// command is chosen (named, or the default one at the end of the line). Flags
// of the program may stand before or after the command. Errors (exit status
// 80) are the message without the "<prog>: error: " prefix, e.g. "unknown flag
// --verison, did you mean \"--version\"?", and the Parsed is then the
// default one. A help flag ends parsing: the Parsed holds what came before it
// and Help, and the arguments after it are not read.
std::pair<Parsed, base::Error> Parse(const std::vector<std::string>& args, const Table& table,
                                     const std::function<Reader&(std::size_t)>& reader);

// The help screen for the given program file name, ending with a line break.
std::string Help(std::string_view program, const Table& table);

// The help of one command: its own help when it has a description, the help
// screen otherwise.
std::string HelpFor(std::string_view program, const Table& table, std::size_t command);

// "<program>: error: <message>\n"; further lines of a multi-line message are
// indented by the length of the "<program>: error: " prefix.
std::string FormatError(std::string_view program, std::string_view message);

// Helpers for the commands' readers, with the parser's wording.

// "<value>" in double quotes.
std::string Quoted(std::string_view value);

// A calendar date written YYYY-MM-DD, years 1 to 9999.
std::optional<std::chrono::year_month_day> ParseDate(std::string_view text);

// Nothing when `value` is one of `choices`; otherwise "--<flag>: expected one
// of a, b, c but got "value"".
base::Error CheckChoice(const Flag& flag, std::string_view value,
                        std::span<const std::string_view> choices);

// The choices joined by ", ".
std::string Listed(std::span<const std::string_view> choices);

}  // namespace zorvo::cli

#endif  // ZORVO_CLI_CLI_H_
