#include "cli/cli.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>
#include <system_error>

#include "base/utf8.h"

namespace zorvo::cli {
namespace {

constexpr std::string_view kDescription = "Zorvo, manage and publish worklogs from the CLI.";

enum class FlagId { kHelp, kVerbose, kVersion };

constexpr std::string_view kQuietHelp = "Print nothing on success.";

struct FlagSpec {
  FlagId id;
  char short_name;  // 0: none
  std::string_view long_name;
  std::string_view help;
};

// The order here is the order of the help screen and of suggestions.
constexpr FlagSpec kFlags[] = {
    {FlagId::kHelp, 'h', "help", "Show context-sensitive help."},
    {FlagId::kVerbose, 'v', "verbose", ""},
    {FlagId::kVersion, 0, "version", ""},
};

struct CommandSpec {
  Command command;
  std::string_view name;
  bool hidden;  // selectable by name, never listed or suggested
  std::string_view help;
};

constexpr CommandSpec kCommands[] = {
    {Command::kUi, "ui", true, ""},
    {Command::kStatus, "status", false, "Print a one-line summary of the timers."},
    {Command::kReport, "report", true, ""},
    {Command::kExport, "export", true, ""},
    {Command::kWorklogs, "worklogs", true, ""},
    // The timer commands.
    {Command::kList, "list", true, ""},
    {Command::kStart, "start", true, ""},
    {Command::kStop, "stop", true, ""},
    {Command::kNew, "new", true, ""},
    {Command::kComment, "comment", true, ""},
    {Command::kSet, "set", true, ""},
    {Command::kAssign, "assign", true, ""},
    {Command::kReset, "reset", true, ""},
    // Publishing from the command line. `worklogs retry` is named by two
    // words (see Parse), never by one argument.
    {Command::kPublish, "publish", true, ""},
    {Command::kWorklogsRetry, "worklogs retry", true, ""},
};

// The flags of one command, read only after its name. Never listed in the
// help screen nor offered as suggestions.
enum class CommandFlagId {
  kFormat,
  kJson,
  kFrom,
  kTo,
  kUnpublished,
  kFailed,
  // The timer commands.
  kAt,
  kAgo,
  kQuiet,
  kTicket,
  kComment,
  kStart,
  kAll,  // publish --all
};

struct CommandFlagSpec {
  Command command;
  CommandFlagId id;
  std::string_view name;
  std::string_view value;  // the value's name in the command's help; empty: takes none
  std::string_view help;
};

constexpr CommandFlagSpec kCommandFlags[] = {
    {Command::kStatus, CommandFlagId::kFormat, "format", "TEMPLATE", ""},
    {Command::kStatus, CommandFlagId::kJson, "json", "", ""},
    {Command::kReport, CommandFlagId::kFrom, "from", "YYYY-MM-DD",
     "First day of the period (default: the first day of the log)."},
    {Command::kReport, CommandFlagId::kTo, "to", "YYYY-MM-DD",
     "Last day of the period (default: today)."},
    {Command::kReport, CommandFlagId::kFormat, "format", "FORMAT", "text (default), json or csv."},
    {Command::kReport, CommandFlagId::kUnpublished, "unpublished", "",
     "Only the time not yet published."},
    {Command::kExport, CommandFlagId::kFrom, "from", "YYYY-MM-DD",
     "Only the rows created on this day or later."},
    {Command::kExport, CommandFlagId::kTo, "to", "YYYY-MM-DD",
     "Only the rows created on this day or earlier."},
    {Command::kExport, CommandFlagId::kFormat, "format", "FORMAT", "jsonl (default) or csv."},
    {Command::kWorklogs, CommandFlagId::kFrom, "from", "YYYY-MM-DD",
     "First day of the period (default: the first day of the journal)."},
    {Command::kWorklogs, CommandFlagId::kTo, "to", "YYYY-MM-DD",
     "Last day of the period (default: today)."},
    {Command::kWorklogs, CommandFlagId::kFailed, "failed", "",
     "Only failures that no later attempt sent again (of all time unless a period is named)."},
    {Command::kWorklogs, CommandFlagId::kFormat, "format", "FORMAT",
     "text (default), json or csv."},
    // The timer commands.
    {Command::kList, CommandFlagId::kFormat, "format", "FORMAT", "text (default) or json."},
    {Command::kStart, CommandFlagId::kAt, "at", "HH:MM", "Start at this time of today."},
    {Command::kStart, CommandFlagId::kAgo, "ago", "DURATION", "Start this long ago (20m, 1h30m)."},
    {Command::kStart, CommandFlagId::kQuiet, "quiet", "", kQuietHelp},
    {Command::kStop, CommandFlagId::kAt, "at", "HH:MM", "Stop at this time of today."},
    {Command::kStop, CommandFlagId::kAgo, "ago", "DURATION", "Stop this long ago (20m, 1h30m)."},
    {Command::kStop, CommandFlagId::kQuiet, "quiet", "", kQuietHelp},
    {Command::kNew, CommandFlagId::kTicket, "ticket", "KEY",
     "Assign this ticket, looked up in the ticket source."},
    {Command::kNew, CommandFlagId::kComment, "comment", "TEXT", "Set this comment."},
    {Command::kNew, CommandFlagId::kStart, "start", "", "Start the new timer."},
    {Command::kNew, CommandFlagId::kQuiet, "quiet", "", kQuietHelp},
    {Command::kComment, CommandFlagId::kQuiet, "quiet", "", kQuietHelp},
    {Command::kSet, CommandFlagId::kQuiet, "quiet", "", kQuietHelp},
    {Command::kAssign, CommandFlagId::kQuiet, "quiet", "", kQuietHelp},
    {Command::kReset, CommandFlagId::kQuiet, "quiet", "", kQuietHelp},
    {Command::kPublish, CommandFlagId::kAll, "all", "",
     "Every stopped timer that holds time and a ticket."},
};

// The words a command takes after its name: the first `required` must be
// given, up to `count` may be (kAny: as many as there are).
constexpr size_t kAny = SIZE_MAX;
struct CommandOperands {
  Command command;
  size_t required;
  size_t count;
  std::string_view names[2];
};

constexpr CommandOperands kCommandOperands[] = {
    {Command::kStart, 0, 1, {"TIMER"}},           {Command::kStop, 0, 1, {"TIMER"}},
    {Command::kComment, 2, 2, {"TIMER", "TEXT"}}, {Command::kSet, 2, 2, {"TIMER", "DURATION"}},
    {Command::kAssign, 2, 2, {"TIMER", "KEY"}},   {Command::kReset, 1, 1, {"TIMER"}},
    {Command::kPublish, 0, kAny, {"TIMER"}},      {Command::kWorklogsRetry, 0, kAny, {"ID"}},
};

const CommandOperands* operandsOf(Command command) {
  for (const auto& o : kCommandOperands) {
    if (o.command == command) return &o;
  }
  return nullptr;
}

constexpr std::string_view kPeriods[] = {"today", "yesterday", "week", "last-week", "month"};
constexpr std::string_view kReportFormats[] = {"text", "json", "csv"};
constexpr std::string_view kExportFormats[] = {"jsonl", "csv"};
constexpr std::string_view kListFormats[] = {"text", "json"};

struct CommandHelp {
  Command command;
  std::string_view arguments;  // after "<program> <command>" in the usage line
  std::string_view description;
};

constexpr CommandHelp kCommandHelp[] = {
    {Command::kReport, " [today|yesterday|week|last-week|month] [flags]",
     "Time worked per day, per timer and ticket, for a period (default: today).\n"
     "Weeks run from Monday to Sunday; days are local days."},
    {Command::kExport, " [flags]",
     "The event log, one record per row in row order, for other tools."},
    {Command::kWorklogs, " [today|yesterday|week|last-week|month] [flags]",
     "The journal's attempts to publish worklogs in a period (default: today): when,\n"
     "from where, the ticket, the time sent, the outcome and the worklog or the error."},
    // The timer commands.
    {Command::kList, " [flags]",
     "The timers in the order of the interface's list: position, short identifier,\n"
     "state, time, ticket key and title, comment."},
    {Command::kStart, " [TIMER] [flags]",
     "Starts a timer (default: the first one listed); a running one stays as it is.\n"
     "TIMER is a position in the list, a prefix of the identifier (4 hex digits or\n"
     "more) or a ticket key held by one timer."},
    {Command::kStop, " [TIMER] [flags]",
     "Stops a timer (default: every running timer); a stopped one stays as it is.\n"
     "TIMER is as for start."},
    {Command::kNew, " [flags]", "Creates a timer, as '+' does in the interface."},
    {Command::kComment, " TIMER TEXT [flags]", "Sets the comment of a timer."},
    {Command::kSet, " TIMER DURATION [flags]",
     "Sets the time of a timer (1h30m, 45s, or 90 for minutes); a running timer\n"
     "goes on from there. A negative DURATION follows \"--\"."},
    {Command::kAssign, " TIMER KEY [flags]",
     "Assigns a ticket, looked up in the ticket source, to a timer."},
    {Command::kReset, " TIMER [flags]",
     "Sets the time of a timer to zero; its ticket and comment stay."},
    {Command::kPublish, " (TIMER... | --all) [flags]",
     "Send the time of timers to the Jira site as worklogs, one timer at a time, each\n"
     "recorded in the journal. A timer is reset only after its worklog was confirmed;\n"
     "one that failed keeps its time. TIMER is the timer's position in the list, a\n"
     "prefix of its identifier (at least 4 hex digits) or a ticket key held by one timer.\n"
     "Exit status 1 when any publication failed."},
    {Command::kWorklogsRetry, " ID... [flags]",
     "Send again failed publications of the journal whose time was taken off the timer,\n"
     "with the same ticket, start, seconds and comment, each recorded as a new attempt.\n"
     "Refused: a publication that was confirmed or re-sent successfully, a failure of\n"
     "the command line (its time is still on the timer), another site than the one\n"
     "configured. One that may have reached the site is looked for there first.\n"
     "Exit status 1 when any was refused or failed."},
};

// Length in bytes of the character at s[i]; each byte of anything that is
// not UTF-8 counts as one character, so that every input splits somehow.
size_t charLength(std::string_view s, size_t i) {
  char32_t cp;
  return std::max<size_t>(base::DecodeUtf8(s, i, &cp), 1);
}

// Characters rather than bytes: a mistyped "ü" is one edit, not two.
std::vector<std::string_view> splitChars(std::string_view s) {
  std::vector<std::string_view> chars;
  for (size_t i = 0; i < s.size();) {
    const size_t n = charLength(s, i);
    chars.push_back(s.substr(i, n));
    i += n;
  }
  return chars;
}

size_t levenshtein(std::string_view a, std::string_view b) {
  const auto ca = splitChars(a);
  const auto cb = splitChars(b);
  std::vector<size_t> prev(cb.size() + 1);
  std::vector<size_t> cur(cb.size() + 1);
  for (size_t j = 0; j <= cb.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= ca.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= cb.size(); ++j) {
      const size_t substitute = prev[j - 1] + (ca[i - 1] == cb[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitute});
    }
    std::swap(prev, cur);
  }
  return prev[cb.size()];
}

// The empty word begins every candidate, so it is close to all of them.
bool isClose(std::string_view typed, std::string_view candidate) {
  return candidate.starts_with(typed) || levenshtein(typed, candidate) <= 2;
}

base::Error withSuggestions(std::string message, std::string_view typed,
                            const std::vector<std::string>& candidates) {
  std::vector<std::string_view> close;
  for (const auto& c : candidates) {
    if (isClose(typed, c)) close.push_back(c);
  }
  if (close.empty()) return base::Error(std::move(message));
  message += close.size() == 1 ? ", did you mean " : ", did you mean one of ";
  for (size_t i = 0; i < close.size(); ++i) {
    if (i > 0) message += ", ";
    message += '"';
    message += close[i];
    message += '"';
  }
  message += '?';
  return base::Error(std::move(message));
}

base::Error unknownFlag(std::string_view flag) {
  std::vector<std::string> candidates;
  for (const auto& f : kFlags) {
    candidates.push_back("--" + std::string(f.long_name));
    if (f.short_name != 0) candidates.push_back(std::string{'-', f.short_name});
  }
  return withSuggestions("unknown flag " + std::string(flag), flag, candidates);
}

base::Error unexpectedArgument(std::string_view arg, bool command_named) {
  std::vector<std::string> candidates;
  if (!command_named) {
    for (const auto& c : kCommands) {
      if (!c.hidden) candidates.emplace_back(c.name);
    }
  }
  return withSuggestions("unexpected argument " + std::string(arg), arg, candidates);
}

std::string quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }

