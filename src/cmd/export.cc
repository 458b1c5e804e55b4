#include "cmd/export.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>

#include "base/duration.h"
#include "cmd/encode.h"
#include "fs/write_all.h"
#include "report/calendar.h"
#include "report/period.h"

namespace zorvo::cmd {
namespace {

constexpr size_t kChunk = 64 * 1024;

// The columns of a LogRow after id and uuid, by their bit in bad_columns.
enum Column { kEventType, kCreatedAt, kStartedAt, kDuration, kState, kComment, kKey, kTitle };
constexpr std::string_view kFieldNames[] = {"event", "created_at", "started_at", "duration",
                                            "state", "comment",    "ticket",     "title"};

bool bad(const timer::LogRow& row, Column c) { return (row.bad_columns >> c) & 1u; }

// The field's column as stored.
const timer::RawValue& raw(const timer::LogRow& row, Column c) {
  return row.raw->columns[timer::kEventTypeColumn + static_cast<int>(c)];
}

// Times as timer::FormatUtc writes them, their date part made once per day:
// an export writes two times per row, nearly all of them on one of the last
// two days it wrote (a start time alternates with the zero time of a stop).
class UtcText {
 public:
  const std::string& operator()(base::Time t) {
    using namespace std::chrono;
    const auto secs = floor<seconds>(t);
    if (secs != t) return text_ = timer::FormatUtc(t);  // a fraction: rare
    const auto day = floor<days>(secs);
    if (day != days_[0].day || days_[0].date.empty()) {
      std::swap(days_[0], days_[1]);
      if (day != days_[0].day || days_[0].date.empty()) {
        days_[0] = {day, timer::FormatUtc(base::Time{day}).substr(0, 11)};  // "2025-05-01T"
      }
    }
    // A year of more or fewer than four digits: the whole text.
    if (days_[0].date.back() != 'T') return text_ = timer::FormatUtc(t);
    const auto s = static_cast<unsigned>((secs - day).count());
    const char clock[] = {char('0' + s / 36000),      char('0' + s / 3600 % 10), ':',
                          char('0' + s % 3600 / 600), char('0' + s % 600 / 60),  ':',
                          char('0' + s % 60 / 10),    char('0' + s % 10),        'Z'};
    text_ = days_[0].date;
    text_.append(clock, sizeof clock);
    return text_;
  }

