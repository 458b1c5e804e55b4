/*
 * Pins down the edge behaviour of the base library: error identity, saturating durations and
 * times, log escaping and thresholds, UUID text and lexical path cleaning. Most tests walk a table
 * of inputs with their wanted results and print the input when a row fails. The calls under test
 * work on their arguments alone, apart from the clock, the random UUIDs and the logger. The
 * logger's verbosity and sink outlive a call, so the test that changes them has to put them back
 * before it ends.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/log.h"
#include "base/path.h"
#include "base/uuid.h"

namespace zorvo::base {
namespace {

using std::chrono::seconds;

// Errors compare by identity: a copy equals its source, while a second error built from the same
// text does not. Two empty errors are equal.
TEST(ErrorTest, IdentityNotText) {
  const Error a("boom");
  const Error copy = a;
  const Error same_text("boom");
  EXPECT_TRUE(a);
  EXPECT_EQ(a, copy);
  EXPECT_NE(a, same_text);
  EXPECT_EQ(a.Text(), same_text.Text());
  EXPECT_FALSE(Error());
  EXPECT_EQ(Error(), Error());
  EXPECT_EQ(Error().Text(), "");
  EXPECT_EQ(Wrap("open: ", a).Text(), "open: boom");
  // Wrapping no error gives no error, so a result can be wrapped without being tested first.
  EXPECT_FALSE(Wrap("open: ", Error()));
}

// Hours are the largest unit, so 26 hours do not become a day, and units below the first one
// printed appear even when zero. The minimum has no positive counterpart in 64 bits, which is why
// its magnitude has to be taken as unsigned.
TEST(DurationTest, Format) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {seconds(0), "0s"},
      {seconds(45), "45s"},
      {seconds(60), "1m0s"},
      {seconds(3723), "1h2m3s"},
      {seconds(26 * 3600), "26h0m0s"},
      {seconds(3600), "1h0m0s"},
      {seconds(-45), "-45s"},
      {seconds(-3723), "-1h2m3s"},
      {std::chrono::milliseconds(1500), "1.5s"},
      {Duration::min(), "-2562047h47m16.854775808s"},
      {Duration::max(), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

// Counts of seconds beyond what a Duration holds: the sum of two timers set
// to two and a half million hours each, say.
TEST(DurationTest, SecondsBeyondTheNanosecondRange) {
  // A Duration holds at most 9223372036 whole seconds. Twice that is 18446744072 s, which still
  // formats exactly as 5124095h34m32s because the text is made from seconds, while the conversion
  // to a Duration saturates.
  struct Case {
    std::int64_t seconds;
    const char* text;
    Duration duration;
  } cases[] = {
      {0, "0s", Duration::zero()},
      {3723, "1h2m3s", seconds(3723)},
      {-45, "-45s", seconds(-45)},
      {2 * 9223372036LL, "5124095h34m32s", Duration::max()},
      {-2 * 9223372036LL, "-5124095h34m32s", Duration::min()},
      {std::numeric_limits<std::int64_t>::min(), "-2562047788015215h30m8s", Duration::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatSeconds(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(FromSeconds(c.seconds), c.duration) << c.seconds;
  }
  // One second below the maximum plus two seconds would overflow, so the sum stops at the limit.
  // Operands of opposite sign cannot overflow.
  EXPECT_EQ(AddSaturated(Duration::max() - seconds(1), seconds(2)), Duration::max());
  EXPECT_EQ(AddSaturated(Duration::min() + seconds(1), seconds(-2)), Duration::min());
  EXPECT_EQ(AddSaturated(seconds(2), seconds(-3)), seconds(-1));
}

// A remainder of exactly half a second moves away from zero: -500 ms has 0 whole seconds and a
// remainder of -500000000 ns, giving -1 s.
TEST(DurationTest, RoundToSecondHalvesAwayFromZero) {
  using std::chrono::milliseconds;
  struct Case {
    Duration in;
    Duration want;
  } cases[] = {
      {milliseconds(1500), seconds(2)},  {milliseconds(-1500), seconds(-2)},
      {milliseconds(1499), seconds(1)},  {milliseconds(-1499), seconds(-1)},
      {milliseconds(2500), seconds(3)},  {milliseconds(499), seconds(0)},
      {Duration(0), Duration(0)},        {milliseconds(90500), seconds(91)},
      {milliseconds(-500), seconds(-1)}, {Duration(999'999'999), seconds(1)},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundToSecond(c.in), c.want) << c.in.count();
  // The extremes saturate to whole seconds instead of overflowing.
  EXPECT_EQ(RoundToSecond(Duration::max()).count() % 1'000'000'000, 0);
  // The maximum is about 9223372036.85 s. Rounding up would give 9223372037 s, which does not fit,
  // so the result is clamped to 9223372036 s, less than a second below the maximum.
  EXPECT_GT(RoundToSecond(Duration::max()), Duration::max() - seconds(2));
  EXPECT_LT(RoundToSecond(Duration::min()), Duration::min() + seconds(2));
}

TEST(ClockTest, ZeroTimeAndUnixSeconds) {
  EXPECT_EQ(UnixSeconds(kZeroTime), -62135596800);
  EXPECT_EQ(FromUnixSeconds(-62135596800), kZeroTime);
  // Half a second before the epoch floors to -1; truncation toward zero would give 0.
  EXPECT_EQ(UnixSeconds(Time{std::chrono::microseconds(-500'000)}), -1);
  EXPECT_EQ(UnixSeconds(Time{std::chrono::microseconds(1'999'999)}), 1);
  // The span from the zero time to now does not fit in nanoseconds.
  EXPECT_EQ(Since(Now(), kZeroTime), Duration::max());
  // Nanoseconds in 64 bits span about 292 years each way, so the order of the two points decides
  // which limit is returned.
  EXPECT_EQ(Since(kZeroTime, Now()), Duration::min());
  EXPECT_EQ(Since(FromUnixSeconds(10), FromUnixSeconds(4)), seconds(6));
}

// An empty value is quoted so that it stays visible after its key. A backslash alone does not call
// for quotes, but inside quotes it is doubled. Valid UTF-8 passes unchanged, while a stray byte is
// written as a hex escape.
TEST(LogTest, QuoteIfNeeded) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"k=v", "\"k=v\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"tab\there", "\"tab\\there\""},
      {"back\\slash", "back\\slash"},
      {"\x01", "\"\\x01\""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xe2\x8f\xba", "\xe2\x8f\xba"},
      {"bad\xff", "\"bad\\xff\""},
  };
  for (const auto& c : cases) EXPECT_EQ(log::QuoteIfNeeded(c.in), c.want) << c.in;
}

TEST(LogTest, LineFormat) {
  const Time at = FromUnixSeconds(0);
  const std::string line =
      log::FormatLine(at, log::Level::kError, "timer toggle",
                      {log::Err("error", Error("database is locked")),
                       log::Dur("took", seconds(3723)), log::Str("id", "abc"), log::Int("n", -3)});
  // The date and time are local; everything after them is fixed.
  ASSERT_GE(line.size(), 20u);
  // The local time zone changes the digits, so only the separators are checked. The stamp takes 19
  // characters, and the fixed part starts right after it.
  EXPECT_EQ(line[4], '/');
  EXPECT_EQ(line[7], '/');
  EXPECT_EQ(line[10], ' ');
  EXPECT_EQ(line[13], ':');
  EXPECT_EQ(line.substr(19),
            " ERROR timer toggle error=\"database is locked\" took=1h2m3s id=abc n=-3\n");
}

// Unquoted parts show control characters as visible symbols, with U+009B and a stray 0x9b byte
// both becoming the replacement character; quoted values use backslash escapes instead. The
// message literal is split before "2J" because a hex escape would take in the digit 2.
TEST(LogTest, OutsideTextInAnyPartOfARecordReachesNoTerminalAsControl) {
  // An error's text as the message (a site's message, a file name), a key, a
  // record form built without quoting, and quoted values.
  const std::string line = log::FormatLine(
      FromUnixSeconds(0), log::Level::kError,
      "boom \x1b]0;owned\x07\xc2\x9b"
      "2J\x9b",
      {log::Str("title", "\x1b[8mhidden\u0085"), log::Err("error", Error("\x1b[2J")),
       log::Record("data", "{Title:\x1bP+q\x1b\\ x}"), log::Record("k\x1b[31m", "v")});
  EXPECT_EQ(line.substr(19),
            " ERROR boom ␛]0;owned␇�2J� title=\"\\x1b[8mhidden\\u0085\" error=\"\\x1b[2J\" "
            "data={Title:␛P+q␛\\ x} k␛[31m=v\n");
}

// Verbosity 0 lets warnings through, 1 adds info and 2 or more adds debug; a negative value also
// enables everything.
TEST(LogTest, ThresholdFollowsVerbosityAndSinkReceivesLines) {
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
  struct Case {
    int verbose;
    bool debug, info, warn;
  } cases[] = {
      {0, false, false, true}, {1, false, true, true}, {2, true, true, true},
      {5, true, true, true},   {-1, true, true, true},
  };
  for (const auto& c : cases) {
    log::SetVerbosity(c.verbose);
    EXPECT_EQ(log::Enabled(log::Level::kDebug), c.debug) << c.verbose;
    EXPECT_EQ(log::Enabled(log::Level::kInfo), c.info) << c.verbose;
    EXPECT_EQ(log::Enabled(log::Level::kWarn), c.warn) << c.verbose;
    EXPECT_TRUE(log::Enabled(log::Level::kError));
  }
  log::SetVerbosity(0);
  log::Debug("hidden");
  log::Error("shown", {log::Str("k", "v")});
  // The sink refers to the local vector, so it is removed before the ASSERT below, which can leave
  // the test early.
  log::SetSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" ERROR shown k=v\n"), std::string::npos);
}

TEST(UuidTest, RandomV4RoundTrips) {
  const Uuid a = NewRandomUuid();
  const Uuid b = NewRandomUuid();
  EXPECT_NE(a, b);
  EXPECT_EQ(a[6] >> 4, 4) << "version nibble";
  // The mask keeps the top two bits, which must be binary 10, so this byte lies between 0x80 and
  // 0xBF.
  EXPECT_EQ(a[8] & 0xC0, 0x80) << "variant bits";
  const std::string text = FormatUuid(a);
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(text.find_first_of("ABCDEF"), std::string::npos);
  auto [parsed, err] = ParseUuid(text);
  EXPECT_FALSE(err);
  EXPECT_EQ(parsed, a);
  EXPECT_EQ(FormatUuid(kNilUuid), "00000000-0000-0000-0000-000000000000");
}

// Hyphens must stand at their exact places, and a sign or space is refused even where a lenient
// number parser would skip it. A failed parse yields the nil UUID beside the error. Either letter
// case is read, but formatting gives lower case.
TEST(UuidTest, ParseRejectsMalformedText) {
  for (const char* bad :
       {"", "not-a-uuid", "0000000000000000000000000000000000000",
        "00000000-0000-0000-0000-00000000000g", "00000000_0000-0000-0000-000000000000",
        "0000000-00000-0000-0000-000000000000", "00000000-0000-0000-0000-0000000000-0",
        "+0000000-0000-0000-0000-000000000000", " 0000000-0000-0000-0000-000000000000"}) {
    auto [id, err] = ParseUuid(bad);
    EXPECT_TRUE(err) << bad;
    EXPECT_EQ(id, kNilUuid);
  }
  auto [upper, err] = ParseUuid("0A0B0C0D-0000-4000-8000-00000000000F");
  EXPECT_FALSE(err);
  EXPECT_EQ(FormatUuid(upper), "0a0b0c0d-0000-4000-8000-00000000000f");
  auto [mixed, mixed_err] = ParseUuid("fEdC1234-5678-9aBc-DeF0-0123456789aB");
  EXPECT_FALSE(mixed_err);
  EXPECT_EQ(mixed, (Uuid{0xfe, 0xdc, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x01, 0x23,
                         0x45, 0x67, 0x89, 0xab}));
}

// At the root a ".." is dropped, while a relative path keeps those it cannot resolve: "a/../.."
// becomes "..". An empty path becomes ".".
TEST(PathTest, CleanAndJoin) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/a//b/", "/a/b"}, {"/a/./b/../c", "/a/c"},
      {"/../a", "/a"},    {"a/../..", ".."},
      {"", "."},          {"/", "/"},
      {"./", "."},        {"a/b/../../c", "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(JoinPath("/home/u/.config/", "zulvizorvo"), "/home/u/.config/zulvizorvo");
  // The joined path is cleaned as a whole, so ".." in the second part can climb out of the first:
  // "/x/../y" becomes "/y".
  EXPECT_EQ(JoinPath("/x", "../y"), "/y");
}

}  // namespace
}  // namespace zorvo::base
