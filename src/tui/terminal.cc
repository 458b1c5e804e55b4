/*
 * Switches the terminal into the interface's state and back through a stack of undo steps. Enter()
 * pushes a step after each change that succeeded and Restore() pops and runs them, so when a later
 * change fails only the earlier ones are taken back. A non-empty stack also marks the terminal as
 * entered, which makes a second Enter() do nothing.
 */
#include "tui/terminal.h"

#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "fs/write_all.h"

namespace zorvo::tui {
namespace {

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";

base::Error sysError(const char* what) {
  return base::Error(std::string(what) + ": " + strerror(errno));
}

}  // namespace

base::Error Terminal::Enter() {
  if (!undo_.empty()) return {};
  if (!isatty(in_)) return base::Error("standard input is not a terminal");
  if (!isatty(out_)) return base::Error("standard output is not a terminal");

  struct termios old {};
  if (tcgetattr(in_, &old) != 0) return sysError("reading the terminal settings");
  struct termios raw = old;
  raw.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CSIZE masks all the character size bits, so they are cleared before CS8 is set.
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(in_, TCSANOW, &raw) != 0) return sysError("setting the terminal to raw mode");
  const int fd = in_;
  // The old settings are captured by value because the step outlives this call. It is pushed first
  // and so runs last; TCSADRAIN lets the sequences written by the other steps go out before the
  // settings change.
  undo_.push_back([fd, old] { tcsetattr(fd, TCSADRAIN, &old); });

  for (auto [on, off] : {std::pair{kHideCursor, kShowCursor}, std::pair{kPasteOn, kPasteOff}}) {
    if (base::Error err = Write(on)) {
      Restore();
      return err;
    }
    undo_.push_back([this, off = off] { Write(off); });
  }
  return {};
}

void Terminal::Restore() {
  while (!undo_.empty()) {
    // Taken off the stack before it runs, so no step runs twice.
    auto step = std::move(undo_.back());
    undo_.pop_back();
    step();
  }
}

WindowSizeMsg Terminal::Size() const {
  struct winsize ws {};
  if (ioctl(out_, TIOCGWINSZ, &ws) != 0 && ioctl(in_, TIOCGWINSZ, &ws) != 0) return {};
  return {ws.ws_col, ws.ws_row};
}

base::Error Terminal::Write(std::string_view bytes) const {
  return base::Wrap("writing to the terminal: ", fs::WriteAll(out_, bytes));
}

}  // namespace zorvo::tui
