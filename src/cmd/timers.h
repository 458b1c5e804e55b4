// The timer commands (hidden): `list`, `start`, `stop`, `new`, `comment`,
// `set`, `assign` and `reset`. Each changes timers through the store
// operations the interface's keys use, so that the interface, `status`,
// `report` and the history show the change as if the key had been pressed.
// TIMER is read by timer::ResolveTimer against the interface's list order.
#ifndef ZORVO_CMD_TIMERS_H_
#define ZORVO_CMD_TIMERS_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "cli/cli.h"
#include "cmd/context.h"
#include "ticket/manager.h"
#include "timer/sqlite_repository.h"

namespace zorvo::cmd {

// The moment of today's local date at "HH:MM" (or "H:MM"), hours 0 to 23,
// as the C library's local time reads it (TZ honoured). Fails with a usage
// message on any other text.
std::pair<base::Time, base::Error> TodayAt(std::string_view text, base::Time now);

// The timers in the interface's order, one line each: position, short
// identifier, state icon, time, ticket key, title and comment, in columns
// aligned by display cells. Outside text goes through base::Printable.
std::string TimerListText(timer::Repository& repo, const std::vector<timer::Id>& ids);
// The same as one JSON array with a final line feed; each element holds
// position, id, short_id, state ("stopped", "running" or "other"), seconds,
// time (duration text), ticket, title and comment.
std::string TimerListJson(timer::Repository& repo, const std::vector<timer::Id>& ids);

// Makes the ticket source on first use: only `new --ticket` and `assign`
// ask for it.
using TicketSourceFactory = std::function<std::shared_ptr<ticket::Manager>()>;

struct TimerCommand {
  cli::Command command = cli::Command::kList;
  std::vector<std::string> operands;  // TIMER, TEXT, DURATION, KEY as given
  std::optional<base::Time> at;       // start/stop --at or --ago
  base::Duration duration{0};         // set
  bool quiet = false;
  bool json = false;  // list --format json
  std::optional<std::string> ticket;
  std::optional<std::string> comment;
  bool start = false;  // new --start

  // What the words and flags say, against `now`: the time of --at, the
  // duration of --ago and of `set` (read as the interface's duration prompt
  // reads it, with its error texts). Fails with a usage error.
  static std::pair<TimerCommand, base::Error> FromArgs(const cli::App& app, base::Time now);

  // Acts on the store and returns what goes to standard output (one line per
  // changed timer, nothing with quiet; the list for `list`). An unknown or
  // ambiguous TIMER, a ticket key the source does not know, a refused moment
  // and a failed write are errors; nothing is written before the TIMER and
  // the ticket are known. `stop` without TIMER stops every running timer and
  // returns the errors of those it could not stop (the others are stopped).
  std::pair<std::string, base::Error> Apply(timer::SqliteRepository& repo,
                                            const TicketSourceFactory& tickets) const;

  // Opens the timer store (ending the process with an error record and
  // status 1 when it cannot), applies the command and writes its output.
  base::Error Run(const Context& ctx) const;
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_TIMERS_H_
