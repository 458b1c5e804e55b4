// The timer model: a Timer is the complete snapshot of one timer, an Event one
// change of a timer with the snapshot after it.
#ifndef ZORVO_TIMER_TIMER_H_
#define ZORVO_TIMER_TIMER_H_

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "ticket/ticket.h"

namespace zorvo::timer {

// 0 stopped, 1 running; other values are not written by this program.
using State = std::int64_t;
inline constexpr State kStopped = 0;
inline constexpr State kRunning = 1;

// The kinds of change, as stored in the database.
using EventType = std::int64_t;
inline constexpr EventType kStart = 0;
inline constexpr EventType kStop = 1;
inline constexpr EventType kEdit = 2;
inline constexpr EventType kReset = 3;
inline constexpr EventType kAssign = 4;
inline constexpr EventType kComment = 5;

// "start", "stop", "edit", "reset", "assign", "comment"; "unknown" otherwise.
const char* String(EventType type);

struct Timer {
  base::Duration Duration{0};              // finished running spans
  base::Time StartedAt = base::kZeroTime;  // start of the running span, or zero
  timer::State State = kStopped;
  std::string Comment;
  ticket::Ticket Ticket;

  // Duration plus the running span so far (by base::Now()) when running,
  // rounded to whole seconds with halves away from zero.
  base::Duration GetElapsed() const;
  // GetElapsed with the running span counted up to `at` instead of now.
  base::Duration GetElapsedAt(base::Time at) const;
  // "⏸" stopped, "⏺" running, "⏹" any other state.
  const char* GetStateIcon() const;

  friend bool operator==(const Timer&, const Timer&) = default;
};

struct Event {
  base::Time Time = base::kZeroTime;
  timer::EventType EventType = kStart;
  timer::Timer Timer;

  base::Duration GetElapsed() const { return Timer.GetElapsed(); }
  const char* GetStateIcon() const { return Timer.GetStateIcon(); }
};

// The readable field-by-field form used in log records, e.g.
// {Duration:1h2m3s StartedAt:2025-05-01T09:30:00Z State:1 Comment:"a b" Ticket:{Key:ABC-1
// Title:Fix}}
std::string Describe(const Timer& t);

// A UTC time as "2006-01-02T15:04:05Z" with any fraction of a second as
// ".ffffff" digits, and the zero time as "0001-01-01T00:00:00Z".
std::string FormatUtc(base::Time t);

}  // namespace zorvo::timer

#endif  // ZORVO_TIMER_TIMER_H_
