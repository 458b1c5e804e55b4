/*
 * Checks how OpenDays divides a timer's time, without a store or a journal file. Rows builds a
 * stretch change by change, booked makes the records that close days, and both forms of describe
 * turn days into the same text, so that a failed comparison shows whole days. Local times depend
 * on the zone in force, so each test sets its zone before it calls local.
 */
#include "publishing/days.h"

#include <gtest/gtest.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "support/testing.h"

namespace zorvo::publishing {
namespace {

using std::chrono::seconds;

// A local time "MM-DD hh:mm" of 2025 in the zone of TZ, as Unix seconds.
std::int64_t local(const std::string& text) {
  struct tm tm {};
  const std::string full = "2025-" + text + ":00";
  EXPECT_NE(strptime(full.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << text;
  // Lets mktime find out whether summer time applies; the zero from the initialiser would claim
  // standard time and put summer dates an hour off.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(mktime(&tm));
}

// A timer's stretch as the store writes it: every change appends the whole
// snapshot, numbered from 10 on.
class Rows {
 public:
  // Leaves Duration alone: as in the timer's own snapshots, the running span shows only through
  // StartedAt until stop adds it.
  Rows& start(const std::string& at) {
    t_.State = timer::kRunning;
    t_.StartedAt = base::FromUnixSeconds(local(at));
    return append(at, timer::kStart);
  }
  Rows& stop(const std::string& at) {
    // Must come before StartedAt is cleared, as the span is measured from it.
    t_.Duration += seconds(local(at) - base::UnixSeconds(t_.StartedAt));
    t_.State = timer::kStopped;
    t_.StartedAt = base::kZeroTime;
    return append(at, timer::kStop);
  }
  Rows& set(const std::string& at, std::int64_t secs) {
    t_.Duration = seconds(secs);
    // On a running timer the new Duration covers everything up to `at`, so the span starts afresh
    // there and is not counted twice.
    if (t_.State == timer::kRunning) t_.StartedAt = base::FromUnixSeconds(local(at));
    return append(at, timer::kEdit);
  }
  // Needs at least one row, as back() on an empty vector is undefined.
  std::int64_t last() const { return stretch_.rows.back().id; }
  const timer::Stretch& stretch() const { return stretch_; }

 private:
  Rows& append(const std::string& at, timer::EventType type) {
    // Stores a copy of the timer as it stands after the change, so callers alter t_ first. The
    // third row gets id 12.
    stretch_.rows.push_back({10 + static_cast<std::int64_t>(stretch_.rows.size()),
                             timer::Event{base::FromUnixSeconds(local(at)), type, t_}});
    return *this;
  }
  timer::Timer t_;
  timer::Stretch stretch_;
};

// KeptRow is always set, so such a record stands for a day already taken off the timer. Timer
// stays unset, which OpenDays does not mind, as it files the records under a label of its own.
journal::Record booked(const std::string& day, std::int64_t worked, std::int64_t kept_row) {
  journal::Record r;
  r.Day = day;
  r.Worked = worked;
  r.Seconds = worked;
  r.Outcome = journal::Outcome::kPublished;
  r.KeptRow = kept_row;
  return r;
}

std::string describe(const std::vector<WorkedDay>& days) {
  std::string out;
  for (const WorkedDay& d : days) {
    out += report::FormatDate(d.date) + " from " + std::to_string(d.first) + ": " +
           std::to_string(d.worked) + "\n";
  }
  return out;
}

struct Want {
  std::string date;   // "MM-DD"
  std::string first;  // "MM-DD hh:mm"
  std::int64_t worked;
};

std::string describe(const std::vector<Want>& want) {
  std::vector<WorkedDay> days;
  for (const Want& w : want) {
    // Noon is well clear of midnight, so it surely falls on the wanted date.
    days.push_back({report::Calendar().DayOf(local(w.date + " 12:00")), local(w.first), w.worked});
  }
  return describe(days);
}

// Each case: the stretch's rows, the journal's records of it, the timer's
// whole seconds now, and the days that are left to book.
TEST(OpenDaysTest, TheStretchByLocalDayAddsUpToTheTimersTime) {
  // In December this zone is an hour ahead of UTC, so a split at UTC midnight would give 3h and
  // 30m in the midnight case instead of 2h and 90m.
  testing::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  constexpr std::int64_t h = 3600, m = 60;
  const struct {
    const char* name;
    std::function<void(Rows&, std::vector<journal::Record>&)> make;
    std::int64_t target;
    std::vector<Want> want;
  } cases[] = {
      {"two days, booked on a third",
       [](Rows& r, auto&) {
         // 90m and 7h55m already make the target of 9h25m, so balancing changes nothing.
         r.start("12-15 10:30").stop("12-15 12:00").start("12-16 09:00").stop("12-16 16:55");
       },
       9 * h + 25 * m,
       {{"12-15", "12-15 10:30", 90 * m}, {"12-16", "12-16 09:00", 7 * h + 55 * m}}},
      {"a stretch across midnight is split there",
       [](Rows& r, auto&) { r.start("12-15 22:00").stop("12-16 01:30"); },
       3 * h + 30 * m,
       {{"12-15", "12-15 22:00", 2 * h}, {"12-16", "12-16 00:00", 90 * m}}},
      {"a change of the time counts on its day",
       [](Rows& r, auto&) { r.start("12-15 09:00").stop("12-15 10:00").set("12-16 08:00", 3 * h); },
       3 * h,
       {{"12-15", "12-15 09:00", h}, {"12-16", "12-16 08:00", 2 * h}}},
      {"a day that took more than it held takes it from the day before",
       [](Rows& r, auto&) {
         // Lowering 2h to 30m leaves the 16th at -90m. The 15th covers that and keeps 30m, and the
         // 16th drops out at zero.
         r.start("12-15 09:00").stop("12-15 11:00").set("12-16 08:00", 30 * m);
       },
       30 * m,
       {{"12-15", "12-15 09:00", 30 * m}}},
      {"the days before it give it back, the latest first",
       [](Rows& r, auto&) {
         // The change takes 90m from 3h: the 16th gives its whole hour, then the 15th gives 30m of
         // its two hours.
         r.start("12-15 09:00").stop("12-15 11:00").start("12-16 09:00").stop("12-16 10:00");
         r.set("12-17 08:00", 90 * m);
       },
       90 * m,
       {{"12-15", "12-15 09:00", 90 * m}}},
      {"a day booked before and taken off the timer is left out",
       [](Rows& r, std::vector<journal::Record>& records) {
         r.start("12-15 10:30").stop("12-15 12:00").start("12-16 09:00").stop("12-16 16:55");
         // Takes exactly the 90m of the 15th off 9h25m, as PublishByDay does for a confirmed day.
         r.set("12-18 16:31", 7 * h + 55 * m);
         // last() must be read here, while the change is still the newest row.
         records.push_back(booked("2025-12-15", 90 * m, r.last()));
         r.start("12-18 17:00").stop("12-18 17:30");
       },
       8 * h + 25 * m,
       {{"12-16", "12-16 09:00", 7 * h + 55 * m}, {"12-18", "12-18 17:00", 30 * m}}},
      {"time the rows do not show goes to the last day",
       [](Rows& r, auto&) { r.start("12-15 09:00").stop("12-15 10:00"); },
       h + 5 * m,
       {{"12-15", "12-15 09:00", h + 5 * m}}},
      {"time the timer no longer holds comes from the last days",
       [](Rows& r, auto&) {
         // The rows hold 80m and the timer 50m: the 16th gives up its 20m, the 15th another 10m.
         r.start("12-15 09:00").stop("12-15 10:00").start("12-16 09:00").stop("12-16 09:20");
       },
       50 * m,
       {{"12-15", "12-15 09:00", 50 * m}}},
  };
  for (const auto& c : cases) {
    // A fresh builder for each case, so time and row ids do not carry over.
    Rows rows;
    std::vector<journal::Record> records;
    c.make(rows, records);
    const std::vector<WorkedDay> days =
        OpenDays(rows.stretch(), records, report::Calendar(), local("12-18 18:00"), c.target);
    EXPECT_EQ(describe(days), describe(c.want)) << c.name;
    std::int64_t sum = 0;
    for (const WorkedDay& d : days) {
      EXPECT_GT(d.worked, 0) << c.name;
      sum += d.worked;
    }
    // Compares with the target itself, so a case whose wanted days do not add up to it fails too.
    EXPECT_EQ(sum, c.target) << c.name;
  }
}

// An empty stretch gives no days, so Balance has to make one up: 600 s before 18:00 is 17:50 on
// the same day.
TEST(OpenDaysTest, TimeWithoutRowsIsBookedOnTheDayItEndsNow) {
  testing::ScopedTimeZone zone("UTC0");
  const std::vector<WorkedDay> days =
      OpenDays(timer::Stretch{}, {}, report::Calendar(), local("12-18 18:00"), 600);
  // An ASSERT, as the lines below would read past the end of an empty vector.
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(report::FormatDate(days[0].date), "2025-12-18");
  EXPECT_EQ(days[0].first, local("12-18 17:50"));
  EXPECT_EQ(days[0].worked, 600);
}

}  // namespace
}  // namespace zorvo::publishing
