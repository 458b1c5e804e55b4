/*
 * Works out what a start or a stop at a given moment does to a timer, from the rows of its log
 * alone. Each row holds a snapshot of the timer, so spans of work are found by comparing a row
 * with the one before it. CheckChangeAt and CheckStretch decide whether a change is allowed;
 * Stopped and Started build the snapshot to write. CheckStretch derives the spans itself, while
 * CheckChangeAt is handed the floor by its caller.
 */
#include "timer/backdating.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/duration.h"
#include "base/time_format.h"

namespace zorvo::timer {

// A timer that holds nothing, runs since 1746101467 and is stopped at 1746103267.7 has worked
// 1800.7 s and is written with 1801 s.
Timer Stopped(const Timer& running, base::Time at) {
  Timer next = running;
  // A clock set back puts `at` before the span's start: the span counts as
  // nothing rather than taking time off what the timer held.
  next.Duration =
      at < running.StartedAt ? base::RoundToSecond(running.Duration) : running.GetElapsedAt(at);
  next.StartedAt = base::kZeroTime;
  next.State = kStopped;
  return next;
}

// The time held so far is kept. Given a running timer, this moves the start of its span.
Timer Started(const Timer& stopped, base::Time at) {
  Timer next = stopped;
  next.StartedAt = at;
  next.State = kRunning;
  return next;
}

std::optional<base::Time> StartFloor(const std::vector<Event>& events) {
  std::optional<base::Time> floor;
  auto later = [&floor](base::Time t) {
    if (!floor || t > *floor) floor = t;
  };
  const Timer* prev = nullptr;
  for (const Event& e : events) {
    const Timer& t = e.Timer;
    if (prev != nullptr && prev->State == kRunning) {
      // Asked before the stop case, because a reset also leaves the timer stopped but with its
      // time cleared. For a span begun at 09:00 and reset at 10:15 the floor is 10:15; the sum
      // below would give 09:00.
      if (t.State != kRunning && e.EventType == kReset) {
        later(e.Time);
      } else if (t.State == kStopped) {
        // The end comes from the time the stop added, not from when its row was written. A span
        // begun at 09:00 whose stop, written at 12:00, raised the time from 0 to 1800 s ended at
        // 09:30. A stop that lowered the time counts as adding nothing.
        const auto added = base::RoundToSecond(t.Duration) - base::RoundToSecond(prev->Duration);
        later(prev->StartedAt + std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::max(base::Duration::zero(), added)));
      } else if (t.State == kRunning && e.EventType == kEdit && t.StartedAt != prev->StartedAt) {
        later(t.StartedAt);
      }
    }
    prev = &t;
  }
  return floor;
}

std::vector<Span> SpansOf(const std::vector<Event>& events, base::Time now) {
  std::vector<Span> spans;
  const Timer* prev = nullptr;
  for (const Event& e : events) {
    const Timer& t = e.Timer;
    if (prev != nullptr && prev->State == kRunning) {
      if (t.State == kStopped && e.EventType != kReset) {
        const auto added = base::RoundToSecond(t.Duration) - base::RoundToSecond(prev->Duration);
        spans.push_back({prev->StartedAt,
                         prev->StartedAt + std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::max(base::Duration::zero(), added))});
      } else if (t.State != kRunning || (e.EventType == kEdit && t.StartedAt != prev->StartedAt)) {
        // Nothing tells how much was worked here, so the row's own time ends the span, but never
        // before its start. A running row with a new start that is not a kEdit adds no span: the
        // work then counts from the new start.
        spans.push_back({prev->StartedAt, std::max(prev->StartedAt, e.Time)});
      }
    }
    prev = &t;
  }
  if (prev != nullptr && prev->State == kRunning) {
    spans.push_back({prev->StartedAt, std::max(prev->StartedAt, now)});
  }
  return spans;
}

