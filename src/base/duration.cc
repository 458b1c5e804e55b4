#include "base/duration.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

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

namespace {

// The most whole seconds a Duration holds either way.
constexpr std::uint64_t kMostSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;

// One term of a command-line duration: a number and its unit.
struct Term {
  std::string_view whole;     // the digits before the point; maybe none
  bool point = false;         // a decimal point was written
  std::string_view fraction;  // the digits after it; maybe none
  std::string_view unit;      // empty only for a last term without one
};

// Splits `s` into terms; false when it is not numbers each followed by a
// unit (the last one may lack it), so that ReadDuration has the last word.
bool splitTerms(std::string_view s, std::vector<Term>& terms) {
  while (!s.empty()) {
    Term t;
    size_t i = 0;
    while (i < s.size() && isDigit(s[i])) ++i;
    t.whole = s.substr(0, i);
    if (i < s.size() && s[i] == '.') {
      t.point = true;
      const size_t from = ++i;
      while (i < s.size() && isDigit(s[i])) ++i;
      t.fraction = s.substr(from, i - from);
    }
    if (t.whole.empty() && t.fraction.empty()) return false;
    const size_t from = i;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    t.unit = s.substr(from, i - from);
    s.remove_prefix(i);
    if (t.unit.empty() && !s.empty()) return false;
    terms.push_back(t);
  }
  return !terms.empty();
}

bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return isDigit(c); });
}

// The value of a run of digits; false beyond what any duration holds.
bool digitsValue(std::string_view digits, std::uint64_t& value) {
  value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > kMostSeconds) return false;
  }
  return true;
}

// The seconds of one term in a unit of `unit` seconds, into `seconds`.
// False on a value beyond any duration; `whole` false when a fraction does
// not come to whole seconds.
bool termSeconds(const Term& t, std::uint64_t unit, std::uint64_t& seconds, bool& whole) {
  whole = true;
  std::uint64_t n = 0;
  if (!digitsValue(t.whole, n) || n > kMostSeconds / unit) return false;
  seconds = n * unit;
  std::string_view fraction = t.fraction;
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  if (fraction.empty()) return true;
  // A fraction that comes to whole seconds of an hour has at most four
  // digits (3600 = 2^4 * 3^2 * 5^2) once its trailing zeros are gone.
  std::uint64_t f = 0, scale = 1;
  if (fraction.size() > 4 || !digitsValue(fraction, f)) {
    whole = false;
    return true;
  }
  for (size_t i = 0; i < fraction.size(); ++i) scale *= 10;
  if (f * unit % scale != 0) {
    whole = false;
    return true;
  }
  seconds += f * unit / scale;
  return seconds <= kMostSeconds;
}

}  // namespace

std::pair<Duration, Error> ReadCommandLineDuration(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    if (c != ' ') s += c;
  }
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  const auto result = [&](std::uint64_t secs) -> std::pair<Duration, Error> {
    const auto v = static_cast<std::int64_t>(secs);
    return {std::chrono::seconds(neg ? -v : v), Error()};
  };
  const auto hoursAndMinutes = [&](std::string_view h,
                                   std::string_view m) -> std::pair<Duration, Error> {
    std::uint64_t hours = 0, minutes = 0;
    if (!digitsValue(m, minutes) || minutes > 59) {
      return {Duration{0}, Error("time: minutes out of range in duration " + quoteForDuration(s) +
                                 ": at most 59")};
    }
    if (!digitsValue(h, hours) || hours > (kMostSeconds - minutes * 60) / 3600) {
      return {Duration{0}, invalid(s)};
    }
    return result(hours * 3600 + minutes * 60);
  };

  if (const size_t colon = body.find(':'); colon != std::string_view::npos) {
    const std::string_view h = body.substr(0, colon), m = body.substr(colon + 1);
    if (h.empty() || m.size() != 2 || !allDigits(h) || !allDigits(m)) {
      return {Duration{0}, Error("time: invalid duration " + quoteForDuration(s) +
                                 ": expected hours:minutes as in 1:05")};
    }
    return hoursAndMinutes(h, m);
  }

  std::vector<Term> terms;
  if (!splitTerms(body, terms)) return ReadDuration(text);
  if (terms.size() == 2 && terms[0].unit == "h" && !terms[0].point && terms[1].unit.empty() &&
      !terms[1].point) {
    return hoursAndMinutes(terms[0].whole, terms[1].whole);
  }
  // A bare number ("90", "1.5") and a unit it does not know ("1x") are
  // ReadDuration's, with its errors.
  for (const Term& t : terms) {
    if (t.unit.empty() || unitValue(t.unit) == 0) return ReadDuration(text);
  }
  std::uint64_t total = 0;
  bool exact = true;  // in hours, minutes and whole seconds only
  for (const Term& t : terms) {
    const std::uint64_t unit = t.unit == "h" ? 3600 : t.unit == "m" ? 60 : t.unit == "s" ? 1 : 0;
    std::uint64_t secs = 0;
    bool whole = true;
    if (unit == 0) {
      exact = false;
      continue;
    }
    if (!termSeconds(t, unit, secs, whole)) return {Duration{0}, invalid(s)};
    if (!whole && unit == 1) {
      // Parts of a second are ReadDuration's, as they always were.
      exact = false;
      continue;
    }
    if (!whole) {
      return {Duration{0},
              Error("time: duration " + quoteForDuration(s) + " is not a whole number of seconds")};
    }
    if (secs > kMostSeconds - total) return {Duration{0}, invalid(s)};
    total += secs;
  }
  if (!exact) return ReadDuration(text);
  return result(total);
}

}  // namespace zorvo::base
