/*
 * Collects a period given on the command line, as one word or as --from/--to dates, and turns it
 * into days. The setters and TakeWord validate and store one input at a time, Check rejects a mix
 * of the two forms, and Resolve hands what was stored to report::ResolvePeriod.
 */
#include "cmd/period_words.h"

#include <algorithm>
#include <iterator>

#include "base/clock.h"

namespace zorvo::cmd {
namespace {

constexpr std::string_view kPeriods[] = {"today", "yesterday", "week", "last-week", "month"};

std::pair<std::optional<std::chrono::year_month_day>, base::Error> readDate(
    const cli::Flag& flag, std::string_view value) {
  const auto date = cli::ParseDate(value);
  if (!date) {
    return {std::nullopt,
            base::Error("--" + std::string(flag.name) + ": expected a date as YYYY-MM-DD but got " +
                        cli::Quoted(value))};
  }
  return {date, {}};
}

}  // namespace

base::Error PeriodWords::SetFrom(const cli::Flag& flag, std::string_view value) {
  auto [date, err] = readDate(flag, value);
  // Stored only on success, so a bad date leaves an earlier `from` in place.
  if (!err) from = date;
  return err;
}

base::Error PeriodWords::SetTo(const cli::Flag& flag, std::string_view value) {
  auto [date, err] = readDate(flag, value);
  if (!err) to = date;
  return err;
}

std::pair<bool, base::Error> PeriodWords::TakeWord(std::string_view w) {
  // A second word gives false without an error and is not looked up: after "week", even "month" is
  // declined here and left to the caller.
  if (!word.empty()) return {false, {}};
  if (std::find(std::begin(kPeriods), std::end(kPeriods), w) == std::end(kPeriods)) {
    return {false, base::Error("unknown period " + std::string(w) + ", expected one of " +
                               cli::Listed(kPeriods))};
  }
  word = std::string(w);
  return {true, {}};
}

base::Error PeriodWords::Check() const {
  if (!word.empty() && (from || to)) {
    return base::Error("the period " + word + " and --from/--to cannot be combined");
  }
  return {};
}

std::pair<report::Period, base::Error> PeriodWords::Resolve(report::Date today) const {
  return report::ResolvePeriod(word, from, to, today);
}

std::pair<report::Period, base::Error> PeriodWords::Resolve() const {
  report::Calendar calendar;
  return Resolve(calendar.DayOf(base::UnixSeconds(base::Now())));
}

}  // namespace zorvo::cmd