 private:
  struct Day {
    std::chrono::sys_days day{};
    std::string date;
  };
  Day days_[2];  // the last used first
  std::string text_;
};

struct RowTexts {
  UtcText created, started;
};

// Seconds of a nanosecond count: whole, or with the digits the fraction needs.
std::string seconds(base::Duration d) {
  const std::int64_t ns = d.count();
  if (ns % 1'000'000'000 == 0) return std::to_string(ns / 1'000'000'000);
  std::string frac = fmt::format("{:09d}", std::abs(ns % 1'000'000'000));
  while (frac.back() == '0') frac.pop_back();
  return fmt::format("{}{}.{}", ns < 0 ? "-" : "", std::abs(ns / 1'000'000'000), frac);
}

std::string eventName(timer::EventType type) {
  if (type >= timer::kStart && type <= timer::kComment) return timer::String(type);
  return std::to_string(type);
}

bool namedEvent(timer::EventType type) { return type >= timer::kStart && type <= timer::kComment; }

// A raw column value as JSON: NULL as null, numbers as numbers, the rest as
// strings.
void appendRawJson(std::string& out, const timer::RawValue& v) {
  switch (v.type) {
    case timer::RawType::kNull:
      out += "null";
      return;
    case timer::RawType::kInteger:
      out += std::to_string(v.integer);
      return;
    case timer::RawType::kReal:
      out += fmt::format("{}", v.real);
      return;
    default:
      AppendJsonString(out, v.text);
  }
}

// A raw column value as a CSV field: its text as SQLite gives it (a real's
// text is SQLite's own), NULL as the empty field.
void appendRawCsv(std::string& out, const timer::RawValue& v) {
  if (v.type == timer::RawType::kInteger) {
    AppendCsvField(out, std::to_string(v.integer));
  } else {
    AppendCsvField(out, v.text);
  }
}

void appendJsonRow(std::string& out, const timer::LogRow& row, RowTexts& times) {
  const timer::Timer& t = row.event.Timer;
  auto field = [&](Column c, auto&& converted) {
    out += ",\"";
    out += kFieldNames[c];
    out += "\":";
    if (bad(row, c)) {
      appendRawJson(out, raw(row, c));
    } else {
      converted();
    }
  };
  out += "{\"id\":" + std::to_string(row.id) + ",\"timer\":";
  AppendJsonString(out, row.uuid);
  field(kEventType, [&] {
    if (namedEvent(row.event.EventType)) {
      out += '"' + eventName(row.event.EventType) + '"';
    } else {
      out += eventName(row.event.EventType);
    }
  });
  field(kCreatedAt, [&] {
    out += '"';
    out += times.created(row.event.Time);
    out += '"';
  });
  field(kStartedAt, [&] {
    out += '"';
    out += times.started(t.StartedAt);
    out += '"';
  });
  field(kDuration, [&] { out += seconds(t.Duration); });
  field(kState, [&] { out += std::to_string(t.State); });
  field(kComment, [&] { AppendJsonString(out, t.Comment); });
  field(kKey, [&] { AppendJsonString(out, t.Ticket.Key); });
  field(kTitle, [&] { AppendJsonString(out, t.Ticket.Title); });
  if (row.err) {
    out += ",\"error\":";
    AppendJsonString(out, row.err.Text());
  }
  out += "}\n";
}

void appendCsvRow(std::string& out, const timer::LogRow& row, RowTexts& times) {
  const timer::Timer& t = row.event.Timer;
  auto field = [&](Column c, std::string_view converted) {
    out += ',';
    if (bad(row, c)) {
      appendRawCsv(out, raw(row, c));
    } else {
      AppendCsvField(out, converted);
    }
  };
  out += std::to_string(row.id);
  out += ',';
  AppendCsvField(out, row.uuid);
  field(kEventType, eventName(row.event.EventType));
  field(kCreatedAt, times.created(row.event.Time));
  field(kStartedAt, times.started(t.StartedAt));
  field(kDuration, seconds(t.Duration));
  field(kState, std::to_string(t.State));
  field(kComment, t.Comment);
  field(kKey, t.Ticket.Key);
  field(kTitle, t.Ticket.Title);
  out += ',';
  AppendCsvField(out, row.err.Text());
  out += "\r\n";
}

}  // namespace

base::Error ExportLog(timer::SqliteRepository& repo, const ExportWindow& window,
                      std::string_view format,
                      const std::function<base::Error(std::string_view)>& sink) {
  const bool csv = format == "csv";
  std::int64_t first_row = 0;
  if (window.from) {
    auto [row, err] = repo.FirstRowFrom(base::FromUnixSeconds(*window.from));
    if (err) return err;
    first_row = row;
  }
  std::string buf;
  buf.reserve(kChunk + 4096);
  if (csv)
    buf = "id,timer,event,created_at,started_at,duration,state,comment,ticket,title,error\r\n";
  base::Error sink_err;
  RowTexts times;
  base::Error err = repo.EachRowFrom(first_row, [&](const timer::LogRow& row) {
    if (window.from || window.to) {
      if (bad(row, kCreatedAt)) return true;
      const std::int64_t created = base::UnixSeconds(row.event.Time);
      if ((window.from && created < *window.from) || (window.to && created >= *window.to)) {
        return true;
      }
    }
    csv ? appendCsvRow(buf, row, times) : appendJsonRow(buf, row, times);
    if (buf.size() >= kChunk) {
      sink_err = sink(buf);
      buf.clear();
    }
    return !sink_err;
  });
  if (sink_err) return sink_err;
  if (err) return err;
  return buf.empty() ? base::Error() : sink(buf);
}

std::pair<Export, base::Error> Export::FromArgs(const cli::App& app) {
  Export e;
  e.from = app.From;
  e.to = app.To;
  if (app.Format) e.format = *app.Format;
  if (e.from && e.to) {
    // Both dates given: today plays no part.
    if (auto [period, err] = report::ResolvePeriod("", e.from, e.to, report::Date{}); err) {
      return {Export{}, err};
    }
  }
  return {e, base::Error()};
}

base::Error Export::Run(const Context& ctx) {
  auto repo = timer::InitTimerRepositoryOrQuit(ctx.Config);
  (void)repo->SetPageCache(timer::kOnePassCachePages);
  report::Calendar calendar;
  ExportWindow window;
  if (from) window.from = calendar.StartOf(report::Date{*from});
  if (to) window.to = calendar.StartOf(report::Date{*to} + std::chrono::days{1});
  auto scope = repo->Read();
  return ExportLog(*repo, window, format,
                   [](std::string_view chunk) { return fs::WriteAll(STDOUT_FILENO, chunk); });
}

}  // namespace zorvo::cmd
