/*
 * Checks how messages, commands and scenes behave as values. Commands are called directly here, on
 * the test's own thread, and their messages are inspected with Is and As. The scene test passes
 * control from a counter to a child scene and back, using each Update's returned scene as the next
 * step.
 */
#include "tui/cmd.h"

#include <gtest/gtest.h>

#include <string>

#include "tui/key_testing.h"
#include "tui/scene.h"

namespace zorvo::tui {
namespace {

struct Ping {
  int n;
};

Cmd yields(int n) {
  return [n] { return Msg(Ping{n}); };
}

TEST(MsgTest, HoldsAnyValueAndKnowsItsType) {
  Msg none;
  EXPECT_FALSE(none);
  // As answers null on an empty message or a type mismatch, so it can serve as a test and a cast
  // at once.
  EXPECT_EQ(none.As<Ping>(), nullptr);

  Msg m = Ping{3};
  ASSERT_TRUE(m);
  EXPECT_TRUE(m.Is<Ping>());
  EXPECT_FALSE(m.Is<KeyMsg>());
  EXPECT_EQ(m.As<KeyMsg>(), nullptr);
  Msg copy = m;
  EXPECT_EQ(copy.As<Ping>()->n, 3);
  EXPECT_EQ(copy.As<Ping>(), m.As<Ping>()) << "copies share the value";
}

TEST(BatchTest, DropsEmptyCommandsAndUnwrapsASingleOne) {
  EXPECT_FALSE(Batch({}));
  EXPECT_FALSE(Batch({Cmd(), Cmd()}));

  Cmd one = Batch({Cmd(), yields(1), Cmd()});
  ASSERT_TRUE(one);
  EXPECT_EQ(one().As<Ping>()->n, 1) << "a single command is returned as itself";

  Cmd two = Batch({yields(1), Cmd(), yields(2)});
  ASSERT_TRUE(two);
  // Keeps the message alive while `batch` points into it.
  const Msg held = two();
  const auto* batch = held.As<BatchMsg>();
  ASSERT_NE(batch, nullptr) << "several commands become one batch";
  ASSERT_EQ(batch->cmds.size(), 2u);
  EXPECT_EQ(batch->cmds[0]().As<Ping>()->n, 1);
  EXPECT_EQ(batch->cmds[1]().As<Ping>()->n, 2);
}

TEST(CommandsTest, QuitSuspendAndTick) {
  EXPECT_TRUE(Quit()().Is<QuitMsg>());
  EXPECT_TRUE(Suspend()().Is<SuspendMsg>());
  Cmd tick = Tick(std::chrono::milliseconds(1), [](base::Time t) { return Msg(t); });
  const base::Time before = base::Now();
  Msg fired = tick();
  ASSERT_TRUE(fired.Is<base::Time>());
  // Only a lower bound is checked, since a sleep may last longer than asked.
  EXPECT_GE(*fired.As<base::Time>(), before);
}

// A counter scene that opens a child scene holding it as its way back.
struct Child;
struct Counter {
  int n = 0;
  Cmd Init() const { return yields(n); }
  std::pair<Scene, Cmd> Update(const Msg& msg) const;
  std::string View() const { return "count " + std::to_string(n); }
};
struct Child {
  // A full copy of the scene that opened this one, so returning it restores that scene's count.
  Scene back;
  Cmd Init() const { return {}; }
  std::pair<Scene, Cmd> Update(const Msg&) const { return {back, yields(99)}; }
  std::string View() const { return "child of " + back.View(); }
};
// Defined down here because building a Child needs its complete type, and Child is only declared
// ahead of Counter.
std::pair<Scene, Cmd> Counter::Update(const Msg& msg) const {
  if (const auto* k = msg.As<KeyMsg>(); k && k->name == "o") return {Child{*this}, {}};
  // Update is const, so the change goes into a copy and the original keeps its count.
  Counter next = *this;
  ++next.n;
  return {next, {}};
}

TEST(SceneTest, ValuesHandOverAndBack) {
  Scene empty;
  EXPECT_FALSE(empty);
  EXPECT_FALSE(empty.Init());
  EXPECT_EQ(empty.View(), "");
  EXPECT_FALSE(empty.Update(Ping{1}).first);

  Scene s = Counter{};
  EXPECT_EQ(s.Init()().As<Ping>()->n, 0);
  auto [s1, c1] = s.Update(Ping{1});
  EXPECT_EQ(s1.View(), "count 1");
  EXPECT_EQ(s.View(), "count 0") << "Update leaves the scene it was called on as it was";

  // The copy stored in the child is s1, with count 1, and that same 1 must come back below.
  auto [child, c2] = s1.Update(testing::Key("o"));
  EXPECT_EQ(child.View(), "child of count 1");
  EXPECT_EQ(child.As<Counter>(), nullptr);
  ASSERT_NE(child.As<Child>(), nullptr);

  auto [back, c3] = child.Update(testing::Key("esc"));
  ASSERT_NE(back.As<Counter>(), nullptr) << "the way back comes back whole";
  EXPECT_EQ(back.As<Counter>()->n, 1);
  // The child's 99 differs from the counter's own count, which shows that the command came from
  // the child's Update.
  EXPECT_EQ(c3().As<Ping>()->n, 99);
}

}  // namespace
}  // namespace zorvo::tui
