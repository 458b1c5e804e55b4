/*
 * Compares the output helpers with exact expected text: padding and cutting, tables, tab-separated
 * blocks, JSON and CSV records, and the style picked for a file descriptor. writeRecord sends one
 * field list through a writer of either format, so the record tests can share their data. Where it
 * matters, the result is also read back with a JSON or CSV parser, which shows that a reader gets
 * the intended values. The style test works on a real pipe and pseudo-terminals and sets NO_COLOR,
 * which belongs to the whole process.
 */
#include "cmd/output.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/printable.h"
#include "cmd/csv_testing.h"
#include "support/testing.h"

namespace zorvo::cmd {
namespace {

using zorvo::testing::ScopedEnv;

// "e" and a combining acute accent: one cell, two characters.
const std::string kAcute = "e\xCC\x81";

TEST(CellsTest, PaddingAndCuttingCountDisplayCells) {
  // Cells, bytes and characters differ on purpose. The text of two accented letters around a "t"
  // takes 3 cells but has 5 characters, so padding to 5 must add two blanks, where counting
  // characters would add none.
  const struct {
    std::string text;
    int cells;
    Align align;
    std::string want;
  } pads[] = {
      {"abc", 5, Align::kLeft, "abc  "},
      {"abc", 5, Align::kRight, "  abc"},
      {"日本", 5, Align::kLeft, "日本 "},
      {"日本", 5, Align::kRight, " 日本"},
      {kAcute + "t" + kAcute, 5, Align::kLeft, kAcute + "t" + kAcute + "  "},
      {"🎉", 2, Align::kRight, "🎉"},
      {"too wide", 3, Align::kLeft, "too wide"},
      {"", 2, Align::kRight, "  "},
  };
  for (const auto& c : pads) EXPECT_EQ(PadToCells(c.text, c.cells, c.align), c.want) << c.text;

  // One cell of the limit goes to the ellipsis. "日本語" takes 6 cells: cut to 5 it has 4 left and
  // keeps two characters; cut to 4 it has 3 left and keeps one, as a second would need 4. With a
  // limit of 1 only the ellipsis remains.
  const struct {
    std::string text;
    int cells;
    std::string want;
  } cuts[] = {
      {"Fix the login page", 18, "Fix the login page"},
      {"Fix the login page", 10, "Fix the l…"},
      // A wide character that does not fit leaves one cell unused.
      {"日本語", 5, "日本…"},
      {"日本語", 4, "日…"},
      // Combining marks stay with their letter.
      {kAcute + kAcute + "xyz", 3, kAcute + kAcute + "…"},
      {"ab", 1, "…"},
  };
  for (const auto& c : cuts) {
    const std::string got = CutToCells(c.text, c.cells);
    EXPECT_EQ(got, c.want) << c.text << " in " << c.cells;
    // The limit is a bound, not a target: "日…" fills only 3 of its 4 cells.
    EXPECT_LE(CellWidth(got), c.cells) << got;
  }
}

// One table and its expected text. The braces in columns follow the member order of TableColumn,
// so {Align::kLeft, 0, true} means left-aligned, as wide as its widest cell, and left out when
// nothing in it takes room.
struct TableCase {
  const char* name;
  std::vector<TableColumn> columns;
  TableOptions options;
  std::vector<std::vector<std::string>> rows;
  std::string want;
};

// In the first case the middle column is 5 cells wide because of "abcde": "日本" takes 4, so one
// blank and the two of the separator precede "x". In the second, "cc" is the last cell of its row
// but not in the last column, so it is still padded to the 4 cells of "bbbb".
TEST(TextTableTest, ColumnsAlignedInCells) {
  const TableCase cases[] = {
      {"left and right, wide and combining characters, last column unpadded",
       {{Align::kRight}, {}, {}},
       {},
       {{"1", "日本", "x"}, {"22", kAcute + "t", "y"}, {"333", "abcde", "last"}},
       "  1  日本   x\n"
       " 22  " +
           kAcute +
           "t     y\n"
           "333  abcde  last\n"},
      {"a short row ends after its last cell, padded as its column says",
       {{}, {Align::kRight}, {}},
       {},
       {{"a", "1"}, {"bbbb", "22", "end"}, {"cc"}},
       "a      1\n"
       "bbbb  22  end\n"
       "cc  \n"},
      {"a set width; a wider cell moves the rest of its row",
       {{Align::kLeft, 6}, {}},
       {.separator = "|"},
       {{"ab", "x"}, {"abcdefgh", "y"}},
       "ab    |x\n"
       "abcdefgh|y\n"},
      {"a column without width is left out with its separator",
       {{}, {Align::kLeft, 0, true}, {}},
       {},
       {{"a", "", "x"}, {"b", "\xE2\x80\x8B", "y"}},  // a zero-width space takes no room
       "a  x\n"
       "b  y\n"},
      {"a column with width is kept whole",
       {{}, {Align::kLeft, 0, true}, {}},
       {},
       {{"a", "", "x"}, {"b", "K-1", "y"}},
       "a       x\n"
       "b  K-1  y\n"},
      {"trailing blanks trimmed, inner ones kept",
       {{}, {}, {}},
       {.trim_trailing_blanks = true},
       {{"a", "", ""}, {"bbb", "c", " "}},
       "a\n"
       "bbb  c\n"},
      {"characters counted instead of cells",
       {{}, {}},
       {.separator = " ", .measure = Measure::kCharacters},
       {{"日本", "x"}, {"abc", "y"}},
       "日本  x\n"
       "abc y\n"},
  };
  for (const auto& c : cases) {
    TextTable table(c.columns, c.options);
    for (const auto& row : c.rows) table.AddRow(row);
    EXPECT_EQ(table.Text(), c.want) << c.name;
  }
}

TEST(TextTableTest, LinesAndDecorationsTakeNoRoom) {
  TextTable table({{}, {Align::kRight}});
  // The escape sequences enclose the finished row, padding included, and are not measured: "Total"
  // sets a width of 5 and "1234" one of 4, which puts two separator blanks and three padding
  // blanks before "5".
  table.AddRow({"Total", "5"}, Decoration{"\x1b[1m", "\x1b[0m"});
  table.AddLine("a line much wider than every cell");
  table.AddLine("");
  table.AddRow({"a", "1234"});
  EXPECT_EQ(table.Text(),
            "\x1b[1mTotal     5\x1b[0m\n"
            "a line much wider than every cell\n"
            "\n"
            "a      1234\n");
  // One column but no rows: the result is empty, without even a line feed.
  EXPECT_EQ(TextTable(std::vector<TableColumn>(1)).Text(), "");
}

// An empty line holds no tab and so ends a block: in the second case "a" is not padded to the
// width of "bbbb". The two accented letters written as escapes are four bytes but two characters;
// counting bytes would make them the widest label and pad "abc" instead.
TEST(AlignColumnsTest, BlocksAndCharacterWidths) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"a\tx\nbbb\ty\n", "a   x\nbbb y\n"},
      {"a\tx\n\nbbbb\ty\n", "a x\n\nbbbb y\n"},
      {"plain\n", "plain\n"},
      {"\xc3\xa9\xc3\xa9\tx\nabc\ty\n", "\xc3\xa9\xc3\xa9  x\nabc y\n"},
      {"k\tv", "k v"},
      // Characters, not cells: two wide characters count two.
      {"日本\tx\nabc\ty\n", "日本  x\nabc y\n"},
      // Only the first tab separates; a label alone keeps its blank.
      {"a\tb\tc\nlonger\t\n", "a      b\tc\nlonger \n"},
      {"", ""},
      {"\n", "\n"},
      {"x\n\n", "x\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(AlignColumns(c.in), c.want) << c.in;
}

// The fields of one record in both formats: a CSV-only and a JSON-only one.
constexpr FieldName kFields[] = {
    {"id"},   {"text"},  {"hours", kInCsv},  {"count"}, {"none"},
    {"flag"}, {"ratio"}, {"extra", kInJson}, {"error"},
};

// Calls the writer once for each entry of kFields, in that order, because the writer asserts that
// every name is the next one in the list. The id picks the data: 1 gives the smallest 64-bit count
// and a true flag, any other id the largest count and false.
void writeRecord(RecordWriter& w, std::int64_t id, const std::string& text, bool with_error) {
  w.BeginRecord(kFields);
  w.Int("id", id);
  w.String("text", text);
  // Written whatever the format is: the JSON writer drops this field, as the CSV writer drops
  // "extra", but both still step past it in the list.
  w.Number("hours", "7.50");
  w.Int("count", id == 1 ? INT64_MIN : INT64_MAX);
  w.Null("none");
  w.Bool("flag", id == 1);
  w.Number("ratio", "0.25");
  w.String("extra", "json only");
  if (with_error) {
    w.String("error", "failed");
  } else {
    // Leaving the call out would fail the check in EndRecord that every field was passed. In CSV
    // it yields an empty last field, which keeps the row as long as the header; in JSON the key
    // does not appear.
    w.Absent("error");
  }
  w.EndRecord();
}

// Each part needs different care: the quote is escaped in JSON and doubled in CSV, the backslash
// is escaped in JSON only, and the line feed forces quotes in CSV. The blank after each hex escape
// ends it; "\x01d" would be read as a single longer escape.
const std::string kAwkward = "quote \" backslash \\ comma, line\nbreak \x01 del \x7f 日本";

TEST(RecordWriterTest, JsonDocumentsAroundRecords) {
  std::string out;
  RecordWriter w(out, DataFormat::kJson);
  w.BeginObject();
  // Nesting tests the comma bookkeeping. "from" marks depth 2 as filled, and opening "rows" at the
  // same depth must clear that mark, or the first record would start with a comma. Depth 1 stays
  // marked, so "rows" itself does get one.
  w.BeginObject("period");
  w.String("from", "2025-05-01");
  w.EndObject();
  w.BeginArray("rows");
  writeRecord(w, 1, kAwkward, false);
  writeRecord(w, 2, "plain", true);
  w.EndArray();
  w.BeginArray("empty");
  w.EndArray();
  w.Int("total", 3);
  // Keys of up to 60 characters are assembled in a 64-byte buffer, which leaves room for a comma,
  // two quotes and a colon. At 70 this key takes the other branch, which appends it piece by
  // piece.
  const std::string long_name(70, 'k');  // longer than the room kept for a key
  w.Bool(long_name, true);
  w.EndObject();
  w.EndLine();
  EXPECT_EQ(out,
            "{\"period\":{\"from\":\"2025-05-01\"},\"rows\":["
            "{\"id\":1,\"text\":\"quote \\\" backslash \\\\ comma, line\\nbreak \\u0001 del \x7f "
            "日本\",\"count\":-9223372036854775808,\"none\":null,\"flag\":true,\"ratio\":0.25,"
            "\"extra\":\"json only\"},"
            "{\"id\":2,\"text\":\"plain\",\"count\":9223372036854775807,\"none\":null,"
            "\"flag\":false,\"ratio\":0.25,\"extra\":\"json only\",\"error\":\"failed\"}],"
            "\"empty\":[],\"total\":3,\"" +
                std::string(70, 'k') + "\":true}\n");
  // Parsing undoes the escapes, so the awkward text must come back exactly as it went in.
  const auto doc = nlohmann::json::parse(out);
  EXPECT_EQ(doc["rows"][0]["text"], kAwkward);
  EXPECT_FALSE(doc["rows"][0].contains("error"));
  EXPECT_FALSE(doc["rows"][0].contains("hours"));
}

TEST(RecordWriterTest, JsonRecordsAtTheTopAreJsonLines) {
  std::string out;
  RecordWriter w(out, DataFormat::kJson);
  w.Header(kFields);  // nothing in JSON
  for (std::int64_t id : {1, 2}) {
    writeRecord(w, id, "t", id == 2);
    w.EndLine();
  }
  // A top-level array after the records: it gets no comma before it, while the second object
  // inside it does.
  w.BeginArray();
  w.BeginObject();
  w.EndObject();
  w.BeginObject();
  w.EndObject();
  w.EndArray();
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            "{\"id\":1,\"text\":\"t\",\"count\":-9223372036854775808,\"none\":null,"
            "\"flag\":true,\"ratio\":0.25,\"extra\":\"json only\"}\n");
  EXPECT_EQ(out.substr(out.rfind('\n') + 1), "[{},{}]");
  // Only lines that end in a line feed are counted. The array at the end has none, so the two
  // records make 2, and each must be valid JSON by itself.
  size_t lines = 0;
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    EXPECT_TRUE(nlohmann::json::accept(out.substr(at, nl - at))) << out;
    ++lines;
  }
  EXPECT_EQ(lines, 2u);
}

