#include "cmd/export.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>

#include "base/duration.h"
#include "cmd/output.h"
#include "fs/write_all.h"
#include "report/calendar.h"
#include "report/period.h"

namespace zorvo::cmd {
namespace {

constexpr size_t kChunk = 64 * 1024;

// The columns of a LogRow after id and uuid, by their bit in bad_columns.
enum Column { kEventType, kCreatedAt, kStartedAt, kDuration, kState, kComment, kKey, kTitle };
// A row's fields: id, uuid, the columns in the order above, and the error.
constexpr FieldName kFields[] = {{"id"},         {"timer"},    {"event"}, {"created_at"},
                                 {"started_at"}, {"duration"}, {"state"}, {"comment"},
                                 {"ticket"},     {"title"},    {"error"}};
constexpr std::string_view nameOf(Column c) { return kFields[2 + c].name; }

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

bool namedEvent(timer::EventType type) { return type >= timer::kStart && type <= timer::kComment; }

// A raw column value: NULL as null (CSV: the empty field), a number as a
// number (a real in JSON's shortest form, in CSV as SQLite's own text of
// it), a text or blob as text.
void appendRaw(RecordWriter& w, std::string_view name, const timer::RawValue& v) {
  switch (v.type) {
    case timer::RawType::kNull:
      w.Null(name);
      return;
    case timer::RawType::kInteger:
      w.Int(name, v.integer);
      return;
    case timer::RawType::kReal:
      if (w.Format() == DataFormat::kCsv) {
        w.Number(name, v.text);
      } else {
        w.Number(name, fmt::format("{}", v.real));
      }
      return;
    default:
      w.String(name, v.text);
  }
}

// A row's record; a JSON record ends its line.
void appendRow(RecordWriter& w, const timer::LogRow& row, RowTexts& times) {
  const timer::Timer& t = row.event.Timer;
  auto field = [&](Column c, auto&& converted) {
    if (bad(row, c)) {
      appendRaw(w, nameOf(c), raw(row, c));
    } else {
      converted(nameOf(c));
    }
  };
  w.BeginRecord(kFields);
  w.Int("id", row.id);
  w.String("timer", row.uuid);
  field(kEventType, [&](std::string_view name) {
    if (namedEvent(row.event.EventType)) {
      w.String(name, timer::String(row.event.EventType));
    } else {
      w.Int(name, row.event.EventType);
    }
  });
  field(kCreatedAt, [&](std::string_view name) { w.String(name, times.created(row.event.Time)); });
  field(kStartedAt, [&](std::string_view name) { w.String(name, times.started(t.StartedAt)); });
  field(kDuration, [&](std::string_view name) { w.Number(name, seconds(t.Duration)); });
  field(kState, [&](std::string_view name) { w.Int(name, t.State); });
  field(kComment, [&](std::string_view name) { w.String(name, t.Comment); });
  field(kKey, [&](std::string_view name) { w.String(name, t.Ticket.Key); });
  field(kTitle, [&](std::string_view name) { w.String(name, t.Ticket.Title); });
  if (row.err) {
    w.String("error", row.err.Text());
  } else {
    w.Absent("error");  // CSV: the empty field
  }
  w.EndRecord();
  if (w.Format() == DataFormat::kJson) w.EndLine();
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
  RecordWriter w(buf, csv ? DataFormat::kCsv : DataFormat::kJson);
  w.Header(kFields);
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
    appendRow(w, row, times);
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

base::Error Export::SetFlag(const cli::Flag& flag, std::string_view value) {
  switch (flag.id) {
    case kFrom:
      return options.days.SetFrom(flag, value);
    case kTo:
      return options.days.SetTo(flag, value);
    case kFormat:
      if (base::Error err = cli::CheckChoice(flag, value, kFormats)) return err;
      options.format = std::string(value);
      break;
  }
  return {};
}

base::Error Export::Prepare() {
  // Both dates given: today plays no part.
  if (options.days.from && options.days.to) return options.days.Resolve(report::Date{}).second;
  return {};
}

base::Error Export::Run(Env& env) {
  auto& repo = env.store;
  (void)repo->SetPageCache(timer::kOnePassCachePages);
  report::Calendar calendar;
  ExportWindow window;
  const auto& from = options.days.from;
  const auto& to = options.days.to;
  if (from) window.from = calendar.StartOf(report::Date{*from});
  if (to) window.to = calendar.StartOf(report::Date{*to} + std::chrono::days{1});
  auto scope = repo->Read();
  return ExportLog(*repo, window, options.format,
                   [](std::string_view chunk) { return fs::WriteAll(STDOUT_FILENO, chunk); });
}

}  // namespace zorvo::cmd
