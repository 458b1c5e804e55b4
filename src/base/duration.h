// Duration text and rounding.
#ifndef ZORVO_BASE_DURATION_H_
#define ZORVO_BASE_DURATION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/error.h"

namespace zorvo::base {

// The duration as the user sees it: "0s", "45s", "1m0s", "1h2m3s", "26h0m0s"
// (hours are not folded into days), with a leading "-" when negative. Leading
// units are left out while zero. A fraction of a second, which the program's
// own durations never have, is shown as decimal seconds ("1.5s").
std::string FormatDuration(Duration d);

// FormatDuration of a count of whole seconds, exact for every count (the
// nanoseconds of a Duration hold only about 292 years).
std::string FormatSeconds(std::int64_t seconds);

// Whole seconds as a Duration, saturated at its limits instead of
// overflowing.
Duration FromSeconds(std::int64_t seconds);

// a + b, saturated at the limits instead of overflowing.
Duration AddSaturated(Duration a, Duration b);

// Rounds to the nearest whole second; exact halves go away from zero
// (1.5 s -> 2 s, -1.5 s -> -2 s). Saturates instead of overflowing.
Duration RoundToSecond(Duration d);

// Reads a duration as the user types it: blanks are removed; nothing left is
// zero; a bare whole number means minutes ("90" is 1h30m; a number of two or
// more digits starting with 0 must use only the digits 0 to 7 to count as
// one, so "07" is 7 minutes and "08" lacks a unit); everything else is read
// with ParseDurationSyntax.
std::pair<Duration, Error> ReadDuration(std::string_view text);

// Reads a DURATION of the command line. Blanks are removed and an optional
// sign applies to the whole; then, besides everything ReadDuration reads:
//   "1:30"  hours, a colon and two digits of minutes (0 to 59);
//   "1h30"  hours, then minutes (0 to 59) without their unit;
//   terms in "h", "m" and "s" ("1.5h", "0.25h", "90m", "1h30m") are read
//           exactly, and a fraction of an hour or of a minute must come to
//           whole seconds ("0.001h" is an error, wherever it stands).
// Anything else is read by ReadDuration, with its values and its errors
// ("90" is 90 minutes, "1.5" lacks a unit, "300ms" and "1.5s" stay what they
// are). The interface's duration prompt keeps to ReadDuration. Errors besides
// ReadDuration's, quoting as it does:
//   time: invalid duration "<text>": expected hours:minutes as in 1:05
//   time: minutes out of range in duration "<text>": at most 59
//   time: duration "<text>" is not a whole number of seconds
std::pair<Duration, Error> ReadCommandLineDuration(std::string_view text);

// The duration syntax: an optional sign, then "0" or one or more terms of a
// decimal number (with an optional fraction) and a unit: "ns", "us", "µs",
// "μs", "ms", "s", "m", "h". Results beyond the signed 64-bit nanosecond
// range are errors. Errors:
//   time: invalid duration "<text>"
//   time: missing unit in duration "<text>"
//   time: unknown unit "<unit>" in duration "<text>"
// where quoting escapes '"' and '\\' and writes every byte below 0x20 or from
// 0x80 up as \xNN.
std::pair<Duration, Error> ParseDurationSyntax(std::string_view text);

}  // namespace zorvo::base

#endif  // ZORVO_BASE_DURATION_H_
