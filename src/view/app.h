// The application shell: the root model of the terminal interface.
//
// App holds the configuration it was started with (only kept, for whoever
// needs it) and the current scene. Every message goes to the scene first and
// the scene it returns becomes current; then "ctrl+c" ends the program and
// "ctrl+z" suspends it, replacing whatever command the scene returned. Init
// and View are the scene's; the shell draws nothing of its own. App is itself
// a scene model, so it is what the runtime (tui::Program) runs.
#ifndef ZORVO_VIEW_APP_H_
#define ZORVO_VIEW_APP_H_

#include <string>
#include <utility>

#include "config/config.h"
#include "tui/cmd.h"
#include "tui/msg.h"
#include "tui/scene.h"

namespace zorvo::view {

struct App {
  config::Config config;
  tui::Scene scene;

  tui::Cmd Init() const;
  std::pair<tui::Scene, tui::Cmd> Update(const tui::Msg& msg) const;
  std::string View() const;
};

}  // namespace zorvo::view

#endif  // ZORVO_VIEW_APP_H_