TEST(RecordWriterTest, CsvHeaderAndRowsFromTheSameFields) {
  std::string out;
  RecordWriter w(out, DataFormat::kCsv);
  w.Header(kFields);
  writeRecord(w, 1, kAwkward, false);
  writeRecord(w, 2, "plain", true);
  EXPECT_EQ(out,
            "id,text,hours,count,none,flag,ratio,error\r\n"
            "1,\"quote \"\" backslash \\ comma, line\nbreak ␁ del ␡ 日本\",7.50,"
            "-9223372036854775808,,true,0.25,\r\n"
            "2,plain,7.50,9223372036854775807,,false,0.25,failed\r\n");
  // The line feed inside the quoted text must not start a new row: a header and two records make 3
  // rows, not 4.
  const auto rows = testing::ParseCsv(out);
  ASSERT_EQ(rows.size(), 3u);
  // The control characters come back as their pictures: unlike JSON, CSV does not return the
  // original text.
  EXPECT_EQ(rows[1][1], "quote \" backslash \\ comma, line\nbreak ␁ del ␡ 日本");
  // Holds for the row whose error is absent as well, since its empty field is still written.
  for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size());

  std::string header_only;
  RecordWriter(header_only, DataFormat::kCsv).Header(kFields);
  EXPECT_EQ(testing::ParseCsv(header_only).size(), 1u);
}

