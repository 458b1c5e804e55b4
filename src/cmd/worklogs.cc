/*
 * Lists journalled publication attempts as a text table, JSON or CSV. Flags and words fill the
 * options, Prepare resolves them into a period, and Run turns that into time bounds, reads the
 * journal and writes the chosen format. Prepare has to come before Run, which looks at the
 * resolved period and not at the words given. JSON and CSV share writeAttempt, so both take their
 * fields from one place.
 */
#include "cmd/worklogs.h"

#include <unistd.h>

#include <algorithm>

#include "base/duration.h"
#include "base/time_format.h"
#include "base/uuid.h"
#include "cmd/encode.h"
#include "cmd/output.h"
#include "fs/write_all.h"
#include "report/calendar.h"
#include "timer/timer.h"

namespace zorvo::cmd {
namespace {

// The time booked, after the time worked when the rounding rules changed it:
// "7m0s → 15m0s".
std::string spent(const journal::Record& r) {
  if (r.WorkedSeconds() == r.Seconds) return base::FormatSeconds(r.Seconds);
  return base::FormatSeconds(r.WorkedSeconds()) + " → " + base::FormatSeconds(r.Seconds);
}

// Builds the DETAIL cell: a text chosen by outcome, then optional suffixes, as in "worklog 123;
// re-sends 2; the day 2025-05-01". Stored strings go through Visible here, whereas writeAttempt
// passes them to the writer as they are.
std::string detail(const journal::Record& r) {
  std::string out;
  if (r.Outcome == journal::Outcome::kPublished) {
    out = r.WorklogId.empty() ? "worklog" : "worklog " + Visible(r.WorklogId);
    if (!r.MarkError.empty()) out += " (its mark could not be set: " + Visible(r.MarkError) + ")";
  } else if (r.Outcome == journal::Outcome::kUnknown) {
    out = "sent, no answer yet (or the program ended): the worklog may exist";
  } else {
    out = Visible(r.Error);
    if (r.Unanswered) out += " (no answer: the worklog may exist)";
  }
  // Tests whether a count is present, not its value, so a stored 0 is still shown.
  if (r.Resends) out += "; re-sends " + std::to_string(*r.Resends);
  if (!r.Day.empty()) out += "; the day " + Visible(r.Day);
  return out;
}

// An attempt: an object of "attempts" in JSON, a row in CSV.
constexpr FieldName kAttemptFields[] = {
    {"id"},         {"at"},      {"timer"},          {"ticket"},     {"title"},
    {"started"},    {"seconds"}, {"hours", kInCsv},  {"comment"},    {"outcome"},
    {"error"},      {"worklog"}, {"site"},           {"origin"},     {"resends"},
    {"unanswered"}, {"day"},     {"worked_seconds"}, {"mark_error"},
};

// The calls follow the order of kAttemptFields, which also supplies the CSV header. A new field
// needs its entry and its call at the same position in both.
void writeAttempt(RecordWriter& w, const journal::Record& r) {
  w.BeginRecord(kAttemptFields);
  w.Int("id", r.Id);
  w.String("at", timer::FormatUtc(r.At));
  w.String("timer", base::FormatUuid(r.Timer));
  w.String("ticket", r.TicketKey);
  w.String("title", r.TicketTitle);
  w.String("started", r.Started);
  w.Int("seconds", r.Seconds);
  w.Number("hours", FormatHours(r.Seconds));
  w.String("comment", r.Comment);
  w.String("outcome", journal::OutcomeName(r.Outcome));
  w.String("error", r.Error);
  w.String("worklog", r.WorklogId);
  w.String("site", r.Site);
  w.String("origin", journal::OriginName(r.Origin));
  // Null keeps an absent count distinct from a count of 0.
  if (r.Resends) {
    w.Int("resends", *r.Resends);
  } else {
    w.Null("resends");
  }
  w.Bool("unanswered", r.Unanswered);
  // The local day a worklog per day books (empty for a timer's time sent
  // whole), and the seconds worked it books before the rounding rules.
  w.String("day", r.Day);
  w.Int("worked_seconds", r.WorkedSeconds());
  w.String("mark_error", r.MarkError);
  w.EndRecord();
}

}  // namespace

std::string WorklogsText(const std::vector<journal::Record>& records, bool failed_only) {
  if (records.empty()) {
    return failed_only ? "No failed publication is left to send again.\n"
                       : "No publication in this period.\n";
  }
  // Seven columns, matching the seven cells of the heading and of each record's row.
  TextTable table(std::vector<TableColumn>(7));
  table.AddRow({"ID", "TIME", "FROM", "TICKET", "SPENT", "OUTCOME", "DETAIL"});
  for (const auto& r : records) {
    table.AddRow({std::to_string(r.Id),
                  base::FormatTime(r.At, base::Zone::kLocal, "%Y-%m-%d %H:%M"),
                  journal::OriginName(r.Origin), r.TicketKey.empty() ? "-" : Visible(r.TicketKey),
                  spent(r), journal::OutcomeName(r.Outcome), detail(r)});
  }
  return table.Text();
}

// With no records this still yields an object holding an empty "attempts" array, not the sentence
// the text form gives.
std::string WorklogsJson(const std::vector<journal::Record>& records) {
  std::string out;
  RecordWriter w(out, DataFormat::kJson);
  w.BeginObject();
  w.BeginArray("attempts");
  for (const auto& r : records) writeAttempt(w, r);
  w.EndArray();
  w.EndObject();
  w.EndLine();
  return out;
}

std::string WorklogsCsv(const std::vector<journal::Record>& records) {
  std::string out;
  RecordWriter w(out, DataFormat::kCsv);
  // Written before the loop, so an empty result still carries its header.
  w.Header(kAttemptFields);
  for (const auto& r : records) writeAttempt(w, r);
  return out;
}

base::Error Worklogs::SetFlag(const cli::Flag& flag, std::string_view value) {
  switch (flag.id) {
    case kFrom:
      return options.period.SetFrom(flag, value);
    case kTo:
      return options.period.SetTo(flag, value);
    case kFailed:
      options.failed = true;
      break;
    case kFormat:
      // Checked before it is stored, so a rejected value leaves the earlier format in place. Run
      // relies on this, as it treats whatever is neither "json" nor "csv" as text.
      if (base::Error err = cli::CheckChoice(flag, value, kFormats)) return err;
      options.format = std::string(value);
      break;
  }
  return {};
}

std::pair<bool, base::Error> Worklogs::TakeWord(std::string_view word) {
  return options.period.TakeWord(word);
}

base::Error Worklogs::Done() { return options.period.Check(); }

base::Error Worklogs::Prepare() {
  // Failures asked for without a period leave the period unset, which Run reads as unbounded, so
  // old failures are listed too.
  if (options.failed && !options.period.Given()) return {};
  auto [resolved, err] = options.period.Resolve();
  if (err) return err;
  period = resolved;
  return {};
}

base::Error Worklogs::Run(Env& env) {
  // A null journal without an error counts as having no attempts; the output is still written in
  // the requested format.
  journal::Journal* j = env.existing_journal.get();
  base::Error err = env.existing_journal_err;
  if (err) return err;
  std::vector<journal::Record> records;
  if (j != nullptr) {
    report::Calendar calendar;
    const base::Time from = period && period->from
                                ? base::FromUnixSeconds(calendar.StartOf(*period->from))
                                : base::Time::min();
    // The last day is included: for a period ending on 2025-03-30 the bound is the start of
    // 2025-03-31. Asking the calendar for that start, instead of adding 24 hours, covers days of
    // other lengths.
    const base::Time to =
        period ? base::FromUnixSeconds(calendar.StartOf(period->to + std::chrono::days{1}))
               : base::Time::max();
    if (options.failed) {
      std::tie(records, err) = j->OpenFailures();
      // OpenFailures takes no bounds, so the period is applied here: the start is included, the
      // end is not.
      std::erase_if(records, [&](const journal::Record& r) { return r.At < from || r.At >= to; });
    } else {
      std::tie(records, err) = j->Between(from, to);
    }
    // Returns before anything is written, so a failed read leaves no partial listing on standard
    // output.
    if (err) return err;
  }
  std::string out;
  if (options.format == "json") {
    out = WorklogsJson(records);
  } else if (options.format == "csv") {
    out = WorklogsCsv(records);
  } else {
    out = WorklogsText(records, options.failed);
  }
  return fs::WriteAll(STDOUT_FILENO, out);
}

}  // namespace zorvo::cmd
