/*
 * Feeds terminal bytes to KeyDecoder and compares the key messages that come out. Inputs that
 * names alone can judge are rows of one table, run by a single parameterized test. Separate tests
 * cover what names leave out: the text and flags a key carries, pastes, and the answers of Wait().
 * Each test or row gets a fresh decoder, because unfinished bytes stay in it between calls and
 * would change the next result.
 */
#include "tui/key.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvo::tui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Copies the names, so the result stays valid when the temporary vector returned by Feed or
// Timeout is gone.
std::vector<std::string> names(const std::vector<KeyMsg>& keys) {
  std::vector<std::string> out;
  for (const KeyMsg& k : keys) out.push_back(k.name);
  return out;
}

// How the bytes are divided among `feeds` is part of the input: {"\xe6", "\x97", "\xa5x"} must
// yield nothing twice, then 日 and x. `want` joins the keys of all calls, so a row does not show
// which call delivered which key.
struct Case {
  const char* what;
  std::vector<std::string> feeds;  // one Feed call each
  bool timeout;                    // Timeout() after the last feed
  std::vector<std::string> want;
};

// Shown in test names and failure messages instead of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class KeyTableTest : public ::testing::TestWithParam<Case> {};

TEST_P(KeyTableTest, Names) {
  const Case& c = GetParam();
  KeyDecoder d;
  std::vector<std::string> got;
  for (const std::string& f : c.feeds) {
    for (auto& n : names(d.Feed(f))) got.push_back(n);
  }
  if (c.timeout) {
    for (auto& n : names(d.Timeout())) got.push_back(n);
    EXPECT_FALSE(d.Wait()) << "nothing may stay pending after a timeout";
  }
  EXPECT_EQ(got, c.want) << c.what;
}

// Some literals are cut in two, as in "\x1b" "b", because a hex escape takes in every hex digit
// after it and would swallow the b. In the modifier rows the parameter is 1 plus shift 1, alt 2,
// ctrl 4, so 3 reads as alt and 5 as ctrl. A row without the timeout does not check for leftovers:
// the lone ESC row passes while the ESC is still pending.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTableTest,
    ::testing::Values(
        Case{"printable characters, one key each", {"ab +."}, false, {"a", "b", " ", "+", "."}},
        Case{"CSI arrows", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, false, {"up", "down", "right", "left"}},
        Case{"SS3 arrows", {"\x1bOA\x1bOB\x1bOC\x1bOD"}, false, {"up", "down", "right", "left"}},
        Case{"home and end in their forms",
             {"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~"},
             false,
             {"home", "end", "home", "end", "home", "end", "home", "end"}},
        Case{"paging, insert and delete",
             {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~"},
             false,
             {"pgup", "pgdown", "insert", "delete"}},
        Case{"function keys", {"\x1bOP\x1b[15~\x1b[24~"}, false, {"f1", "f5", "f12"}},
        Case{"shift+tab", {"\x1b[Z"}, false, {"shift+tab"}},
        Case{"enter, tab, backspace in both forms",
             {"\r\t\x7f\x08"},
             false,
             {"enter", "tab", "backspace", "backspace"}},
        Case{"ctrl letters",
             {"\x03\x1a\x0e\x10\x13\x01\x0a"},
             false,
             {"ctrl+c", "ctrl+z", "ctrl+n", "ctrl+p", "ctrl+s", "ctrl+a", "ctrl+j"}},
        Case{"alt+enter and alt with characters",
             {"\x1b\r\x1b"
              "b\x1b\x7f"},
             false,
             {"alt+enter", "alt+b", "alt+backspace"}},
        Case{"xterm modifiers on cursor keys",
             {"\x1b[1;3D\x1b[1;5C\x1b[1;2A\x1b[3;3~"},
             false,
             {"alt+left", "ctrl+right", "shift+up", "alt+delete"}},
        Case{"alt before an escape sequence", {"\x1b\x1b[A"}, false, {"esc", "up"}},
        Case{"UTF-8 whole", {"é日😀"}, false, {"é", "日", "😀"}},
        Case{"UTF-8 split across feeds", {"\xe6", "\x97", "\xa5x"}, false, {"日", "x"}},
        Case{"alt with a split UTF-8 character", {"\x1b\xc3", "\xa9"}, false, {"alt+é"}},
        Case{"escape sequence split across feeds", {"\x1b", "[", "1;3", "C"}, false, {"alt+right"}},
        Case{"lone ESC waits for more", {"\x1b"}, false, {}},
        Case{"lone ESC after the wait", {"\x1b"}, true, {"esc"}},
        Case{"two ESC after the wait", {"\x1b\x1b"}, true, {"esc", "esc"}},
        Case{"ESC [ typed by hand", {"\x1b["}, true, {"alt+["}},
        Case{"unknown CSI swallowed whole",
             {"a\x1b[99~b\x1b[?1;2c\x1b[I\x1b[1;2;3x"},
             false,
             {"a", "b"}},
        Case{"unknown SS3 swallowed", {"\x1bOxy"}, false, {"y"}},
        Case{"broken-off CSI drops what came", {"\x1b[12\r"}, false, {"enter"}},
        Case{"unfinished CSI at the timeout", {"\x1b[1;"}, true, {}},
        Case{"invalid UTF-8 dropped",
             {"\xff"
              "a\xc3(\x80"},
             false,
             {"a", "("}},
        Case{"truncated UTF-8 at the timeout", {"\xe6\x97"}, true, {}},
        Case{"stray paste end marker", {"\x1b[201~q"}, false, {"q"}}));

