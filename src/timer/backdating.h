// The rules of a start or a stop placed at a moment (the store's StartAt and
// StopAt, for the command line): which change a timer may take at which
// moment, and the snapshot that the change writes. Pure: fed the timer's
// newest row and the present moment, it reads nothing.
#ifndef ZORVO_TIMER_BACKDATING_H_
#define ZORVO_TIMER_BACKDATING_H_

#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "timer/repository.h"

namespace zorvo::timer {

// Returned (this very value) for a start of a running timer and a stop of a
// stopped one.
inline const base::Error Unchanged{"the timer is already in that state"};

// The snapshot a stop writes of the running timer: its span kept up to `at`;
// none when `at` lies before the span's start (the clock was set back).
Timer Stopped(const Timer& running, base::Time at);
// The snapshot a start writes of the stopped timer: a span beginning at `at`.
Timer Started(const Timer& stopped, base::Time at);

// Whether a start (from kStopped) or a stop (from kRunning) may be placed at
// `at` (nullopt: now, always allowed), for a timer whose newest row is `last`
// (a kReset row of the empty timer when it has none), at the moment `now`.
// Refused with "Unsupported timer state: <n>" for a state that is neither,
// Unchanged for a timer not in state `from`, "<at> is in the future", or
// "<at> is before the timer's last change at <changed>" (local times to the
// second), the last change being the newest row's created_at, or the running
// span's start when later.
base::Error CheckChangeAt(const Event& last, State from, std::optional<base::Time> at,
                          base::Time now);

}  // namespace zorvo::timer

#endif  // ZORVO_TIMER_BACKDATING_H_
