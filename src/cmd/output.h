// How the commands write text: whether and how styled text goes to the
// terminal (TextStyle), columns aligned in display cells (TextTable, and
// AlignColumns for blocks of tab-separated lines), and records as JSON or CSV
// (RecordWriter). The encodings of single values (JSON strings, CSV fields,
// decimal hours, outside text made safe for a terminal and a spreadsheet)
// are in encode.h.
//
// Nothing here is thread-safe; each command writes its output on one thread.
#ifndef ZORVO_CMD_OUTPUT_H_
#define ZORVO_CMD_OUTPUT_H_

#include <cassert>
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/encode.h"

namespace zorvo::cmd {

// ---- The terminal

// Escape sequences written around a piece of text; they take no room.
struct Decoration {
  std::string_view before;
  std::string_view after;
};

// How text written to standard output is shown.
struct TextStyle {
  bool color = false;  // the program's own styling (bold) may be written
  int width = 0;       // the terminal's columns, to cut text to; 0: never cut

  // Bold when colour is allowed, nothing otherwise.
  Decoration Emphasis() const;
};

// The style of text written to `fd`: on a terminal, colour unless NO_COLOR
// is set and not empty, and the width the terminal tells (0 when it tells
// none); anywhere else neither.
TextStyle TextStyleOf(int fd);

// ---- Aligned columns

enum class Align { kLeft, kRight };

// What a width counts: display cells (wide characters two, combining marks
// none, as tui::StringWidth) or characters (code points).
enum class Measure { kCells, kCharacters };

// Cells of `text`, as tui::StringWidth counts them.
int CellWidth(std::string_view text);
// `text` with blanks on the side away from `align` up to `cells` display
// cells; text that is as wide already, or wider, as it is.
std::string PadToCells(std::string_view text, int cells, Align align);
// At most `cells` display cells of `text` (cells > 0): the text itself when
// it fits, otherwise its longest beginning that fits in cells - 1 followed by
// an ellipsis.
std::string CutToCells(std::string_view text, int cells);

struct TableColumn {
  Align align = Align::kLeft;
  // The column's width; 0: its widest cell's. A wider cell is written whole
  // and moves the rest of its row to the right.
  int width = 0;
  // The column is left out, with the separator before it, when its cells
  // take no room (each is empty or of no width).
  bool skip_if_no_width = false;
};

struct TableOptions {
  std::string_view separator = "  ";  // between the cells of a row
  Measure measure = Measure::kCells;
  bool trim_trailing_blanks = false;  // each row's text, before its decoration
};

// Rows of cells under columns: each cell padded with blanks to its column's
// width, except that no blanks follow a cell of the last column (so a
// left-aligned last column is written as it is). A row with fewer cells than
// there are columns ends after its last cell.
// Lines added with AddLine keep their place among the rows and are neither
// measured nor changed.
class TextTable {
 public:
  explicit TextTable(std::vector<TableColumn> columns, TableOptions options = {});

  // At most as many cells as there are columns.
  void AddRow(std::vector<std::string> cells, Decoration decoration = {});
  void AddLine(std::string line);

  // Every row and line, each ending in a line feed.
  std::string Text() const;

 private:
  struct Row {
    std::vector<std::string> cells;
    Decoration decoration;
    bool line = false;  // a line of its own in cells[0]
  };
  int measure(std::string_view text) const;

  std::vector<TableColumn> columns_;
  TableOptions options_;
  std::vector<Row> rows_;
};

// Blocks of tab-separated lines: consecutive lines that hold a tab form a
// block, and the text before the (first) tab is padded with blanks to the
// width of the block's widest label plus one blank. A line without a tab
// ends a block and is written unchanged. Widths count characters, not bytes
// and not display cells.
std::string AlignColumns(std::string_view text);

// ---- Records as JSON or CSV

enum class DataFormat { kJson, kCsv };

// The formats that hold a field.
enum FieldIn : unsigned {
  kInJson = 1u << 0,
  kInCsv = 1u << 1,
  kInBoth = kInJson | kInCsv,
};

// One field of a kind of record: its name (a JSON key and a CSV heading,
// the program's own plain ASCII, written as it is) and the formats that
// hold it.
struct FieldName {
  std::string_view name;
  unsigned in = kInBoth;
};

// Writes JSON values or CSV rows into a string the caller owns (and may
// write out and clear between records: the writer keeps no text of its own).
//
// A record is a JSON object or a CSV row whose fields are one list of
// FieldName, written in the list's order: the same list gives the CSV header,
// and a field the format does not hold is passed over. JSON documents around
// records are made of objects and arrays; a JSON value at the top (depth 0)
// is never preceded by a comma, so records written one after another with
// EndLine between them are JSON Lines.
//
// The values of a field in each format:
//   String   a JSON string (AppendJsonString)  a text field (AppendCsvText)
//   Int      a number                          its digits
//   Bool     true or false                     true or false
//   Null     null                              an empty field
//   Number   the text as it is (a JSON number) the text as a CSV field
//   Absent   nothing: the field is left out    an empty field
// JSON holds every text as it is. A CSV text field is guarded against being
// read as a formula and made printable (a text "-1" comes out "'-1"); a
// number is not (Int, and Number, whose text is the program's own number,
// "-1.50" say, never outside text), so it stays a number in a spreadsheet.
// Using it otherwise (a field not in the record's order, an object in CSV)
// is a fault of the caller, checked by assertions in debug builds.
class RecordWriter {
 public:
  RecordWriter(std::string& out, DataFormat format)
      : out_(out), format_(format), bit_(format == DataFormat::kCsv ? kInCsv : kInJson) {}

