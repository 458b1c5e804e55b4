#include "base/printable.h"

#include <gtest/gtest.h>

#include <string>

#include "support/testing.h"

namespace zorvo::base {
namespace {

using zorvo::testing::FirstControl;

TEST(PrintableTest, ControlsBecomeVisible) {
  const struct {
    std::string text;
    std::string one_line;  // LineFeed::kShow
    std::string spanning;  // LineFeed::kKeep
  } cases[] = {
      // Plain and non-ASCII text is left alone.
      {"", "", ""},
      {"Refactoring", "Refactoring", "Refactoring"},
      {"Überarbeitung ⏺ 日本 😀 \u00A0 \u2028",
       "Überarbeitung ⏺ 日本 😀 \u00A0 \u2028",
       "Überarbeitung ⏺ 日本 😀 \u00A0 \u2028"},
      // C0 controls: their pictures.
      {std::string("a\0b", 3), "a␀b", "a␀b"},
      {"\x01\x07\x08\t\x0B\x0C\x1F", "␁␇␈␉␋␌␟", "␁␇␈␉␋␌␟"},
      {"a\r\nb", "a␍␊b", "a␍\nb"},
      {"a\n\nb\n", "a␊␊b␊", "a\n\nb\n"},
      {"a\x7F", "a␡", "a␡"},
      // Escape sequences: ESC shown, the rest stays as plain text.
      {"\x1b]0;owned\x07", "␛]0;owned␇", "␛]0;owned␇"},
      {"\x1b]52;c;aGk=\x07", "␛]52;c;aGk=␇", "␛]52;c;aGk=␇"},
      {"\x1b[2J\x1b[8m\x1b[5;7;31mx", "␛[2J␛[8m␛[5;7;31mx", "␛[2J␛[8m␛[5;7;31mx"},
      {"\x1bP+q544e\x1b\\", "␛P+q544e␛\\", "␛P+q544e␛\\"},
      // C1 controls, encoded (U+0085, U+009B, U+0090) or as stray bytes.
      {"a\u0085b\u009B2J\u0090", "a�b�2J�", "a�b�2J�"},
      {"a\x9b"
       "2Jb\x9d\x80",
       "a�2Jb��", "a�2Jb��"},
      // Other invalid UTF-8: one replacement per byte; U+00A0 is no C1.
      {"\xC3(\xFF\xE2\x8F", "�(���", "�(���"},
      {"\xC0\x80\xED\xA0\x80", "�����", "�����"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(c.text), c.one_line) << c.text;
    EXPECT_EQ(Printable(c.text, LineFeed::kShow), c.one_line) << c.text;
    EXPECT_EQ(Printable(c.text, LineFeed::kKeep), c.spanning) << c.text;
    EXPECT_EQ(FirstControl(Printable(c.text)), std::nullopt) << c.text;
    EXPECT_EQ(FirstControl(Printable(c.text, LineFeed::kKeep), "\n"), std::nullopt) << c.text;
  }
}

TEST(PrintableTest, EveryByteValueAloneIsSafe) {
  for (int b = 0; b < 256; ++b) {
    const std::string text(1, static_cast<char>(b));
    const std::string shown = Printable(text);
    EXPECT_EQ(FirstControl(shown), std::nullopt) << b;
    // Printing ASCII is the only single byte that stays as it is.
    EXPECT_EQ(shown == text, b >= 0x20 && b < 0x7F) << b;
    EXPECT_EQ(Printable(shown), shown) << b;  // already printable: unchanged
  }
}

}  // namespace
}  // namespace zorvo::base
