// Commands: units of work the runtime runs off the update loop.
//
// A Cmd is a function run on a background thread; it yields at most one
// message (an empty Msg for none), which the runtime delivers to the root
// model's Update like any input event. An empty Cmd means "no command".
// A command must own everything it uses (capture copies, never pointers into
// a model): it may still be running, or finish, after the program has ended,
// and its message is then dropped.
#ifndef ZORVO_TUI_CMD_H_
#define ZORVO_TUI_CMD_H_

#include <chrono>
#include <functional>
#include <initializer_list>
#include <vector>

#include "base/clock.h"
#include "tui/msg.h"

namespace zorvo::tui {

using Cmd = std::function<Msg()>;

// The messages behind the runtime's own commands. The runtime acts on them
// whether they come from the commands below or from a command of the program's
// own that returns one.
struct QuitMsg {};
struct SuspendMsg {};
// Commands to start side by side, each delivering its own message.
struct BatchMsg {
  std::vector<Cmd> cmds;
};

// Ends the update loop. The frame drawn last stays on the terminal.
Cmd Quit();
// Gives the terminal back and stops the process for the shell's job control;
// when continued, the runtime takes the terminal back and redraws.
Cmd Suspend();
// Waits `interval`, then yields fn(the firing time, from base::Now()).
Cmd Tick(base::Duration interval, std::function<Msg(base::Time)> fn);
// Runs the given commands side by side; each one's message is delivered on
// its own. Empty commands are dropped; a single remaining command is returned
// as itself, none at all as the empty command.
Cmd Batch(std::vector<Cmd> cmds);
inline Cmd Batch(std::initializer_list<Cmd> cmds) { return Batch(std::vector<Cmd>(cmds)); }

namespace internal {
// The function objects behind Quit, Suspend and Batch, so that the runtime
// can act on them at once instead of on a background thread.
struct QuitCmd {
  Msg operator()() const { return QuitMsg{}; }
};
struct SuspendCmd {
  Msg operator()() const { return SuspendMsg{}; }
};
struct BatchCmd {
  std::vector<Cmd> cmds;
  Msg operator()() const { return BatchMsg{cmds}; }
};
}  // namespace internal

}  // namespace zorvo::tui

#endif  // ZORVO_TUI_CMD_H_
