/*
 * Drives the text prompt and the duration prompt through Update, one message at a time, and checks
 * the text, the next scene and the message that the returned command yields. Update hands back the
 * next scene, so feed carries each result over to the next key. Tests with a way back expect it as
 * the next scene and get the outcome by running the command; without one, confirming or cancelling
 * a text prompt quits.
 */
#include "view/widget/prompt.h"

#include <gtest/gtest.h>

#include <vector>

#include "tui/key_testing.h"
#include "view/scene/scene_testing.h"

namespace zorvo::widget {
namespace {

using scene::testing::ExpectQuits, scene::testing::Key, scene::testing::Opener,
    scene::testing::Paste;
using std::chrono::minutes;
using std::chrono::seconds;
using tui::testing::AltKey;

// Suits only keys that keep the prompt open: a command or a scene of another type fails the test.
// In the second case the last good widget is returned, as there is no state to go on with.
template <class W>
W feed(W w, const std::vector<tui::KeyMsg>& keys) {
  for (const auto& k : keys) {
    auto [next, cmd] = w.Update(k);
    EXPECT_FALSE(cmd) << k.name;
    const W* as = next.template As<W>();
    EXPECT_NE(as, nullptr) << k.name;
    if (as == nullptr) return w;
    w = *as;
  }
  return w;
}

// Backspace takes off a whole character, not a byte: the two bytes of \xc3\xa9 and the three of
// \xe2\x8f\xba each go in one press. Delete empties the text across all its lines.
TEST(PromptTest, EditingKeys) {
  struct Case {
    std::string start;
    std::vector<tui::KeyMsg> keys;
    std::string want;
  } cases[] = {
      {"", {Key("a"), Key("b")}, "ab"},
      {"ab", {Key("backspace")}, "a"},
      {"", {Key("backspace")}, ""},
      {"caf\xc3\xa9", {Key("backspace")}, "caf"},
      {"x\xe2\x8f\xba", {Key("backspace")}, "x"},
      {"one\ntwo", {Key("delete")}, ""},
      {"one", {Key("alt+enter"), Key("t")}, "one\nt"},
      {"", {Paste("a b\nc")}, "a b\nc"},
      // Keys that carry no characters change nothing.
      {"x", {Key("left"), Key("tab"), Key("ctrl+a"), Key("up")}, "x"},
      // alt is ignored for the characters a key carries.
      {"", {AltKey("x")}, "x"},
  };
  for (const auto& c : cases) {
    Prompt p{"Comment", c.start, {}};
    EXPECT_EQ(feed(p, c.keys).Value, c.want) << c.start;
  }
}

// Both keys lead to the way back and deliver the text unchanged, line break included. Only the
// error tells them apart.
TEST(PromptTest, ConfirmAndCancelDeliverToTheWayBack) {
  struct Case {
    std::string key;
    base::Error want_err;
  } cases[] = {{"enter", base::Error()}, {"esc", Cancelled}};
  for (const auto& c : cases) {
    Prompt p{"Comment", "two\nlines", tui::Scene(Opener{})};
    auto [next, cmd] = p.Update(Key(c.key));
    ASSERT_NE(next.As<Opener>(), nullptr) << c.key;
    ASSERT_TRUE(cmd);
    const tui::Msg m = cmd();
    const auto* result = m.As<PromptMsg>();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Error, c.want_err) << c.key;
    EXPECT_EQ(result->Input, "two\nlines");
  }
}

TEST(PromptTest, WithoutWayBackConfirmingQuits) {
  for (const char* k : {"enter", "esc"}) ExpectQuits(Prompt{"", "x", {}}, k);
}

TEST(PromptTest, OtherMessagesChangeNothing) {
  Prompt p{"T", "v", {}};
  auto [next, cmd] = p.Update(tui::WindowSizeMsg{80, 24});
  EXPECT_FALSE(cmd);
  EXPECT_EQ(next.As<Prompt>()->Value, "v");
}

TEST(PromptTest, View) {
  EXPECT_EQ((Prompt{"Comment", "one\ntwo", {}}).View(),
            "\nComment:\n> one\n> two\n\n"
            "Press 'alt+enter' for new line.\nPress 'esc' to abort.\nPress 'enter' to confirm.\n");
  // The 17 characters are a line break, the 12 of "Enter value:", a line break, "> " and a line
  // break. An empty text still gets one input line.
  EXPECT_EQ((Prompt{"", "", {}}).View().substr(0, 17), "\nEnter value:\n> \n");
}

// Of the letters, x and q are dropped while h, m and s stay. The paste of "12" and the alt key
// leave no trace, although those digits could be typed one by one.
TEST(DurationPromptTest, OnlyDurationCharactersAreTyped) {
  DurationPrompt p =
      feed(DurationPrompt{}, {Key("1"), Key("x"), Key("h"), Key(" "), Key("3"), Key("0"), Key("m"),
                              Key("-"), Key("."), Key("s"), Paste("12"), AltKey("1"), Key("q")});
  EXPECT_EQ(p.Input, "1h 30m-.s");
  p = feed(p, {Key("backspace")});
  EXPECT_EQ(p.Input, "1h 30m-.");
  p = feed(p, {Key("alt+enter")});
  EXPECT_EQ(p.Input, "1h 30m-.\n");
  p = feed(p, {Key("delete")});
  EXPECT_EQ(p.Input, "");
}

// A bare "90" counts as minutes, but "08" is refused for its missing unit. Empty text is a zero
// duration without an error.
TEST(DurationPromptTest, EnterReadsTheTextAtThatMoment) {
  struct Case {
    std::string input;
    base::Duration want;
    std::string err;
  } cases[] = {
      {"", base::Duration{0}, ""},
      {"90", minutes(90), ""},
      {"1h30m", minutes(90), ""},
      {"08", base::Duration{0}, "time: missing unit in duration \"08\""},
  };
  for (const auto& c : cases) {
    DurationPrompt p{"Duration", c.input, tui::Scene(Opener{})};
    auto [next, cmd] = p.Update(Key("enter"));
    ASSERT_NE(next.As<Opener>(), nullptr);
    ASSERT_TRUE(cmd);
    const tui::Msg m = cmd();
    const auto* r = m.As<DurationPromptMsg>();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Duration, c.want) << c.input;
    EXPECT_EQ(r->Error.Text(), c.err) << c.input;
  }
  // Cancelling reports a zero duration even though "90" would have been readable.
  DurationPrompt p{"Duration", "90", tui::Scene(Opener{})};
  auto [next, cmd] = p.Update(Key("esc"));
  const tui::Msg m = cmd();
  EXPECT_EQ(m.As<DurationPromptMsg>()->Error, Cancelled);
  EXPECT_EQ(m.As<DurationPromptMsg>()->Duration, base::Duration{0});
}

