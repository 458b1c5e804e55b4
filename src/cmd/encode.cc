#include "cmd/encode.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/printable.h"
#include "base/utf8.h"

namespace zorvo::cmd {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The bytes a JSON string holds as they are: printable ASCII but '"' and '\\'.
constexpr std::array<bool, 256> kPlainJson = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

bool plainJson(char c) { return kPlainJson[static_cast<unsigned char>(c)]; }

// The bytes that make a CSV field need quotes.
constexpr std::array<bool, 256> kCsvQuoted = [] {
  std::array<bool, 256> quoted{};
  for (unsigned char c : {',', '"', '\r', '\n'}) quoted[c] = true;
  return quoted;
}();

// What a byte of a CSV text field asks for: quotes, or the text made
// printable (a control but the line feed, DEL, and any byte from 0x80 on,
// which may be part of a C1 control or not UTF-8 at all).
enum : unsigned char { kCsvQuote = 1, kCsvUnprintable = 2 };
constexpr std::array<unsigned char, 256> kCsvText = [] {
  std::array<unsigned char, 256> needs{};
  for (int c = 0; c < 0x20; ++c) needs[c] = kCsvUnprintable;
  for (int c = 0x7F; c < 0x100; ++c) needs[c] = kCsvUnprintable;
  for (unsigned char c : {',', '"', '\n', ';'}) needs[c] = kCsvQuote;
  return needs;
}();

unsigned char csvTextNeeds(std::string_view text) {
  unsigned char needs = 0;
  for (char c : text) needs |= kCsvText[static_cast<unsigned char>(c)];
  return needs;
}

// The first bytes that make a spreadsheet read a cell as a formula.
bool formulaStart(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return true;
    default:
      return false;
  }
}

void appendQuoted(std::string& out, std::string_view prefix, std::string_view text) {
  out += '"';
  out.append(prefix);
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string Visible(std::string_view text) { return base::Printable(text); }

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (plainJson(text[i])) {
      // The common case: a run of plain ASCII.
      size_t j = i + 1;
      while (j < text.size() && plainJson(text[j])) ++j;
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          char32_t cp = 0;
          const size_t n = base::DecodeUtf8(text, i, &cp);
          if (n == 0) {
            out += kReplacement;
            ++i;
          } else {
            out.append(text.substr(i, n));
            i += n;
          }
          continue;
        }
    }
    ++i;
  }
  out += '"';
}

void AppendCsvField(std::string& out, std::string_view text) {
  // A table rather than find_first_of, which looks for each byte in turn:
  // an export asks this of every field of every row.
  if (std::none_of(text.begin(), text.end(),
                   [](char c) { return kCsvQuoted[static_cast<unsigned char>(c)]; })) {
    out.append(text);
    return;
  }
  appendQuoted(out, {}, text);
}

void AppendCsvText(std::string& out, std::string_view text) {
  // Decided on the text as given, so a text that starts with a tab or CR
  // gets it too, although that control is then shown as its picture.
  const std::string_view guard = formulaStart(text) ? "'" : "";
  unsigned char needs = csvTextNeeds(text);
  std::string printable;
  if ((needs & kCsvUnprintable) != 0) {
    printable = base::Printable(text, base::LineFeed::kKeep);
    text = printable;
    needs = csvTextNeeds(text);
  }
  if ((needs & kCsvQuote) != 0) {
    appendQuoted(out, guard, text);
    return;
  }
  out.append(guard);
  out.append(text);
}

std::string FormatHours(std::int64_t seconds) {
  const bool negative = seconds < 0;
  // In hundredths of an hour (36 seconds each), halves away from zero.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
  const std::uint64_t hundredths = (magnitude + 18) / 36;
  return fmt::format("{}{}.{:02d}", negative && hundredths != 0 ? "-" : "", hundredths / 100,
                     hundredths % 100);
}

}  // namespace zorvo::cmd
