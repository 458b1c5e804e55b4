/*
 * Walks the text one code point at a time: what decodes is copied with its own bytes or swapped
 * for a visible sign, and what does not becomes the replacement character.
 */
#include "base/printable.h"

#include "base/utf8.h"

namespace zorvo::base {
namespace {

constexpr char32_t kControlPictures = 0x2400;
constexpr char32_t kDeletePicture = 0x2421;
constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::string Printable(std::string_view text, LineFeed line_feed) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = DecodeUtf8(text, i, &cp);
    if (n == 0) {
      AppendUtf8(&out, kReplacement);
      ++i;
      continue;
    }
    // Tested before the C0 range, which would otherwise take a line feed that is to be kept.
    if (cp == '\n' && line_feed == LineFeed::kKeep) {
      out += '\n';
    } else if (cp < 0x20) {
      // ESC, 0x1B, becomes 0x241B.
      AppendUtf8(&out, kControlPictures + cp);
    } else if (cp == 0x7F) {
      AppendUtf8(&out, kDeletePicture);
    } else if (cp >= 0x80 && cp <= 0x9F) {
      AppendUtf8(&out, kReplacement);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace zorvo::base
