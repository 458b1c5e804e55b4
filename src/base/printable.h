// Text from outside (ticket titles and keys, comments, a site's messages, file
// contents, what was typed or pasted) made safe to write to a terminal: no
// byte of the result is a control character, so no escape sequence, window
// title, clipboard write or terminal query survives. Every control is shown
// instead of being dropped, so the reader sees that something was there:
//
//   C0 controls U+0000..U+001F   the control pictures U+2400..U+241F
//                                (ESC as "␛", BEL as "␇", CR as "␍", ...)
//   DEL U+007F                   "␡" (U+2421)
//   C1 controls U+0080..U+009F   "�" (U+FFFD), whether encoded as UTF-8 or
//                                stray bytes 0x80..0x9F
//   any other invalid UTF-8      "�" (U+FFFD), one per byte
//
// The line feed is shown as "␊" too, unless the text may span lines
// (LineFeed::kKeep). Everything else, and so every text that holds no control
// and is valid UTF-8, comes out byte for byte.
#ifndef ZORVO_BASE_PRINTABLE_H_
#define ZORVO_BASE_PRINTABLE_H_

#include <string>
#include <string_view>

namespace zorvo::base {

// kShow for texts shown on one line (the status line, a title in a list, an
// error line, a log record); kKeep where the text continues on the following
// lines (a comment, the search text).
enum class LineFeed { kShow, kKeep };

std::string Printable(std::string_view text, LineFeed line_feed = LineFeed::kShow);

}  // namespace zorvo::base

#endif  // ZORVO_BASE_PRINTABLE_H_
