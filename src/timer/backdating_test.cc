#include "timer/backdating.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/testing.h"

namespace zorvo::timer {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using ::testing::HasSubstr;

base::Time at(std::int64_t secs) { return base::FromUnixSeconds(secs); }

// A start and a stop placed at a moment: a stop from the running span's
// start up to now, a start from the end of the timer's last stretch of work
// (its floor) up to now; a start at a moment also moves a running timer's
// start. Later changes of the comment or ticket do not limit either.
TEST(BackdatingTest, AChangeLiesBetweenTheTimersOwnStartsAndStopsAndNow) {
  zorvo::testing::ScopedTimeZone utc("UTC0");
  // Each setup as its newest row reads back from the store: started at
  // 2025-05-01 12:11:07, stopped ten minutes later with 601 s, none.
  const Event running{at(1746101467), kStart, Timer{seconds(0), at(1746101467), kRunning, "c", {}}};
  const Event stopped{at(1746102067), kStop,
                      Timer{seconds(601), base::kZeroTime, kStopped, "", {}}};
  // The stopped timer's comment changed at 12:30, after its stop.
  const Event commented{at(1746102600), kComment,
                        Timer{seconds(601), base::kZeroTime, kStopped, "later", {}}};
  const Event none{base::kZeroTime, kReset, Timer{}};
  // A running span that began after its row was written (a clock set back).
  const Event started_later{at(1746101467), kStart, Timer{seconds(0), at(1746101500), kRunning}};
  const Event other{at(1746101467), kEdit, Timer{seconds(5), base::kZeroTime, 7}};
  const base::Time now = at(1746101467) + milliseconds(700) + hours(1);  // 1746105067.7
  const std::optional<base::Time> span_end = at(1746102068);             // the stopped span's end
  const struct {
    const Event* last;
    State from;  // kRunning: a stop, kStopped: a start
    std::optional<base::Time> at;
    std::string error;  // empty: allowed
    Timer next;         // the snapshot the change writes when allowed
    std::optional<base::Time> floor = std::nullopt;
  } cases[] = {
      // Running since 1746101467: the stop keeps the span up to the moment,
      // in whole seconds.
      {&running, kRunning, now - minutes(30), "",
       Timer{seconds(1801), base::kZeroTime, kStopped, "c", {}}},
      {&running, kRunning, at(1746101467), "", Timer{seconds(0), base::kZeroTime, kStopped, "c"}},
      {&running, kRunning, now, "", Timer{seconds(3601), base::kZeroTime, kStopped, "c"}},
      {&running, kRunning, std::nullopt, "", Timer{seconds(3601), base::kZeroTime, kStopped, "c"}},
      {&running,
       kRunning,
       at(1746101466),
       "2025-05-01 12:11:06 is before the timer's start at 2025-05-01 12:11:07",
       {}},
      {&running, kRunning, now + seconds(1), "2025-05-01 13:11:08 is in the future", {}},
      // A start at a moment moves the running span's start, earlier or later.
      {&running, kStopped, now - minutes(1), "",
       Timer{seconds(0), now - minutes(1), kRunning, "c"}},
      {&running, kStopped, at(1746100000), "", Timer{seconds(0), at(1746100000), kRunning, "c"}},
      {&running,
       kStopped,
       at(1746100000),
       "2025-05-01 11:46:40 is before the end of the timer's last stretch of work at "
       "2025-05-01 11:50:00",
       {},
       at(1746100200)},
      {&running, kStopped, std::nullopt, Unchanged.Text(), {}},
      {&started_later,
       kRunning,
       at(1746101480),
       "2025-05-01 12:11:20 is before the timer's start at 2025-05-01 12:11:40",
       {}},
      // Stopped at 1746102068 with 601 s: the start begins at the moment.
      {&stopped, kStopped, at(1746102068), "", Timer{seconds(601), at(1746102068), kRunning},
       span_end},
      {&stopped, kStopped, now, "", Timer{seconds(601), now, kRunning}, span_end},
      {&stopped,
       kStopped,
       at(1746102067),
       "2025-05-01 12:21:07 is before the end of the timer's last stretch of work at "
       "2025-05-01 12:21:08",
       {},
       span_end},
      // A comment written after the stop does not limit the start.
      {&commented, kStopped, at(1746102100), "",
       Timer{seconds(601), at(1746102100), kRunning, "later"}, span_end},
      {&stopped, kRunning, std::nullopt, Unchanged.Text(), {}},
      // A stop at a moment of a stopped timer moves the end of its last span
      // (the store reopens the span; MovableEnd says which).
      {&stopped, kRunning, now - minutes(5), "", Timer{seconds(601), base::kZeroTime, kStopped}},
      {&stopped, kRunning, now + seconds(1), "is in the future", {}},
      // Without rows there is no floor.
      {&none, kStopped, now - hours(2), "", Timer{seconds(0), now - hours(2), kRunning}},
      {&none, kStopped, now + seconds(1), "is in the future", {}},
      // Allowed here; the store then finds no span whose end could move.
      {&none, kRunning, now, "", Timer{}},
      // Neither running nor stopped: no change at all.
      {&other, kStopped, std::nullopt, "Unsupported timer state: 7", {}},
      {&other, kRunning, now, "Unsupported timer state: 7", {}},
  };
  for (const auto& c : cases) {
    const base::Error err = CheckChangeAt(*c.last, c.from, c.at, now, c.floor);
    if (!c.error.empty()) {
      EXPECT_THAT(err.Text(), HasSubstr(c.error));
      if (c.error == Unchanged.Text()) {
        EXPECT_EQ(err, Unchanged);
      }
      continue;
    }
    EXPECT_FALSE(err) << err.Text();
    const base::Time moment = c.at.value_or(now);
    const Timer next =
        c.from == kRunning ? Stopped(c.last->Timer, moment) : Started(c.last->Timer, moment);
    EXPECT_EQ(next, c.next) << base::UnixSeconds(moment);
  }
}

// The floor of a start: where the timer's newest stop ended its span (a
// backdated stop ends it before its row), a reset without a stop, or a
// change of the time that restarted the running span; comments and tickets
// do not count.
TEST(BackdatingTest, TheStartFloorIsTheEndOfTheLastSpan) {
  const base::Time t0 = at(1746090000);  // 09:00 UTC
  auto row = [&](int minute, EventType type, std::int64_t secs, State state, int started = -1) {
    return Event{
        t0 + minutes(minute), type,
        Timer{seconds(secs), started < 0 ? base::kZeroTime : t0 + minutes(started), state}};
  };
  const struct {
    const char* name;
    std::vector<Event> events;
    std::optional<base::Time> want;
  } cases[] = {
      {"never ran", {row(0, kComment, 0, kStopped)}, std::nullopt},
      {"stopped at 10:00",
       {row(0, kStart, 0, kRunning, 0), row(60, kStop, 3600, kStopped)},
       t0 + minutes(60)},
      {"a comment after the stop changes nothing",
       {row(0, kStart, 0, kRunning, 0), row(60, kStop, 3600, kStopped),
        row(90, kComment, 3600, kStopped)},
       t0 + minutes(60)},
      {"a stop written at noon that kept 30 minutes ended at 09:30",
       {row(0, kStart, 0, kRunning, 0), row(180, kStop, 1800, kStopped)},
       t0 + minutes(30)},
      {"a change of the time restarted the running span at 10:30",
       {row(0, kStart, 0, kRunning, 0), row(90, kEdit, 7200, kRunning, 90)},
       t0 + minutes(90)},
      {"a reset without its stop ended the span at 10:15",
       {row(0, kStart, 0, kRunning, 0), row(75, kReset, 0, kStopped)},
       t0 + minutes(75)},
      {"running, never stopped", {row(0, kStart, 0, kRunning, 0)}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(StartFloor(c.events), c.want) << c.name;
}

}  // namespace
}  // namespace zorvo::timer
