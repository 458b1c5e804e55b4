// A column aligner for tab-separated lines: consecutive lines that hold a tab
// form a block, and the text before the tab is padded with blanks to the width
// of the block's widest label plus one blank. A line without a tab ends a
// block and is written unchanged. Widths count characters, not bytes.
#ifndef ZORVO_CMD_ALIGN_H_
#define ZORVO_CMD_ALIGN_H_

#include <string>
#include <string_view>

namespace zorvo::cmd {

std::string AlignColumns(std::string_view text);

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_ALIGN_H_
