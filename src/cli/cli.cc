/*
 * Reads an argument list from left to right into a Parsed value, and writes the help and error
 * texts. Program flags are recognised up to a "--"; a command's own flags and words go to its
 * Reader, which is fetched when the command is named, or at the end for the default command. The
 * Reader's Done comes last, once all arguments are read, but a help flag returns before that.
 * Unknown flags and unexpected words are compared with the known names by edit distance to suggest
 * what may have been meant.
 */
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

// A flag of the program itself, known with or without a command. A new one needs a row in kFlags
// and a case in the switches of Parse.
struct ProgramFlag {
  FlagId id;
  char short_name;  // 0: none
  std::string_view long_name;
  std::string_view help;
};

// The order here is the order of the help screen and of suggestions.
constexpr ProgramFlag kFlags[] = {
    {FlagId::kHelp, 'h', "help", "Show context-sensitive help."},
    {FlagId::kVerbose, 'v', "verbose", ""},
    {FlagId::kVersion, 0, "version", ""},
};

// Length in bytes of the character at s[i]; each byte of anything that is
// not UTF-8 counts as one character, so that every input splits somehow.
size_t charLength(std::string_view s, size_t i) {
  char32_t cp;
  // A failed decode returns 0, which becomes 1 here, so the loops that step by this length always
  // move on.
  return std::max<size_t>(base::DecodeUtf8(s, i, &cp), 1);
}

// Characters rather than bytes: a mistyped "ü" is one edit, not two.
std::vector<std::string_view> splitChars(std::string_view s) {
  // The pieces are views into s, so the text must outlive them.
  std::vector<std::string_view> chars;
  for (size_t i = 0; i < s.size();) {
    const size_t n = charLength(s, i);
    chars.push_back(s.substr(i, n));
    i += n;
  }
  return chars;
}

// Edit distance in characters, keeping two rows of the table: prev[j] is the cost of turning the
// characters of a before the current one into the first j of b. A swap of neighbours costs two, so
// "hlep" is 2 away from "help".
size_t levenshtein(std::string_view a, std::string_view b) {
  const auto ca = splitChars(a);
  const auto cb = splitChars(b);
  std::vector<size_t> prev(cb.size() + 1);
  std::vector<size_t> cur(cb.size() + 1);
  // From nothing, the first j characters take j insertions.
  for (size_t j = 0; j <= cb.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= ca.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= cb.size(); ++j) {
      const size_t substitute = prev[j - 1] + (ca[i - 1] == cb[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitute});
    }
    // The finished row moves to prev, which is why the result is read there, also when a is empty
    // and the loop never runs.
    std::swap(prev, cur);
  }
  return prev[cb.size()];
}

// The empty word begins every candidate, so it is close to all of them.
bool isClose(std::string_view typed, std::string_view candidate) {
  // A prefix counts at any distance: "--ver" is four edits from "--verbose" and still close.
  return candidate.starts_with(typed) || levenshtein(typed, candidate) <= 2;
}

// Appends the close candidates to the message in the order given, not by distance. With none
// close, the message stays as it is.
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

// The candidates carry their dashes because flag does too. "--verison" is two edits from
// "--version" and gets that one suggestion; "-x" is one edit from both "-h" and "-v" and gets
// both.
base::Error unknownFlag(std::string_view flag) {
  std::vector<std::string> candidates;
  for (const auto& f : kFlags) {
    candidates.push_back("--" + std::string(f.long_name));
    if (f.short_name != 0) candidates.push_back(std::string{'-', f.short_name});
  }
  return withSuggestions("unknown flag " + std::string(flag), flag, candidates);
}

base::Error unexpectedArgument(std::string_view arg, bool command_named, const Table& table) {
  std::vector<std::string> candidates;
  // Once a command is named, another command's name would not help, so the list stays empty and
  // the message plain.
  if (!command_named) {
    for (size_t i = 0; i < table.count; ++i) {
      const CommandDef& c = table.at(i);
      if (!c.hidden) candidates.emplace_back(c.name);
    }
  }
  return withSuggestions("unexpected argument " + std::string(arg), arg, candidates);
}

