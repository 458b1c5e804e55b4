// Points in time and durations, and the program's one source of "now".
//
// Time points have microsecond resolution so that the zero point in time
// (0001-01-01 00:00:00 UTC, which a nanosecond system_clock cannot hold) is an
// ordinary value. Durations are signed 64-bit nanosecond counts.
#ifndef ZORVO_BASE_CLOCK_H_
#define ZORVO_BASE_CLOCK_H_

#include <chrono>
#include <cstdint>

namespace zorvo::base {

using Duration = std::chrono::nanoseconds;
using Time = std::chrono::sys_time<std::chrono::microseconds>;

// Seconds from the Unix epoch back to 0001-01-01 00:00:00 UTC.
inline constexpr std::int64_t kZeroTimeUnixSeconds = -62135596800;
// The zero point in time: "not set" (for example the start of a stopped timer).
inline constexpr Time kZeroTime{std::chrono::seconds{kZeroTimeUnixSeconds}};

// The current wall-clock time (or the test clock, when one is set).
// Thread-safe.
Time Now();

// Replaces the clock; nullptr restores the system clock. For tests only; the
// function must be callable from any thread.
using ClockFunc = Time (*)();
void SetClockForTesting(ClockFunc fn);

// The time between two points as a nanosecond Duration, saturated at the
// limits of the 64-bit count instead of overflowing.
Duration Since(Time later, Time earlier);

// Whole seconds since the Unix epoch, the fraction dropped (floor for times
// before the epoch, so -0.5 s is -1).
std::int64_t UnixSeconds(Time t);
Time FromUnixSeconds(std::int64_t secs);

}  // namespace zorvo::base

#endif  // ZORVO_BASE_CLOCK_H_
