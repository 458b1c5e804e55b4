#include "base/time_format.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "support/testing.h"

namespace zorvo::base {
namespace {

Time utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
  using namespace std::chrono;
  const sys_days date = year{y} / month{mo} / day{d};
  return Time{date} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

TEST(FormatTimeTest, FieldsInUtcAndLocalTime) {
  // Central European time as a POSIX rule, so the test needs no zone files.
  constexpr const char* kCentral = "CET-1CEST,M3.5.0,M10.5.0/3";
  constexpr const char* kIso = "%Y-%m-%dT%H:%M:%S.%L%z";
  const struct {
    const char* tz;  // the process's zone; the UTC cases must not follow it
    Zone zone;
    Time at;
    std::string_view layout;
    std::string want;
  } cases[] = {
      {kCentral, Zone::kUtc, utc(2025, 5, 1, 7, 30, 0), "%Y-%m-%d %H:%M:%S", "2025-05-01 07:30:00"},
      {kCentral, Zone::kUtc, kZeroTime, "%Y-%m-%dT%H:%M:%S.%fZ", "0001-01-01T00:00:00.000000Z"},
      {kCentral, Zone::kUtc, utc(1969, 12, 31, 23, 59, 59, 5), "%S.%f %L%z", "59.000005 000+0000"},
      {kCentral, Zone::kLocal, utc(2025, 5, 1, 7, 30, 0), log::kTimeLayout, "2025/05/01 09:30:00"},
      // Local time crosses into the next year; winter has the other offset.
      {kCentral, Zone::kLocal, utc(2024, 12, 31, 23, 30, 0), kIso, "2025-01-01T00:30:00.000+0100"},
      {kCentral, Zone::kLocal, utc(2025, 3, 30, 1, 0, 0), kIso, "2025-03-30T03:00:00.000+0200"},
      {"<-0330>3:30", Zone::kLocal, utc(2025, 5, 1, 13, 0, 0), kIso,
       "2025-05-01T09:30:00.000-0330"},
      // Fractions are cut, not rounded, also before the epoch.
      {"UTC0", Zone::kLocal, utc(2025, 5, 1, 9, 30, 0, 999999), kIso,
       "2025-05-01T09:30:00.999+0000"},
      {"UTC0", Zone::kLocal, utc(1969, 12, 31, 23, 59, 59, 500000), kIso,
       "1969-12-31T23:59:59.500+0000"},
      // Only the fields are replaced.
      {"UTC0", Zone::kUtc, kZeroTime, "100%% %q %Y%", "100% %q 0001%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::string(c.layout));
    testing::ScopedTimeZone zone(c.tz);
    EXPECT_EQ(FormatTime(c.at, c.zone, c.layout), c.want);
  }
}

}  // namespace
}  // namespace zorvo::base
