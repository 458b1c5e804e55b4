/*
 * Checks the encoders of single values by their results. JSON strings and CSV fields are appended
 * to a buffer and read back by a parser, so those round trips compare the text and not its
 * escaping; terminal text and hours are compared with literal results.
 */
#include "cmd/encode.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmd/csv_testing.h"

namespace zorvo::cmd {
namespace {

TEST(VisibleTest, NothingCanStartAnEscapeSequence) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"Fix the login page", "Fix the login page"},
      {"Grüße 日本", "Grüße 日本"},
      {"\x1b]0;owned\x07", "␛]0;owned␇"},
      {"\x1b[2J\x1b[8m", "␛[2J␛[8m"},
      {"line one\nline two\r\t", "line one␊line two␍␉"},
      {std::string("nul\0here", 8), "nul␀here"},
      {"del\x7f", "del␡"},
      {"csi \xc2\x9b"
       "31m",
       "csi \xEF\xBF\xBD"
       "31m"},  // C1 CSI in UTF-8
      {"raw \x9b"
       "31m",
       "raw \xEF\xBF\xBD"
       "31m"},  // and as a lone byte
      {"cut \xe6\x97", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const std::string got = Visible(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    // Unsigned, since the bytes of a multibyte character are 0x80 and up and would be negative in
    // a signed char, failing the lower bound.
    for (unsigned char ch : got) EXPECT_TRUE(ch >= 0x20 && ch != 0x7f) << c.in;
  }
}

TEST(JsonStringTest, ReadsBackAsTheSameText) {
  const std::string texts[] = {
      "",
      "plain",
      "quote \" and backslash \\",
      "control \x01\x1b[31m\x1f and \b\f\n\r\t",
      "del \x7f, Grüße, 日本, 🎉",
      std::string("nul\0inside", 10),
  };
  for (const auto& text : texts) {
    std::string out;
    AppendJsonString(out, text);
    const auto parsed = nlohmann::json::parse(out);
    EXPECT_EQ(parsed.get<std::string>(), text) << out;
  }
  // Bytes that are not UTF-8 cannot be carried by JSON: U+FFFD stands for each.
  std::string out;
  // The literal is split because a hex escape takes all the hex digits that follow, so the b would
  // join \xff.
  AppendJsonString(out,
                   "a\xff"
                   "b\xe6\x97");
  EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CsvFieldTest, ReadsBackAsTheSameText) {
  const std::vector<std::string> row = {
      "",         "plain",         "comma, inside", "quote \" inside", "\"quoted\"", "line\nbreak",
      "cr\r\nlf", " blanks kept ", "Grüße",         "lone\rcr",        "\n",
  };
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) line += ',';
    AppendCsvField(line, row[i]);
  }
  // ParseCsv fails the test on a record without its CR LF.
  line += "\r\n";
  const auto parsed = testing::ParseCsv(line);
  ASSERT_EQ(parsed.size(), 1u) << line;
  EXPECT_EQ(parsed[0], row);

  // The parser accepts quoted and bare fields alike, so only the raw output shows that no quotes
  // were added.
  std::string plain;
  AppendCsvField(plain, "no quotes needed");
  EXPECT_EQ(plain, "no quotes needed");
}

TEST(FormatHoursTest, TwoDigitsHalvesAwayFromZero) {
  // Hundredths are (magnitude + 18) / 36: 17 gives 0, 18 gives 1 and 54 gives 2. At -17 the result
  // is zero and loses its sign. INT64_MIN has no positive counterpart in 64 signed bits, so its
  // magnitude must be taken unsigned.
  const struct {
    std::int64_t seconds;
    const char* want;
  } cases[] = {
      {0, "0.00"},   {27000, "7.50"},  {3600, "1.00"},     {17, "0.00"},
      {18, "0.01"},  {35, "0.01"},     {54, "0.02"},       {-18, "-0.01"},
      {-17, "0.00"}, {-1800, "-0.50"}, {360000, "100.00"}, {INT64_MIN, "-2562047788015215.50"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatHours(c.seconds), c.want) << c.seconds;
}

}  // namespace
}  // namespace zorvo::cmd
