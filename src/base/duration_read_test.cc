/*
 * Runs ReadDuration and ReadCommandLineDuration over tables of input texts, each paired with the
 * duration or the exact error message it must give. Two more tests tie functions together: one
 * feeds FormatDuration's text back to ReadDuration, the other takes ReadDuration's result as the
 * expected value for the command line. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "base/duration.h"

namespace zorvo::base {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The limits are those of a signed 64-bit nanosecond count: 2562047h47m16s is 9223369200 + 2820 +
// 16 = 9223372036 seconds, and .854775807 fills it up to INT64_MAX. The negative side must reach
// one nanosecond further. The long third of an hour is a hair under 1200 seconds but expected as
// exactly 1200, so cutting the exact product down to whole nanoseconds would fail here.
TEST(ReadDurationTest, Values) {
  struct Case {
    const char* in;
    Duration want;
  } cases[] = {
      {"", Duration{0}},
      {"   ", Duration{0}},
      {"90", minutes(90)},
      {"1 h 30 m", minutes(90)},
      {"1.5h", minutes(90)},
      {"-15", minutes(-15)},
      {"+15", minutes(15)},
      {"0", Duration{0}},
      {"-0", Duration{0}},
      {"07", minutes(7)},
      {"010", minutes(10)},  // octal-looking, still read as decimal minutes
      {"1h30m", minutes(90)},
      {"1h2m3s", seconds(3723)},
      {"26h", hours(26)},
      {"1.m", minutes(1)},
      {".5h", minutes(30)},
      {"300ms", std::chrono::milliseconds(300)},
      {"1us", std::chrono::microseconds(1)},
      {"1\xC2\xB5s", std::chrono::microseconds(1)},
      {"1\xCE\xBCs", std::chrono::microseconds(1)},
      {"2ns", nanoseconds(2)},
      {"1.000000001s", nanoseconds(1'000'000'001)},
      {"0.3333333333333333333h", nanoseconds(1'200'000'000'000)},
      {"9223372036854775807ns", nanoseconds(INT64_MAX)},
      {"-9223372036854775808ns", nanoseconds(INT64_MIN)},
      {"2562047h47m16.854775807s", nanoseconds(INT64_MAX)},
      {"-2562047h47m16.854775808s", nanoseconds(INT64_MIN)},
  };
  for (const auto& c : cases) {
    auto [d, err] = ReadDuration(c.in);
    // EXPECT rather than ASSERT, so the value check and the remaining cases still run after a
    // failure.
    EXPECT_FALSE(err) << c.in << ": " << err.Text();
    EXPECT_EQ(d, c.want) << c.in;
  }
}

// A newline is not removed as a blank: in "1h\n" it becomes part of the unit. "153722867280912931"
// fits 64 bits as a number, but times 60 it is 9223372036854775860 seconds, 53 past the int64
// maximum. Its message shows the unit m that was filled in, while the run of nines, too large for
// 64 bits itself, is quoted as typed.
TEST(ReadDurationTest, Errors) {
  struct Case {
    const char* in;
    // Holds the message's own escapes, escaped once more for the C++ literal: \\x0a stands for the
    // four characters \x0a.
    const char* want;
  } cases[] = {
      {"08", "time: missing unit in duration \"08\""},
      {"1.5.5h", "time: missing unit in duration \"1.5.5h\""},
      {"1.", "time: missing unit in duration \"1.\""},
      {"-", "time: invalid duration \"-\""},
      {".", "time: invalid duration \".\""},
      {"h", "time: invalid duration \"h\""},
      {"1x", "time: unknown unit \"x\" in duration \"1x\""},
      {"1h\n", "time: unknown unit \"h\\x0a\" in duration \"1h\\x0a\""},
      {"1\"", "time: unknown unit \"\\\"\" in duration \"1\\\"\""},
      {"1\\", "time: unknown unit \"\\\\\" in duration \"1\\\\\""},
      {"1\xC3\xA9", "time: unknown unit \"\\xc3\\xa9\" in duration \"1\\xc3\\xa9\""},
      // Blanks are gone before reading; the quoted text shows what was read.
      {"1 x", "time: unknown unit \"x\" in duration \"1x\""},
      // Past the 64-bit range.
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"2562048h", "time: invalid duration \"2562048h\""},
      {"2562047h47m16.854775808s", "time: invalid duration \"2562047h47m16.854775808s\""},
      {"99999999999999999999", "time: invalid duration \"99999999999999999999\""},
      {"153722867280912931", "time: invalid duration \"153722867280912931m\""},
      // Terms of 2^63 each: their sum must not wrap around to zero.
      {"9223372036854775808ns9223372036854775808ns",
       "time: invalid duration \"9223372036854775808ns9223372036854775808ns\""},
      {"-9223372036854775808ns9223372036854775808ns",
       "time: invalid duration \"-9223372036854775808ns9223372036854775808ns\""},
      {"-2562047h47m16.854775808s9223372036854775808ns",
       "time: invalid duration \"-2562047h47m16.854775808s9223372036854775808ns\""},
  };
  for (const auto& c : cases) {
    auto [d, err] = ReadDuration(c.in);
    // ASSERT ends the whole test at the first input that reads without an error; the cases after
    // it are not tried.
    ASSERT_TRUE(err) << c.in;
    EXPECT_EQ(err.Text(), c.want) << c.in;
    // A failed read must give zero, not the sum of the terms read so far.
    EXPECT_EQ(d, Duration{0}) << c.in;
  }
}

TEST(ReadDurationTest, FormatAndReadAgree) {
  // What the duration prompt shows for a timer must read back as the same time.
  for (Duration d : {Duration{0}, Duration(seconds(45)), Duration(seconds(3723)),
                     Duration(hours(26)), Duration(seconds(-3723))}) {
    // The sign has to cover every term: -3723 seconds is written "-1h2m3s", and a minus on the
    // hour alone would read back as -3600 + 123 = -3477.
    auto [back, err] = ReadDuration(FormatDuration(d));
    EXPECT_FALSE(err) << FormatDuration(d);
    EXPECT_EQ(back, d);
  }
}

// The command line's forms, read exactly: hours and minutes with a colon or
// without the minutes' unit, and fractions of hours and minutes.
TEST(ReadCommandLineDurationTest, Values) {
  using std::chrono::milliseconds;
  // The sign covers hours and minutes together, so "-1:30" is -(60 + 30) = -90 minutes, not -30.
  // "0.0125h" is 0.0125 * 3600 = 45 seconds, and "1.5h30m" adds 90 and 30 minutes. After "h" a
  // single digit of minutes is enough ("1h5" is 65 minutes), unlike after a colon.
  struct Case {
    const char* in;
    Duration want;
  } cases[] = {
      {"1h30", minutes(90)},
      {"1h05", minutes(65)},
      {"1h5", minutes(65)},
      {"0h59", minutes(59)},
      {"1:30", minutes(90)},
      {"1:05", minutes(65)},
      {"0:30", minutes(30)},
      {"0:00", Duration{0}},
      {"100:00", hours(100)},
      {"-1:30", minutes(-90)},
      {"+1:30", minutes(90)},
      {"-1h30", minutes(-90)},
      {" 1 : 30 ", minutes(90)},
      {"90m", minutes(90)},
      {"1.5h", minutes(90)},
      {"0.25h", minutes(15)},
      {"0.0125h", seconds(45)},
      {"0.2500000000000000h", minutes(15)},
      {"1.5m", seconds(90)},
      {".5h", minutes(30)},
      {"1.h", hours(1)},
      {"-0.5h", minutes(-30)},
      {"1.5h30m", hours(2)},
      {"1h30m15s", seconds(5415)},
      {"1.000s", seconds(1)},
      // Parts of a second stay ReadDuration's, as do the other units.
      {"1.5s", milliseconds(1500)},
      {"1h0.5s", milliseconds(3'600'500)},
      {"1.5h5ms", milliseconds(5'400'005)},
      // The largest whole seconds a duration holds.
      {"2562047:47", seconds(9'223'372'020)},
      {"2562047h47m16s", seconds(9'223'372'036)},
      {"-2562047h47m16s", seconds(-9'223'372'036)},
  };
  for (const auto& c : cases) {
    auto [d, err] = ReadCommandLineDuration(c.in);
    EXPECT_FALSE(err) << c.in << ": " << err.Text();
    EXPECT_EQ(d, c.want) << c.in;
  }
}

// The whole-second rule looks at the exact value: "0.001h" is 3.6 seconds, and the long third of
// an hour, which ReadDuration takes as 1200 seconds, fails here for being slightly less.
// "2562047:48" comes to 9223372080 seconds, beyond the 9223372036 that fit; in "2562047h2562047h"
// each term fits but the sum does not.
TEST(ReadCommandLineDurationTest, Errors) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"1:60", "time: minutes out of range in duration \"1:60\": at most 59"},
      {"1:99", "time: minutes out of range in duration \"1:99\": at most 59"},
      {"1h60", "time: minutes out of range in duration \"1h60\": at most 59"},
      {"1:5", "time: invalid duration \"1:5\": expected hours:minutes as in 1:05"},
      {":30", "time: invalid duration \":30\": expected hours:minutes as in 1:05"},
      {"1:", "time: invalid duration \"1:\": expected hours:minutes as in 1:05"},
      {"1:05:00", "time: invalid duration \"1:05:00\": expected hours:minutes as in 1:05"},
      {"1.5:00", "time: invalid duration \"1.5:00\": expected hours:minutes as in 1:05"},
      {"-1:-30", "time: invalid duration \"-1:-30\": expected hours:minutes as in 1:05"},
      {"0.001h", "time: duration \"0.001h\" is not a whole number of seconds"},
      {"0.01m", "time: duration \"0.01m\" is not a whole number of seconds"},
      {"0.3333333333333333333h",
       "time: duration \"0.3333333333333333333h\" is not a whole number of seconds"},
      {"1h0.01m", "time: duration \"1h0.01m\" is not a whole number of seconds"},
      {"0.001h5ms", "time: duration \"0.001h5ms\" is not a whole number of seconds"},
      // ReadDuration's own errors.
      {"1h30x", "time: unknown unit \"x\" in duration \"1h30x\""},
      {"1.5", "time: missing unit in duration \"1.5\""},
      {"1.5h30", "time: missing unit in duration \"1.5h30\""},
      {"1h30.", "time: missing unit in duration \"1h30.\""},
      {"h", "time: invalid duration \"h\""},
      {"-", "time: invalid duration \"-\""},
      {"--5m", "time: invalid duration \"--5m\""},
      // Past what a duration holds.
      {"2562047:48", "time: invalid duration \"2562047:48\""},
      {"2562047h47m17s", "time: invalid duration \"2562047h47m17s\""},
      {"99999999999999999999:00", "time: invalid duration \"99999999999999999999:00\""},
      {"9999999999h30", "time: invalid duration \"9999999999h30\""},
      {"99999999999999999999h", "time: invalid duration \"99999999999999999999h\""},
      {"2562047h2562047h", "time: invalid duration \"2562047h2562047h\""},
  };
  for (const auto& c : cases) {
    auto [d, err] = ReadCommandLineDuration(c.in);
    ASSERT_TRUE(err) << c.in;
    EXPECT_EQ(err.Text(), c.want) << c.in;
    EXPECT_EQ(d, Duration{0}) << c.in;
  }
}

// What the duration prompt reads without a fraction of an hour or a minute,
// the command line reads the same, errors included.
TEST(ReadCommandLineDurationTest, OtherwiseAsReadDuration) {
  // Good and bad inputs can be mixed because no expected value is written down. "1.000000001s"
  // belongs here since the whole-second rule leaves fractions of a second alone.
  const char* const inputs[] = {
      "",
      "   ",
      "90",
      "1 h 30 m",
      "-15",
      "+15",
      "0",
      "-0",
      "07",
      "010",
      "1h30m",
      "1h2m3s",
      "26h",
      "1.m",
      "300ms",
      "1us",
      "1\xC2\xB5s",
      "2ns",
      "1.000000001s",
      "9223372036854775807ns",
      "-9223372036854775808ns",
      "2562047h47m16.854775807s",
      "08",
      "1.5.5h",
      "1.",
      ".",
      "1x",
      "1h-",
      "1h\n",
      "abc",
      "153722867280912931",
      "9223372036854775808ns",
  };
  for (const char* in : inputs) {
    const auto want = ReadDuration(in);
    const auto got = ReadCommandLineDuration(in);
    EXPECT_EQ(got.first, want.first) << in;
    // Compares texts because == on Error is identity, and errors built by two calls differ even
    // with equal messages. Success has an empty text, so one side failing alone shows up too.
    EXPECT_EQ(got.second.Text(), want.second.Text()) << in;
  }
}

}  // namespace
}  // namespace zorvo::base