// A decimal integer with an optional sign.
std::pair<int, base::Error> parseCount(std::string_view flag, std::string_view value) {
  std::string_view digits = value;
  if (digits.size() > 1 && digits[0] == '+' && digits[1] >= '0' && digits[1] <= '9') {
    digits.remove_prefix(1);
  }
  int n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec == std::errc::result_out_of_range) {
    return {0, base::Error(std::string(flag) + ": " + quoted(value) + " is out of range")};
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return {0, base::Error(std::string(flag) + ": expected a decimal integer but got " +
                           quoted(value))};
  }
  return {n, {}};
}

void addOne(int& count) {
  if (count < INT_MAX) ++count;
}

const FlagSpec* findLong(std::string_view name) {
  for (const auto& f : kFlags) {
    if (f.long_name == name) return &f;
  }
  return nullptr;
}

const FlagSpec* findShort(std::string_view letter) {
  for (const auto& f : kFlags) {
    if (f.short_name != 0 && letter.size() == 1 && letter[0] == f.short_name) return &f;
  }
  return nullptr;
}

const CommandFlagSpec* findCommandFlag(Command command, std::string_view name) {
  for (const auto& f : kCommandFlags) {
    if (f.command == command && f.name == name) return &f;
  }
  return nullptr;
}

template <size_t N>
bool oneOf(std::string_view word, const std::string_view (&choices)[N]) {
  return std::find(std::begin(choices), std::end(choices), word) != std::end(choices);
}

