#include "cmd/worklogs.h"

#include <unistd.h>

#include <algorithm>

#include "base/duration.h"
#include "base/time_format.h"
#include "base/uuid.h"
#include "cmd/encode.h"
#include "fs/write_all.h"
#include "report/calendar.h"
#include "timer/timer.h"
#include "tui/text.h"

namespace zorvo::cmd {
namespace {

std::string spent(std::int64_t seconds) {
  return base::FormatDuration(std::chrono::seconds(seconds));
}

std::string detail(const journal::Record& r) {
  std::string out;
  if (r.Outcome == journal::Outcome::kPublished) {
    out = r.WorklogId.empty() ? "worklog" : "worklog " + Visible(r.WorklogId);
  } else {
    out = Visible(r.Error);
    if (r.Unanswered) out += " (no answer: the worklog may exist)";
  }
  if (r.Resends) out += "; re-sends " + std::to_string(*r.Resends);
  return out;
}

// Rows of cells, each column as wide as its widest cell (display cells),
// two blanks apart; the last column is not padded.
std::string table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<int> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], tui::StringWidth(row[i]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      line += row[i];
      if (i + 1 < row.size()) line.append(widths[i] - tui::StringWidth(row[i]), ' ');
    }
    out += line + "\n";
  }
  return out;
}

}  // namespace

std::string WorklogsText(const std::vector<journal::Record>& records, bool failed_only) {
  if (records.empty()) {
    return failed_only ? "No failed publication is left to send again.\n"
                       : "No publication in this period.\n";
  }
  std::vector<std::vector<std::string>> rows = {
      {"ID", "TIME", "FROM", "TICKET", "SPENT", "OUTCOME", "DETAIL"}};
  for (const auto& r : records) {
    rows.push_back({std::to_string(r.Id),
                    base::FormatTime(r.At, base::Zone::kLocal, "%Y-%m-%d %H:%M"),
                    journal::OriginName(r.Origin), r.TicketKey.empty() ? "-" : Visible(r.TicketKey),
                    spent(r.Seconds), journal::OutcomeName(r.Outcome), detail(r)});
  }
  return table(rows);
}

std::string WorklogsJson(const std::vector<journal::Record>& records) {
  std::string out = "{\"attempts\":[";
  for (size_t i = 0; i < records.size(); ++i) {
    const journal::Record& r = records[i];
    if (i > 0) out += ',';
    out += "{\"id\":" + std::to_string(r.Id) + ",\"at\":\"" + timer::FormatUtc(r.At) +
           "\",\"timer\":\"" + base::FormatUuid(r.Timer) + "\",\"ticket\":";
    AppendJsonString(out, r.TicketKey);
    out += ",\"title\":";
    AppendJsonString(out, r.TicketTitle);
    out += ",\"started\":";
    AppendJsonString(out, r.Started);
    out += ",\"seconds\":" + std::to_string(r.Seconds) + ",\"comment\":";
    AppendJsonString(out, r.Comment);
    out += ",\"outcome\":\"" + std::string(journal::OutcomeName(r.Outcome)) + "\",\"error\":";
    AppendJsonString(out, r.Error);
    out += ",\"worklog\":";
    AppendJsonString(out, r.WorklogId);
    out += ",\"site\":";
    AppendJsonString(out, r.Site);
    out += ",\"origin\":\"" + std::string(journal::OriginName(r.Origin)) +
           "\",\"resends\":" + (r.Resends ? std::to_string(*r.Resends) : "null") +
           ",\"unanswered\":" + (r.Unanswered ? "true" : "false") + "}";
  }
  return out + "]}\n";
}

std::string WorklogsCsv(const std::vector<journal::Record>& records) {
  std::string out =
      "id,at,timer,ticket,title,started,seconds,hours,comment,outcome,error,worklog,site,origin,"
      "resends,unanswered\r\n";
  for (const auto& r : records) {
    out +=
        std::to_string(r.Id) + "," + timer::FormatUtc(r.At) + "," + base::FormatUuid(r.Timer) + ",";
    AppendCsvField(out, r.TicketKey);
    out += ',';
    AppendCsvField(out, r.TicketTitle);
    out += ',';
    AppendCsvField(out, r.Started);
    out += "," + std::to_string(r.Seconds) + "," + FormatHours(r.Seconds) + ",";
    AppendCsvField(out, r.Comment);
    out += "," + std::string(journal::OutcomeName(r.Outcome)) + ",";
    AppendCsvField(out, r.Error);
    out += ',';
    AppendCsvField(out, r.WorklogId);
    out += ',';
    AppendCsvField(out, r.Site);
    out += "," + std::string(journal::OriginName(r.Origin)) + "," +
           (r.Resends ? std::to_string(*r.Resends) : "") + "," + (r.Unanswered ? "true" : "false") +
           "\r\n";
  }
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
  if (options.failed && !options.period.Given()) return {};
  auto [resolved, err] = options.period.Resolve();
  if (err) return err;
  period = resolved;
  return {};
}

base::Error Worklogs::Run(Env& env) {
  journal::Journal* j = env.existing_journal.get();
  base::Error err = env.existing_journal_err;
  if (err) return err;
  std::vector<journal::Record> records;
  if (j != nullptr) {
    report::Calendar calendar;
    const base::Time from = period && period->from
                                ? base::FromUnixSeconds(calendar.StartOf(*period->from))
                                : base::Time::min();
    const base::Time to =
        period ? base::FromUnixSeconds(calendar.StartOf(period->to + std::chrono::days{1}))
               : base::Time::max();
    if (options.failed) {
      std::tie(records, err) = j->OpenFailures();
      std::erase_if(records, [&](const journal::Record& r) { return r.At < from || r.At >= to; });
    } else {
      std::tie(records, err) = j->Between(from, to);
    }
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
