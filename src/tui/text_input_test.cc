/*
 * Checks the input through its public methods only, mostly by feeding it raw terminal bytes.
 * type() decodes the bytes with a KeyDecoder and passes the keys to Update(), so the editing cases
 * cover the decoding of the sequences too. The blink tests instead run the returned commands by
 * hand and give their messages back to Update(), which lets them deliver a retired or repeated
 * message on purpose.
 */
#include "tui/text_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/key.h"
#include "tui/key_testing.h"

namespace zorvo::tui {
namespace {

const std::string kOn = "\x1b[7m";
const std::string kOff = "\x1b[27m";

// Feeds keys as the terminal would send them.
void type(TextInput* in, std::string_view bytes) {
  // A new decoder for each call, so no unfinished sequence carries over to the next one. The keys
  // from Timeout() are fed as well, since input that ends in an incomplete sequence may leave some
  // there.
  KeyDecoder d;
  for (const KeyMsg& k : d.Feed(bytes)) in->Update(k);
  for (const KeyMsg& k : d.Timeout()) in->Update(k);
}

TextInput focused(std::string value) {
  TextInput in;
  in.SetPrompt("> ");
  in.SetValue(value);
  // The blink command is dropped, so the cursor stays shown until a test delivers a blink itself.
  in.Focus();
  return in;
}

// Positions count characters, not bytes: "ab日" ends at 3. Some byte strings are split into
// adjacent literals because a hex escape takes in every hex digit after it, so "\x01a" would be
// one character instead of ctrl+a and "a".
TEST(TextInputTest, EditingKeys) {
  struct Case {
    const char* what;
    std::string start;  // cursor at its end
    std::string keys;   // bytes from the terminal
    std::string value;
    std::size_t pos;
  } cases[] = {
      {"typing", "", "ab日", "ab日", 3},
      {"insert in the middle", "ac", "\x1b[Db", "abc", 2},
      {"home and end", "bc", "\x1b[Ha\x1b[Fd", "abcd", 4},
      {"ctrl+a and ctrl+e", "bc",
       "\x01"
       "a\x05"
       "d",
       "abcd", 4},
      {"left stops at the start", "ab", "\x1b[D\x1b[D\x1b[Dx", "xab", 1},
      {"right stops at the end", "ab", "\x1b[Cx", "abx", 3},
      {"backspace removes a whole character", "a日", "\x7f", "a", 1},
      {"backspace at the start does nothing", "ab", "\x1b[H\x7f", "ab", 0},
      {"delete removes under the cursor", "abc", "\x1b[H\x1b[3~", "bc", 0},
      {"delete at the end does nothing", "abc", "\x1b[3~", "abc", 3},
      {"ctrl+k kills to the end", "abcd", "\x1b[D\x1b[D\x0b", "ab", 2},
      {"ctrl+u kills to the start", "abcd", "\x1b[D\x15", "d", 0},
      {"ctrl+w deletes a word back", "one two  ", "\x17", "one ", 4},
      {"alt+backspace deletes a word back", "one two", "\x1b\x7f", "one ", 4},
      {"alt+left and alt+right by word", "one two three", "\x1b[1;3D\x1b[1;3D_\x1b[1;3C_",
       "one _two_ three", 9},
      {"alt+b and alt+f by word", "ab cd",
       "\x1b"
       "b\x1b"
       "bX\x1b"
       "fY",
       "XabY cd", 4},
      {"alt+d deletes a word forward", "ab cd",
       "\x01\x1b"
       "d",
       " cd", 0},
      {"paste inserts its text, line breaks as blanks", "ac", "\x1b[D\x1b[200~x\ry\tz\x1b[201~",
       "ax y zc", 6},
      {"keys without characters change nothing", "ab", "\r\t\x1b[A\x1b[B\x1b\x03\x1bx", "ab", 2},
  };
  for (const Case& c : cases) {
    TextInput in = focused(c.start);
    type(&in, c.keys);
    EXPECT_EQ(in.Value(), c.value) << c.what;
    EXPECT_EQ(in.Position(), c.pos) << c.what;
  }
}

TEST(TextInputTest, ViewDrawsTheCursorInReverseVideo) {
  TextInput in = focused("ab");
  EXPECT_EQ(in.View(), "> ab" + kOn + " " + kOff);
  type(&in, "\x1b[D");
  // With the cursor on "b" the blank after the text is still drawn, but plainly. Blur() below
  // removes it.
  EXPECT_EQ(in.View(), "> a" + kOn + "b" + kOff + " ");
  in.Blur();
  EXPECT_EQ(in.View(), "> ab");
}

TEST(TextInputTest, ControlsInAStoredValueAreShownNotSent) {
  // A value read from a settings file may hold an escape sequence: the view
  // shows it, the value keeps it, and the only styling is the cursor's.
  TextInput in = focused("a\x1b[8mb\u0085");
  EXPECT_EQ(in.View(), "> a␛[8mb�" + kOn + " " + kOff);
  type(&in, "\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D");
  EXPECT_EQ(in.View(), "> a" + kOn + "␛" + kOff + "[8mb� ");
  EXPECT_EQ(in.Value(), "a\x1b[8mb\u0085");
}

TEST(TextInputTest, PasswordEchoOneStarPerCell) {
  TextInput in;
  in.SetPrompt("API Token: ");
  in.SetEcho(TextInput::Echo::kPassword);
  in.SetValue("s3cr日");
  // Four narrow characters and one wide one give 4 + 2 = 6 stars. Under the cursor the wide one is
  // reversed as a pair.
  EXPECT_EQ(in.View(), "API Token: ******");
  in.Focus();
  type(&in, "\x1b[D");
  EXPECT_EQ(in.View(), "API Token: ****" + kOn + "**" + kOff + " ");
  EXPECT_EQ(in.Value(), "s3cr日");
}

// Focus() is never called here, so the typed character, the backspace and the left key must all
// leave both text and position alone.
TEST(TextInputTest, UnfocusedIgnoresKeys) {
  TextInput in;
  in.SetValue("ab");
  type(&in, "x\x7f\x1b[D");
  EXPECT_EQ(in.Value(), "ab");
  EXPECT_EQ(in.Position(), 2u);
}

TEST(TextInputTest, BlinkTogglesAndKeepsOneChainAlive) {
  TextInput in = focused("a");
  // focused() already used tag 1, so these two commands carry tags 2 and 3, and only 3 is live.
  Cmd first = in.Focus();  // focusing again retires the first chain
  Cmd second = in.Focus();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // Run the commands' messages through without waiting for the tick: the
  // messages they would yield are what Update sees.
  const BlinkMsg* stale_msg = nullptr;
  Msg stale = first();
  Msg live = second();
  stale_msg = stale.As<BlinkMsg>();
  ASSERT_NE(stale_msg, nullptr);

  EXPECT_FALSE(in.Update(stale)) << "a retired blink must not start another";
  EXPECT_EQ(in.View(), "> a" + kOn + " " + kOff) << "a retired blink changes nothing";

  // Accepting tag 3 moves the input on to tag 4. That is why the same message is refused when it
  // is delivered again below.
  Cmd next = in.Update(live);
  EXPECT_TRUE(next) << "a live blink asks for the next one";
  EXPECT_EQ(in.View(), "> a ");
  EXPECT_FALSE(in.Update(live)) << "the same blink twice is stale";

  // Typing shows the cursor at once without another chain.
  EXPECT_FALSE(in.Update(testing::Key("b")));
  EXPECT_EQ(in.View(), "> ab" + kOn + " " + kOff);

  // This message carries tag 4. Blur() raises the tag to 5 and Focus() to 6, so it stays retired
  // although the input has the focus again.
  Msg after_blur = next();
  in.Blur();
  in.Focus();
  EXPECT_FALSE(in.Update(after_blur)) << "blurring retires the chain";
}

TEST(TextInputTest, BlinksOfAnotherInputAreIgnored) {
  TextInput a = focused("");
  TextInput b = focused("");
  Msg of_a = a.Focus()();
  EXPECT_FALSE(b.Update(of_a));
  // Copied after Focus(), so the copy holds the same id and the same current tag, and the pending
  // blink is live for it too.
  TextInput a_copy = a;  // a copy is the same input
  EXPECT_TRUE(a_copy.Update(of_a));
}

}  // namespace
}  // namespace zorvo::tui
