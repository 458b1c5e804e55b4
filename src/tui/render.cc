#include "tui/render.h"

#include <algorithm>
#include <cstddef>

#include "base/utf8.h"
#include "tui/text.h"

namespace zorvo::tui {
namespace {

constexpr std::string_view kClearLineRight = "\x1b[K";
constexpr std::string_view kClearBelow = "\x1b[J";
constexpr std::string_view kResetStyling = "\x1b[m";

// Length of the escape sequence at s[i] (which is ESC): a CSI sequence up to
// its final byte, or ESC and one more byte.
std::size_t escapeLength(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) return 1;
  if (s[i + 1] != '[') return 2;
  std::size_t j = i + 2;
  while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
  return std::min(j + 1, s.size()) - i;
}

// Styling (SGR: ESC "[" parameters "m") is the only escape sequence a view
// may carry. Anything else could move the cursor, clear the screen or make
// the terminal answer into our input, and a view shows text from outside
// (ticket titles, a site's error messages), so it is dropped.
bool isStyling(std::string_view seq) {
  if (seq.size() < 3 || seq[1] != '[' || seq.back() != 'm') return false;
  for (char c : seq.substr(2, seq.size() - 3)) {
    if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return false;
  }
  return true;
}

// One line cut at `width` cells. Styling after the cut is kept so that
// styling switched on before it is switched off again.
std::string cutLine(std::string_view line, int width) {
  std::string out;
  out.reserve(line.size());
  int cells = 0;
  bool full = false;
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '\x1b') {
      const std::size_t n = escapeLength(line, i);
      if (isStyling(line.substr(i, n))) out.append(line.substr(i, n));
      i += n;
      continue;
    }
    if (c == '\t') {
      const int to = (cells / 8 + 1) * 8;
      while (!full && cells < to) {
        if (cells + 1 > width) {
          full = true;
        } else {
          out += ' ';
          ++cells;
        }
      }
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t n = base::DecodeUtf8(line, i, &cp);
    if (n == 0) {  // not UTF-8: drawn as one cell by the terminal
      n = 1;
      cp = 0xFFFD;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
      i += n;
      continue;
    }
    const int w = RuneWidth(cp);
    if (full || cells + w > width) {
      full = true;
    } else {
      out.append(line.substr(i, n));
      cells += w;
    }
    i += n;
  }
  return out;
}

// Cells taken by a drawn line: its text without escape sequences.
int visibleWidth(std::string_view line) {
  int w = 0;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b') {
      i += escapeLength(line, i);
      continue;
    }
    char32_t cp;
    const std::size_t n = base::DecodeUtf8(line, i, &cp);
    w += n == 0 ? 1 : RuneWidth(cp);
    i += n == 0 ? 1 : n;
  }
  return w;
}

// Moves the cursor from the last line of `prev` to the start of its first row.
std::string toTop(const Lines& prev) {
  std::string out = "\r";
  if (prev.size() > 1) out += "\x1b[" + std::to_string(prev.size() - 1) + "A";
  return out;
}

}  // namespace

Lines Layout(std::string_view view, int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  Lines lines;
  if (view.empty()) return lines;
  if (view.back() == '\n') view.remove_suffix(1);
  std::vector<std::string_view> raw;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = view.find('\n', start);
    raw.push_back(
        view.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  const std::size_t first = raw.size() > static_cast<std::size_t>(height) ? raw.size() - height : 0;
  lines.reserve(raw.size() - first);
  for (std::size_t i = first; i < raw.size(); ++i) lines.push_back(cutLine(raw[i], width));
  return lines;
}

std::string Render(const Lines& prev, const Lines& next, int width) {
  if (prev == next) return {};
  std::string out = prev.empty() ? "\r" : toTop(prev);
  for (std::size_t i = 0; i < next.size(); ++i) {
    if (i > 0) out += "\r\n";
    if (i < prev.size() && prev[i] == next[i]) continue;
    out += next[i];
    // Styling ends with its line, whatever the view left switched on: the
    // cleared cells, the next line, the shell after exit and anything printed
    // above the frame start from plain attributes. Laid-out lines carry no
    // escape sequence but styling.
    if (next[i].find('\x1b') != std::string::npos) out += kResetStyling;
    // A line that fills the row leaves the cursor waiting to wrap; clearing
    // from there would erase its last character.
    if (visibleWidth(next[i]) < width) out += kClearLineRight;
  }
  if (next.size() < prev.size()) {
    // Clear from the row below the new last line, which the old frame
    // occupied, then step back up onto the last line.
    out += next.empty() ? std::string(kClearBelow) : "\r\n" + std::string(kClearBelow) + "\x1b[A";
  }
  return out;
}

std::string Erase(const Lines& prev) {
  if (prev.empty()) return "\r";
  return toTop(prev) + std::string(kClearBelow);
}

std::string Leave(const Lines& prev) { return prev.empty() ? "\r" : "\r\n"; }

}  // namespace zorvo::tui
