// UTF-8: the program's one decoder, encoder and character counter. Valid is
// the shortest form of a code point up to U+10FFFF that is no surrogate;
// anything else (a stray continuation byte, an overlong form, a surrogate, a
// sequence cut short, ...) is invalid, and callers take it byte by byte.
#ifndef ZORVO_BASE_UTF8_H_
#define ZORVO_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvo::base {

// Bytes of the sequence that `lead` starts (1 to 4), 0 when it starts none.
int Utf8SequenceLength(unsigned char lead);

// Decodes the code point at s[i] into *cp and returns its length in bytes;
// 0, with *cp untouched, when no whole valid sequence starts there.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t* cp);

// Appends the UTF-8 form of a valid code point.
void AppendUtf8(std::string* out, char32_t cp);

// One per valid sequence, one per byte of anything else.
std::size_t CountUtf8Chars(std::string_view s);

}  // namespace zorvo::base

#endif  // ZORVO_BASE_UTF8_H_
