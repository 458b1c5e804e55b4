// The inline renderer: pure functions from frames to the bytes that draw
// them, below the shell's output (no alternate screen).
//
// A frame is the list of lines as they stand on the terminal. Between calls
// the cursor rests on the frame's last line (on the frame's first row when it
// has no lines). Output processing is off while drawing, so line breaks are
// written as "\r\n".
#ifndef ZORVO_TUI_RENDER_H_
#define ZORVO_TUI_RENDER_H_

#include <string>
#include <string_view>
#include <vector>

namespace zorvo::tui {

using Lines = std::vector<std::string>;

// The lines a view shows on a terminal of `width` x `height` cells: split at
// "\n" (a final "\n" ends the last line, it does not start another), each line
// cut at `width` cells (never inside a character; a wide character that does
// not fit is left out whole), and only the last `height` lines kept. Tabs
// become blanks up to the next multiple of 8; other control characters are
// dropped; styling (SGR sequences) is kept and takes no room, every other
// escape sequence is dropped.
Lines Layout(std::string_view view, int width, int height);

// The bytes that turn the drawn frame `prev` into `next` (both from Layout
// with this `width`). Lines equal to the drawn ones are not rewritten; when
// `next` is shorter, what is below it is cleared. A written line that holds
// styling is followed by a reset of the attributes ("\x1b[m"), so every frame,
// and the terminal after the last one, ends with the attributes reset.
std::string Render(const Lines& prev, const Lines& next, int width);

// The bytes that erase the drawn frame and leave the cursor at the start of
// its first row, so that something else can be printed there and the frame
// drawn again (from an empty `prev`) below it.
std::string Erase(const Lines& prev);

// The bytes that leave the drawn frame as it stands, with the cursor at the
// start of the line below it: where the shell prompt goes.
std::string Leave(const Lines& prev);

}  // namespace zorvo::tui

#endif  // ZORVO_TUI_RENDER_H_
