#include "base/duration.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

namespace zorvo::base {

namespace {

// The magnitude of a signed count as unsigned, so that the most negative
// value works.
std::uint64_t magnitude(std::int64_t v) {
  return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

std::string formatParts(bool negative, std::uint64_t total_secs, std::uint64_t frac) {
  const std::uint64_t h = total_secs / 3600;
  const std::uint64_t m = (total_secs / 60) % 60;
  const std::uint64_t s = total_secs % 60;

  std::string out = negative ? "-" : "";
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

}  // namespace

std::string FormatDuration(Duration d) {
  const std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  const std::uint64_t mag = magnitude(ns);
  return formatParts(ns < 0, mag / 1'000'000'000u, mag % 1'000'000'000u);
}

std::string FormatSeconds(std::int64_t seconds) {
  if (seconds == 0) return "0s";
  return formatParts(seconds < 0, magnitude(seconds), 0);
}

Duration FromSeconds(std::int64_t seconds) {
  constexpr std::int64_t kLimit = Duration::max().count() / 1'000'000'000;
  if (seconds > kLimit) return Duration::max();
  if (seconds < -kLimit) return Duration::min();
  return std::chrono::seconds(seconds);
}

Duration AddSaturated(Duration a, Duration b) {
  Duration::rep sum = 0;
  if (__builtin_add_overflow(a.count(), b.count(), &sum)) {
    return b.count() > 0 ? Duration::max() : Duration::min();
  }
  return Duration{sum};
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

namespace zorvo::base {
namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;

std::string quoteForDuration(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += ch;
    }
  }
  out += '"';
  return out;
}

Error invalid(std::string_view orig) {
  return Error("time: invalid duration " + quoteForDuration(orig));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits into x; false on overflow beyond 2^63.
bool leadingInt(std::string_view& s, std::uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes fraction digits; digits that would overflow are skipped.
void leadingFraction(std::string_view& s, std::uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const std::uint64_t y = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

std::uint64_t unitValue(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1'000;
  if (u == "ms") return 1'000'000;
  if (u == "s") return 1'000'000'000;
  if (u == "m") return 60'000'000'000;
  if (u == "h") return 3'600'000'000'000;
  return 0;
}

// A whole number for the "bare number means minutes" rule (its range is
// checked by fitsInt64).
bool isWholeNumber(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (!isDigit(c)) return false;
  }
  if (s.size() >= 2 && s[0] == '0') {
    for (char c : s) {
      if (c > '7') return false;
    }
  }
  return true;
}

bool fitsInt64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::uint64_t x = 0;
  for (char c : s) {
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<std::uint64_t>(c - '0');
    if (x > kLimit) return false;
  }
  return neg ? x <= kLimit : x < kLimit;
}

}  // namespace

std::pair<Duration, Error> ParseDurationSyntax(std::string_view orig) {
  std::string_view s = orig;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return {Duration{0}, Error()};
  if (s.empty()) return {Duration{0}, invalid(orig)};
  std::uint64_t d = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return {Duration{0}, invalid(orig)};
    std::uint64_t v = 0;
    const size_t before_int = s.size();
    if (!leadingInt(s, v)) return {Duration{0}, invalid(orig)};
    const bool pre = before_int != s.size();
    std::uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const size_t before_frac = s.size();
      leadingFraction(s, f, scale);
      post = before_frac != s.size();
    }
    if (!pre && !post) return {Duration{0}, invalid(orig)};
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    if (i == 0)
      return {Duration{0}, Error("time: missing unit in duration " + quoteForDuration(orig))};
    const std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    const std::uint64_t unit = unitValue(u);
    if (unit == 0) {
      return {Duration{0}, Error("time: unknown unit " + quoteForDuration(u) + " in duration " +
                                 quoteForDuration(orig))};
    }
    if (v > kLimit / unit) return {Duration{0}, invalid(orig)};
    v *= unit;
    if (f > 0) {
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return {Duration{0}, invalid(orig)};
    }
    // Both are at most 2^63, so their sum could wrap around in 64 bits.
    if (v > kLimit - d) return {Duration{0}, invalid(orig)};
    d += v;
  }
  if (neg) return {Duration{static_cast<std::int64_t>(std::uint64_t{0} - d)}, Error()};
  if (d > kLimit - 1) return {Duration{0}, invalid(orig)};
  return {Duration{static_cast<std::int64_t>(d)}, Error()};
}

std::pair<Duration, Error> ReadDuration(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 1);
  for (char c : text) {
    if (c != ' ') s += c;
  }
  if (s.empty()) return {Duration{0}, Error()};
  if (isWholeNumber(s) && fitsInt64(s)) s += 'm';
  return ParseDurationSyntax(s);
}

}  // namespace zorvo::base
