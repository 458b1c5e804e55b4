// The words that name a period on the command line, shared by the commands
// that read one (`report`, `worklogs`): a period word (today, yesterday,
// week, last-week, month) and --from/--to dates.
#ifndef ZORVO_CMD_PERIOD_WORDS_H_
#define ZORVO_CMD_PERIOD_WORDS_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "cli/cli.h"
#include "report/calendar.h"
#include "report/period.h"

namespace zorvo::cmd {

struct PeriodWords {
  std::string word;  // empty when not given
  std::optional<std::chrono::year_month_day> from, to;

  // A date flag: fails on anything but YYYY-MM-DD.
  base::Error SetFrom(const cli::Flag& flag, std::string_view value);
  base::Error SetTo(const cli::Flag& flag, std::string_view value);
  // The first word after the command's name is the period word: false for a
  // second one; fails on an unknown one, naming the known ones.
  std::pair<bool, base::Error> TakeWord(std::string_view word);
  // A period word and dates exclude each other.
  base::Error Check() const;
  bool Given() const { return !word.empty() || from || to; }
  // The days against today's local date; fails when they end before they
  // begin.
  std::pair<report::Period, base::Error> Resolve(report::Date today) const;
  // The same against the local date of now.
  std::pair<report::Period, base::Error> Resolve() const;
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_PERIOD_WORDS_H_
