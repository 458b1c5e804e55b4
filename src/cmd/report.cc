#include "cmd/report.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "base/duration.h"
#include "base/log.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "cmd/encode.h"
#include "fs/write_all.h"
#include "timer/sqlite_repository.h"
#include "tui/text.h"

namespace zorvo::cmd {
namespace {

// The timer screen's text for a timer without a ticket.
constexpr std::string_view kUnassigned = "Unasigned Ticket";
constexpr std::string_view kEllipsis = "…";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";

std::string formatSeconds(std::int64_t seconds) {
  return base::FormatDuration(std::chrono::seconds(seconds));
}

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

// At most `cells` display cells of `text`, ending in an ellipsis when cut.
std::string cut(const std::string& text, int cells) {
  if (tui::StringWidth(text) <= cells) return text;
  std::string out;
  int used = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const size_t n = std::max<size_t>(1, base::DecodeUtf8(text, i, &cp));
    const int w = tui::StringWidth(text.substr(i, n));
    if (used + w > cells - 1) break;
    out.append(text, i, n);
    used += w;
    i += n;
  }
  return out + std::string(kEllipsis);
}

std::string padRight(const std::string& text, int cells) {
  return text + std::string(std::max(0, cells - tui::StringWidth(text)), ' ');
}
std::string padLeft(const std::string& text, int cells) {
  return std::string(std::max(0, cells - tui::StringWidth(text)), ' ') + text;
}

// Marks the report's entries from the journal, when there is one; a report
// never makes one. A journal that cannot be read leaves the entries unmarked
// with a warning: the time worked is still right.
void markFromJournal(Env& env, report::Report& r, const report::Calendar& calendar) {
  journal::Journal* j = env.existing_journal.get();
  base::Error err = env.existing_journal_err;
  std::vector<journal::Record> records;
  if (!err && j != nullptr) {
    const base::Time since = base::FromUnixSeconds(calendar.StartOf(r.from));
    std::tie(records, err) = j->Between(since, base::Time::max());
  }
  if (err) {
    base::log::Warn("report: the journal of publications cannot be read",
                    {base::log::Err("err", err)});
    return;
  }
  MarkPublished(r, records);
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
    time_width = std::max(time_width, tui::StringWidth(formatSeconds(seconds)));
    hours_width = std::max(hours_width, tui::StringWidth(FormatHours(seconds)));
  };
  for (const auto& [day, entries] : days) {
    for (const auto* e : entries) {
      Line line{Visible(e->ticket.Key), label(*e)};
      key_width = std::max(key_width, tui::StringWidth(line.key));
      label_width = std::max(label_width, tui::StringWidth(line.label));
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

  auto row = [&](const std::string& left, std::int64_t seconds) {
    return padRight(left, left_width) + "  " + padLeft(formatSeconds(seconds), time_width) + "  " +
           padLeft(FormatHours(seconds), hours_width);
  };
  auto emphasised = [&](const std::string& text) {
    return style.color ? std::string(kBold) + text + std::string(kReset) : text;
  };

  // The marks of publication, only once something was published.
  const bool marks = anyPublished(r);
  auto left_to_send = [&](std::int64_t seconds) {
    return marks && seconds != 0 ? "  unpublished " + formatSeconds(seconds) : std::string();
  };
  std::string out;
  std::int64_t unpublished = 0;
  for (const auto& [day, entries] : days) {
    const std::string heading =
        report::FormatDate(day) + " " + std::string(report::WeekdayName(day));
    const std::int64_t day_unpublished = sum(entries, true);
    unpublished += day_unpublished;
    out += emphasised(row(heading, sum(entries)) + left_to_send(day_unpublished)) + "\n";
    for (const auto* e : entries) {
      const Line& line = lines[e];
      std::string left = "  ";
      if (key_width > 0) left += padRight(line.key, key_width) + "  ";
      left += cut(line.label, label_width);
      out += row(left, e->seconds) + (e->published ? "  published" : "") + "\n";
    }
    out += "\n";
  }
  out += emphasised(row("Total", total) + left_to_send(unpublished)) + "\n";
  return out;
}

std::string ReportJson(const report::Report& r) {
  std::string out = "{\"period\":{\"from\":\"" + report::FormatDate(r.from) + "\",\"to\":\"" +
                    report::FormatDate(r.to) + "\"},\"days\":[";
  std::int64_t total = 0, unpublished = 0;
  bool first_day = true;
  for (const auto& [day, entries] : byDay(r)) {
    const std::string date = report::FormatDate(day);
    const std::int64_t day_total = sum(entries);
    const std::int64_t day_unpublished = sum(entries, true);
    total += day_total;
    unpublished += day_unpublished;
    if (!first_day) out += ',';
    first_day = false;
    out += "{\"date\":\"" + date + "\",\"weekday\":\"" + std::string(report::WeekdayName(day)) +
           "\",\"seconds\":" + std::to_string(day_total) +
           ",\"unpublished_seconds\":" + std::to_string(day_unpublished) + ",\"entries\":[";
    for (size_t i = 0; i < entries.size(); ++i) {
      const report::Entry& e = *entries[i];
      if (i > 0) out += ',';
      out += "{\"date\":\"" + date + "\",\"timer\":";
      AppendJsonString(out, e.timer);
      out += ",\"ticket\":";
      AppendJsonString(out, e.ticket.Key);
      out += ",\"title\":";
      AppendJsonString(out, e.ticket.Title);
      out += ",\"comment\":";
      AppendJsonString(out, e.comment);
      out += ",\"seconds\":" + std::to_string(e.seconds) +
             ",\"published\":" + (e.published ? "true" : "false") + "}";
    }
    out += "]}";
  }
  out += "],\"seconds\":" + std::to_string(total) +
         ",\"unpublished_seconds\":" + std::to_string(unpublished) + "}\n";
  return out;
}

std::string ReportCsv(const report::Report& r) {
  std::string out = "date,timer,ticket,title,comment,seconds,hours,published\r\n";
  for (const auto& e : r.entries) {
    out += report::FormatDate(e.date) + ",";
    AppendCsvField(out, e.timer);
    out += ',';
    AppendCsvField(out, e.ticket.Key);
    out += ',';
    AppendCsvField(out, e.ticket.Title);
    out += ',';
    AppendCsvField(out, e.comment);
    out += "," + std::to_string(e.seconds) + "," + FormatHours(e.seconds) +
           (e.published ? ",true\r\n" : ",false\r\n");
  }
  return out;
}

void MarkPublished(report::Report& report, const std::vector<journal::Record>& records) {
  std::set<std::pair<std::string, std::int64_t>> published;
  for (const auto& rec : records) {
    if (rec.Outcome == journal::Outcome::kPublished && rec.TimerRow > 0) {
      published.emplace(base::FormatUuid(rec.Timer), rec.TimerRow);
    }
  }
  for (auto& e : report.entries) {
    e.published = e.end_row > 0 && published.count({e.timer, e.end_row}) > 0;
  }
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
    auto [result, err] = report::Collect(*repo, calendar, period, base::Now());
    if (err) return err;
    if (result.unreadable > 0) {
      base::log::Warn("report: rows that cannot be read were left out",
                      {base::log::Int("rows", result.unreadable)});
    }
    markFromJournal(env, result, calendar);
    if (options.unpublished)
      std::erase_if(result.entries, [](const auto& e) { return e.published; });
    if (options.format == "json") {
      out = ReportJson(result);
    } else if (options.format == "csv") {
      out = ReportCsv(result);
    } else {
      TextStyle style;
      if (isatty(STDOUT_FILENO) == 1) {
        const char* no_color = std::getenv("NO_COLOR");
        style.color = no_color == nullptr || *no_color == '\0';
        struct winsize ws {};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) style.width = ws.ws_col;
      }
      out = ReportText(result, style);
    }
  }
  return fs::WriteAll(STDOUT_FILENO, out);
}

}  // namespace zorvo::cmd