// A decimal integer with an optional sign.
std::pair<int, base::Error> parseCount(std::string_view flag, std::string_view value) {
  std::string_view digits = value;
  // from_chars reads a minus but no plus, so the plus is taken off here, and only before a digit:
  // "+5" is 5, while "+-5" remains an error.
  if (digits.size() > 1 && digits[0] == '+' && digits[1] >= '0' && digits[1] <= '9') {
    digits.remove_prefix(1);
  }
  int n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec == std::errc::result_out_of_range) {
    return {0, base::Error(std::string(flag) + ": " + Quoted(value) + " is out of range")};
  }
  // from_chars stops at the first character it cannot use, so "2x" reads as 2 without an error;
  // only the check of end refuses it.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return {0, base::Error(std::string(flag) + ": expected a decimal integer but got " +
                           Quoted(value))};
  }
  return {n, {}};
}

// Stops at INT_MAX, since going past it would be undefined for an int.
void addOne(int& count) {
  if (count < INT_MAX) ++count;
}

const ProgramFlag* findLong(std::string_view name) {
  for (const auto& f : kFlags) {
    if (f.long_name == name) return &f;
  }
  return nullptr;
}

const ProgramFlag* findShort(std::string_view letter) {
  for (const auto& f : kFlags) {
    // The test for 0 keeps a NUL character from matching a flag that has no short form.
    if (f.short_name != 0 && letter.size() == 1 && letter[0] == f.short_name) return &f;
  }
  return nullptr;
}

