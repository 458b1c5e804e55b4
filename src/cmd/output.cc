/*
 * Lays out what the commands print: decides how a file descriptor may be styled, fits text into
 * display cells, builds tables and writes the CSV heading row. A table only stores its rows as
 * they are added; Text then makes one pass over them for the column widths and another for the
 * output, so a wide cell added late also moves the rows before it. AlignColumns sends each run of
 * tab-separated lines through such a table, counting characters instead of cells.
 */
#include "cmd/output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/utf8.h"
#include "tui/text.h"

namespace zorvo::cmd {
namespace {

constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kEllipsis = "…";

}  // namespace

Decoration TextStyle::Emphasis() const { return color ? Decoration{kBold, kReset} : Decoration{}; }

TextStyle TextStyleOf(int fd) {
  TextStyle style;
  // Anything but a terminal keeps the defaults: no colour and width 0, which means never cut. An
  // ioctl that fails further down leaves that same 0.
  if (isatty(fd) != 1) return style;
  const char* no_color = std::getenv("NO_COLOR");
  style.color = no_color == nullptr || *no_color == '\0';
  struct winsize ws {};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0) style.width = ws.ws_col;
  return style;
}

int CellWidth(std::string_view text) { return tui::StringWidth(text); }

std::string PadToCells(std::string_view text, int cells, Align align) {
  // Clamped before the cast: a text wider than cells would otherwise give a negative count and so
  // a huge size_t.
  const size_t blanks = static_cast<size_t>(std::max(0, cells - CellWidth(text)));
  std::string out;
  out.reserve(text.size() + blanks);
  if (align == Align::kRight) out.append(blanks, ' ');
  out.append(text);
  if (align == Align::kLeft) out.append(blanks, ' ');
  return out;
}

std::string CutToCells(std::string_view text, int cells) {
  if (CellWidth(text) <= cells) return std::string(text);
  std::string out;
  int used = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    // At least one byte is taken, so the loop advances even if nothing decodes at i.
    const size_t n = std::max<size_t>(1, base::DecodeUtf8(text, i, &cp));
    const int w = CellWidth(text.substr(i, n));
    // One cell stays reserved for the ellipsis: "Fix the login page" cut to 10 keeps the nine
    // cells "Fix the l". A combining mark has width 0 and still passes when those cells are used
    // up, so it stays with its letter.
    if (used + w > cells - 1) break;
    out.append(text.substr(i, n));
    used += w;
    i += n;
  }
  return out.append(kEllipsis);
}

TextTable::TextTable(std::vector<TableColumn> columns, TableOptions options)
    : columns_(std::move(columns)), options_(options) {}

void TextTable::AddRow(std::vector<std::string> cells, Decoration decoration) {
  assert(cells.size() <= columns_.size());
  rows_.push_back(Row{std::move(cells), decoration, false});
}

void TextTable::AddLine(std::string line) { rows_.push_back(Row{{std::move(line)}, {}, true}); }

int TextTable::measure(std::string_view text) const {
  if (options_.measure == Measure::kCharacters) {
    return static_cast<int>(base::CountUtf8Chars(text));
  }
  return CellWidth(text);
}

std::string TextTable::Text() const {
  const size_t n = columns_.size();
  std::vector<int> widths(n, 0);
  for (const Row& row : rows_) {
    if (row.line) continue;
    for (size_t c = 0; c < row.cells.size(); ++c) {
      widths[c] = std::max(widths[c], measure(row.cells[c]));
    }
  }
  std::vector<bool> skipped(n, false);
  for (size_t c = 0; c < n; ++c) {
    // Decided on the measured width, before a set width replaces it, so an all-empty column can be
    // left out even with width 6.
    skipped[c] = columns_[c].skip_if_no_width && widths[c] == 0;
    if (columns_[c].width > 0) widths[c] = columns_[c].width;
  }

  std::string out;
  for (const Row& row : rows_) {
    if (row.line) {
      out += row.cells[0];
      out += '\n';
      continue;
    }
    std::string text;
    bool first = true;
    for (size_t c = 0; c < row.cells.size(); ++c) {
      if (skipped[c]) continue;
      if (!first) text += options_.separator;
      first = false;
      const std::string& cell = row.cells[c];
      const size_t blanks = static_cast<size_t>(std::max(0, widths[c] - measure(cell)));
      if (columns_[c].align == Align::kRight) text.append(blanks, ' ');
      text += cell;
      if (columns_[c].align == Align::kLeft && c + 1 < n) text.append(blanks, ' ');
    }
    if (options_.trim_trailing_blanks) {
      // For a text of blanks only, find_last_not_of gives npos; adding 1 wraps to 0 and everything
      // is erased.
      text.erase(text.find_last_not_of(' ') + 1);
    }
    out += row.decoration.before;
    out += text;
    out += row.decoration.after;
    out += '\n';
  }
  return out;
}

std::string AlignColumns(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // A final line feed adds no empty line: "x\n\n" gives "x" and one empty line, not two.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }

  std::string out;
  for (size_t i = 0; i < lines.size();) {
    if (lines[i].find('\t') == std::string_view::npos) {
      out.append(lines[i]);
      out += '\n';
      ++i;
      continue;
    }
    TextTable block({TableColumn{}, TableColumn{}},
                    {.separator = " ", .measure = Measure::kCharacters});
    for (; i < lines.size() && lines[i].find('\t') != std::string_view::npos; ++i) {
      const size_t tab = lines[i].find('\t');
      block.AddRow({std::string(lines[i].substr(0, tab)), std::string(lines[i].substr(tab + 1))});
    }
    out += block.Text();
  }
  // Every line was ended; the last one only when the text ended it.
  if (!out.empty() && (text.empty() || text.back() != '\n')) out.pop_back();
  return out;
}

void RecordWriter::Header(std::span<const FieldName> fields) {
  if (format_ != DataFormat::kCsv) return;
  bool first = true;
  for (const FieldName& f : fields) {
    if ((f.in & kInCsv) == 0) continue;
    if (!first) out_ += ',';
    first = false;
    out_.append(f.name);
  }
  out_ += "\r\n";
}

}  // namespace zorvo::cmd
