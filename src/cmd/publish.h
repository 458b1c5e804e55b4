// `zorvo publish` (hidden): the time of timers sent to the Jira site as
// worklogs from the command line, one timer at a time, each attempt recorded
// in the journal through the step the interface's "p" uses. Unlike the
// interface, a timer is reset only after its worklog was confirmed: one that
// failed keeps its time, so that publishing it again sends it.
#ifndef ZORVO_CMD_PUBLISH_H_
#define ZORVO_CMD_PUBLISH_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"
#include "cmd/command.h"
#include "config/publish_rules.h"
#include "publishing/clockwork.h"
#include "publishing/publication.h"
#include "timer/archive.h"
#include "timer/repository.h"

namespace zorvo::cmd {

// Where the lines of a publishing command go, one call per line (without its
// line break).
using LineSink = std::function<void(std::string_view line)>;

// The words that end the line of an attempt the journal could not record;
// the failure is logged too.
std::string NotRecorded(const base::Error& journal_err);

// How a timer or a journal record is named in a line: the ticket key and
// title (made printable) and the time, "ABC-1 Fix the login (1h30m0s)".
std::string WorklogLabel(std::string_view key, std::string_view title, std::int64_t seconds);

// The publisher of the command line: the configured site, 15 s per request,
// answers 429 waited out for at most 30 s in all. Fails with a message
// saying what to do when publishing is not enabled (the ticket source is not
// "jira") or no site is configured.
std::pair<publishing::Clockwork, base::Error> CommandLinePublisher(const config::Config& cfg);

// Publishes the timers one at a time, in the order given, and writes one
// line per timer: its label and "published as worklog ID", or what went
// wrong. A timer without a ticket or without time is not sent. A timer is
// reset only after a confirmed publication; a reset that fails then is
// reported on its line. Returns the number of timers that were not
// published (or published and not reset, or not recorded in the journal).
// Each worklog follows the rounding rules of `rules`; with its split by
// day, a timer's time goes as one worklog per local day (publishing/days.h),
// one line per day below the timer's, and a timer counts as not published
// while any of its days is not booked.
int PublishTimers(timer::Repository& repo, const std::vector<timer::Id>& ids,
                  const publishing::Clockwork& publisher, publishing::JournalAccess& journal,
                  const LineSink& out, const config::PublishRules& rules = {});

// The timers `--all` publishes, in the interface's order: every stopped one
// that holds time (at least one whole second) and a ticket, but the
// archived ones.
std::pair<std::vector<timer::Id>, base::Error> PublishableTimers(timer::Repository& repo,
                                                                 const timer::Archive& archived);

class Publish final : public Command {
 public:
  enum FlagId { kAll, kPerDay, kWhole };
  static constexpr cli::Flag kFlags[] = {
      {kAll, "all", "", "Every stopped timer that holds time and a ticket."},
      {kPerDay, "per-day", "",
       "One worklog per local day on which the time was worked (split = day)."},
      {kWhole, "whole", "", "One worklog of the whole time (split = whole)."},
  };
  // What the line says.
  struct Options {
    std::vector<std::string> timers;  // TIMER words
    bool all = false;
    std::optional<config::Split> split;  // --per-day or --whole
  } options;

  base::Error SetFlag(const cli::Flag& flag, std::string_view value) override;
  // Every word is a TIMER.
  std::pair<bool, base::Error> TakeWord(std::string_view word) override;
  // Fails without TIMER and --all, or with both, or with --per-day and
  // --whole.
  base::Error Prepare() override;

  // Resolves every TIMER before anything is sent (an unknown or ambiguous
  // one is the error, listing the candidates), then publishes them to the
  // configured site (Env::site), by the rules of section `publish` of
  // zorvo.cfg (a bad value there stops it before anything is sent). The
  // error says how many were not published.
  base::Error Run(Env& env) override;
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_PUBLISH_H_
