// `zorvo status`: one summary line of all timers for prompts and status bars.
#ifndef ZORVO_CMD_STATUS_H_
#define ZORVO_CMD_STATUS_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "cli/cli.h"
#include "cmd/command.h"
#include "timer/archive.h"
#include "timer/repository.h"
#include "timer/sqlite_repository.h"

namespace zorvo::cmd {

struct StatusSummary {
  std::string line;     // "[<icon> <total>] <text>\n"
  int exit_status = 1;  // 0 a timer runs, 2 time is held, 1 nothing

  // The parts of the line, for `status --format` and `--json`.
  std::string icon;
  base::Duration total{0};
  std::string title;  // the chosen title, or "No timer running"
  int running = 0;
  std::string more;  // " (and N more)", or empty
};

// Sums up every listed timer: the greatest state icon (running over any other
// state over stopped, the empty text without timers), the total elapsed time,
// the ticket title of the first timer with time and a title (else "No timer
// running"), and " (and N more)" for further running timers. A failed
// listing uses the identifiers read before the failure; a timer that cannot
// be read is left out. Only reads.
StatusSummary StatusLine(timer::Repository& repo);
// StatusLine of the timers listed (by ListIds) already.
StatusSummary StatusOf(timer::Repository& repo, const std::vector<timer::Id>& ids);

// The summary (its title aside) and the time worked today from one pass over
// the log, for output that does not show the title: only the title's choice
// needs the timers in the order of ListIds, and reading that order costs as
// much again. Each timer's newest row is the last one the pass sees of it; a
// timer whose newest row cannot be read is left out, as Get leaves it out.
// Nothing when the log holds an identifier that does not parse: ListIds
// stops there, and so decides which timers count. The `archived` timers are
// left out of the summary; the time worked today counts them, as `report`
// does.
std::optional<std::pair<StatusSummary, base::Duration>> StatusFromLog(
    timer::SqliteRepository& repo, const timer::Archive& archived);

// The template of `status --format`: text with the fields {icon}, {total},
// {title}, {running}, {more} and {today}; "{{" and "}}" stand for braces.
struct StatusTemplate {
  struct Piece {
    bool field = false;
    std::string text;  // a field's name, or literal text
  };
  std::vector<Piece> pieces;

  // Fails on an unknown field and on a "{" without its "}", naming them.
  static std::pair<StatusTemplate, base::Error> Parse(std::string_view text);
  bool Uses(std::string_view field) const;
};

// The template filled in, with a final line feed. {total} and {today} are
// duration text, {running} a count; the title goes through Visible.
std::string StatusFormatted(const StatusTemplate& tmpl, const StatusSummary& s,
                            base::Duration today);
// One JSON object with a final line feed: icon, total and total_seconds,
// title, running, more, today and today_seconds, exit_status and state
// ("running", "held" or "none": what the exit status 0, 2 or 1 means).
std::string StatusJson(const StatusSummary& s, base::Duration today);

class Status final : public Command {
 public:
  enum FlagId { kFormat, kJson };
  static constexpr cli::Flag kFlags[] = {
      {kFormat, "format", "TEMPLATE", ""},
      {kJson, "json", "", ""},
  };
  // What the line says.
  struct Options {
    std::optional<std::string> format;  // --format TEMPLATE, as given
    bool json = false;                  // --json
  } options;

  std::optional<StatusTemplate> format;  // the template of --format, read by Prepare

  base::Error SetFlag(const cli::Flag& flag, std::string_view value) override;
  // --json and --format exclude each other.
  base::Error Done() override;
  // Fails on a template that does not parse.
  base::Error Prepare() override;

  // Prints the line (or the template filled in, or the JSON object) of the
  // timer store's timers but the archived ones (timer/archive.h; an archive
  // that cannot be read archives none) and ends the process with the
  // summary's exit status. Time worked today is read, by the rules of
  // `zorvo report`, only when asked for. Never returns.
  base::Error Run(Env& env) override;
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_STATUS_H_
