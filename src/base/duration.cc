#include "base/duration.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace zorvo::base {

std::string FormatDuration(Duration d) {
  const std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  // Work on the magnitude as unsigned so that the most negative value works.
  const std::uint64_t mag =
      ns < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  const std::uint64_t total_secs = mag / 1'000'000'000u;
  const std::uint64_t frac = mag % 1'000'000'000u;
  const std::uint64_t h = total_secs / 3600;
  const std::uint64_t m = (total_secs / 60) % 60;
  const std::uint64_t s = total_secs % 60;

  std::string out = ns < 0 ? "-" : "";
  if (h > 0) out += fmt::format("{}h", h);
  if (h > 0 || m > 0) out += fmt::format("{}m", m);
  out += fmt::format("{}", s);
  if (frac != 0) {
    std::string digits = fmt::format("{:09d}", frac);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  out += "s";
  return out;
}

Duration RoundToSecond(Duration d) {
  constexpr std::int64_t kSec = 1'000'000'000;
  const std::int64_t ns = d.count();
  const std::int64_t whole = ns / kSec;  // truncated toward zero
  const std::int64_t rem = ns % kSec;    // same sign as ns
  std::int64_t secs = whole;
  if (rem >= kSec / 2) secs += 1;
  if (rem <= -kSec / 2) secs -= 1;
  constexpr std::int64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / kSec;
  if (secs > kMaxSecs) secs = kMaxSecs;
  if (secs < -kMaxSecs) secs = -kMaxSecs;
  return Duration{secs * kSec};
}

}  // namespace zorvo::base
