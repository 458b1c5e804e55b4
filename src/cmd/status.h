// `zorvo status`: one summary line of all timers for prompts and status bars.
#ifndef ZORVO_CMD_STATUS_H_
#define ZORVO_CMD_STATUS_H_

#include "base/error.h"
#include "cmd/context.h"

namespace zorvo::cmd {

struct Status {
  // Prints the line and ends the process with 0 (a timer runs), 2 (no timer
  // runs but time is held) or 1 (nothing, or the store cannot be opened).
  // Returns only an error that happened before anything was printed.
  base::Error Run(const Context& ctx);
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_STATUS_H_