// What a spreadsheet or a terminal would act on never leaves in a CSV text
// field: a formula's first character gets an apostrophe in front, controls
// are shown as their pictures (line feeds stay, in quotes), and a semicolon
// is quoted for the spreadsheets that split at it. Numbers are written as
// they are, a negative one too; JSON carries every text exactly.
TEST(RecordWriterTest, CsvTextIsGuardedAndPrintableNumbersAreNot) {
  // Chooses both the writer call and the JSON check. The same minus sign is guarded in the text
  // "-1.5" but left alone in the integer -600 and the number -1.50.
  enum Kind { kText, kInt, kNumber };
  const struct {
    Kind kind;
    std::string value;
    std::string field;  // as written in CSV
    bool utf8 = true;   // JSON holds it exactly only then
  } cases[] = {
      {kText, "=1+1", "'=1+1"},
      {kText, "+49 30 1234", "'+49 30 1234"},
      {kText, "-1.5", "'-1.5"},
      {kText, "@SUM(A1:A9)", "'@SUM(A1:A9)"},
      {kText, "=HYPERLINK(\"http://x.invalid\",\"y\")",
       "\"'=HYPERLINK(\"\"http://x.invalid\"\",\"\"y\"\")\""},
      {kText, "\t=1+1", "'␉=1+1"},
      {kText, "\r=1+1", "'␍=1+1"},
      {kText, "x;=1+1", "\"x;=1+1\""},
      {kText, "a=b", "a=b"},
      {kText, "1+1", "1+1"},
      {kText, "Fix the login page", "Fix the login page"},
      {kText, "Grüße 日本", "Grüße 日本"},
      {kText, "", ""},
      {kText, "copy \x1b]52;c;b3duZWQ=\x07 now", "\"copy ␛]52;c;b3duZWQ=␇ now\""},
      {kText, "\x1b[2Jcleared", "␛[2Jcleared"},
      {kText,
       "csi \xC2\x9B"
       "2J",
       "csi \xEF\xBF\xBD"
       "2J"},
      {kText,
       "stray \x9b"
       "2J",
       "stray \xEF\xBF\xBD"
       "2J",
       false},
      {kText, "del\x7f nul\x01", "del␡ nul␁"},
      {kText, "tab\tinside", "tab␉inside"},
      {kText, "line\nbreak", "\"line\nbreak\""},
      {kText, "crlf\r\nend", "\"crlf␍\nend\""},
      {kText, "not \xff UTF-8", "not \xEF\xBF\xBD UTF-8", false},
      {kInt, "-600", "-600"},
      {kNumber, "-1.50", "-1.50"},
      {kNumber, "-0.000000007", "-0.000000007"},
  };
  static constexpr FieldName kCell[] = {{"cell"}};
  for (const auto& c : cases) {
    // One function for both formats, so the CSV and JSON results come from the same calls.
    auto write = [&](RecordWriter& w) {
      w.BeginRecord(kCell);
      switch (c.kind) {
        case kText:
          w.String("cell", c.value);
          break;
        case kInt:
          // Goes through a real integer, so the digits compared are the ones Int produces, not a
          // copy of the input.
          w.Int("cell", std::stoll(c.value));
          break;
        case kNumber:
          w.Number("cell", c.value);
          break;
      }
      w.EndRecord();
    };
    std::string csv;
    RecordWriter to_csv(csv, DataFormat::kCsv);
    write(to_csv);
    EXPECT_EQ(csv, c.field + "\r\n") << c.value;
    const auto rows = testing::ParseCsv(csv);
    ASSERT_EQ(rows.size(), 1u) << csv;
    // Catches a comma left unquoted, as the HYPERLINK text would show by splitting into two
    // fields.
    EXPECT_EQ(rows[0].size(), 1u) << csv;
    // Nothing left that a terminal would act on.
    EXPECT_EQ(base::Printable(rows[0][0], base::LineFeed::kKeep), rows[0][0]) << csv;

    std::string json;
    RecordWriter to_json(json, DataFormat::kJson);
    write(to_json);
    // parse throws on malformed JSON, so this is what the cases with utf8 false are held to; their
    // exact text is not compared.
    const auto doc = nlohmann::json::parse(json);
    if (c.kind != kText) {
      // A value written in quotes would parse as a string and not equal the double, so this also
      // proves that the field is a JSON number.
      EXPECT_EQ(doc["cell"], std::stod(c.value)) << json;
    } else if (c.utf8) {
      EXPECT_EQ(doc["cell"], c.value);
    }
  }
}

