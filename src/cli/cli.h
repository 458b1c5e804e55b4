// The command line: the `app` model (flags -v/--verbose, --version, -h/--help;
// commands `status` and the default, hidden `ui`), its parser, help text and
// error form. Pure functions; the caller prints and exits.
//
// The hidden commands `report` and `export`, and the flags of `status`,
// `report` and `export`, are read only after their command's name. The help
// screen lists none of them and suggestions never offer them; `report` and
// `export` have their own help (`zorvo report --help`). So do the hidden
// timer commands `list`, `start`, `stop`, `new`, `comment`, `set`, `assign`
// and `reset`, which also take words after their name, `worklogs`, and
// `publish` and `worklogs retry`, the latter named by two words.
//
// Parsing reads the arguments left to right; the first help flag or the first
// error met decides the outcome, so `--help --bogus` asks for help and
// `--bogus --help` is an error. `--` ends the flags: every later word is taken
// as a command name or an unexpected argument. Short flags may be joined
// (`-vh`); a lone `-` is an argument, not a flag.
#ifndef ZORVO_CLI_CLI_H_
#define ZORVO_CLI_CLI_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zorvo::cli {

inline constexpr int kUsageExitStatus = 80;

enum class Command {
  kUi,
  kStatus,
  kReport,
  kExport,
  kWorklogs,
  // The timer commands, hidden like report and export.
  kList,
  kStart,
  kStop,
  kNew,
  kComment,
  kSet,
  kAssign,
  kReset,
  // Publishing from the command line: `publish` and `worklogs retry`.
  kPublish,
  kWorklogsRetry,
};

struct App {
  int Verbose = 0;       // -v counts (saturating), -vv counts two, --verbose=N sets N
  bool Version = false;  // --version
  bool Help = false;     // -h / --help
  cli::Command Command = Command::kUi;  // `ui` when no command is named

  // The flags of the commands, each read only after its command's name.
  // `status --format TEMPLATE` (any text), `report --format` and
  // `worklogs --format` text|json|csv,
  // `export --format` jsonl|csv.
  std::optional<std::string> Format;
  bool Json = false;  // status --json
  // report, export and worklogs: --from / --to, valid dates of the form
  // YYYY-MM-DD.
  std::optional<std::chrono::year_month_day> From;
  std::optional<std::chrono::year_month_day> To;
  // report and worklogs: today, yesterday, week, last-week or month; empty
  // when not given.
  std::string Period;
  bool Unpublished = false;  // report --unpublished
  bool Failed = false;       // worklogs --failed

  // The words after the command's name, in order, as many as it takes (a
  // missing one is an error): TIMER, TEXT, DURATION or KEY of the timer
  // commands, the TIMERs of publish, the journal ids of worklogs retry. What
  // they say is checked by the command.
  std::vector<std::string> Operands;
  std::optional<std::string> At;       // start/stop --at HH:MM
  std::optional<std::string> Ago;      // start/stop --ago DURATION
  bool Quiet = false;                  // --quiet
  std::optional<std::string> Ticket;   // new --ticket KEY
  std::optional<std::string> Comment;  // new --comment TEXT
  bool Start = false;                  // new --start

  bool All = false;  // publish --all
};

// Parses the arguments after the program's own name. Flags may stand before or
// after the command. Errors (exit status 80) are the message without the
// "<prog>: error: " prefix, e.g. "unknown flag --verison, did you mean \"--version\"?",
// and the App is then the default one. A help flag ends parsing: the App holds
// what came before it and Help, and the arguments after it are not read.
std::pair<App, base::Error> Parse(const std::vector<std::string>& args);

// The help screen for the given program file name, ending with a line break.
std::string Help(std::string_view program);

// The help of one command: the own help of each hidden command, the help
// screen above for the others.
std::string HelpFor(std::string_view program, Command command);

// "<program>: error: <message>\n"; further lines of a multi-line message are
// indented by the length of the "<program>: error: " prefix.
std::string FormatError(std::string_view program, std::string_view message);

}  // namespace zorvo::cli

#endif  // ZORVO_CLI_CLI_H_
