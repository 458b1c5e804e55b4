/*
 * Converts between UTF-8 bytes and code points. The lead byte gives the length, the decoder checks
 * the rest, and the counter steps through a text with the decoder.
 */
#include "base/utf8.h"

namespace zorvo::base {

int Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t* cp) {
  if (i >= s.size()) return 0;
  const auto lead = static_cast<unsigned char>(s[i]);
  const int len = Utf8SequenceLength(lead);
  if (len == 0 || i + len > s.size()) return 0;
  if (len == 1) {
    *cp = lead;
    return 1;
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four.
  char32_t c = lead & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // Smallest code point for each length; E0 9F BF decodes to 0x7FF, below 0x800, and is refused as
  // overlong.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return static_cast<std::size_t>(len);
}

void AppendUtf8(std::string* out, char32_t cp) {
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  const int len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  if (len == 1) return out->push_back(static_cast<char>(cp));
  // U+00E9 gives 0xC0 | 3 = 0xC3 here, then 0x80 | 0x29 = 0xA9 in the loop.
  out->push_back(static_cast<char>(kLead[len] | (cp >> (6 * (len - 1)))));
  for (int shift = 6 * (len - 2); shift >= 0; shift -= 6) {
    out->push_back(static_cast<char>(0x80 | ((cp >> shift) & 0x3F)));
  }
}

std::size_t CountUtf8Chars(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    char32_t cp;
    const std::size_t n = DecodeUtf8(s, i, &cp);
    i += n == 0 ? 1 : n;
  }
  return count;
}

}  // namespace zorvo::base