std::pair<std::optional<Span>, base::Error> MovableEnd(const std::vector<Event>& events) {
  // The newest row that changed the time or the state.
  const Event* stop = nullptr;
  const Timer* before = nullptr;
  // Walks from the newest row to the oldest; testing before the decrement keeps the unsigned index
  // from wrapping below 0.
  for (std::size_t i = events.size(); i-- > 0;) {
    const Timer& t = events[i].Timer;
    const Timer* prev = i > 0 ? &events[i - 1].Timer : nullptr;
    if (prev == nullptr) break;
    if (prev->State == t.State &&
        base::RoundToSecond(prev->Duration) == base::RoundToSecond(t.Duration)) {
      continue;  // a comment, an assignment
    }
    // The first row that differs from the one before it decides, whatever it is. If the time was
    // edited after the stop, that edit is met first, is no stop, and the search ends with nothing
    // found.
    if (prev->State == kRunning && t.State == kStopped && events[i].EventType != kReset) {
      stop = &events[i];
      before = prev;
    }
    break;
  }
  if (stop == nullptr) {
    return {std::nullopt,
            base::Error("the timer has no stretch of work whose end can be moved: its time was "
                        "changed after its last stop, or it never ran")};
  }
  const auto added =
      base::RoundToSecond(stop->Timer.Duration) - base::RoundToSecond(before->Duration);
  return {Span{before->StartedAt,
               before->StartedAt + std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::max(base::Duration::zero(), added))},
          base::Error()};
}

base::Error CheckStretch(const std::vector<Event>& events, base::Time from, base::Time to,
                         base::Time now) {
  auto local = [](base::Time moment) {
    return base::FormatTime(moment, base::Zone::kLocal, "%Y-%m-%d %H:%M:%S");
  };
  if (from >= to) return base::Error(fmt::format("{} is not before {}", local(from), local(to)));
  if (to > now) return base::Error(fmt::format("{} is in the future", local(to)));
  for (const Span& span : SpansOf(events, now)) {
    // Both comparisons are strict, so stretches may touch: 10:00 to 11:00 is accepted after a span
    // from 09:00 to 10:00. A running span reaches up to now, so it blocks whatever ends after its
    // start.
    if (span.from < to && from < span.to) {
      return base::Error(fmt::format("overlaps the timer's stretch of work from {} to {}",
                                     local(span.from), local(span.to)));
    }
  }
  return base::Error();
}

base::Error CheckChangeAt(const Event& last, State from, std::optional<base::Time> at,
                          base::Time now, std::optional<base::Time> floor) {
  const Timer& t = last.Timer;
  if (t.State != kStopped && t.State != kRunning) {
    return base::Error(fmt::format("Unsupported timer state: {}", t.State));
  }
  // Without a moment only the state counts; the clock and the floor are not consulted.
  if (!at) return t.State != from ? Unchanged : base::Error();
  // A stop of a stopped timer moves the end of its last span (MovableEnd).
  if (from == kRunning && t.State != kRunning) {
    if (*at > now) {
      return base::Error(fmt::format(
          "{} is in the future", base::FormatTime(*at, base::Zone::kLocal, "%Y-%m-%d %H:%M:%S")));
    }
    return base::Error();
  }
  auto local = [](base::Time moment) {
    return base::FormatTime(moment, base::Zone::kLocal, "%Y-%m-%d %H:%M:%S");
  };
  if (*at > now) return base::Error(fmt::format("{} is in the future", local(*at)));
  if (from == kRunning) {
    // A stop exactly at the start is allowed and adds no time.
    if (*at < t.StartedAt) {
      return base::Error(
          fmt::format("{} is before the timer's start at {}", local(*at), local(t.StartedAt)));
    }
    return base::Error();
  }
  // Reached by a start of a stopped timer and by a moved start of a running one. The floor itself
  // is allowed, so a new span may begin just where the last one ended.
  if (floor && *at < *floor) {
    return base::Error(fmt::format("{} is before the end of the timer's last stretch of work at {}",
                                   local(*at), local(*floor)));
  }
  return base::Error();
}

}  // namespace zorvo::timer