const Flag* findCommandFlag(const CommandDef& command, std::string_view name) {
  for (const auto& f : command.flags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The command named at args[i] (and args[i + 1] for a name of two words),
// and how many words its name takes. Names of two words are tried first.
std::pair<std::optional<size_t>, size_t> findCommand(const Table& table,
                                                     const std::vector<std::string>& args,
                                                     size_t i) {
  for (size_t c = 0; c < table.count; ++c) {
    const std::string_view name = table.at(c).name;
    const size_t blank = name.find(' ');
    if (blank == std::string_view::npos) continue;
    if (i + 1 < args.size() && args[i] == name.substr(0, blank) &&
        args[i + 1] == name.substr(blank + 1)) {
      return {c, 2};
    }
  }
  for (size_t c = 0; c < table.count; ++c) {
    const std::string_view name = table.at(c).name;
    // A name of two words matches only as two arguments; passed as one, blank included, it is not
    // found.
    if (name == args[i] && name.find(' ') == std::string_view::npos) return {c, 1};
  }
  return {std::nullopt, 0};
}

// Characters, not bytes: the indent lines up under the message on a terminal.
size_t displayLength(std::string_view s) { return splitChars(s).size(); }

}  // namespace

// Each turn of the loop takes one argument, or two for a two-word command name or a flag whose
// value follows it. An argument that nothing accepts is an error, and an error returns an empty
// Parsed, without what was read before it.
std::pair<Parsed, base::Error> Parse(const std::vector<std::string>& args, const Table& table,
                                     const std::function<Reader&(size_t)>& reader) {
  Parsed parsed;
  parsed.Command = table.default_command;
  Reader* command_options = nullptr;  // set once a command is named
  bool flags_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Only the first "--" is dropped; a second one is a plain word.
    if (!flags_ended && arg == "--") {
      flags_ended = true;
      continue;
    }

    if (!flags_ended && arg.starts_with("--")) {
      const size_t eq = arg.find('=');
      const std::string_view flag = arg.substr(0, eq);
      std::optional<std::string_view> value;
      if (eq != std::string_view::npos) value = arg.substr(eq + 1);
      const ProgramFlag* known = findLong(flag.substr(2));
      // A program flag wins over a command's flag of the same name. The command's flags are known
      // only after its name, so one placed before it is reported as unknown.
      const Flag* command_flag = known == nullptr && command_options != nullptr
                                     ? findCommandFlag(table.at(parsed.Command), flag.substr(2))
                                     : nullptr;
      if (command_flag != nullptr) {
        // An empty value text in the definition marks a flag that takes no value.
        if (command_flag->value.empty()) {
          if (value) {
            return {Parsed{},
                    base::Error(std::string(flag) + ": unexpected value " + Quoted(*value))};
          }
        } else if (!value) {
          // "--from 2025-05-01": the next word is the value, whatever it looks like.
          if (i + 1 == args.size()) {
            return {Parsed{}, base::Error(std::string(flag) + ": expected a value")};
          }
          // Moving i on keeps the loop from reading the value again as an argument of its own.
          value = args[++i];
        }
        // The Reader gets an empty value both for a flag that takes none and for one written with
        // nothing after the "=".
        if (base::Error err = command_options->SetFlag(*command_flag, value.value_or(""))) {
          return {Parsed{}, err};
        }
        continue;
      }
      if (known == nullptr) return {Parsed{}, unknownFlag(flag)};
      if (value && known->id != FlagId::kVerbose) {
        return {Parsed{}, base::Error(std::string(flag) + ": unexpected value " + Quoted(*value))};
      }
      switch (known->id) {
        case FlagId::kHelp:
          // Returns at once: later arguments are not read, so their mistakes go unreported, and
          // Done is not called. Command holds the command named so far, or the default.
          parsed.Help = true;
          return {parsed, {}};
        case FlagId::kVersion:
          // Unlike help, this lets reading go on, so a later mistake is still an error.
          parsed.Version = true;
          break;
        case FlagId::kVerbose:
          if (value) {
            auto [n, err] = parseCount(flag, *value);
            if (err) return {Parsed{}, err};
            // A given number replaces the count so far, and later flags add to it: "-v --verbose=3
            // -v" ends at 4.
            parsed.Verbose = n;
          } else {
            addOne(parsed.Verbose);
          }
          break;
      }
      continue;
    }

    // A lone "-" is no flag and is handled as a word below.
    if (!flags_ended && arg.size() > 1 && arg[0] == '-') {
      std::string_view previous;
      // This i counts bytes within arg and hides the argument index outside. Letters may be
      // grouped, so "-vv" adds two.
      for (size_t i = 1; i < arg.size();) {
        const size_t n = charLength(arg, i);
        const std::string_view letter = arg.substr(i, n);
        i += n;
        // "-v=2": short flags take no value; say so rather than "unknown flag -=".
        if (letter == "=" && !previous.empty()) {
          // i is already past the "=", so "-v=2" reports the flag "-v" and the value "2".
          return {Parsed{}, base::Error("-" + std::string(previous) + ": unexpected value " +
                                        Quoted(arg.substr(i)))};
        }
        previous = letter;
        const ProgramFlag* known = findShort(letter);
        if (known == nullptr) return {Parsed{}, unknownFlag("-" + std::string(letter))};
        switch (known->id) {
          case FlagId::kHelp:
            parsed.Help = true;
            return {parsed, {}};
          case FlagId::kVerbose:
            addOne(parsed.Verbose);
            break;
          case FlagId::kVersion:  // has no short form
            break;
        }
      }
      continue;
    }

    // Only until a command is named can a word name one; after that each word goes to the Reader,
    // even if it equals a command's name.
    if (command_options == nullptr) {
      const auto [found, words] = findCommand(table, args, i);
      if (found) {
        parsed.Command = *found;
        // The address is kept until Done, so the Reader behind the reference must live until Parse
        // returns.
        command_options = &reader(*found);
        // The loop itself steps over one word, so a name of two words adds one here.
        i += words - 1;
        continue;
      }
    } else {
      // The Reader may fail, take the word or decline it; a declined word ends in the error below.
      auto [taken, err] = command_options->TakeWord(arg);
      if (err) return {Parsed{}, err};
      if (taken) continue;
    }
    return {Parsed{}, unexpectedArgument(arg, command_options != nullptr, table)};
  }
  // With no command named, also for an empty argument list, the default command's Reader is
  // fetched now so that Done runs for it too.
  if (command_options == nullptr) command_options = &reader(parsed.Command);
  if (base::Error err = command_options->Done()) return {Parsed{}, err};
  return {parsed, {}};
}

