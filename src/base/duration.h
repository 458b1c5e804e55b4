// Duration text and rounding.
#ifndef ZORVO_BASE_DURATION_H_
#define ZORVO_BASE_DURATION_H_

#include <string>

#include "base/clock.h"

namespace zorvo::base {

// The duration as the user sees it: "0s", "45s", "1m0s", "1h2m3s", "26h0m0s"
// (hours are not folded into days), with a leading "-" when negative. Leading
// units are left out while zero. A fraction of a second, which the program's
// own durations never have, is shown as decimal seconds ("1.5s").
std::string FormatDuration(Duration d);

// Rounds to the nearest whole second; exact halves go away from zero
// (1.5 s -> 2 s, -1.5 s -> -2 s). Saturates instead of overflowing.
Duration RoundToSecond(Duration d);

}  // namespace zorvo::base

#endif  // ZORVO_BASE_DURATION_H_