TEST(KeyDecoderTest, PrintableKeysCarryTheirCharacter) {
  KeyDecoder d;
  auto keys = d.Feed("é\x1bx\r");
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], (KeyMsg{"é", "é", false, false}));
  EXPECT_EQ(keys[1], (KeyMsg{"alt+x", "x", true, false}));
  EXPECT_EQ(keys[2], (KeyMsg{"enter", "", false, false}));
}

TEST(KeyDecoderTest, PasteIsOneKeyWithTheWholeText) {
  KeyDecoder d;
  // ESC [ A inside the paste must stay text and not become "up", while "\r\n" and the lone "\r"
  // each turn into one "\n".
  auto keys = d.Feed("a\x1b[200~q\x1b[A日\r\nx\ry\x1b[201~b");
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].name, "a");
  EXPECT_EQ(keys[1], (KeyMsg{"[q\x1b[A日\nx\ny]", "q\x1b[A日\nx\ny", false, true}));
  EXPECT_EQ(keys[2].name, "b");
}

TEST(KeyDecoderTest, PasteSplitAcrossFeedsIncludingItsEndMarker) {
  KeyDecoder d;
  EXPECT_THAT(d.Feed("\x1b[20"), IsEmpty());
  EXPECT_THAT(d.Feed("0~hel"), IsEmpty());
  EXPECT_EQ(d.Wait(), KeyDecoder::kPasteWait);
  // The end marker is cut after ESC [ 2. Those bytes must be held back, or they would show up in
  // the pasted text instead of completing the marker with the next feed.
  EXPECT_THAT(d.Feed("lo\x1b[2"), IsEmpty());
  auto keys = d.Feed("01~");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].name, "[hello]");
  EXPECT_TRUE(keys[0].paste);
  EXPECT_FALSE(d.Wait());
}

TEST(KeyDecoderTest, PasteWithoutEndMarkerIsDeliveredAtTheTimeout) {
  KeyDecoder d;
  EXPECT_THAT(d.Feed("\x1b[200~abc\x1b[20"), IsEmpty());
  auto keys = d.Timeout();
  ASSERT_EQ(keys.size(), 1u);
  // A piece of an end marker that never completes counts as pasted text.
  EXPECT_EQ(keys[0].text, "abc\x1b[20");
  // Typing goes on normally afterwards.
  EXPECT_THAT(names(d.Feed("x")), ElementsAre("x"));
}

TEST(KeyDecoderTest, WaitOnlyWhileSomethingIsPending) {
  KeyDecoder d;
  EXPECT_FALSE(d.Wait());
  d.Feed("a");
  EXPECT_FALSE(d.Wait());
  d.Feed("\x1b");
  EXPECT_EQ(d.Wait(), KeyDecoder::kEscWait);
  // The ESC from the earlier feed joins these bytes into one key, so no separate "esc" appears and
  // nothing is left to wait for.
  EXPECT_THAT(names(d.Feed("[B")), ElementsAre("down"));
  EXPECT_FALSE(d.Wait());
}

}  // namespace
}  // namespace zorvo::tui
