// Helpers for the scene tests: key messages, running a scene's commands by
// hand, and a stand-in opener to hand scenes their way back.
#ifndef ZORVO_VIEW_SCENE_SCENE_TESTING_H_
#define ZORVO_VIEW_SCENE_SCENE_TESTING_H_

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "tui/cmd.h"
#include "tui/msg.h"
#include "tui/scene.h"

namespace zorvo::scene::testing {

// The key named `name`; a name of one character also carries that character.
inline tui::KeyMsg Key(const std::string& name) {
  return {name, base::CountUtf8Chars(name) == 1 ? name : std::string(), false, false};
}

// Runs the command on this thread; a batch is run command by command. The
// messages in the order the commands were given.
inline std::vector<tui::Msg> Run(const tui::Cmd& cmd) {
  std::vector<tui::Msg> out;
  if (!cmd) return out;
  tui::Msg m = cmd();
  if (const auto* batch = m.As<tui::BatchMsg>()) {
    for (const auto& c : batch->cmds) {
      for (auto& inner : Run(c)) out.push_back(std::move(inner));
    }
  } else if (m) {
    out.push_back(std::move(m));
  }
  return out;
}

// The one message a command delivers.
inline tui::Msg RunOne(const tui::Cmd& cmd) {
  auto msgs = Run(cmd);
  EXPECT_EQ(msgs.size(), 1u);
  return msgs.empty() ? tui::Msg() : msgs.front();
}

// A scene that only stands for the opener.
struct Opener {
  tui::Cmd Init() const { return {}; }
  std::pair<tui::Scene, tui::Cmd> Update(const tui::Msg&) const { return {*this, {}}; }
  std::string View() const { return "opener"; }
};

// The model of type M that `s` holds; fails the test and gives M{} when it
// holds another.
template <class M>
M As(const tui::Scene& s) {
  const M* m = s.As<M>();
  EXPECT_NE(m, nullptr) << "the scene is another type; it shows:\n" << s.View();
  return m ? *m : M{};
}

}  // namespace zorvo::scene::testing

#endif  // ZORVO_VIEW_SCENE_SCENE_TESTING_H_
