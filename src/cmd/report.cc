#include "cmd/report.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "base/duration.h"
#include "base/log.h"
#include "base/uuid.h"
#include "cmd/encode.h"
#include "cmd/output.h"
#include "fs/write_all.h"
#include "publishing/days.h"
#include "report/calendar.h"
#include "ticket/jira_request.h"
#include "timer/sqlite_repository.h"
#include "timer/state_dir.h"

namespace zorvo::cmd {
namespace {

// The timer screen's text for a timer without a ticket.
constexpr std::string_view kUnassigned = "Unasigned Ticket";

std::string formatSeconds(std::int64_t seconds) { return base::FormatSeconds(seconds); }

// The entries of each day, in order.
std::map<report::Date, std::vector<const report::Entry*>> byDay(const report::Report& r) {
  std::map<report::Date, std::vector<const report::Entry*>> days;
  for (const auto& e : r.entries) days[e.date].push_back(&e);
  return days;
}

std::int64_t sum(const std::vector<const report::Entry*>& entries, bool unpublished_only = false) {
  std::int64_t total = 0;
  for (const auto* e : entries) {
    if (!unpublished_only || !e->published) total += e->seconds;
  }
  return total;
}

bool anyPublished(const report::Report& r) {
  return std::any_of(r.entries.begin(), r.entries.end(),
                     [](const report::Entry& e) { return e.published; });
}

// What names an entry on screen.
std::string label(const report::Entry& e) {
  if (!e.ticket.Key.empty() || !e.ticket.Title.empty()) return Visible(e.ticket.Title);
  if (!e.comment.empty()) return Visible(e.comment);
  return std::string(kUnassigned);
}

// Marks the report's entries from the journal, when there is one; a report
// never makes one. A journal that cannot be read leaves the entries unmarked
// with a warning: the time worked is still right.
// The journal's records of publications since `since`, when there is a
// journal; a report never makes one. A journal that cannot be read gives
// none, with a warning: the time worked is still right, only unmarked.
std::vector<journal::Record> journalSince(Env& env, base::Time since) {
  journal::Journal* j = env.existing_journal.get();
  base::Error err = env.existing_journal_err;
  std::vector<journal::Record> records;
  if (!err && j != nullptr) std::tie(records, err) = j->Between(since, base::Time::max());
  if (err) {
    base::log::Warn("report: the journal of publications cannot be read",
                    {base::log::Err("err", err)});
  }
  return records;
}

}  // namespace

std::string ReportText(const report::Report& r, const TextStyle& style) {
  const auto days = byDay(r);
  struct Line {
    std::string key, label;
  };
  int key_width = 0, label_width = 0, time_width = 0, hours_width = 0;
  std::map<const report::Entry*, Line> lines;
  std::int64_t total = 0;
  auto measure = [&](std::int64_t seconds) {
    time_width = std::max(time_width, CellWidth(formatSeconds(seconds)));
    hours_width = std::max(hours_width, CellWidth(FormatHours(seconds)));
  };
  for (const auto& [day, entries] : days) {
    for (const auto* e : entries) {
      Line line{Visible(e->ticket.Key), label(*e)};
      key_width = std::max(key_width, CellWidth(line.key));
      label_width = std::max(label_width, CellWidth(line.label));
      measure(e->seconds);
      lines[e] = std::move(line);
    }
    const std::int64_t day_total = sum(entries);
    measure(day_total);
    total += day_total;
  }
  measure(total);

  // The left column holds "  <key>  <label>" or a day's heading.
  constexpr int kHeadingWidth = 20;  // "2025-05-01 Wednesday"
  const int key_part = key_width > 0 ? key_width + 2 : 0;
  const int right = 2 + time_width + 2 + hours_width;
  if (style.width > 0) {
    const int room = style.width - right - 2 - key_part;
    label_width = std::min(label_width, std::max(room, 8));
  }
  const int left_width = std::max(2 + key_part + label_width, kHeadingWidth);

  // The left column, the time, the hours, and the marks of publication.
  TextTable table({{Align::kLeft, left_width}, {Align::kRight}, {Align::kRight}, {}});
  auto row = [](std::string left, std::int64_t seconds, std::string_view mark) {
    std::vector<std::string> cells{std::move(left), formatSeconds(seconds), FormatHours(seconds)};
    if (!mark.empty()) cells.emplace_back(mark);
    return cells;
  };
  // The marks of publication, only once something was published.
  const bool marks = anyPublished(r);
  auto left_to_send = [&](std::int64_t seconds) {
    return marks && seconds != 0 ? "unpublished " + formatSeconds(seconds) : std::string();
  };
  std::int64_t unpublished = 0;
  for (const auto& [day, entries] : days) {
    const std::string heading =
        report::FormatDate(day) + " " + std::string(report::WeekdayName(day));
    const std::int64_t day_unpublished = sum(entries, true);
    unpublished += day_unpublished;
    table.AddRow(row(heading, sum(entries), left_to_send(day_unpublished)), style.Emphasis());
    for (const auto* e : entries) {
      const Line& line = lines[e];
      std::string left = "  ";
      if (key_width > 0) left += PadToCells(line.key, key_width, Align::kLeft) + "  ";
      left += CutToCells(line.label, label_width);
      table.AddRow(row(std::move(left), e->seconds, e->published ? "published" : ""));
    }
    table.AddLine("");
  }
  table.AddRow(row("Total", total, left_to_send(unpublished)), style.Emphasis());
  return table.Text();
}

namespace {

// An entry of the report: an object of a day's entries in JSON, a row in CSV.
constexpr FieldName kEntryFields[] = {
    {"date"},    {"timer"},   {"ticket"},        {"title"},
    {"comment"}, {"seconds"}, {"hours", kInCsv}, {"published"},
};

void writeEntry(RecordWriter& w, const report::Entry& e, const std::string& date) {
  w.BeginRecord(kEntryFields);
  w.String("date", date);
  w.String("timer", e.timer);
  w.String("ticket", e.ticket.Key);
  w.String("title", e.ticket.Title);
  w.String("comment", e.comment);
  w.Int("seconds", e.seconds);
  w.Number("hours", FormatHours(e.seconds));
  w.Bool("published", e.published);
  w.EndRecord();
}

}  // namespace

std::string ReportJson(const report::Report& r) {
  std::string out;
  RecordWriter w(out, DataFormat::kJson);
  w.BeginObject();
  w.BeginObject("period");
  w.String("from", report::FormatDate(r.from));
  w.String("to", report::FormatDate(r.to));
  w.EndObject();
  w.BeginArray("days");
  std::int64_t total = 0, unpublished = 0;
  for (const auto& [day, entries] : byDay(r)) {
    const std::string date = report::FormatDate(day);
    const std::int64_t day_total = sum(entries);
    const std::int64_t day_unpublished = sum(entries, true);
    total += day_total;
    unpublished += day_unpublished;
    w.BeginObject();
    w.String("date", date);
    w.String("weekday", report::WeekdayName(day));
    w.Int("seconds", day_total);
    w.Int("unpublished_seconds", day_unpublished);
    w.BeginArray("entries");
    for (const auto* e : entries) writeEntry(w, *e, date);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.Int("seconds", total);
  w.Int("unpublished_seconds", unpublished);
  w.EndObject();
  w.EndLine();
  return out;
}

std::string ReportCsv(const report::Report& r) {
  std::string out;
  RecordWriter w(out, DataFormat::kCsv);
  w.Header(kEntryFields);
  for (const auto& e : r.entries) writeEntry(w, e, report::FormatDate(e.date));
  return out;
}

void MarkPublished(report::Report& report, const std::vector<journal::Record>& records) {
  std::set<std::pair<std::string, std::int64_t>> published;
  // The revisions of the confirmed worklogs of one day, by timer and day.
  std::map<std::pair<std::string, std::string>, std::vector<std::int64_t>> days;
  for (const auto& rec : records) {
    if (rec.Outcome != journal::Outcome::kPublished || rec.TimerRow <= 0) continue;
    if (rec.Day.empty()) {
      published.emplace(base::FormatUuid(rec.Timer), rec.TimerRow);
    } else {
      days[{base::FormatUuid(rec.Timer), rec.Day}].push_back(rec.TimerRow);
    }
  }
  for (auto& e : report.entries) {
    if (e.published || e.end_row <= 0) continue;
    e.published = published.count({e.timer, e.end_row}) > 0;
    if (e.published || days.empty()) continue;
    const auto day = days.find({e.timer, report::FormatDate(e.date)});
    if (day == days.end()) continue;
    e.published = std::any_of(day->second.begin(), day->second.end(), [&e](std::int64_t row) {
      return row >= e.begin_row && row <= e.end_row;
    });
  }
}

void KeepTickets(report::Report& report, const std::vector<std::string>& keys) {
  std::set<std::string> wanted;
  for (const auto& key : keys) wanted.insert(ticket::UpperCase(key));
  std::erase_if(report.entries, [&wanted](const report::Entry& e) {
    return e.ticket.Key.empty() || wanted.count(ticket::UpperCase(e.ticket.Key)) == 0;
  });
}

base::Error Report::SetFlag(const cli::Flag& flag, std::string_view value) {
  switch (flag.id) {
    case kFrom:
      return options.period.SetFrom(flag, value);
    case kTo:
      return options.period.SetTo(flag, value);
    case kFormat:
      if (base::Error err = cli::CheckChoice(flag, value, kFormats)) return err;
      options.format = std::string(value);
      break;
    case kUnpublished:
      options.unpublished = true;
      break;
    case kTicket:
      if (value.empty()) return base::Error("--ticket: expected a ticket key");
      options.tickets.emplace_back(value);
      break;
  }
  return {};
}

std::pair<bool, base::Error> Report::TakeWord(std::string_view word) {
  return options.period.TakeWord(word);
}

base::Error Report::Done() { return options.period.Check(); }

base::Error Report::Prepare() {
  base::Error err;
  std::tie(period, err) = options.period.Resolve();
  return err;
}

base::Error Report::Run(Env& env) {
  std::string out;
  {
    auto& repo = env.store;
    (void)repo->SetPageCache(timer::kOnePassCachePages);
    auto scope = repo->Read();
    report::Calendar calendar;
    // Days booked one by one whose time a row took off their timer count
    // where they were worked: the journal names those rows. A record is
    // written before its row, so those of the period's rows are among the
    // records made since the period began.
    const base::Time since = period.from
                                 ? base::FromUnixSeconds(calendar.StartOf(*period.from) - 86400)
                                 : base::kZeroTime;
    const std::vector<journal::Record> records = journalSince(env, since);
    report::CollectOptions collect;
    collect.kept = publishing::KeptRows(records);
    // A period run again (a status bar's, a daily look) reads only the rows
    // written since its last run.
    collect.checkpoint_path = timer::ReportStatePath(repo->Path());
    auto [result, err] = report::Collect(*repo, calendar, period, base::Now(), collect);
    if (err) return err;
    if (result.unreadable > 0) {
      base::log::Warn("report: rows that cannot be read were left out",
                      {base::log::Int("rows", result.unreadable)});
    }
    MarkPublished(result, records);
    if (options.unpublished)
      std::erase_if(result.entries, [](const auto& e) { return e.published; });
    if (!options.tickets.empty()) KeepTickets(result, options.tickets);
    if (options.format == "json") {
      out = ReportJson(result);
    } else if (options.format == "csv") {
      out = ReportCsv(result);
    } else {
      out = ReportText(result, TextStyleOf(STDOUT_FILENO));
    }
  }
  return fs::WriteAll(STDOUT_FILENO, out);
}

}  // namespace zorvo::cmd
