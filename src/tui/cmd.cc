/*
 * Builds the runtime's stock commands; nothing runs until the returned function is called.
 */
#include "tui/cmd.h"

#include <thread>
#include <utility>

namespace zorvo::tui {

Cmd Quit() { return internal::QuitCmd{}; }

Cmd Suspend() { return internal::SuspendCmd{}; }

Cmd Tick(base::Duration interval, std::function<Msg(base::Time)> fn) {
  return [interval, fn = std::move(fn)]() -> Msg {
    std::this_thread::sleep_for(interval);
    // The clock is read after the sleep, so fn gets the firing time; an empty fn yields no
    // message.
    return fn ? fn(base::Now()) : Msg();
  };
}

Cmd Batch(std::vector<Cmd> cmds) {
  std::vector<Cmd> kept;
  for (Cmd& c : cmds) {
    if (c) kept.push_back(std::move(c));
  }
  if (kept.empty()) return {};
  if (kept.size() == 1) return std::move(kept.front());
  return internal::BatchCmd{std::move(kept)};
}

}  // namespace zorvo::tui
