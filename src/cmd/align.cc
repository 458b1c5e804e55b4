/*
 * Splits the text into lines held as views into it, then goes through them block by block. Each
 * block is read twice, first for its widest label and then to write it.
 */
#include "cmd/align.h"

#include <vector>

#include "base/utf8.h"

namespace zorvo::cmd {

std::string AlignColumns(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  // The split makes no empty line after a final line break, so it is remembered here to be written
  // back.
  const bool trailing_newline = !text.empty() && text.back() == '\n';

  std::string out;
  size_t i = 0;
  while (i < lines.size()) {
    if (lines[i].find('\t') == std::string_view::npos) {
      out.append(lines[i]);
      if (i + 1 < lines.size() || trailing_newline) out += '\n';
      ++i;
      continue;
    }
    size_t end = i;
    size_t width = 0;
    while (end < lines.size() && lines[end].find('\t') != std::string_view::npos) {
      width = std::max(width, base::CountUtf8Chars(lines[end].substr(0, lines[end].find('\t'))));
      ++end;
    }
    for (; i < end; ++i) {
      const size_t tab = lines[i].find('\t');
      std::string_view label = lines[i].substr(0, tab);
      out.append(label);
      // With labels `a` and `bcd` the width is 3: three blanks follow `a`, one follows `bcd`.
      out.append(width + 1 - base::CountUtf8Chars(label), ' ');
      out.append(lines[i].substr(tab + 1));
      if (i + 1 < lines.size() || trailing_newline) out += '\n';
    }
  }
  return out;
}

}  // namespace zorvo::cmd