template <size_t N>
std::string listed(const std::string_view (&choices)[N]) {
  std::string out;
  for (size_t i = 0; i < N; ++i) {
    if (i > 0) out += ", ";
    out += choices[i];
  }
  return out;
}

// A calendar date written YYYY-MM-DD, years 1 to 9999.
std::optional<std::chrono::year_month_day> parseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](size_t pos, size_t len) -> std::optional<unsigned> {
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + len, v);
    if (ec != std::errc() || end != text.data() + pos + len) return std::nullopt;
    return v;
  };
  const auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (!y || !m || !d || *y == 0) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*y)),
                                        std::chrono::month(*m), std::chrono::day(*d)};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// Stores the value of a command's flag in the App.
base::Error setCommandFlag(App& app, const CommandFlagSpec& flag, std::string_view value) {
  const std::string name = "--" + std::string(flag.name);
  switch (flag.id) {
    case CommandFlagId::kFormat:
      if ((app.Command == Command::kReport || app.Command == Command::kWorklogs) &&
          !oneOf(value, kReportFormats)) {
        return base::Error(name + ": expected one of " + listed(kReportFormats) + " but got " +
                           quoted(value));
      }
      if (app.Command == Command::kExport && !oneOf(value, kExportFormats)) {
        return base::Error(name + ": expected one of " + listed(kExportFormats) + " but got " +
                           quoted(value));
      }
      if (app.Command == Command::kList && !oneOf(value, kListFormats)) {
        return base::Error(name + ": expected one of " + listed(kListFormats) + " but got " +
                           quoted(value));
      }
      app.Format = std::string(value);
      return {};
    case CommandFlagId::kFrom:
    case CommandFlagId::kTo: {
      const auto date = parseDate(value);
      if (!date) {
        return base::Error(name + ": expected a date as YYYY-MM-DD but got " + quoted(value));
      }
      (flag.id == CommandFlagId::kFrom ? app.From : app.To) = date;
      return {};
    }
    case CommandFlagId::kJson:
      app.Json = true;
      return {};
    case CommandFlagId::kUnpublished:
      app.Unpublished = true;
      return {};
    case CommandFlagId::kFailed:
      app.Failed = true;
      return {};
    case CommandFlagId::kAt:
      app.At = std::string(value);
      return {};
    case CommandFlagId::kAgo:
      app.Ago = std::string(value);
      return {};
    case CommandFlagId::kQuiet:
      app.Quiet = true;
      return {};
    case CommandFlagId::kTicket:
      app.Ticket = std::string(value);
      return {};
    case CommandFlagId::kComment:
      app.Comment = std::string(value);
      return {};
    case CommandFlagId::kStart:
      app.Start = true;
      return {};
    case CommandFlagId::kAll:
      app.All = true;
      return {};
  }
  return {};
}

