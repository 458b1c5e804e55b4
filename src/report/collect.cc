#include "report/collect.h"

#include <algorithm>
#include <chrono>

namespace zorvo::report {

std::pair<Report, base::Error> Collect(timer::SqliteRepository& repo, const Calendar& calendar,
                                       const Period& period, base::Time now) {
  Report report;
  report.to = period.to;
  const std::int64_t from = period.from ? calendar.StartOf(*period.from) : INT64_MIN;
  const std::int64_t to = calendar.StartOf(period.to + std::chrono::days{1});
  // Running spans end at the whole second nearest to now, as elapsed times do.
  const std::int64_t now_secs = base::UnixSeconds(now + std::chrono::milliseconds(500));
  Attribution attribution(calendar, from, to, now_secs);

  std::int64_t first_row = 0;
  if (period.from) {
    auto [row, err] = repo.FirstRowFrom(base::FromUnixSeconds(from));
    if (err) return {std::move(report), err};
    first_row = row;
  }
  base::Error err = repo.EachTimerBefore(first_row, [&](const timer::LogRow& row) {
    if (row.err) {
      ++report.unreadable;
    } else {
      attribution.Before(row.uuid, row.event.Timer);
    }
    return true;
  });
  if (err) return {std::move(report), err};

  std::optional<Date> log_start;
  err = repo.EachRowFrom(first_row, [&](const timer::LogRow& row) {
    if (row.err) {
      ++report.unreadable;
      return true;
    }
    if (!log_start) log_start = calendar.DayOf(base::UnixSeconds(row.event.Time));
    attribution.Add(row.uuid, row.event);
    return true;
  });
  if (err) return {std::move(report), err};

  report.entries = attribution.Finish();
  if (period.from) {
    report.from = *period.from;
  } else {
    report.from = std::min(log_start.value_or(period.to),
                           report.entries.empty() ? period.to : report.entries.front().date);
  }
  return {std::move(report), base::Error()};
}

}  // namespace zorvo::report
