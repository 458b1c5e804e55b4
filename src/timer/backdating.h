// The rules of a start or a stop placed at a moment (the store's StartAt and
// StopAt, for the command line): which change a timer may take at which
// moment, and the snapshot that the change writes. Pure: fed the timer's
// newest row and the present moment, it reads nothing.
#ifndef ZORVO_TIMER_BACKDATING_H_
#define ZORVO_TIMER_BACKDATING_H_

#include <optional>
#include <utility>
#include <vector>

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

// The earliest moment a start of the timer may be placed at, or its
// running span's start moved to (`events` oldest first): the end of its
// last span of work, where its newest stop put it (the moment of a reset
// that ended a span without a stop), or the moment a change of its time
// restarted its running span, whichever is later; nullopt when neither.
std::optional<base::Time> StartFloor(const std::vector<Event>& events);

// One finished or running span of work of a timer, [from, to).
struct Span {
  base::Time from, to;
};
// The timer's spans of work as its rows put them (`events` oldest first), a
// running one up to `now`: a stop ends a span where it kept the time up to
// (before its row when backdated), a change of the time or a reset ends a
// running one at its row, and a span whose start was moved counts from
// where it was moved to.
std::vector<Span> SpansOf(const std::vector<Event>& events, base::Time now);

// The last span of work of a stopped timer whose end may be moved: the one
// its newest stop ended, when nothing changed its time since (`events`
// oldest first); nullopt otherwise, with the reason.
std::pair<std::optional<Span>, base::Error> MovableEnd(const std::vector<Event>& events);

// Whether a finished stretch [from, to) may be added to a timer whose rows
// are `events`: from before to, to not after `now`, and no overlap with
// its spans of work. Refused with "<from> is not before <to>", "<to> is
// in the future", or "overlaps the timer's stretch of work from <a> to <b>"
// (local times to the second).
base::Error CheckStretch(const std::vector<Event>& events, base::Time from, base::Time to,
                         base::Time now);

// Whether a start (from kStopped) or a stop (from kRunning) may be placed at
// `at` (nullopt: now, always allowed), for a timer whose newest row is `last`
// (a kReset row of the empty timer when it has none), at the moment `now`;
// `floor` is its StartFloor. Only the timer's own starts and stops limit a
// moment: a change of its comment or ticket written later does not.
// - A start with a moment also moves the start of a running timer's span.
// Refused with "Unsupported timer state: <n>" for a state that is neither,
// Unchanged for a timer not in state `from` (without a moment; a stop with
// one of a stopped timer moves the end of its last span, see MovableEnd), "<at> is in the future",
// "<at> is before the end of the timer's last stretch of work at <floor>" for a start, or
// "<at> is before the timer's start at <start>" for a stop (local times to
// the second).
base::Error CheckChangeAt(const Event& last, State from, std::optional<base::Time> at,
                          base::Time now, std::optional<base::Time> floor = std::nullopt);

}  // namespace zorvo::timer

#endif  // ZORVO_TIMER_BACKDATING_H_
