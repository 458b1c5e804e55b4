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

// A start and a stop placed at a moment: only from the other state, and at a
// moment from the timer's last change up to now; refused before it and in
// the future.
TEST(BackdatingTest, AChangeLiesBetweenTheLastChangeAndNow) {
  zorvo::testing::ScopedTimeZone utc("UTC0");
  // Each setup as its newest row reads back from the store: started at
  // 2025-05-01 12:11:07, stopped ten minutes later with 601 s, none.
  const Event running{at(1746101467), kStart, Timer{seconds(0), at(1746101467), kRunning, "c", {}}};
  const Event stopped{at(1746102067), kStop,
                      Timer{seconds(601), base::kZeroTime, kStopped, "", {}}};
  const Event none{base::kZeroTime, kReset, Timer{}};
  // A running span that began after its row was written (a clock set back).
  const Event started_later{at(1746101467), kStart, Timer{seconds(0), at(1746101500), kRunning}};
  const Event other{at(1746101467), kEdit, Timer{seconds(5), base::kZeroTime, 7}};
  const base::Time now = at(1746101467) + milliseconds(700) + hours(1);  // 1746105067.7
  const struct {
    const Event* last;
    State from;  // kRunning: a stop, kStopped: a start
    std::optional<base::Time> at;
    std::string error;  // empty: allowed
    Timer next;         // the snapshot the change writes when allowed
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
       "2025-05-01 12:11:06 is before the timer's last change at 2025-05-01 12:11:07",
       {}},
      {&running, kRunning, now + seconds(1), "2025-05-01 13:11:08 is in the future", {}},
      {&running, kStopped, now - minutes(1), Unchanged.Text(), {}},
      {&started_later,
       kRunning,
       at(1746101480),
       "2025-05-01 12:11:20 is before the timer's last change at 2025-05-01 12:11:40",
       {}},
      // Stopped at 1746102067 with 601 s: the start begins at the moment.
      {&stopped, kStopped, at(1746102067), "", Timer{seconds(601), at(1746102067), kRunning}},
      {&stopped, kStopped, now, "", Timer{seconds(601), now, kRunning}},
      {&stopped, kStopped, at(1746102066), "is before the timer's last change", {}},
      {&stopped, kRunning, std::nullopt, Unchanged.Text(), {}},
      // Without rows there is no last change.
      {&none, kStopped, now - hours(2), "", Timer{seconds(0), now - hours(2), kRunning}},
      {&none, kStopped, now + seconds(1), "is in the future", {}},
      {&none, kRunning, now, Unchanged.Text(), {}},
      // Neither running nor stopped: no change at all.
      {&other, kStopped, std::nullopt, "Unsupported timer state: 7", {}},
      {&other, kRunning, now, "Unsupported timer state: 7", {}},
  };
  for (const auto& c : cases) {
    const base::Error err = CheckChangeAt(*c.last, c.from, c.at, now);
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

}  // namespace
}  // namespace zorvo::timer