  DataFormat Format() const { return format_; }

  // CSV: the header row, the names of the fields CSV holds, ending in CR LF.
  // JSON: nothing.
  void Header(std::span<const FieldName> fields);

  // A record of `fields`: "{" in JSON (a value of the array or object it is
  // in), a new row in CSV.
  void BeginRecord(std::span<const FieldName> fields) {
    assert(!in_record_);
    fields_ = fields;
    next_ = 0;
    in_record_ = true;
    if (format_ == DataFormat::kCsv) {
      first_in_row_ = true;
    } else {
      open({}, '{');
    }
  }
  // "}" in JSON; CR LF in CSV. Every field of the list was written.
  void EndRecord() {
    assert(in_record_ && next_ == fields_.size());
    in_record_ = false;
    if (format_ == DataFormat::kCsv) {
      out_ += "\r\n";
    } else {
      close('}');
    }
  }

  // JSON only: an object or array, the value of field `name` in an object or
  // one value of an array (no name).
  void BeginObject(std::string_view name = {}) { open(name, '{'); }
  void EndObject() { close('}'); }
  void BeginArray(std::string_view name = {}) { open(name, '['); }
  void EndArray() { close(']'); }
  // A line feed: the end of a JSON document or of a JSON Lines record.
  void EndLine() { out_ += '\n'; }

  void String(std::string_view name, std::string_view text) {
    if (!field(name)) return;
    if (format_ == DataFormat::kCsv) {
      AppendCsvText(out_, text);
    } else {
      AppendJsonString(out_, text);
    }
  }
  void Int(std::string_view name, std::int64_t value) {
    if (!field(name)) return;
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
  }
  void Bool(std::string_view name, bool value) {
    if (field(name)) out_ += value ? "true" : "false";
  }
  void Null(std::string_view name) {
    if (field(name) && format_ == DataFormat::kJson) out_ += "null";
  }
  void Number(std::string_view name, std::string_view text) {
    if (!field(name)) return;
    if (format_ == DataFormat::kCsv) {
      AppendCsvField(out_, text);
    } else {
      out_.append(text);
    }
  }
  void Absent(std::string_view name) {
    if (format_ == DataFormat::kJson) {
      if (in_record_) take(name);
      return;
    }
    (void)field(name);
  }

 private:
  // Before a field's value: whether the format holds it and, when it does,
  // the separator and (JSON) the key. Inlined: an export calls it for every
  // field of every row.
  [[gnu::always_inline]] bool field(std::string_view name) {
    if (in_record_ && !take(name)) return false;
    if (format_ == DataFormat::kCsv) {
      assert(in_record_);
      if (!first_in_row_) out_ += ',';
      first_in_row_ = false;
      return true;
    }
    key(name);
    return true;
  }
  // Takes the record's next field, which must be `name`; whether the format
  // holds it.
  [[gnu::always_inline]] bool take([[maybe_unused]] std::string_view name) {
    assert(next_ < fields_.size() && fields_[next_].name == name);
    return (fields_[next_++].in & bit_) != 0;
  }
  // JSON: the comma before a value that is not the first of its container,
  // and its key when it has one.
  [[gnu::always_inline]] void key(std::string_view name) {
    // Written with one append: `,"name":`.
    char text[kKeyRoom];
    size_t n = 0;
    if (depth_ > 0) {
      const std::uint64_t bit = std::uint64_t{1} << depth_;
      if ((filled_ & bit) != 0) text[n++] = ',';
      filled_ |= bit;
    }
    if (name.empty()) {
      if (n > 0) out_ += ',';
      return;
    }
    if (name.size() > kKeyRoom - 4) {
      out_.append(text, n);
      (out_ += '"').append(name) += "\":";
      return;
    }
    text[n++] = '"';
    name.copy(text + n, name.size());
    n += name.size();
    text[n++] = '"';
    text[n++] = ':';
    out_.append(text, n);
  }
  void open(std::string_view name, char bracket) {
    assert(format_ == DataFormat::kJson && depth_ < 63);
    key(name);
    out_ += bracket;
    ++depth_;
    filled_ &= ~(std::uint64_t{1} << depth_);
  }
  void close(char bracket) {
    assert(format_ == DataFormat::kJson && depth_ > 0);
    out_ += bracket;
    --depth_;
  }

  static constexpr size_t kKeyRoom = 64;

  std::string& out_;
  DataFormat format_;
  unsigned bit_;  // kInJson or kInCsv: the format's
  // The record being written.
  std::span<const FieldName> fields_;
  size_t next_ = 0;
  bool in_record_ = false;
  bool first_in_row_ = true;  // CSV
  // JSON: the depth of nesting, and per depth whether its container holds a
  // value yet.
  int depth_ = 0;
  std::uint64_t filled_ = 0;
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_OUTPUT_H_
