// Local days: the calendar of the user's time zone, as the C library reads it
// (TZ honoured). A day runs from one local midnight to the next, so a day of
// a daylight-saving change lasts 23 or 25 hours.
//
// Moments are whole seconds since the Unix epoch. Not thread-safe: a Calendar
// remembers the last day it looked up.
#ifndef ZORVO_REPORT_CALENDAR_H_
#define ZORVO_REPORT_CALENDAR_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvo::report {

using Date = std::chrono::local_days;

class Calendar {
 public:
  // Reads the time zone from the environment now.
  Calendar();

  // The local date of a moment.
  Date DayOf(std::int64_t t) const;
  // The first moment of a local day: its midnight, or the first moment after
  // it where midnight is skipped by a change of the clocks.
  std::int64_t StartOf(Date d) const;

 private:
  // The day last looked up and where it begins and ends.
  mutable Date day_{};
  mutable std::int64_t day_start_ = 0;
  mutable std::int64_t day_end_ = 0;  // empty range: nothing remembered yet
};

// "2025-05-01".
std::string FormatDate(Date d);
// The date of FormatDate's text; nullopt for anything else.
std::optional<Date> ParseDate(std::string_view text);
// "Monday" to "Sunday".
std::string_view WeekdayName(Date d);

}  // namespace zorvo::report

#endif  // ZORVO_REPORT_CALENDAR_H_
