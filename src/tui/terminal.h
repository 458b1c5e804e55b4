// The terminal the interface runs on, given as an input and an output file
// descriptor (normally standard input and output).
//
// Enter() puts it into the interface's state: raw mode (no echo, no line
// editing, no signals from keys so ctrl+c and ctrl+z arrive as keys, no flow
// control so ctrl+s arrives, no output processing), hidden cursor, bracketed
// paste on. Restore() undoes exactly the steps that were done, in reverse;
// the destructor restores too, so every error path gives the terminal back.
// Not thread-safe: used from the update loop only.
#ifndef ZORVO_TUI_TERMINAL_H_
#define ZORVO_TUI_TERMINAL_H_

#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tui/msg.h"

namespace zorvo::tui {

class Terminal {
 public:
  Terminal(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {}
  ~Terminal() { Restore(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Fails, with nothing changed, when either descriptor is not a terminal or
  // the terminal's settings cannot be changed.
  base::Error Enter();
  // Undoes what Enter did, in reverse order. Does nothing when already done.
  void Restore();

  // The size in cells, or 0 x 0 when the terminal does not say.
  WindowSizeMsg Size() const;
  // Writes all of `bytes`.
  base::Error Write(std::string_view bytes) const;

  int in_fd() const { return in_; }

 private:
  int in_;
  int out_;
  std::vector<std::function<void()>> undo_;
};

}  // namespace zorvo::tui

#endif  // ZORVO_TUI_TERMINAL_H_
