/*
 * Pins down the timer model's derived values: elapsed time, icons, event names and the log form.
 * The elapsed and icon tables run each case twice, on the Timer and on an Event wrapping it, so a
 * forwarding method that strays from the timer's own answer fails too. Elapsed cases are set
 * relative to kNow.
 */
#include "timer/timer.h"

#include <gtest/gtest.h>

#include "base/duration.h"
#include "support/testing.h"

namespace zorvo::timer {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using zorvo::testing::FakeClock;

// The Describe test spells this instant out as 2025-05-01T12:11:07, so changing one means changing
// the other.
const base::Time kNow = base::FromUnixSeconds(1746101467);

TEST(TimerTest, GetElapsed) {
  const struct {
    const char* name;
    Timer timer;
    base::Duration want;
  } cases[] = {
      {"empty timer", Timer{}, seconds(0)},
      {"running 90.5 s plus 10 s rounds up",
       Timer{seconds(10), kNow - milliseconds(90500), kRunning, "", {}}, seconds(101)},
      {"running 90.4 s plus 10 s rounds down",
       Timer{seconds(10), kNow - milliseconds(90400), kRunning, "", {}}, seconds(100)},
      {"stopped reports its duration rounded",
       Timer{milliseconds(1500), kNow - seconds(1000), kStopped, "", {}}, seconds(2)},
      {"negative halves round away from zero",
       Timer{milliseconds(-1500), base::kZeroTime, kStopped, "", {}}, seconds(-2)},
      {"start in the future counts backwards",
       Timer{seconds(10), kNow + seconds(25), kRunning, "", {}}, seconds(-15)},
      {"another state ignores its start", Timer{seconds(7), kNow - seconds(100), 5, "", {}},
       seconds(7)},
      {"running since the zero time saturates instead of wrapping",
       Timer{seconds(1), base::kZeroTime, kRunning, "", {}},
       base::RoundToSecond(base::Duration::max())},
  };
  // GetElapsed reads base::Now(), so the expected spans hold only while the clock stands at kNow.
  FakeClock clock(kNow);
  for (const auto& c : cases) {
    EXPECT_EQ(c.timer.GetElapsed(), c.want) << c.name;
    EXPECT_EQ((Event{kNow, kStart, c.timer}.GetElapsed()), c.want) << c.name;
  }
}

TEST(TimerTest, GetStateIcon) {
  const struct {
    State state;
    const char* icon;
  } cases[] = {{kStopped, "⏸"}, {kRunning, "⏺"}, {2, "⏹"}, {-1, "⏹"}};
  for (const auto& c : cases) {
    Timer t;
    t.State = c.state;
    EXPECT_STREQ(t.GetStateIcon(), c.icon) << c.state;
    EXPECT_STREQ((Event{kNow, kStop, t}.GetStateIcon()), c.icon) << c.state;
  }
}

TEST(TimerTest, EventTypeString) {
  const char* const names[] = {"start", "stop", "edit", "reset", "assign", "comment"};
  // Depends on the event constants running from 0 to 5 in the order of `names`; 6 and -1 then
  // probe just past both ends.
  for (EventType t = 0; t < 6; ++t) EXPECT_STREQ(String(t), names[t]);
  EXPECT_STREQ(String(6), "unknown");
  EXPECT_STREQ(String(-1), "unknown");
}

TEST(TimerTest, DescribeIsTheReadableLogForm) {
  // 3723 s is 3600 + 120 + 3, hence 1h2m3s, and the extra 250 ms brings out the six-digit
  // fraction.
  Timer t{seconds(3723), kNow + milliseconds(250), kRunning, "a b", {"ABC-1", "Fix"}};
  EXPECT_EQ(Describe(t),
            "{Duration:1h2m3s StartedAt:2025-05-01T12:11:07.250000Z State:1 Comment:\"a b\" "
            "Ticket:{Key:ABC-1 Title:Fix}}");
  // Empty strings must appear as a pair of quotes, and a whole-second start must carry no
  // fraction.
  EXPECT_EQ(Describe(Timer{}),
            "{Duration:0s StartedAt:0001-01-01T00:00:00Z State:0 Comment:\"\" "
            "Ticket:{Key:\"\" Title:\"\"}}");
}

}  // namespace
}  // namespace zorvo::timer