// What the flags of a command cannot say one by one.
base::Error checkCombinations(const App& app) {
  if (app.Json && app.Format) {
    return base::Error("--json and --format cannot be combined");
  }
  if (!app.Period.empty() && (app.From || app.To)) {
    return base::Error("the period " + app.Period + " and --from/--to cannot be combined");
  }
  if (app.At && app.Ago) return base::Error("--at and --ago cannot be combined");
  if (const CommandOperands* ops = operandsOf(app.Command); ops != nullptr) {
    if (app.Operands.size() < ops->required) {
      return base::Error("missing argument " + std::string(ops->names[app.Operands.size()]));
    }
  }
  return {};
}

// Characters, not bytes: the indent lines up under the message on a terminal.
size_t displayLength(std::string_view s) { return splitChars(s).size(); }

}  // namespace

std::pair<App, base::Error> Parse(const std::vector<std::string>& args) {
  App app;
  bool command_named = false;
  bool flags_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!flags_ended && arg == "--") {
      flags_ended = true;
      continue;
    }

    if (!flags_ended && arg.starts_with("--")) {
      const size_t eq = arg.find('=');
      const std::string_view flag = arg.substr(0, eq);
      std::optional<std::string_view> value;
      if (eq != std::string_view::npos) value = arg.substr(eq + 1);
      const FlagSpec* known = findLong(flag.substr(2));
      const CommandFlagSpec* command_flag = known == nullptr && command_named
                                                ? findCommandFlag(app.Command, flag.substr(2))
                                                : nullptr;
      if (command_flag != nullptr) {
        if (command_flag->value.empty()) {
          if (value) {
            return {App{}, base::Error(std::string(flag) + ": unexpected value " + quoted(*value))};
          }
        } else if (!value) {
          // "--from 2025-05-01": the next word is the value, whatever it looks like.
          if (i + 1 == args.size()) {
            return {App{}, base::Error(std::string(flag) + ": expected a value")};
          }
          value = args[++i];
        }
        if (base::Error err = setCommandFlag(app, *command_flag, value.value_or(""))) {
          return {App{}, err};
        }
        continue;
      }
      if (known == nullptr) return {App{}, unknownFlag(flag)};
      if (value && known->id != FlagId::kVerbose) {
        return {App{}, base::Error(std::string(flag) + ": unexpected value " + quoted(*value))};
      }
      switch (known->id) {
        case FlagId::kHelp:
          app.Help = true;
          return {app, {}};
        case FlagId::kVersion:
          app.Version = true;
          break;
        case FlagId::kVerbose:
          if (value) {
            auto [n, err] = parseCount(flag, *value);
            if (err) return {App{}, err};
            app.Verbose = n;
          } else {
            addOne(app.Verbose);
          }
          break;
      }
      continue;
    }

    if (!flags_ended && arg.size() > 1 && arg[0] == '-') {
      std::string_view previous;
      for (size_t i = 1; i < arg.size();) {
        const size_t n = charLength(arg, i);
        const std::string_view letter = arg.substr(i, n);
        i += n;
        // "-v=2": short flags take no value; say so rather than "unknown flag -=".
        if (letter == "=" && !previous.empty()) {
          return {App{}, base::Error("-" + std::string(previous) + ": unexpected value " +
                                     quoted(arg.substr(i)))};
        }
        previous = letter;
        const FlagSpec* known = findShort(letter);
        if (known == nullptr) return {App{}, unknownFlag("-" + std::string(letter))};
        switch (known->id) {
          case FlagId::kHelp:
            app.Help = true;
            return {app, {}};
          case FlagId::kVerbose:
            addOne(app.Verbose);
            break;
          case FlagId::kVersion:  // has no short form
            break;
        }
      }
      continue;
    }

    if (!command_named && arg == "worklogs" && i + 1 < args.size() && args[i + 1] == "retry") {
      app.Command = Command::kWorklogsRetry;
      command_named = true;
      ++i;
      continue;
    }
    if (!command_named) {
      const auto it =
          std::find_if(std::begin(kCommands), std::end(kCommands), [&](const CommandSpec& c) {
            return c.name == arg && c.name.find(' ') == std::string::npos;
          });
      if (it != std::end(kCommands)) {
        app.Command = it->command;
        command_named = true;
        continue;
      }
    } else if ((app.Command == Command::kReport || app.Command == Command::kWorklogs) &&
               app.Period.empty()) {
      if (!oneOf(arg, kPeriods)) {
        return {App{}, base::Error("unknown period " + std::string(arg) + ", expected one of " +
                                   listed(kPeriods))};
      }
      app.Period = std::string(arg);
      continue;
    } else if (const CommandOperands* ops = operandsOf(app.Command);
               ops != nullptr && app.Operands.size() < ops->count) {
      app.Operands.emplace_back(arg);
      continue;
    }
    return {App{}, unexpectedArgument(arg, command_named)};
  }
  if (base::Error err = checkCombinations(app)) return {App{}, err};
  return {app, {}};
}

