#include "timer/timer.h"

#include <time.h>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/log.h"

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

base::Duration Timer::GetElapsed() const {
  base::Duration total = Duration;
  if (State == kRunning) {
    const base::Duration span = base::Since(base::Now(), StartedAt);
    // Saturate rather than overflow on absurd start times.
    if (span > base::Duration::zero() && total > base::Duration::max() - span) {
      total = base::Duration::max();
    } else if (span < base::Duration::zero() && total < base::Duration::min() - span) {
      total = base::Duration::min();
    } else {
      total += span;
    }
  }
  return base::RoundToSecond(total);
}

const char* Timer::GetStateIcon() const {
  if (State == kStopped) return "⏸";
  if (State == kRunning) return "⏺";
  return "⏹";
}

std::string FormatUtc(base::Time t) {
  // Civil date from days since the epoch; valid for the whole range, year 1
  // included, where gmtime may not be.
  const auto days = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{days};
  const auto tod = t - days;
  const auto h = std::chrono::duration_cast<std::chrono::hours>(tod);
  const auto m = std::chrono::duration_cast<std::chrono::minutes>(tod - h);
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(tod - h - m);
  const auto us = (tod - h - m - s).count();
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), h.count(), m.count(),
                                s.count());
  if (us != 0) out += fmt::format(".{:06d}", us);
  return out + "Z";
}

std::string Describe(const Timer& t) {
  return fmt::format("{{Duration:{} StartedAt:{} State:{} Comment:{} Ticket:{{Key:{} Title:{}}}}}",
                     base::FormatDuration(t.Duration), FormatUtc(t.StartedAt), t.State,
                     base::log::QuoteIfNeeded(t.Comment), base::log::QuoteIfNeeded(t.Ticket.Key),
                     base::log::QuoteIfNeeded(t.Ticket.Title));
}

}  // namespace zorvo::timer
