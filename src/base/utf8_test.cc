#include "base/utf8.h"

#include <gtest/gtest.h>

namespace zorvo::base {
namespace {

// Decodes at the start of the text and after a character, with a byte after
// the sequence that must not count. Returns the length and the code point
// (0xFFFFFFFF when left alone); both positions must agree.
std::pair<std::size_t, char32_t> decodeInContext(const std::string& bytes) {
  std::pair<std::size_t, char32_t> first;
  for (const std::string& prefix : {std::string(), std::string("\xC3\xA9")}) {
    const std::string s = prefix + bytes + "z";
    char32_t cp = 0xFFFFFFFF;
    const std::size_t n = DecodeUtf8(s, prefix.size(), &cp);
    if (prefix.empty()) {
      first = {n, cp};
    } else {
      EXPECT_EQ(std::make_pair(n, cp), first) << "after a character";
    }
  }
  return first;
}

TEST(Utf8Test, DecodeAndEncodeValidSequences) {
  // Each length at its first and last code point, and around the surrogates.
  const struct {
    std::string bytes;
    char32_t cp;
  } cases[] = {
      {"A", U'A'},
      {std::string(1, '\0'), 0},
      {"\x7F", 0x7F},
      {"\xC2\x80", 0x80},
      {"\xC3\xA9", 0xE9},
      {"\xDF\xBF", 0x7FF},
      {"\xE0\xA0\x80", 0x800},
      {"\xE2\x8F\xBA", 0x23FA},
      {"\xED\x9F\xBF", 0xD7FF},
      {"\xEE\x80\x80", 0xE000},
      {"\xEF\xBF\xBF", 0xFFFF},
      {"\xF0\x90\x80\x80", 0x10000},
      {"\xF0\x9F\x98\x80", 0x1F600},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(decodeInContext(c.bytes), std::make_pair(c.bytes.size(), c.cp));
    std::string encoded;
    AppendUtf8(&encoded, c.cp);
    EXPECT_EQ(encoded, c.bytes);
    // Cut off by the end of the text, the sequence is invalid.
    char32_t cp;
    EXPECT_EQ(DecodeUtf8(c.bytes.substr(0, c.bytes.size() - 1), 0, &cp), 0u);
  }
}

TEST(Utf8Test, DecodeRefusesInvalidSequences) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"stray continuation byte", "\x80"},
      {"lead byte 0xFF", "\xFF"},
      {"overlong NUL", "\xC0\x80"},
      {"overlong with 0xC1", "\xC1\xBF"},
      {"overlong three bytes", "\xE0\x9F\xBF"},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF"},
      {"first surrogate", "\xED\xA0\x80"},
      {"last surrogate", "\xED\xBF\xBF"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead byte 0xF5", "\xF5\x80\x80\x80"},
      {"cut after the lead", "\xC3"},
      {"cut three bytes", "\xE2\x8F"},
      {"cut four bytes", "\xF0\x9F\x98"},
      {"no continuation", "\xC3("},
      {"second continuation missing", "\xE2(\xBA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeInContext(c.bytes), std::make_pair(std::size_t{0}, char32_t{0xFFFFFFFF}))
        << c.name << ": the length is 0 and the code point left alone";
  }
  char32_t cp;
  EXPECT_EQ(DecodeUtf8("ab", 2, &cp), 0u) << "at the end";
  EXPECT_EQ(DecodeUtf8("", 0, &cp), 0u);
}

TEST(Utf8Test, EveryCodePointReadsBackAsEncoded) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s;
    AppendUtf8(&s, c);
    char32_t back = 0;
    ASSERT_EQ(DecodeUtf8(s, 0, &back), s.size()) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(back, c);
    ASSERT_EQ(Utf8SequenceLength(static_cast<unsigned char>(s[0])), static_cast<int>(s.size()));
  }
}

TEST(Utf8Test, CountChars) {
  const struct {
    std::string text;
    std::size_t want;
  } cases[] = {
      {"", 0},
      {"status", 6},
      {"caf\xC3\xA9", 4},
      {"\xE2\x8F\xBA \xF0\x9F\x98\x80", 3},
      // Each byte of what is not UTF-8 counts once.
      {"\xFF\xFE", 2},
      {"a\xC3", 2},
      {"\xC3\xA9\x80", 2},
      {"\xED\xA0\x80", 3},
      {"\xF0\x9F\x98", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(CountUtf8Chars(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace zorvo::base
