// A single-line text input: a prompt, the text typed so far and a cursor.
//
// A plain value; Update changes it in place and returns a command. While it
// has the focus it takes keys:
//
//   typed characters, pastes   insert at the cursor (line breaks and tabs in
//                              a paste become blanks, other control
//                              characters are dropped)
//   left, ctrl+b / right, ctrl+f          one character back / forward
//   alt+left, alt+b / alt+right, alt+f    one word back / forward
//   home, ctrl+a / end, ctrl+e            start / end of the text
//   backspace, ctrl+h / delete, ctrl+d    delete the character before / under the cursor
//   ctrl+w, alt+backspace / alt+delete, alt+d   delete the word before / after the cursor
//   ctrl+u / ctrl+k                       delete to the start / to the end
//
// Other keys (alt with a character, ctrl letters, enter, esc, ...) change
// nothing. Unfocused it ignores every key and draws no cursor. Words are runs
// of non-blank characters.
//
// The cursor is drawn as the character under it (a blank after the end of
// the text) in reverse video, "\x1b[7m" ... "\x1b[27m"; it blinks, shown and
// hidden in turn every kBlinkInterval (hidden, the cell is drawn plainly, so
// the line keeps its width). It is shown at once on focus and on every key
// that edits the text or moves it. Focus() returns the command that
// drives the blink; every blink message it yields asks for the next one, and
// Focus() or Blur() retire the running chain, so one input never has more
// than one blink pending. With password echo each character is shown as one
// "*" per display cell it takes. A control character in the value (one set
// with SetValue from a stored setting) is shown as base::Printable shows it.
#ifndef ZORVO_TUI_TEXT_INPUT_H_
#define ZORVO_TUI_TEXT_INPUT_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "tui/cmd.h"
#include "tui/msg.h"

namespace zorvo::tui {

// The message of the cursor blink: for input `id`, blink number `tag`.
struct BlinkMsg {
  int id = 0;
  int tag = 0;
};

class TextInput {
 public:
  enum class Echo { kNormal, kPassword };
  static constexpr std::chrono::milliseconds kBlinkInterval{530};

  // Copies are the same input (they share its blink identity).
  TextInput();

  void SetPrompt(std::string prompt) { prompt_ = std::move(prompt); }
  void SetEcho(Echo echo) { echo_ = echo; }

  std::string Value() const;
  // Replaces the text (invalid UTF-8 is dropped) and puts the cursor at its end.
  void SetValue(std::string_view value);
  // The cursor as a count of characters before it.
  std::size_t Position() const { return pos_; }

  bool Focused() const { return focused_; }
  // Takes the focus and shows the cursor; returns the blink command.
  Cmd Focus();
  void Blur();

  // Keys while focused (see above) and its own blink messages; returns the
  // next blink command for a blink message, else no command.
  Cmd Update(const Msg& msg);

  // The prompt followed by the text (or its password echo) and, while
  // focused, the cursor.
  std::string View() const;

 private:
  Cmd nextBlink();
  bool handleKey(const KeyMsg& key);
  void insert(std::string_view text);
  std::size_t wordStartBefore(std::size_t pos) const;
  std::size_t wordEndAfter(std::size_t pos) const;

  int id_;
  int tag_ = 0;
  bool focused_ = false;
  bool cursor_shown_ = true;
  std::string prompt_;
  Echo echo_ = Echo::kNormal;
  std::u32string value_;
  std::size_t pos_ = 0;
};

}  // namespace zorvo::tui

#endif  // ZORVO_TUI_TEXT_INPUT_H_
