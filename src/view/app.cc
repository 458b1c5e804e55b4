/*
 * Lets the current scene handle a message, then builds a new App around the scene it returned, so
 * the App that Update() was called on stays unchanged.
 */
#include "view/app.h"

namespace zorvo::view {

tui::Cmd App::Init() const { return scene.Init(); }

std::pair<tui::Scene, tui::Cmd> App::Update(const tui::Msg& msg) const {
  auto [next_scene, cmd] = scene.Update(msg);
  App next{config, std::move(next_scene)};
  if (const auto* key = msg.As<tui::KeyMsg>()) {
    if (key->name == "ctrl+c") return {std::move(next), tui::Quit()};
    if (key->name == "ctrl+z") return {std::move(next), tui::Suspend()};
  }
  return {std::move(next), std::move(cmd)};
}

std::string App::View() const { return scene.View(); }

}  // namespace zorvo::view