// The writer keeps no text: the caller may write out and clear between
// records, as a streaming export does.
TEST(RecordWriterTest, TheCallerMayClearBetweenRecords) {
  for (DataFormat format : {DataFormat::kJson, DataFormat::kCsv}) {
    std::string out, all;
    // Holds a reference to out, so clearing the string is fine but the string itself must outlive
    // the writer.
    RecordWriter w(out, format);
    w.Header(kFields);
    for (std::int64_t id : {1, 2, 3}) {
      writeRecord(w, id, "t", false);
      if (format == DataFormat::kJson) w.EndLine();
      all += out;
      // Separators must not depend on what out contains: whether a field is first in its row or
      // container is remembered by the writer. A writer that looked at the text would go wrong
      // after this, and all would differ from whole.
      out.clear();
    }
    std::string whole;
    RecordWriter once(whole, format);
    once.Header(kFields);
    for (std::int64_t id : {1, 2, 3}) {
      writeRecord(once, id, "t", false);
      if (format == DataFormat::kJson) once.EndLine();
    }
    EXPECT_EQ(all, whole);
  }
}

// ---------------------------------------------------------------------------
// Where text goes.

TEST(TextStyleTest, OnlyATerminalGetsColourAndWidth) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Removed so that the missing colour can only be due to the pipe and not to a setting of the
  // caller's environment.
  ScopedEnv unset("NO_COLOR", std::nullopt);
  const TextStyle piped = TextStyleOf(pipe_fds[1]);
  EXPECT_FALSE(piped.color);
  EXPECT_EQ(piped.width, 0);
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  const struct {
    std::optional<std::string> no_color;
    unsigned short columns;
    bool color;
  } cases[] = {
      {std::nullopt, 77, true},
      {"", 120, true},  // set but empty: colour all the same
      {"1", 77, false},
      {"no", 0, false},  // a terminal that tells no width
  };
  for (const auto& c : cases) {
    // Set before TextStyleOf runs, since that reads the variable on every call.
    ScopedEnv no_color("NO_COLOR", c.no_color);
    int master = -1, slave = -1;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = c.columns;
    // The size given here is what the terminal reports back to TextStyleOf; only its columns
    // matter, the 24 rows are not read.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    const TextStyle style = TextStyleOf(slave);
    EXPECT_EQ(style.color, c.color) << c.no_color.value_or("(unset)");
    // Checked with colour off too, as NO_COLOR affects styling and not the width. For 0 columns
    // the width is 0, so text is never cut.
    EXPECT_EQ(style.width, c.columns);
    EXPECT_EQ(style.Emphasis().before, c.color ? "\x1b[1m" : "");
    EXPECT_EQ(style.Emphasis().after, c.color ? "\x1b[0m" : "");
    close(slave);
    close(master);
  }
}

}  // namespace
}  // namespace zorvo::cmd