TEST(DurationPromptTest, ViewShowsTheReadingErrorWhileTheTextIsWrong) {
  const std::string hints =
      "Press 'alt+enter' for new line.\nPress 'esc' to abort.\nPress 'enter' to confirm.\n";
  EXPECT_EQ((DurationPrompt{"Duration", "1h30m", {}}).View(), "\nDuration:\n> 1h30m\n\n" + hints);
  // The line break makes the unit unknown, and the error shows it escaped as \x0a. The empty
  // second line gets no "> ".
  EXPECT_EQ(
      (DurationPrompt{"", "1h\n", {}}).View(),
      "\nEnter duration:\n> 1h\n\n\ntime: unknown unit \"h\\x0a\" in duration \"1h\\x0a\"\n\n" +
          hints);
}

// 3723 seconds are 3600 + 120 + 3, hence "1h2m3s". Zero gives an empty text rather than "0s".
TEST(DurationPromptTest, NewDurationPromptShowsDurationText) {
  EXPECT_EQ(NewDurationPrompt("Duration", base::Duration{0}).Input, "");
  EXPECT_EQ(NewDurationPrompt("Duration", seconds(3723)).Input, "1h2m3s");
  EXPECT_EQ(NewDurationPrompt("Duration", seconds(-900)).Input, "-15m0s");
  EXPECT_EQ(NewDurationPrompt("Duration", seconds(3723)).Prompt, "Duration");
  EXPECT_FALSE(NewDurationPrompt("Duration", seconds(1)).Back);
}

}  // namespace
}  // namespace zorvo::widget
