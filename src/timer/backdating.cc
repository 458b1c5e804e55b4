#include "timer/backdating.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/duration.h"
#include "base/time_format.h"

namespace zorvo::timer {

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

Timer Started(const Timer& stopped, base::Time at) {
  Timer next = stopped;
  next.StartedAt = at;
  next.State = kRunning;
  return next;
}

base::Error CheckChangeAt(const Event& last, State from, std::optional<base::Time> at,
                          base::Time now) {
  const Timer& t = last.Timer;
  if (t.State != kStopped && t.State != kRunning) {
    return base::Error(fmt::format("Unsupported timer state: {}", t.State));
  }
  if (t.State != from) return Unchanged;
  if (!at) return base::Error();
  auto local = [](base::Time moment) {
    return base::FormatTime(moment, base::Zone::kLocal, "%Y-%m-%d %H:%M:%S");
  };
  if (*at > now) return base::Error(fmt::format("{} is in the future", local(*at)));
  base::Time changed = last.Time;
  if (t.State == kRunning) changed = std::max(changed, t.StartedAt);
  if (*at < changed) {
    return base::Error(
        fmt::format("{} is before the timer's last change at {}", local(*at), local(changed)));
  }
  return base::Error();
}

}  // namespace zorvo::timer
