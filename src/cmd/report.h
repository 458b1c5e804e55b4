// `zorvo report` (hidden): time worked per day, per timer and stretch of
// work, for a period, as text, JSON or CSV.
#ifndef ZORVO_CMD_REPORT_H_
#define ZORVO_CMD_REPORT_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "cmd/period_words.h"
#include "journal/journal.h"
#include "report/collect.h"
#include "report/period.h"

namespace zorvo::cmd {

// Per day a heading with the date, the weekday and the day's total; below it
// one line per entry: the ticket key, the title (or the comment when there is
// no ticket, or "Unasigned Ticket"), the time as duration text and as decimal
// hours; a period total at the end. Columns aligned by display cells.
// When any entry was published, published entries end in "published" and the
// headings and the total in "unpublished <time>" while time is left to send.
// Outside text goes through Visible. With a width, titles are cut to fit it;
// with colour, headings and the total are bold.
std::string ReportText(const report::Report& report, const TextStyle& style);
// One JSON document: {"period":{"from","to"},"days":[{"date","weekday",
// "seconds","unpublished_seconds","entries":[{"date","timer","ticket",
// "title","comment","seconds","published"}]}],"seconds",
// "unpublished_seconds"}, with a final line feed.
std::string ReportJson(const report::Report& report);
// RFC 4180 with the header row
// date,timer,ticket,title,comment,seconds,hours,published and one row per
// entry (published: true or false); lines end in CR LF.
std::string ReportCsv(const report::Report& report);

// Marks each entry whose stretch of work the journal's records show as
// published: a confirmed publication of the same timer whose revision is
// the row the stretch ended at, or a confirmed worklog of the entry's day
// sent while the stretch was open (its revision within the stretch's
// rows). An entry already marked stays marked.
void MarkPublished(report::Report& report, const std::vector<journal::Record>& records);

// Keeps only the entries of the given ticket keys, compared as the Jira site
// compares them (upper-cased: "prj-7" is PRJ-7, the issue its worklog goes
// to). The period stays; days, headings and totals follow the entries left.
void KeepTickets(report::Report& report, const std::vector<std::string>& keys);

class Report final : public Command {
 public:
  enum FlagId { kFrom, kTo, kFormat, kUnpublished, kTicket };
  static constexpr cli::Flag kFlags[] = {
      {kFrom, "from", "YYYY-MM-DD", "First day of the period (default: the first day of the log)."},
      {kTo, "to", "YYYY-MM-DD", "Last day of the period (default: today)."},
      {kFormat, "format", "FORMAT", "text (default), json or csv."},
      {kUnpublished, "unpublished", "", "Only the time not yet published."},
      {kTicket, "ticket", "KEY",
       "Only the time of this ticket, in any letter case (repeat for more)."},
  };
  static constexpr std::string_view kFormats[] = {"text", "json", "csv"};
  // What the line says.
  struct Options {
    PeriodWords period;
    std::string format = "text";
    bool unpublished = false;          // only the entries still to publish
    std::vector<std::string> tickets;  // --ticket, as given: only these keys
  } options;

  report::Period period;  // the days, resolved by Prepare

  base::Error SetFlag(const cli::Flag& flag, std::string_view value) override;
  std::pair<bool, base::Error> TakeWord(std::string_view word) override;
  base::Error Done() override;
  // The period against today's local date; fails when it ends before it
  // begins.
  base::Error Prepare() override;

  // Reads the period in one read of the store and writes the report to
  // standard output. Text on a terminal is cut to its width and bold unless
  // NO_COLOR is set. Entries are marked from the journal when there is one
  // (read from the period's first day on: a stretch is published after it
  // ends). Changes nothing in the store.
  base::Error Run(Env& env) override;
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_REPORT_H_
