// Display cells: the one width rule the runtime draws by.
//
// Widths follow what common terminals do: East Asian wide and full-width
// characters and emoji shown as pictures take 2 cells, combining marks and
// other zero-width characters 0, everything else printable 1 (including
// symbols such as the media icons U+23F8..U+23FA, which terminals draw as
// text, one cell wide).
#ifndef ZORVO_TUI_TEXT_H_
#define ZORVO_TUI_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvo::tui {

// Code points of UTF-8 text and back (decoded by base/utf8.h).
std::u32string ToRunes(std::string_view s);  // invalid bytes are dropped
std::string FromRunes(std::u32string_view runes);

// Cells taken by one code point: 0, 1 or 2. Control characters take 0.
int RuneWidth(char32_t cp);
// Cells taken by plain text (no escape sequences); an invalid byte takes 1.
int StringWidth(std::string_view s);

}  // namespace zorvo::tui

#endif  // ZORVO_TUI_TEXT_H_
