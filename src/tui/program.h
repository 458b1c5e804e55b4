// The runtime: runs one root model (a Scene) on a terminal.
//
// Run() calls the model's Init once and draws its view, then for each message
// in the order it arrives calls Update, draws the View (see render.h) and
// starts the returned command. Messages are the key presses (KeyMsg), the
// window size at start and after every resize (WindowSizeMsg), and what
// commands yield. Commands run on their own detached threads; Quit and
// Suspend act at once, a Batch starts each of its commands. The loop sleeps
// while nothing happens.
//
// Quitting never waits for a running command: a command finishing later
// hands its message to a queue that outlives the run, and it is dropped.
// ctrl+z (SIGTSTP from outside likewise) suspends only through the Suspend
// command or the signal; the terminal is given back first and taken again,
// with the size read afresh and the whole view redrawn, when continued.
// SIGTERM, SIGHUP, SIGINT and SIGQUIT end the run with the terminal restored
// and an error naming the signal.
//
// While it runs, log lines (base::log) are printed above the frame, which is
// then drawn again below them.
//
// One Program runs at a time in a process (it owns the signal handlers).
#ifndef ZORVO_TUI_PROGRAM_H_
#define ZORVO_TUI_PROGRAM_H_

#include <unistd.h>

#include <utility>

#include "base/error.h"
#include "tui/scene.h"

namespace zorvo::tui {

struct ProgramOptions {
  // The terminal: both must be terminals, else Run fails at once.
  int input_fd = STDIN_FILENO;
  int output_fd = STDOUT_FILENO;
  // Print log lines above the frame. When false they go to standard error
  // untouched (for example when it is redirected to a file). Set by the
  // constructor's default to whether standard error is a terminal.
  bool log_above_frame = isatty(STDERR_FILENO) == 1;
};

class Program {
 public:
  explicit Program(Scene model, ProgramOptions options = {})
      : model_(std::move(model)), options_(options) {}

  // Runs until a quit command ends the loop. Returns the model as it was at
  // the end, and an error when the run could not start (not a terminal) or
  // was broken off (terminal closed, a signal, output failing); the terminal
  // is restored in every case. The last frame stays on the terminal with the
  // cursor on the line below it.
  std::pair<Scene, base::Error> Run();

 private:
  Scene model_;
  ProgramOptions options_;
};

}  // namespace zorvo::tui

#endif  // ZORVO_TUI_PROGRAM_H_
