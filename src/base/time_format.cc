/*
 * Splits a time into whole seconds, which the C library breaks into calendar fields, and the
 * microseconds left over, then copies the layout while filling in its fields.
 */
#include "base/time_format.h"

#include <fmt/format.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace zorvo::base {

std::string FormatTime(Time t, Zone zone, std::string_view layout) {
  const time_t secs = static_cast<time_t>(UnixSeconds(t));
  const std::int64_t micros = (t - FromUnixSeconds(secs)).count();
  struct tm tm {};
  // When the local conversion fails, the same seconds are broken down as UTC.
  if (zone == Zone::kUtc || ::localtime_r(&secs, &tm) == nullptr) ::gmtime_r(&secs, &tm);
  const long offset_minutes = tm.tm_gmtoff / 60;
  constexpr std::string_view kFields = "YmdHMSLf";
  constexpr int kWidths[] = {4, 2, 2, 2, 2, 2, 3, 6};
  const std::int64_t values[] = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,    tm.tm_hour,
                                 tm.tm_min,         tm.tm_sec,     micros / 1000, micros};
  std::string out;
  for (size_t i = 0; i < layout.size(); ++i) {
    // '\0' means that no field starts here, so a '%' at the very end is copied.
    const char field = i + 1 < layout.size() && layout[i] == '%' ? layout[i + 1] : '\0';
    const size_t f = field == '\0' ? std::string_view::npos : kFields.find(field);
    // f indexes both values and kWidths, so they must keep the order of kFields.
    if (f != std::string_view::npos) {
      fmt::format_to(std::back_inserter(out), "{:0{}d}", values[f], kWidths[f]);
    } else if (field == 'z') {
      // The sign is written apart, so -210 minutes gives "-0330" with no second minus.
      const long abs_minutes = std::labs(offset_minutes);
      fmt::format_to(std::back_inserter(out), "{}{:02d}{:02d}", offset_minutes < 0 ? '-' : '+',
                     abs_minutes / 60, abs_minutes % 60);
    } else if (field == '%') {
      out += '%';
    } else {
      out += layout[i];
      // Skips the extra step below: of "%q" only the '%' is copied now, and 'q' on the next turn.
      continue;
    }
    ++i;
  }
  return out;
}

}  // namespace zorvo::base
