// `zorvo report` (hidden): time worked per day, per timer and stretch of
// work, for a period, as text, JSON or CSV.
#ifndef ZORVO_CMD_REPORT_H_
#define ZORVO_CMD_REPORT_H_

#include <string>
#include <utility>

#include "base/error.h"
#include "cli/cli.h"
#include "cmd/context.h"
#include "report/collect.h"
#include "report/period.h"

namespace zorvo::cmd {

struct TextStyle {
  bool color = false;  // bold headings
  int width = 0;       // cut titles to fit this many cells; 0: never cut
};

// Per day a heading with the date, the weekday and the day's total; below it
// one line per entry: the ticket key, the title (or the comment when there is
// no ticket, or "Unasigned Ticket"), the time as duration text and as decimal
// hours; a period total at the end. Columns aligned by display cells.
// Outside text goes through Visible.
std::string ReportText(const report::Report& report, const TextStyle& style);
// One JSON document: {"period":{"from","to"},"days":[{"date","weekday",
// "seconds","entries":[{"date","timer","ticket","title","comment",
// "seconds"}]}],"seconds"}, with a final line feed.
std::string ReportJson(const report::Report& report);
// RFC 4180 with the header row date,timer,ticket,title,comment,seconds,hours
// and one row per entry; lines end in CR LF.
std::string ReportCsv(const report::Report& report);

struct Report {
  report::Period period;
  std::string format = "text";

  // The period of the command line against today's local date; fails (a
  // usage error) when it ends before it begins.
  static std::pair<Report, base::Error> FromArgs(const cli::App& app);

  // Opens the timer store (ending the process with an error record and
  // status 1 when it cannot), reads the period in one read of the store and
  // writes the report to standard output. Text on a terminal is cut to its
  // width and bold unless NO_COLOR is set. Changes nothing in the store.
  base::Error Run(const Context& ctx);
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_REPORT_H_
