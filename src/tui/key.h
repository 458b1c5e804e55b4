// The key decoder: turns the bytes a terminal sends into key messages.
//
// A pure state machine, fed bytes as they are read. One key per typed
// character (also when several arrive in one read); escape sequences for
// cursor, editing and function keys in their CSI and SS3 forms, with xterm's
// modifier parameter; ESC before a key adds "alt+"; a bracketed paste becomes
// one key carrying the whole text. Sequences it does not know are swallowed
// whole, never turned into stray characters, and bytes that are not UTF-8 are
// dropped. A UTF-8 character or escape sequence split across reads is put
// back together.
//
// A lone ESC cannot be told from the start of a sequence until more bytes
// come or none do: when Wait() says so, the caller waits that long for more
// input and calls Timeout() if nothing came. The same holds, with a longer
// wait, for a paste whose end marker never arrives (its text so far is
// delivered).
//
// The names: see KeyMsg. 0x7F and 0x08 are "backspace", ESC [ 3 ~ is
// "delete", CR is "enter", LF is "ctrl+j", NUL is "ctrl+@".
#ifndef ZORVO_TUI_KEY_H_
#define ZORVO_TUI_KEY_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/msg.h"

namespace zorvo::tui {

class KeyDecoder {
 public:
  static constexpr std::chrono::milliseconds kEscWait{50};
  static constexpr std::chrono::milliseconds kPasteWait{500};

  // The keys these bytes complete, in order.
  std::vector<KeyMsg> Feed(std::string_view bytes);
  // How long to wait for more bytes before calling Timeout(); nullopt when
  // nothing is pending.
  std::optional<std::chrono::milliseconds> Wait() const;
  // No more bytes came: finishes whatever is pending.
  std::vector<KeyMsg> Timeout();

 private:
  void decode(bool at_end, std::vector<KeyMsg>* out);
  void endPaste(std::vector<KeyMsg>* out);

  std::string pending_;  // bytes not yet decoded
  bool in_paste_ = false;
  std::string paste_;  // text of the paste so far
};

}  // namespace zorvo::tui

#endif  // ZORVO_TUI_KEY_H_
