// Points in time as text: the one formatter for the log's time stamps, the
// history's event times and the worklog's start. Thread-safe; local time
// follows the process's time zone (TZ) as localtime_r reads it.
#ifndef ZORVO_BASE_TIME_FORMAT_H_
#define ZORVO_BASE_TIME_FORMAT_H_

#include <string>
#include <string_view>

#include "base/clock.h"

namespace zorvo::base {

enum class Zone { kUtc, kLocal };  // kLocal is UTC where the C library cannot convert

// `layout` with these fields of `t` in `zone` put in, anything else copied:
// %Y year (4 digits at least), %m month, %d day, %H hour, %M minute, %S
// second (2 digits each), %L milliseconds and %f microseconds (3 and 6
// digits, cut, not rounded), %z the zone's offset ("+0200", "-0330"), %% "%".
std::string FormatTime(Time t, Zone zone, std::string_view layout);

}  // namespace zorvo::base

#endif  // ZORVO_BASE_TIME_FORMAT_H_
