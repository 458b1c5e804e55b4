// The command line: the `app` model (flags -v/--verbose, --version, -h/--help;
// commands `status` and the default, hidden `ui`), its parser, help text and
// error form. Pure functions; the caller prints and exits.
//
// Parsing reads the arguments left to right; the first help flag or the first
// error met decides the outcome, so `--help --bogus` asks for help and
// `--bogus --help` is an error. `--` ends the flags: every later word is taken
// as a command name or an unexpected argument. Short flags may be joined
// (`-vh`); a lone `-` is an argument, not a flag.
#ifndef ZORVO_CLI_CLI_H_
#define ZORVO_CLI_CLI_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zorvo::cli {

inline constexpr int kUsageExitStatus = 80;

enum class Command { kUi, kStatus };

struct App {
  int Verbose = 0;       // -v counts (saturating), -vv counts two, --verbose=N sets N
  bool Version = false;  // --version
  bool Help = false;     // -h / --help
  cli::Command Command = Command::kUi;  // `ui` when no command is named
};

// Parses the arguments after the program's own name. Flags may stand before or
// after the command. Errors (exit status 80) are the message without the
// "<prog>: error: " prefix, e.g. "unknown flag --verison, did you mean \"--version\"?",
// and the App is then the default one. A help flag ends parsing: the App holds
// what came before it and Help, and the arguments after it are not read.
std::pair<App, base::Error> Parse(const std::vector<std::string>& args);

// The help screen for the given program file name, ending with a line break.
std::string Help(std::string_view program);

// "<program>: error: <message>\n"; further lines of a multi-line message are
// indented by the length of the "<program>: error: " prefix.
std::string FormatError(std::string_view program, std::string_view message);

}  // namespace zorvo::cli

#endif  // ZORVO_CLI_CLI_H_
