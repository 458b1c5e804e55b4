// The days a report covers, from the words and dates of its command line.
#ifndef ZORVO_REPORT_PERIOD_H_
#define ZORVO_REPORT_PERIOD_H_

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "report/calendar.h"

namespace zorvo::report {

// Local dates, both included. No `from`: from the first row of the log.
struct Period {
  std::optional<Date> from;
  Date to;
  friend bool operator==(const Period&, const Period&) = default;
};

// `word` is one of today (also the empty word), yesterday, week (Monday to
// Sunday of this week), last-week, month (this calendar month); or `from`
// and `to` (either may be missing: from the first row, to today). Fails
// when the period would end before it begins; the message names both dates.
std::pair<Period, base::Error> ResolvePeriod(std::string_view word,
                                             std::optional<std::chrono::year_month_day> from,
                                             std::optional<std::chrono::year_month_day> to,
                                             Date today);

}  // namespace zorvo::report

#endif  // ZORVO_REPORT_PERIOD_H_
