// Helpers for the scene tests: key messages, feeding keys to a scene,
// running a scene's commands by hand, a stand-in opener to hand scenes their
// way back, and a fixture with a configuration area and ticket file of its
// own.
#ifndef ZORVO_VIEW_SCENE_SCENE_TESTING_H_
#define ZORVO_VIEW_SCENE_SCENE_TESTING_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "config/config.h"
#include "support/testing.h"
#include "ticket/file_manager.h"
#include "tui/cmd.h"
#include "tui/key_testing.h"
#include "tui/msg.h"
#include "tui/scene.h"

namespace zorvo::scene::testing {

using tui::testing::Key;
using tui::testing::Paste;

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

// One step of a scene model M: the model it must stay (else the test fails
// and the model given comes back) and the command. For M = tui::Scene,
// whatever scene comes next.
template <class M>
std::pair<M, tui::Cmd> Step(const M& s, const tui::Msg& msg) {
  auto [next, cmd] = s.Update(msg);
  if constexpr (std::is_same_v<M, tui::Scene>) {
    return {next, cmd};
  } else {
    const M* m = next.template As<M>();
    EXPECT_NE(m, nullptr) << "the scene is another type; it shows:\n" << next.View();
    return {m ? *m : s, cmd};
  }
}

// Feeds the keys one by one; the commands are dropped.
template <class M>
M Press(M s, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    SCOPED_TRACE(std::string("key ") + k);
    s = Step(s, Key(k)).first;
  }
  return s;
}

// Types the text, one key per character; the commands are dropped.
template <class M>
M Type(M s, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t n = std::max<std::size_t>(base::DecodeUtf8(text, i, &cp), 1);
    s = Step(s, Key(std::string(text.substr(i, n)))).first;
    i += n;
  }
  return s;
}

// The result of type R that the scene hands its opener (an Opener) on `msg`.
template <class R, class M>
R Leave(const M& s, const tui::Msg& msg) {
  auto [back, cmd] = s.Update(msg);
  EXPECT_EQ(back.View(), "opener");
  const tui::Msg result = RunOne(cmd);
  const R* r = result.As<R>();
  EXPECT_NE(r, nullptr) << "the opener gets another message";
  return r ? *r : R{};
}

// `key` leaves the model of type M as the scene and ends the program (what a
// scene without a way back does when left).
template <class M>
void ExpectQuits(const M& s, const char* key) {
  SCOPED_TRACE(std::string("key ") + key);
  auto [next, cmd] = s.Update(Key(key));
  EXPECT_NE(next.template As<M>(), nullptr);
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(cmd().template Is<tui::QuitMsg>());
}

// The real ticket file over the settings document of a configuration area in
// a temporary directory (XDG_CONFIG_HOME), loaded as the program loads it.
class TicketFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [cfg, err] = config::TryLoadConfig();
    ASSERT_FALSE(err) << err.Text();
    cfg_ = cfg;
    tickets_ = ticket::NewFileManager(cfg_.ConfigFile(), cfg_.ConfigPath());
  }

  zorvo::testing::TempDir dir_;
  zorvo::testing::ScopedEnv config_home_{"XDG_CONFIG_HOME", dir_.Sub("config")};
  // The journal of publications lies in the state area.
  zorvo::testing::ScopedEnv state_home_{"XDG_STATE_HOME", dir_.Sub("state")};
  config::Config cfg_;
  std::shared_ptr<ticket::FileManager> tickets_;
};

}  // namespace zorvo::scene::testing

#endif  // ZORVO_VIEW_SCENE_SCENE_TESTING_H_
