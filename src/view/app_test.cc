/*
 * Checks how the shell and its scene share messages, using a small scene that records keys and
 * answers each with a command of its own. Running the returned command tells whether it came from
 * the scene or from the shell, while the recorded keys show that the scene saw the message either
 * way.
 */
#include "view/app.h"

#include <gtest/gtest.h>

#include <string>

#include "tui/key_testing.h"

namespace zorvo::view {
namespace {

using tui::testing::Key;

struct Own {
  std::string what;
};

// A scene that remembers the keys it saw and answers each with a command of
// its own.
struct Keys {
  std::string seen;
  tui::Cmd Init() const {
    return [] { return tui::Msg(Own{"init"}); };
  }
  std::pair<tui::Scene, tui::Cmd> Update(const tui::Msg& msg) const {
    const auto* key = msg.As<tui::KeyMsg>();
    if (!key) return {*this, {}};
    Keys next = *this;
    next.seen += "[" + key->name + "]";
    // The name is copied into the command because the key belongs to the message, which may be
    // gone when the command runs.
    return {next, [name = key->name] { return tui::Msg(Own{name}); }};
  }
  std::string View() const { return "seen " + seen; }
};

TEST(AppTest, InitAndViewAreTheScenes) {
  App app{config::Config(), Keys{"x"}};
  tui::Cmd init = app.Init();
  ASSERT_TRUE(init);
  EXPECT_EQ(init().As<Own>()->what, "init");
  EXPECT_EQ(app.View(), "seen x");
}

TEST(AppTest, TheSceneSeesEveryKeyFirst) {
  struct Case {
    const char* key;
    const char* cmd;  // what the returned command yields
  } cases[] = {
      {"a", "scene"},
      {"ctrl+c", "quit"},
      {"ctrl+z", "suspend"},
      {"ctrl+s", "scene"},
  };
  for (const Case& c : cases) {
    const App app{config::Config(), Keys{}};
    auto [next, cmd] = app.Update(Key(c.key));
    // The shell returns itself wrapped as a scene, so the App has to be taken out again before its
    // own scene can be examined.
    const App* got = next.As<App>();
    ASSERT_NE(got, nullptr);
    // The scene's change stays, whatever the shell does with the key.
    EXPECT_EQ(got->View(), std::string("seen [") + c.key + "]") << c.key;
    ASSERT_TRUE(cmd) << c.key;
    const tui::Msg yielded = cmd();
    // "scene" requires the command of the key just sent, not merely some Own message.
    const std::string kind = yielded.Is<tui::QuitMsg>()                              ? "quit"
                             : yielded.Is<tui::SuspendMsg>()                         ? "suspend"
                             : yielded.As<Own>() && yielded.As<Own>()->what == c.key ? "scene"
                                                                                     : "other";
    EXPECT_EQ(kind, c.cmd) << c.key;
  }
}

// The scene gives no command for a message that is not a key, and the shell must not add one.
TEST(AppTest, OtherMessagesPassThroughUnchanged) {
  const App app{config::Config(), Keys{"k"}};
  auto [next, cmd] = app.Update(tui::WindowSizeMsg{80, 24});
  EXPECT_FALSE(cmd);
  EXPECT_EQ(next.View(), "seen k");
  ASSERT_NE(next.As<App>(), nullptr);
  EXPECT_NE(next.As<App>()->scene.As<Keys>(), nullptr);
}

// An empty scene must not keep ctrl+c from ending the program; it also draws nothing.
TEST(AppTest, ControlKeysWorkWithoutAScene) {
  const App app{config::Config(), tui::Scene()};
  auto [next, cmd] = app.Update(Key("ctrl+c"));
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(cmd().Is<tui::QuitMsg>());
  EXPECT_EQ(next.View(), "");
}

}  // namespace
}  // namespace zorvo::view