std::string Help(std::string_view program, const Table& table) {
  struct Row {
    std::string left;
    std::string_view help;
  };
  std::vector<Row> flags;
  for (const auto& f : kFlags) {
    // Three blanks stand in for "-h," so that the long names line up.
    std::string left = f.short_name != 0 ? std::string{'-', f.short_name, ','} : "   ";
    left += " --";
    left += f.long_name;
    flags.push_back({std::move(left), f.help});
  }
  std::vector<Row> commands;
  for (size_t i = 0; i < table.count; ++i) {
    const CommandDef& c = table.at(i);
    if (!c.hidden) commands.push_back({std::string(c.name), c.summary});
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
      // A row without help text gets no padding, so its line does not end in blanks.
      if (!r.help.empty()) {
        // width is the longest left part of both blocks, so the subtraction cannot wrap, and the
        // help starts two blanks after that longest part.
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

// Help for one command, its flags listed between the two program flags; a command without a
// description gets the program's help instead.
std::string HelpFor(std::string_view program, const Table& table, size_t command) {
  const CommandDef& def = table.at(command);
  if (def.description.empty()) return Help(program, table);

  struct Row {
    std::string left;
    std::string_view help;
  };
  std::vector<Row> rows;
  // Relies on the help flag being the first row of kFlags.
  rows.push_back({"-h, --help", kFlags[0].help});
  for (const auto& f : def.flags) {
    // Four blanks take the place of "-h, " in the first row.
    std::string left = "    --" + std::string(f.name);
    if (!f.value.empty()) left += "=" + std::string(f.value);
    rows.push_back({std::move(left), f.help});
  }
  // The text is written here because the flag's row in kFlags has none.
  rows.push_back({"-v, --verbose", "Log more (repeat for debug records)."});
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.left.size());

  const std::string prog(program);
  // The arguments follow the name directly, so a blank between them has to be part of
  // def.arguments.
  std::string out = "Usage: " + prog + " " + std::string(def.name) + std::string(def.arguments) +
                    "\n\n" + std::string(def.description) + "\n\nFlags:\n";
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

// Puts the program's name before the message and indents its further lines to match: for "zorvo"
// the prefix takes 14 columns, so they start with 14 blanks. The result ends in a single line
// feed, however many the message ended in.
std::string FormatError(std::string_view program, std::string_view message) {
  const std::string prefix = std::string(program) + ": error: ";
  const std::string indent(displayLength(prefix), ' ');
  while (message.ends_with('\n')) message.remove_suffix(1);
  std::string out = prefix;
  for (bool first = true;; first = false) {
    const size_t nl = message.find('\n');
    const std::string_view line = message.substr(0, nl);
    // Empty lines inside the message stay empty instead of holding only blanks.
    if (!first && !line.empty()) out += indent;
    out += line;
    out += '\n';
    if (nl == std::string_view::npos) break;
    message.remove_prefix(nl + 1);
  }
  return out;
}

std::string Quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }

std::optional<std::chrono::year_month_day> ParseDate(std::string_view text) {
  // Fixing the length and the dashes first keeps the reads at fixed positions below inside the
  // text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Reads exactly len digits: from_chars takes no sign or blank for an unsigned number, and the
  // check of end refuses a field that is only partly digits.
  auto number = [&](size_t pos, size_t len) -> std::optional<unsigned> {
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + len, v);
    if (ec != std::errc() || end != text.data() + pos + len) return std::nullopt;
    return v;
  };
  const auto y = number(0, 4), m = number(5, 2), d = number(8, 2);
  // Year 0 is refused here because ok() would accept it.
  if (!y || !m || !d || *y == 0) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*y)),
                                        std::chrono::month(*m), std::chrono::day(*d)};
  // Refuses days that the month lacks: 2025-02-29 fails, 2024-02-29 passes.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::string Listed(std::span<const std::string_view> choices) {
  std::string out;
  for (size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) out += ", ";
    out += choices[i];
  }
  return out;
}

// The value must equal a choice exactly, letter case included; the error lists the choices in
// their given order.
base::Error CheckChoice(const Flag& flag, std::string_view value,
                        std::span<const std::string_view> choices) {
  if (std::find(choices.begin(), choices.end(), value) != choices.end()) return {};
  return base::Error("--" + std::string(flag.name) + ": expected one of " + Listed(choices) +
                     " but got " + Quoted(value));
}

}  // namespace zorvo::cli
