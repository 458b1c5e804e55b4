/*
 * Turns the dates or the word of a command line into one range of days, where a given date wins
 * over the word and an unknown word means today.
 */
#include "report/period.h"

namespace zorvo::report {

std::pair<Period, base::Error> ResolvePeriod(std::string_view word,
                                             std::optional<std::chrono::year_month_day> from,
                                             std::optional<std::chrono::year_month_day> to,
                                             Date today) {
  using std::chrono::days;
  if (from || to) {
    Period p{from ? std::optional<Date>(Date{*from}) : std::nullopt, to ? Date{*to} : today};
    if (p.from && *p.from > p.to) {
      return {Period{}, base::Error("--from " + FormatDate(*p.from) + " is after " +
                                    (to ? "--to " : "today, ") + FormatDate(p.to))};
    }
    return {p, base::Error()};
  }
  // Monday of this week.
  const Date monday = today - (std::chrono::weekday{today} - std::chrono::Monday);
  if (word == "yesterday") return {Period{today - days{1}, today - days{1}}, base::Error()};
  if (word == "week") return {Period{monday, monday + days{6}}, base::Error()};
  if (word == "last-week") return {Period{monday - days{7}, monday - days{1}}, base::Error()};
  if (word == "month") {
    const std::chrono::year_month_day ymd{today};
    const std::chrono::year_month ym = ymd.year() / ymd.month();
    // The calendar finds the last day, so February ends on the 29th in 2024 and on the 28th in
    // 2025.
    return {Period{Date{ym / std::chrono::day{1}}, Date{ym / std::chrono::last}}, base::Error()};
  }
  return {Period{today, today}, base::Error()};
}

}  // namespace zorvo::report
