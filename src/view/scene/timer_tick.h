// The timer screen's once-a-second refresh, shared by its source files.
#ifndef ZORVO_VIEW_SCENE_TIMER_TICK_H_
#define ZORVO_VIEW_SCENE_TIMER_TICK_H_

#include <chrono>
#include <cstdint>

#include "tui/cmd.h"
#include "view/scene/timer.h"

namespace zorvo::scene::internal {

// One tick of one second of the given chain, delivering its tickMsg.
inline tui::Cmd tick(std::uint64_t chain) {
  return tui::Tick(std::chrono::seconds(1),
                   [chain](base::Time) { return tui::Msg(tickMsg{chain}); });
}

// For a result that brings the screen back: the first tick of a new chain,
// which `next` now owns.
inline tui::Cmd newTickChain(Timer& next) { return tick(++next.tickChain); }

}  // namespace zorvo::scene::internal

#endif  // ZORVO_VIEW_SCENE_TIMER_TICK_H_
