// A tiny model on the terminal runtime, driven by tests/e2e/tui.sh in a real
// terminal: it shows the terminal's size, how many keys came and the name of
// the last one. "l" writes a log line; like the program's shell, "ctrl+c"
// quits and "ctrl+z" suspends after the model has seen the key.
#include <string>
#include <utility>

#include "base/log.h"
#include "tui/program.h"

namespace {

using namespace zorvo;

struct Demo {
  tui::WindowSizeMsg size;
  int keys = 0;
  std::string last = "none";

  tui::Cmd Init() const { return {}; }
  std::pair<tui::Scene, tui::Cmd> Update(const tui::Msg& msg) const {
    Demo next = *this;
    if (const auto* s = msg.As<tui::WindowSizeMsg>()) next.size = *s;
    const auto* key = msg.As<tui::KeyMsg>();
    if (!key) return {next, {}};
    ++next.keys;
    next.last = key->name;
    if (key->name == "l") base::log::Error("demo log line", {base::log::Int("keys", next.keys)});
    if (key->name == "ctrl+c") return {next, tui::Quit()};
    if (key->name == "ctrl+z") return {next, tui::Suspend()};
    return {next, {}};
  }
  std::string View() const {
    return "tui demo " + std::to_string(size.width) + "x" + std::to_string(size.height) + "\n" +
           "keys: " + std::to_string(keys) + "\n" + "last key: " + last + "\n";
  }
};

}  // namespace

int main() {
  auto [model, err] = tui::Program(Demo{}).Run();
  if (err) {
    base::log::Error("tui demo failed", {base::log::Err("error", err)});
    return 1;
  }
  return 0;
}
