#include "tui/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tui/text.h"

namespace zorvo::tui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(WidthTest, CellsPerCharacter) {
  struct {
    const char* text;
    int cells;
  } cases[] = {
      {"abc", 3},       {"日本", 4}, {"😀", 2}, {"e\u0301", 1},  // combining acute
      {"⏸⏺⏹", 3}, {"⏰", 2},    {"ｱ", 1}, {"Ａ", 2},       // half- and full-width
      {"\xff", 1},      {"a\tb", 2}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(StringWidth(c.text), c.cells) << c.text;
}

TEST(LayoutTest, SplitsCutsAndKeepsTheLastRows) {
  EXPECT_THAT(Layout("", 80, 24), IsEmpty());
  EXPECT_THAT(Layout("a\nb\n", 80, 24), ElementsAre("a", "b"));
  EXPECT_THAT(Layout("a\n\nb", 80, 24), ElementsAre("a", "", "b"));
  EXPECT_THAT(Layout("\n", 80, 24), ElementsAre(""));
  EXPECT_THAT(Layout("1\n2\n3\n4\n5", 80, 3), ElementsAre("3", "4", "5"));
  // Cut by cells; a wide character that would straddle the edge stays out.
  EXPECT_THAT(Layout("abcdef\nab日本", 5, 24), ElementsAre("abcde", "ab日"));
  EXPECT_THAT(Layout("abcd日", 5, 24), ElementsAre("abcd"));
  // Zero-width marks go with the character before them.
  EXPECT_THAT(Layout("abcde\u0301f", 5, 24), ElementsAre("abcde\u0301"));
  // Styling takes no room and survives the cut.
  EXPECT_THAT(Layout("ab\x1b[7mcdef\x1b[27m", 3, 24), ElementsAre("ab\x1b[7mc\x1b[27m"));
  // Tabs to the next multiple of 8, other controls dropped.
  EXPECT_THAT(Layout("a\tb\r\x07", 80, 24), ElementsAre("a       b"));
  EXPECT_THAT(Layout("a\tb", 4, 24), ElementsAre("a   "));
}

TEST(LayoutTest, OnlyStylingSurvivesOfEscapeSequences) {
  // Text from outside (a ticket title, a site's error message) must not be
  // able to move the cursor, clear the screen or make the terminal answer.
  struct Case {
    const char* view;
    const char* want;
  } cases[] = {
      {"a\x1b[2Jb", "ab"},     // clear screen
      {"a\x1b[10;1Hb", "ab"},  // cursor position
      {"a\x1b[6nb", "ab"},     // device status report: the terminal would answer
      {"a\x1b]0;title\x07"
       "b",
       "a0;titleb"},  // OSC: introducer dropped, rest is plain text
      {"a\x1b"
       "cb",
       "ab"},  // full reset
      {"a\x1b[1;31mb\x1b[0m", "a\x1b[1;31mb\x1b[0m"},
      {"a\x1b[38:5:1mb", "a\x1b[38:5:1mb"},
  };
  for (const auto& c : cases) EXPECT_THAT(Layout(c.view, 80, 24), ElementsAre(c.want)) << c.view;
}

// Golden byte streams. Cursor convention: after drawing, the cursor is on
// the frame's last line.
TEST(RenderTest, FirstFrameDrawsEveryLine) {
  EXPECT_EQ(Render({}, {"one", "two"}, 10), "\rone\x1b[K\r\ntwo\x1b[K");
}

TEST(RenderTest, UnchangedFrameWritesNothing) {
  EXPECT_EQ(Render({"one", "two"}, {"one", "two"}, 10), "");
}

TEST(RenderTest, UnchangedLinesAreSkipped) {
  EXPECT_EQ(Render({"a", "b", "c"}, {"a", "B", "c"}, 10), "\r\x1b[2A\r\nB\x1b[K\r\n");
}

TEST(RenderTest, LongerFrameAddsLinesBelow) {
  EXPECT_EQ(Render({"a"}, {"a", "b", "c"}, 10), "\r\r\nb\x1b[K\r\nc\x1b[K");
}

TEST(RenderTest, ShorterFrameClearsBelow) {
  // The last kept line is unchanged: clear from the row below it, step back.
  EXPECT_EQ(Render({"a", "b", "c"}, {"a"}, 10), "\r\x1b[2A\r\n\x1b[J\x1b[A");
  EXPECT_EQ(Render({"a", "b", "c"}, {"x", "y"}, 10), "\r\x1b[2Ax\x1b[K\r\ny\x1b[K\r\n\x1b[J\x1b[A");
  EXPECT_EQ(Render({"a", "b"}, {}, 10), "\r\x1b[1A\x1b[J");
}

TEST(RenderTest, FullWidthLineIsNotClearedAfter) {
  // Clearing right after a line that fills the row would erase its last cell.
  const Lines next = Layout("abcdefg\nab日本x", 5, 24);
  EXPECT_EQ(Render({}, next, 5), "\rabcde\r\nab日\x1b[K");
}

TEST(RenderTest, TallerFrameShowsItsLastRows) {
  const Lines next = Layout("1\n2\n3\n4", 80, 2);
  EXPECT_EQ(Render({}, next, 80), "\r3\x1b[K\r\n4\x1b[K");
  EXPECT_EQ(Render(next, Layout("1\n2\n3\n4\n5", 80, 2), 80), "\r\x1b[1A4\x1b[K\r\n5\x1b[K");
}

TEST(RenderTest, StyledLinesEndWithTheAttributesReset) {
  // Closed styling (the text input's cursor) and styling left open both end
  // with a reset before the clear, so the cleared cells, the lines below and
  // the shell after exit are drawn plainly; plain lines get no reset.
  EXPECT_EQ(Render({}, {"a\x1b[7mb\x1b[27m", "c"}, 10),
            "\ra\x1b[7mb\x1b[27m\x1b[m\x1b[K\r\nc\x1b[K");
  EXPECT_EQ(Render({"x", "y"}, Layout("x\n\x1b[5;7;31my", 10, 24), 10),
            "\r\x1b[1A\r\n\x1b[5;7;31my\x1b[m\x1b[K");
  // A full row: the reset still comes, the clear does not.
  EXPECT_EQ(Render({}, Layout("\x1b[1mabc", 3, 24), 3), "\r\x1b[1mabc\x1b[m");
}

TEST(RenderTest, EraseAndLeave) {
  EXPECT_EQ(Erase({"a", "b", "c"}), "\r\x1b[2A\x1b[J");
  EXPECT_EQ(Erase({"a"}), "\r\x1b[J");
  EXPECT_EQ(Erase({}), "\r");
  // The exit sequence: the whole frame stays, the prompt goes below it.
  EXPECT_EQ(Leave({"a", "b"}), "\r\n");
  EXPECT_EQ(Leave({}), "\r");
}

}  // namespace
}  // namespace zorvo::tui