std::string Help(std::string_view program) {
  struct Row {
    std::string left;
    std::string_view help;
  };
  std::vector<Row> flags;
  for (const auto& f : kFlags) {
    std::string left = f.short_name != 0 ? std::string{'-', f.short_name, ','} : "   ";
    left += " --";
    left += f.long_name;
    flags.push_back({std::move(left), f.help});
  }
  std::vector<Row> commands;
  for (const auto& c : kCommands) {
    if (!c.hidden) commands.push_back({std::string(c.name), c.help});
  }
  // One description column for both blocks.
  size_t width = 0;
  for (const auto* rows : {&flags, &commands}) {
    for (const auto& r : *rows) width = std::max(width, r.left.size());
  }
  auto block = [width](std::string_view title, const std::vector<Row>& rows) {
    std::string out(title);
    out += ":\n";
    for (const auto& r : rows) {
      out += "  ";
      out += r.left;
      if (!r.help.empty()) {
        out.append(width - r.left.size() + 2, ' ');
        out += r.help;
      }
      out += '\n';
    }
    return out;
  };

  const std::string prog(program);
  std::string out = "Usage: " + prog + " <command> [flags]\n\n";
  out += kDescription;
  out += "\n\n";
  out += block("Flags", flags);
  out += '\n';
  out += block("Commands", commands);
  out += "\nRun \"" + prog + " <command> --help\" for more information on a command.\n";
  return out;
}

