// `zorvo worklogs` (hidden): the journal's publication attempts of a period,
// or the failures still to re-send, as text, JSON or CSV.
#ifndef ZORVO_CMD_WORKLOGS_H_
#define ZORVO_CMD_WORKLOGS_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"
#include "cmd/command.h"
#include "cmd/period_words.h"
#include "journal/journal.h"
#include "report/period.h"

namespace zorvo::cmd {

// A header row, then one row per attempt: the journal id, the local time
// (YYYY-MM-DD HH:MM), where it came from (interface, command line, retry),
// the ticket key, the time sent, the outcome (published, failed) and the
// detail: the worklog's id, or the error, and the attempt it re-sends.
// Columns aligned by display cells; outside text made printable. A line
// saying there is nothing when there are no records.
std::string WorklogsText(const std::vector<journal::Record>& records, bool failed_only);
// {"attempts":[{"id","at","timer","ticket","title","started","seconds",
// "comment","outcome","error","worklog","site","origin","resends",
// "unanswered"}]} with a final line feed; `at` in UTC as the export writes
// times, `resends` null when it re-sends nothing.
std::string WorklogsJson(const std::vector<journal::Record>& records);
// RFC 4180: the header row
// id,at,timer,ticket,title,started,seconds,hours,comment,outcome,error,worklog,site,origin,resends,unanswered
// and one row per attempt; lines end in CR LF.
std::string WorklogsCsv(const std::vector<journal::Record>& records);

class Worklogs final : public Command {
 public:
  enum FlagId { kFrom, kTo, kFailed, kFormat };
  static constexpr cli::Flag kFlags[] = {
      {kFrom, "from", "YYYY-MM-DD",
       "First day of the period (default: the first day of the journal)."},
      {kTo, "to", "YYYY-MM-DD", "Last day of the period (default: today)."},
      {kFailed, "failed", "",
       "Only failures that no later attempt sent again (of all time unless a period is named)."},
      {kFormat, "format", "FORMAT", "text (default), json or csv."},
  };
  static constexpr std::string_view kFormats[] = {"text", "json", "csv"};
  // What the line says.
  struct Options {
    PeriodWords period;
    bool failed = false;
    std::string format = "text";
  } options;

  // Without --failed: the period's attempts (default today). With it: the
  // failures no later attempt re-sent successfully, of the period when one
  // was named, otherwise of all time. Resolved by Prepare.
  std::optional<report::Period> period;

  base::Error SetFlag(const cli::Flag& flag, std::string_view value) override;
  std::pair<bool, base::Error> TakeWord(std::string_view word) override;
  base::Error Done() override;
  base::Error Prepare() override;

  // Reads the journal (never making one) and writes to standard output. A
  // journal that cannot be read is the error (exit status 1).
  base::Error Run(Env& env) override;
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_WORKLOGS_H_
