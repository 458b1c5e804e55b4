// `zorvo status`: one summary line of all timers for prompts and status bars.
#ifndef ZORVO_CMD_STATUS_H_
#define ZORVO_CMD_STATUS_H_

#include <string>

#include "base/error.h"
#include "cmd/context.h"
#include "timer/repository.h"

namespace zorvo::cmd {

struct StatusSummary {
  std::string line;     // "[<icon> <total>] <text>\n"
  int exit_status = 1;  // 0 a timer runs, 2 time is held, 1 nothing
};

// Sums up every listed timer: the greatest state icon (running over any other
// state over stopped, the empty text without timers), the total elapsed time,
// the ticket title of the first timer with time and a title (else "No timer
// running"), and " (and N more)" for further running timers. A failed
// listing uses the identifiers read before the failure; a timer that cannot
// be read is left out. Only reads.
StatusSummary StatusLine(timer::Repository& repo);

struct Status {
  // Opens the timer store (ending the process with an error record and
  // status 1 when it cannot), prints the line and ends the process with the
  // summary's exit status. Never returns.
  base::Error Run(const Context& ctx);
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_STATUS_H_