std::string HelpFor(std::string_view program, Command command) {
  const auto help = std::find_if(std::begin(kCommandHelp), std::end(kCommandHelp),
                                 [&](const CommandHelp& h) { return h.command == command; });
  if (help == std::end(kCommandHelp)) return Help(program);
  const auto named = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const CommandSpec& c) { return c.command == command; });

  struct Row {
    std::string left;
    std::string_view help;
  };
  std::vector<Row> rows;
  rows.push_back({"-h, --help", kFlags[0].help});
  for (const auto& f : kCommandFlags) {
    if (f.command != command) continue;
    std::string left = "    --" + std::string(f.name);
    if (!f.value.empty()) left += "=" + std::string(f.value);
    rows.push_back({std::move(left), f.help});
  }
  rows.push_back({"-v, --verbose", "Log more (repeat for debug records)."});
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.left.size());

  const std::string prog(program);
  std::string out = "Usage: " + prog + " " + std::string(named->name) +
                    std::string(help->arguments) + "\n\n" + std::string(help->description) +
                    "\n\nFlags:\n";
  for (const auto& r : rows) {
    out += "  " + r.left;
    if (!r.help.empty()) {
      out.append(width - r.left.size() + 2, ' ');
      out += r.help;
    }
    out += '\n';
  }
  return out;
}

std::string FormatError(std::string_view program, std::string_view message) {
  const std::string prefix = std::string(program) + ": error: ";
  const std::string indent(displayLength(prefix), ' ');
  while (message.ends_with('\n')) message.remove_suffix(1);
  std::string out = prefix;
  for (bool first = true;; first = false) {
    const size_t nl = message.find('\n');
    const std::string_view line = message.substr(0, nl);
    if (!first && !line.empty()) out += indent;
    out += line;
    out += '\n';
    if (nl == std::string_view::npos) break;
    message.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace zorvo::cli
