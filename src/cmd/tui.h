// `zorvo` / `zorvo ui`: the full-screen terminal interface.
#ifndef ZORVO_CMD_TUI_H_
#define ZORVO_CMD_TUI_H_

#include "base/error.h"
#include "cmd/context.h"

namespace zorvo::cmd {

struct Tui {
  // Runs the interface until it quits; a failure of the terminal runtime is
  // returned.
  base::Error Run(const Context& ctx);
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_TUI_H_
