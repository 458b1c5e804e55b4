// The timer screen's once-a-second refresh, shared by its source files.
#ifndef ZORVO_VIEW_SCENE_TIMER_TICK_H_
#define ZORVO_VIEW_SCENE_TIMER_TICK_H_

#include <chrono>

#include "tui/cmd.h"
#include "view/scene/timer.h"

namespace zorvo::scene::internal {

// One tick of one second, delivering tickMsg.
inline tui::Cmd tick() {
  return tui::Tick(std::chrono::seconds(1), [](base::Time) { return tui::Msg(tickMsg{}); });
}

}  // namespace zorvo::scene::internal

#endif  // ZORVO_VIEW_SCENE_TIMER_TICK_H_
