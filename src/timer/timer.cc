/*
 * Derives the displayable facts of a timer from its snapshot: elapsed time, state icon, event name
 * and log text. GetElapsed hands the current time to GetElapsedAt, which does the arithmetic, and
 * Describe relies on FormatUtc for the start time. Nothing here changes a timer.
 */
#include "timer/timer.h"

#include <fmt/format.h>

#include "base/duration.h"
#include "base/log.h"
#include "base/time_format.h"

namespace zorvo::timer {

const char* String(EventType type) {
  switch (type) {
    case kStart:
      return "start";
    case kStop:
      return "stop";
    case kEdit:
      return "edit";
    case kReset:
      return "reset";
    case kAssign:
      return "assign";
    case kComment:
      return "comment";
    default:
      return "unknown";
  }
}

base::Duration Timer::GetElapsed() const { return GetElapsedAt(base::Now()); }

base::Duration Timer::GetElapsedAt(base::Time at) const {
  base::Duration total = Duration;
  if (State == kRunning) {
    // Negative when StartedAt lies after `at`, which takes time off the total: 10 s stored and a
    // start 25 s ahead give -15 s.
    const base::Duration span = base::Since(at, StartedAt);
    // Saturate rather than overflow on absurd start times.
    if (span > base::Duration::zero() && total > base::Duration::max() - span) {
      total = base::Duration::max();
    } else if (span < base::Duration::zero() && total < base::Duration::min() - span) {
      total = base::Duration::min();
    } else {
      total += span;
    }
  }
  // Rounding comes last so that fractions add up first: 10 s plus 90.5 s is 100.5 s, reported as
  // 101 s.
  return base::RoundToSecond(total);
}

const char* Timer::GetStateIcon() const {
  if (State == kStopped) return "⏸";
  if (State == kRunning) return "⏺";
  return "⏹";
}

std::string FormatUtc(base::Time t) {
  const bool whole_second = t == std::chrono::floor<std::chrono::seconds>(t);
  return base::FormatTime(t, base::Zone::kUtc,
                          whole_second ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%dT%H:%M:%S.%fZ");
}

std::string Describe(const Timer& t) {
  // Doubled braces are fmt's escape for literal ones.
  return fmt::format("{{Duration:{} StartedAt:{} State:{} Comment:{} Ticket:{{Key:{} Title:{}}}}}",
                     base::FormatDuration(t.Duration), FormatUtc(t.StartedAt), t.State,
                     base::log::QuoteIfNeeded(t.Comment), base::log::QuoteIfNeeded(t.Ticket.Key),
                     base::log::QuoteIfNeeded(t.Ticket.Title));
}

}  // namespace zorvo::timer
