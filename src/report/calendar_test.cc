#include "report/calendar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "report/period.h"
#include "support/testing.h"

namespace zorvo::report {
namespace {

using std::chrono::day;
using std::chrono::days;
using std::chrono::month;
using std::chrono::year;
using zorvo::testing::ScopedEnv;

Date date(int y, unsigned m, unsigned d) { return Date{year(y) / month(m) / day(d)}; }

// Local midnights in real zones, where days last 23, 24 or 25 hours, and
// where a change of the clocks skips midnight itself.
TEST(CalendarTest, DaysBeginAtLocalMidnight) {
  const struct {
    const char* zone;
    Date day;
    std::int64_t start;  // Unix seconds
    std::int64_t hours;  // the day's length
  } cases[] = {
      {"UTC", date(2025, 5, 1), 1746057600, 24},
      {"Europe/Berlin", date(2025, 5, 1), 1746050400, 24},       // 22:00 UTC
      {"Europe/Berlin", date(2025, 3, 30), 1743289200, 23},      // clocks go forward at 02:00
      {"Europe/Berlin", date(2025, 10, 26), 1761429600, 25},     // and back at 03:00
      {"America/Santiago", date(2022, 9, 11), 1662868800, 23},   // 00:00 is skipped: 01:00
      {"Pacific/Kiritimati", date(2025, 5, 1), 1746007200, 24},  // 14 hours ahead of UTC
      {"America/Los_Angeles", date(2024, 12, 31), 1735632000, 24},
  };
  for (const auto& c : cases) {
    ScopedEnv tz("TZ", c.zone);
    Calendar cal;
    EXPECT_EQ(cal.StartOf(c.day), c.start) << c.zone << " " << FormatDate(c.day);
    EXPECT_EQ(cal.StartOf(c.day + days{1}) - c.start, c.hours * 3600) << c.zone;
    // The moments of the day belong to it, the one before to the day before.
    EXPECT_EQ(cal.DayOf(c.start), c.day) << c.zone;
    EXPECT_EQ(cal.DayOf(c.start + c.hours * 3600 - 1), c.day) << c.zone;
    // From what it remembers of the day it was asked last: the day's start
    // and the next day's, which is where this one ends.
    EXPECT_EQ(cal.StartOf(c.day + days{1}), c.start + c.hours * 3600) << c.zone;
    EXPECT_EQ(cal.StartOf(c.day), c.start) << c.zone;
    EXPECT_EQ(cal.DayOf(c.start - 1), c.day - days{1}) << c.zone;
    EXPECT_EQ(cal.DayOf(c.start + c.hours * 3600), c.day + days{1}) << c.zone;
  }
}

TEST(CalendarTest, NamesAndDates) {
  EXPECT_EQ(FormatDate(date(2025, 5, 1)), "2025-05-01");
  // Small years need their leading zeros: ParseDate takes only texts of ten characters.
  EXPECT_EQ(FormatDate(date(1, 1, 1)), "0001-01-01");
  EXPECT_EQ(FormatDate(date(9999, 12, 31)), "9999-12-31");
  EXPECT_EQ(WeekdayName(date(2025, 5, 1)), "Thursday");
  // Sunday is the first name in the table and Monday the second, so an index counted from Monday
  // would fail here.
  EXPECT_EQ(WeekdayName(date(2025, 5, 4)), "Sunday");
  EXPECT_EQ(WeekdayName(date(2025, 5, 5)), "Monday");
}

TEST(PeriodTest, WordsAndDates) {
  using Ymd = std::optional<std::chrono::year_month_day>;
  // A Thursday that is also the first of its month, so its week, 04-28 to 05-04, reaches back into
  // April.
  const Date thursday = date(2025, 5, 1);
  const struct {
    const char* word;
    // An absent `from` beside a given `to` leaves the period open at its start; an absent `to`
    // beside a given `from` ends it today. Both ends belong to the period, so a single day has the
    // same date twice.
    Ymd from, to;
    Date today;
    Period want;
  } cases[] = {
      {"", {}, {}, thursday, {thursday, thursday}},
      {"today", {}, {}, thursday, {thursday, thursday}},
      {"yesterday", {}, {}, date(2025, 3, 1), {date(2025, 2, 28), date(2025, 2, 28)}},
      {"week", {}, {}, thursday, {date(2025, 4, 28), date(2025, 5, 4)}},
      {"week", {}, {}, date(2025, 5, 4), {date(2025, 4, 28), date(2025, 5, 4)}},  // a Sunday
      {"week", {}, {}, date(2025, 5, 5), {date(2025, 5, 5), date(2025, 5, 11)}},  // a Monday
      {"last-week", {}, {}, thursday, {date(2025, 4, 21), date(2025, 4, 27)}},
      {"last-week", {}, {}, date(2025, 1, 1), {date(2024, 12, 23), date(2024, 12, 29)}},
      {"month", {}, {}, thursday, {date(2025, 5, 1), date(2025, 5, 31)}},
      {"month", {}, {}, date(2024, 2, 10), {date(2024, 2, 1), date(2024, 2, 29)}},
      {"", year(2025) / 4 / 1, {}, thursday, {date(2025, 4, 1), thursday}},
      {"", {}, year(2025) / 4 / 30, thursday, {std::nullopt, date(2025, 4, 30)}},
      {"", year(2025) / 4 / 1, year(2025) / 4 / 1, thursday, {date(2025, 4, 1), date(2025, 4, 1)}},
      {"", year(2026) / 1 / 1, year(2026) / 1 / 2, thursday, {date(2026, 1, 1), date(2026, 1, 2)}},
  };
  for (const auto& c : cases) {
    auto [got, err] = ResolvePeriod(c.word, c.from, c.to, c.today);
    // Ends the test at the first case that gives an error, before its period is compared.
    ASSERT_FALSE(err) << c.word << ": " << err.Text();
    EXPECT_EQ(got, c.want) << c.word << " on " << FormatDate(c.today);
  }

  // A start after the end is refused. Without `to` the end is today, and the message then names
  // today instead of an option that was not given.
  const struct {
    Ymd from, to;
    const char* want;
  } errors[] = {
      {year(2025) / 5 / 2, year(2025) / 5 / 1, "--from 2025-05-02 is after --to 2025-05-01"},
      {year(2025) / 5 / 2, {}, "--from 2025-05-02 is after today, 2025-05-01"},
  };
  for (const auto& c : errors) {
    auto [got, err] = ResolvePeriod("", c.from, c.to, thursday);
    EXPECT_EQ(err.Text(), c.want);
  }
}

}  // namespace
}  // namespace zorvo::report
