#include "report/calendar.h"

#include <time.h>

#include "base/time_format.h"

namespace zorvo::report {
namespace {

Date localDay(std::int64_t t) {
  const time_t secs = static_cast<time_t>(t);
  struct tm tm {};
  if (localtime_r(&secs, &tm) == nullptr) {
    // Beyond what the C library can tell: the UTC day.
    return Date{std::chrono::floor<std::chrono::days>(std::chrono::seconds{t})};
  }
  const std::chrono::year_month_day ymd{std::chrono::year{tm.tm_year + 1900},
                                        std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                                        std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
  return Date{ymd};
}

// The first moment whose local date is `d` or later. Local midnight lies
// within a day of the same date's UTC midnight in every zone, and the local
// date only grows with time there, so a binary search finds it.
std::int64_t firstMomentOf(Date d) {
  constexpr std::int64_t kDay = 86400;
  const std::int64_t utc_midnight = d.time_since_epoch().count() * kDay;
  std::int64_t lo = utc_midnight - 2 * kDay;  // before the day
  std::int64_t hi = utc_midnight + 2 * kDay;  // in it or after it
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    (localDay(mid) < d ? lo : hi) = mid;
  }
  return hi;
}

}  // namespace

Calendar::Calendar() { tzset(); }

Date Calendar::DayOf(std::int64_t t) const {
  if (t >= day_start_ && t < day_end_) return day_;
  day_ = localDay(t);
  day_start_ = firstMomentOf(day_);
  day_end_ = firstMomentOf(day_ + std::chrono::days{1});
  // A moment the search cannot place (a clock that turns back over
  // midnight) is answered without remembering.
  if (t < day_start_ || t >= day_end_) day_end_ = day_start_;
  return day_;
}

std::int64_t Calendar::StartOf(Date d) const {
  // The day remembered and the next one, whose start is where it ends: a
  // span is cut at the start of its day's next day, asked for each span.
  if (day_end_ > day_start_) {
    if (d == day_) return day_start_;
    if (d == day_ + std::chrono::days{1}) return day_end_;
  }
  return firstMomentOf(d);
}

std::string FormatDate(Date d) {
  // The civil date read as a UTC day: the one time formatter writes it.
  const std::chrono::sys_days day{d.time_since_epoch()};
  return base::FormatTime(base::Time{day}, base::Zone::kUtc, "%Y-%m-%d");
}

std::string_view WeekdayName(Date d) {
  constexpr std::string_view kNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};
  return kNames[std::chrono::weekday{d}.c_encoding()];
}

std::optional<Date> ParseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t k = starts[i]; k < starts[i] + lengths[i]; ++k) {
      if (text[k] < '0' || text[k] > '9') return std::nullopt;
      parts[i] = parts[i] * 10 + (text[k] - '0');
    }
  }
  const std::chrono::year_month_day ymd{std::chrono::year(parts[0]),
                                        std::chrono::month(static_cast<unsigned>(parts[1])),
                                        std::chrono::day(static_cast<unsigned>(parts[2]))};
  if (!ymd.ok()) return std::nullopt;
  return Date(ymd);
}

}  // namespace zorvo::report
