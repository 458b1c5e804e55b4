#include "base/clock.h"

#include <atomic>
#include <limits>

namespace zorvo::base {
namespace {

std::atomic<ClockFunc> test_clock{nullptr};

}  // namespace

Time Now() {
  if (ClockFunc fn = test_clock.load(std::memory_order_acquire)) return fn();
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

void SetClockForTesting(ClockFunc fn) { test_clock.store(fn, std::memory_order_release); }

Duration Since(Time later, Time earlier) {
  // Microsecond counts of any two representable times differ by far less than
  // 2^63, but the nanosecond result may not fit.
  const std::int64_t us = (later - earlier).count();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
  if (us > kMax) return Duration::max();
  if (us < -kMax) return Duration::min();
  return Duration{us * 1000};
}

std::int64_t UnixSeconds(Time t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

Time FromUnixSeconds(std::int64_t secs) { return Time{std::chrono::seconds{secs}}; }

}  // namespace zorvo::base
