#include <gtest/gtest.h>

#include "base/duration.h"

namespace zorvo::base {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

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
    EXPECT_FALSE(err) << c.in << ": " << err.Text();
    EXPECT_EQ(d, c.want) << c.in;
  }
}

TEST(ReadDurationTest, Errors) {
  struct Case {
    const char* in;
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
    ASSERT_TRUE(err) << c.in;
    EXPECT_EQ(err.Text(), c.want) << c.in;
    EXPECT_EQ(d, Duration{0}) << c.in;
  }
}

TEST(ReadDurationTest, FormatAndReadAgree) {
  // What the duration prompt shows for a timer must read back as the same time.
  for (Duration d : {Duration{0}, Duration(seconds(45)), Duration(seconds(3723)),
                     Duration(hours(26)), Duration(seconds(-3723))}) {
    auto [back, err] = ReadDuration(FormatDuration(d));
    EXPECT_FALSE(err) << FormatDuration(d);
    EXPECT_EQ(back, d);
  }
}

}  // namespace
}  // namespace zorvo::base
