/*
 * Keeps the text as code points with the cursor as an index into them, so editing never splits a
 * UTF-8 sequence. Update() sends keys to handleKey(), which changes the text and the cursor, and
 * answers a live blink by toggling the cursor and asking for the next one. The id and tag carried
 * by a blink decide whether it is live. View() builds the line anew from this state.
 */
#include "tui/text_input.h"

#include <atomic>

#include "base/printable.h"
#include "base/utf8.h"
#include "tui/text.h"

namespace zorvo::tui {
namespace {

constexpr std::string_view kReverseOn = "\x1b[7m";
constexpr std::string_view kReverseOff = "\x1b[27m";

// Starts at 1, so a default BlinkMsg with id 0 matches no input. Relaxed order is enough because
// only the uniqueness of the number matters.
std::atomic<int> g_next_id{1};

bool isBlank(char32_t c) { return c == ' ' || c == '\t' || c == 0xA0 || c == 0x3000; }

}  // namespace

TextInput::TextInput() : id_(g_next_id.fetch_add(1, std::memory_order_relaxed)) {}

std::string TextInput::Value() const { return FromRunes(value_); }

void TextInput::SetValue(std::string_view value) {
  value_ = ToRunes(value);
  pos_ = value_.size();
}

Cmd TextInput::Focus() {
  focused_ = true;
  cursor_shown_ = true;
  return nextBlink();
}

void TextInput::Blur() {
  focused_ = false;
  ++tag_;  // retires the running blink
}

Cmd TextInput::nextBlink() {
  // Raising the tag makes the new message the only live one. With the tag at 1, a second Focus()
  // issues tag 2, and the pending blink with tag 1 is then ignored by Update().
  const BlinkMsg msg{id_, ++tag_};
  return Tick(kBlinkInterval, [msg](base::Time) -> Msg { return msg; });
}

Cmd TextInput::Update(const Msg& msg) {
  if (!focused_) return {};
  if (const auto* blink = msg.As<BlinkMsg>()) {
    if (blink->id != id_ || blink->tag != tag_) return {};  // a retired chain
    cursor_shown_ = !cursor_shown_;
    return nextBlink();
  }
  if (const auto* key = msg.As<KeyMsg>()) {
    // Typing shows the cursor at once; the running chain goes on blinking.
    if (handleKey(*key)) cursor_shown_ = true;
  }
  return {};
}

bool TextInput::handleKey(const KeyMsg& key) {
  const std::u32string before = value_;
  const std::size_t pos_before = pos_;
  const std::string& k = key.name;
  // Checked before the names, so pasted text is inserted and never taken for an editing key.
  if (key.paste) {
    insert(key.text);
  } else if (k == "left" || k == "ctrl+b") {
    if (pos_ > 0) --pos_;
  } else if (k == "right" || k == "ctrl+f") {
    if (pos_ < value_.size()) ++pos_;
  } else if (k == "alt+left" || k == "alt+b") {
    pos_ = wordStartBefore(pos_);
  } else if (k == "alt+right" || k == "alt+f") {
    pos_ = wordEndAfter(pos_);
  } else if (k == "home" || k == "ctrl+a") {
    pos_ = 0;
  } else if (k == "end" || k == "ctrl+e") {
    pos_ = value_.size();
  } else if (k == "backspace" || k == "ctrl+h") {
    if (pos_ > 0) value_.erase(--pos_, 1);
  } else if (k == "delete" || k == "ctrl+d") {
    if (pos_ < value_.size()) value_.erase(pos_, 1);
  } else if (k == "ctrl+w" || k == "alt+backspace") {
    const std::size_t start = wordStartBefore(pos_);
    value_.erase(start, pos_ - start);
    pos_ = start;
  } else if (k == "alt+delete" || k == "alt+d") {
    value_.erase(pos_, wordEndAfter(pos_) - pos_);
  } else if (k == "ctrl+u") {
    value_.erase(0, pos_);
    pos_ = 0;
  } else if (k == "ctrl+k") {
    value_.erase(pos_);
  } else if (!key.alt && !key.text.empty()) {
    insert(key.text);
  }
  // Compares the outcome, not the key: "left" at the start of the text changes nothing and returns
  // false, so it does not bring a hidden cursor back.
  return value_ != before || pos_ != pos_before;
}

void TextInput::insert(std::string_view text) {
  std::u32string add;
  // Filtering comes before the insertion because the cursor must advance by what was really added.
  // A pasted "a\r\nb" adds four characters, as each line break character becomes its own blank.
  for (char32_t c : ToRunes(text)) {
    if (c == '\n' || c == '\r' || c == '\t') {
      add.push_back(' ');
    } else if (!(c < 0x20 || (c >= 0x7F && c < 0xA0))) {
      add.push_back(c);
    }
  }
  value_.insert(pos_, add);
  pos_ += add.size();
}

// Skips blanks first, then the word before them: in "one two  " from 9 it passes the blanks to 7
// and "two" to 4. At 0 it stays at 0.
std::size_t TextInput::wordStartBefore(std::size_t pos) const {
  while (pos > 0 && isBlank(value_[pos - 1])) --pos;
  while (pos > 0 && !isBlank(value_[pos - 1])) --pos;
  return pos;
}

std::size_t TextInput::wordEndAfter(std::size_t pos) const {
  while (pos < value_.size() && isBlank(value_[pos])) ++pos;
  while (pos < value_.size() && !isBlank(value_[pos])) ++pos;
  return pos;
}

std::string TextInput::View() const {
  std::string out = prompt_;
  const bool cursor = focused_ && cursor_shown_;
  // Runs one step past the text for the blank cell that holds the cursor at the end. That cell is
  // also drawn while the blink hides the cursor, which keeps the width steady.
  for (std::size_t i = 0; i <= value_.size(); ++i) {
    std::string cell;
    if (i == value_.size()) {
      if (!focused_) break;
      cell = " ";
    } else if (echo_ == Echo::kPassword) {
      cell.assign(static_cast<std::size_t>(RuneWidth(value_[i])), '*');
    } else {
      // A value set from outside (a stored setting) may hold controls.
      base::AppendUtf8(&cell, value_[i]);
      cell = base::Printable(cell);
    }
    if (cursor && i == pos_) {
      out += kReverseOn;
      out += cell;
      out += kReverseOff;
    } else {
      out += cell;
    }
  }
  return out;
}

}  // namespace zorvo::tui
