/*
 * Turns loosely typed SQLite values into times, integers, durations and strings. Each Read
 * function switches on the storage class and returns a pair of result and error; on an error the
 * result is a zero or empty fallback. Times are more lenient: apart from NULL, what cannot be read
 * gives kZeroTime without an error. Number texts go through parseDecimal, time texts through
 * ParseTimeText, which moves one position along the string with takeDigits and take.
 */
#include "timer/column.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "base/log.h"

namespace zorvo::timer {
namespace {

// A decimal integer with an optional sign, nothing else.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
  // std::from_chars takes a minus but no plus, so a plus is removed first. Without the check for a
  // minus behind it, "+-7" would read as -7.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used, so "1.5" fails at the dot; a number beyond 64 bits fails through
  // ec.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Exactly `n` digits at `pos`, advancing it.
std::optional<int> takeDigits(std::string_view s, size_t& pos, size_t n) {
  // On failure pos stays where it was, as it moves only after all n digits are read.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

bool take(std::string_view s, size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

}  // namespace

std::optional<base::Time> ParseTimeText(std::string_view s) {
  using namespace std::chrono;
  if (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
  size_t pos = 0;
  const auto year = takeDigits(s, pos, 4);
  if (!year || !take(s, pos, '-')) return std::nullopt;
  const auto month = takeDigits(s, pos, 2);
  if (!month || !take(s, pos, '-')) return std::nullopt;
  const auto day = takeDigits(s, pos, 2);
  if (!day) return std::nullopt;
  const year_month_day ymd{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                           std::chrono::day(unsigned(*day))};
  // Digits alone would allow 2025-13-01 or 2025-02-29; ok() rejects them before sys_days converts
  // the date.
  if (!ymd.ok()) return std::nullopt;
  base::Time t = time_point_cast<microseconds>(sys_days(ymd));
  if (pos == s.size()) return t;

  if (!take(s, pos, ' ') && !take(s, pos, 'T')) return std::nullopt;
  const auto hour = takeDigits(s, pos, 2);
  if (!hour || *hour > 23 || !take(s, pos, ':')) return std::nullopt;
  const auto minute = takeDigits(s, pos, 2);
  if (!minute || *minute > 59) return std::nullopt;
  t += hours(*hour) + minutes(*minute);
  if (take(s, pos, ':')) {
    const auto second = takeDigits(s, pos, 2);
    if (!second || *second > 59) return std::nullopt;
    t += seconds(*second);
    if (take(s, pos, '.')) {
      // Any number of digits; what lies below a microsecond is dropped.
      const size_t start = pos;
      std::int64_t us = 0;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        // Digits after the sixth are passed over, so us stays below 1,000,000 however long the
        // fraction is.
        if (pos - start < 6) us = us * 10 + (s[pos] - '0');
        ++pos;
      }
      if (pos == start) return std::nullopt;
      // Scales a short fraction to microseconds: ".25" leaves us at 25 and n at 2, and four rounds
      // make it 250000.
      for (size_t n = pos - start; n < 6; ++n) us *= 10;
      t += microseconds(us);
    }
  }
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool east = s[pos] == '+';
    ++pos;
    const auto oh = takeDigits(s, pos, 2);
    if (!oh || *oh > 23 || !take(s, pos, ':')) return std::nullopt;
    const auto om = takeDigits(s, pos, 2);
    if (!om || *om > 59) return std::nullopt;
    const auto offset = hours(*oh) + minutes(*om);
    // A zone east of UTC is ahead of it, so its offset is subtracted: 14:11:07+02:00 is 12:11:07
    // UTC, and so is 10:41:07-01:30.
    t = east ? t - offset : t + offset;
  }
  // Leftover characters, even one trailing blank, make the text no time.
  if (pos != s.size()) return std::nullopt;
  return t;
}

std::pair<base::Time, base::Error> ReadTime(const sqlite::Value& v, std::string_view name) {
  switch (v.type) {
    case sqlite::Type::kNull:
      return {base::kZeroTime, base::Error(fmt::format("column {}: NULL is not a time", name))};
    case sqlite::Type::kInteger: {
      if (v.integer >= -kSecondsLimit && v.integer <= kSecondsLimit) {
        return {base::FromUnixSeconds(v.integer), {}};
      }
      std::int64_t us = 0;
      // Milliseconds too large to count in 64-bit microseconds read as kZeroTime, without an
      // error.
      if (__builtin_mul_overflow(v.integer, std::int64_t{1000}, &us)) return {base::kZeroTime, {}};
      return {base::Time{std::chrono::microseconds{us}}, {}};
    }
    case sqlite::Type::kText:
      return {ParseTimeText(v.text).value_or(base::kZeroTime), {}};
    default:
      return {base::kZeroTime, {}};
  }
}

std::pair<std::int64_t, base::Error> ReadInteger(const sqlite::Value& v, std::string_view name) {
  switch (v.type) {
    case sqlite::Type::kInteger:
      return {v.integer, {}};
    case sqlite::Type::kReal: {
      const double d = v.real;
      // The range is tested first because casting a double that does not fit is undefined; NaN
      // fails these comparisons too. Then 2.0 survives the round trip, while 2.5 comes back as 2
      // and is refused.
      if (d >= -9.2e18 && d <= 9.2e18 && d == static_cast<double>(static_cast<std::int64_t>(d))) {
        return {static_cast<std::int64_t>(d), {}};
      }
      break;
    }
    case sqlite::Type::kText:
      if (auto n = parseDecimal(v.text)) return {*n, {}};
      break;
    case sqlite::Type::kNull:
      return {0, base::Error(fmt::format("column {}: NULL is not an integer", name))};
    default:
      break;
  }
  return {0, base::Error(
                 fmt::format("column {}: {} is not an integer", name, base::log::Quote(v.text)))};
}

std::pair<base::Duration, base::Error> ReadDuration(const sqlite::Value& v) {
  switch (v.type) {
    case sqlite::Type::kInteger:
      return {base::Duration{v.integer}, {}};
    case sqlite::Type::kText:
      if (auto n = parseDecimal(v.text)) return {base::Duration{*n}, {}};
      break;
    case sqlite::Type::kNull:
      return {base::Duration{0}, base::Error("column duration: NULL is not a duration")};
    // Reals end up here, even whole ones, unlike in ReadInteger.
    default:
      break;
  }
  return {base::Duration{0}, base::Error(fmt::format("column duration: {} is not a decimal integer",
                                                     base::log::Quote(v.text)))};
}

std::pair<std::string, base::Error> ReadText(const sqlite::Value& v, std::string_view name) {
  switch (v.type) {
    case sqlite::Type::kNull:
      return {"", base::Error(fmt::format("column {}: NULL is not a text", name))};
    case sqlite::Type::kInteger:
      return {std::to_string(v.integer), {}};  // SQLite's text of it
    default:
      // The string copies the bytes, so it stays valid after the statement moves on.
      return {std::string(v.text), {}};
  }
}

}  // namespace zorvo::timer
