// `zorvo worklogs` (hidden): the journal's publication attempts of a period,
// or the failures still to re-send, as text, JSON or CSV.
#ifndef ZORVO_CMD_WORKLOGS_H_
#define ZORVO_CMD_WORKLOGS_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"
#include "cmd/context.h"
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

struct Worklogs {
  // Without --failed: the period's attempts (default today). With it: the
  // failures no later attempt re-sent successfully, of the period when one
  // was named, otherwise of all time.
  std::optional<report::Period> period;
  bool failed = false;
  std::string format = "text";

  static std::pair<Worklogs, base::Error> FromArgs(const cli::App& app);

  // Reads the journal (never making one) and writes to standard output. A
  // journal that cannot be read is the error (exit status 1).
  base::Error Run(const Context& ctx);
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_WORKLOGS_H_
