// Key messages for tests, as the key decoder delivers them. Used by tests
// only.
#ifndef ZORVO_TUI_KEY_TESTING_H_
#define ZORVO_TUI_KEY_TESTING_H_

#include <string>

#include "base/utf8.h"
#include "tui/msg.h"

namespace zorvo::tui::testing {

// The key named `name`; a name of one character (one UTF-8 sequence) also
// carries that character.
inline KeyMsg Key(const std::string& name) {
  return {name, base::CountUtf8Chars(name) == 1 ? name : std::string(), false, false};
}

// The character `c` typed with alt held: "alt+<c>", carrying `c`.
inline KeyMsg AltKey(const std::string& c) { return {"alt+" + c, c, true, false}; }

// A bracketed paste of `text`.
inline KeyMsg Paste(const std::string& text) { return {"[" + text + "]", text, false, true}; }

}  // namespace zorvo::tui::testing

#endif  // ZORVO_TUI_KEY_TESTING_H_
