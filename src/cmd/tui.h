// `zorvo` / `zorvo ui`: the full-screen terminal interface.
#ifndef ZORVO_CMD_TUI_H_
#define ZORVO_CMD_TUI_H_

#include "base/error.h"
#include "cmd/command.h"

namespace zorvo::cmd {

class Tui final : public Command {
 public:
  // Runs the interface until it quits; a failure of the terminal runtime is
  // returned. The timer screen opens the timer store itself (and ends the
  // process when it cannot), as it does wherever it is made.
  base::Error Run(Env& env) override;
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_TUI_H_
