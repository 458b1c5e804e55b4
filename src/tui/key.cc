/*
 * Turns a terminal's raw input bytes into key messages, even when a sequence is split across
 * reads. Feed appends to pending_ and decodes what is complete; an unfinished tail stays there for
 * the next call. Wait gives the time to allow for more bytes, and Timeout then settles what is
 * left, so a lone ESC becomes a key. Between the paste markers, bytes bypass the key parser and
 * gather in paste_ until endPaste emits them as one message.
 */
#include "tui/key.h"

#include <cstddef>
#include <string>

#include "base/utf8.h"

namespace zorvo::tui {
namespace {

// Six bytes long, so up to five of them can sit at the end of a read without the marker being
// complete.
constexpr std::string_view kPasteEnd = "\x1b[201~";

enum class Parsed {
  kKey,         // a key of `len` bytes
  kSkip,        // `len` bytes that make no key
  kMore,        // incomplete: wait for more bytes
  kPasteStart,  // the paste start marker, `len` bytes
};

struct Result {
  Parsed kind;
  std::size_t len = 0;
  KeyMsg key;
};

// The text field stays empty: such a key has a name but types nothing.
Result named(std::size_t len, std::string name) {
  return {Parsed::kKey, len, {std::move(name), "", false, false}};
}
Result skip(std::size_t len) { return {Parsed::kSkip, len, {}}; }
Result more() { return {Parsed::kMore, 0, {}}; }

// Prefixes from xterm's modifier parameter (1 + bits: 1 shift, 2 alt, 4 ctrl).
Result modified(std::size_t len, std::string base, int mod) {
  Result r = named(len, std::move(base));
  // 0 means the parameter was absent and 1 means no modifier, so both keep the bare name.
  if (mod < 2) return r;
  const int bits = mod - 1;
  std::string prefix;
  // The prefix order is fixed, so each combination has one spelling: parameter 6 gives bits 5, and
  // "up" becomes "ctrl+shift+up".
  if (bits & 2) prefix += "alt+";
  if (bits & 4) prefix += "ctrl+";
  if (bits & 1) prefix += "shift+";
  r.key.name = prefix + r.key.name;
  r.key.alt = (bits & 2) != 0;
  return r;
}

// Takes bytes below 0x20 and 0x7F, except ESC, which parse sends to parseEscape first. Tab and
// enter share their bytes with ctrl+i and ctrl+m, so those two names never come out.
Result control(unsigned char b) {
  switch (b) {
    case 0x00:
      return named(1, "ctrl+@");
    case 0x08:
    case 0x7F:
      return named(1, "backspace");
    case 0x09:
      return named(1, "tab");
    case 0x0A:
      return named(1, "ctrl+j");
    case 0x0D:
      return named(1, "enter");
    case 0x1C:
      return named(1, "ctrl+\\");
    case 0x1D:
      return named(1, "ctrl+]");
    case 0x1E:
      return named(1, "ctrl+^");
    case 0x1F:
      return named(1, "ctrl+_");
    default:
      // Reached for the remaining letters: 0x03 gives 'a' + 2, hence "ctrl+c".
      return named(1, std::string("ctrl+") + static_cast<char>('a' + b - 1));
  }
}

// A CSI sequence of `len` bytes: parameter bytes `params`, final byte `fin`.
Result csi(std::size_t len, std::string_view params, bool has_intermediate, char fin) {
  // Parameters that open with '<', '=', '>' or '?' mark private sequences, which name no key here.
  if (has_intermediate || (!params.empty() && params[0] >= '<' && params[0] <= '?'))
    return skip(len);
  // An omitted parameter reads as 0. "1;5" with final 'A' gives {1, 5}, so "ctrl+up".
  int nums[2] = {0, 0};
  int count = 0;
  for (char c : params) {
    if (c == ';') {
      // Stops before `count` could index past nums; parameters after the second are ignored.
      if (++count >= 2) break;
    } else if (c >= '0' && c <= '9') {
      // The cap keeps long digit runs from overflowing: 9999 can still grow to 99999, and then the
      // value stays put.
      if (nums[count] < 10000) nums[count] = nums[count] * 10 + (c - '0');
    } else {
      return skip(len);
    }
  }
  const int mod = nums[1];
  switch (fin) {
    case 'A':
      return modified(len, "up", mod);
    case 'B':
      return modified(len, "down", mod);
    case 'C':
      return modified(len, "right", mod);
    case 'D':
      return modified(len, "left", mod);
    case 'H':
      return modified(len, "home", mod);
    case 'F':
      return modified(len, "end", mod);
    case 'P':
      return modified(len, "f1", mod);
    case 'Q':
      return modified(len, "f2", mod);
    case 'R':
      return modified(len, "f3", mod);
    case 'S':
      return modified(len, "f4", mod);
    case 'Z':
      return params.empty() ? named(len, "shift+tab") : skip(len);
    case '~':
      break;
    default:
      return skip(len);
  }
  // With a final '~' the first number selects the key. The function key numbers skip 16 and 22,
  // hence the three offsets: 15 is f5, 17 is f6, 21 is f10 and 23 is f11.
  switch (nums[0]) {
    case 1:
    case 7:
      return modified(len, "home", mod);
    case 2:
      return modified(len, "insert", mod);
    case 3:
      return modified(len, "delete", mod);
    case 4:
    case 8:
      return modified(len, "end", mod);
    case 5:
      return modified(len, "pgup", mod);
    case 6:
      return modified(len, "pgdown", mod);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return modified(len, "f" + std::to_string(nums[0] - 10), mod);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return modified(len, "f" + std::to_string(nums[0] - 11), mod);
    case 23:
    case 24:
      return modified(len, "f" + std::to_string(nums[0] - 12), mod);
    case 200:
      return {Parsed::kPasteStart, len, {}};
    default:
      return skip(len);
  }
}

// Declared ahead because parse and parseEscape call each other.
Result parse(std::string_view s, bool at_end);

// Counts the leading ESC into the length. Results other than a key pass through unchanged, so
// kMore keeps the ESC pending along with the rest.
Result withAlt(Result r) {
  if (r.kind != Parsed::kKey) return r;
  r.len += 1;
  r.key.name = "alt+" + r.key.name;
  r.key.alt = true;
  return r;
}

Result parseEscape(std::string_view s, bool at_end) {
  // A lone ESC may be the key or the start of a sequence; only the timeout can tell them apart.
  if (s.size() == 1) return at_end ? named(1, "esc") : more();
  const char c = s[1];
  if (c == '\x1b') return named(1, "esc");  // the first of two: the second starts anew
  if (c == '[') {
    std::size_t i = 2;
    while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
    const std::size_t params_end = i;
    while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
    if (i == s.size()) {
      if (!at_end) return more();
      // Only "ESC [" came: that is alt+[ typed by hand.
      if (s.size() == 2) return withAlt(parse(s.substr(1), true));
      return skip(s.size());
    }
    const auto fin = static_cast<unsigned char>(s[i]);
    // The offending byte is not counted in, so it is decoded afresh, for instance as the ESC of a
    // new sequence.
    if (fin < 0x40 || fin > 0x7E) return skip(i);  // broken off: drop what came
    return csi(i + 1, s.substr(2, params_end - 2), i > params_end, static_cast<char>(fin));
  }
  if (c == 'O') {
    if (s.size() == 2) return at_end ? withAlt(parse(s.substr(1), true)) : more();
    switch (s[2]) {
      case 'A':
        return named(3, "up");
      case 'B':
        return named(3, "down");
      case 'C':
        return named(3, "right");
      case 'D':
        return named(3, "left");
      case 'H':
        return named(3, "home");
      case 'F':
        return named(3, "end");
      case 'P':
        return named(3, "f1");
      case 'Q':
        return named(3, "f2");
      case 'R':
        return named(3, "f3");
      case 'S':
        return named(3, "f4");
      default:
        if (s[2] >= 0x40 && s[2] <= 0x7E) return skip(3);
        // Not a sequence after all: "ESC O 1" gives alt+O, and the '1' is decoded next as its own
        // key.
        return withAlt(parse(s.substr(1), at_end));
    }
  }
  Result r = parse(s.substr(1), at_end);
  // The ESC goes with the bytes it preceded; otherwise it would be left over and read as an esc
  // key.
  if (r.kind == Parsed::kSkip) return skip(r.len + 1);
  return withAlt(std::move(r));
}

// One key (or one thing to skip) at the start of `s`, which is not empty.
// With `at_end`, no more bytes will follow, so it never answers kMore.
Result parse(std::string_view s, bool at_end) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b == 0x1B) return parseEscape(s, at_end);
  if (b < 0x20 || b == 0x7F) return control(b);
  if (b < 0x80)
    return {
        Parsed::kKey,
        1,
        {std::string(1, static_cast<char>(b)), std::string(1, static_cast<char>(b)), false, false}};
  const int len = base::Utf8SequenceLength(b);
  if (len == 0) return skip(1);
  if (s.size() < static_cast<std::size_t>(len)) {
    // Checks the bytes already here, so a broken sequence is not waited for. Only the lead byte is
    // dropped, and the byte after it gets its own chance.
    for (std::size_t k = 1; k < s.size(); ++k) {
      if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return skip(1);
    }
    return at_end ? skip(s.size()) : more();
  }
  char32_t cp;
  if (base::DecodeUtf8(s, 0, &cp) == 0) return skip(1);
  if (cp < 0xA0) return skip(static_cast<std::size_t>(len));  // C1 controls
  std::string ch(s.substr(0, static_cast<std::size_t>(len)));
  return {Parsed::kKey, static_cast<std::size_t>(len), {ch, ch, false, false}};
}

// Length of the longest tail of `s` that begins the paste end marker.
std::size_t partialEndMarker(std::string_view s) {
  // Tries the longest tail first and leaves out the full marker, which the caller has already
  // searched for. Text ending in "ESC [ 2" gives 3.
  for (std::size_t n = std::min(s.size(), kPasteEnd.size() - 1); n > 0; --n) {
    if (s.substr(s.size() - n) == kPasteEnd.substr(0, n)) return n;
  }
  return 0;
}

}  // namespace

std::vector<KeyMsg> KeyDecoder::Feed(std::string_view bytes) {
  pending_.append(bytes);
  std::vector<KeyMsg> out;
  decode(false, &out);
  return out;
}

std::optional<std::chrono::milliseconds> KeyDecoder::Wait() const {
  // Tested first, because an open paste has to time out even when nothing is pending.
  if (in_paste_) return kPasteWait;
  if (!pending_.empty()) return kEscWait;
  return std::nullopt;
}

std::vector<KeyMsg> KeyDecoder::Timeout() {
  std::vector<KeyMsg> out;
  if (in_paste_) {
    // A held-back piece of the end marker turns out to be ordinary text, so it joins the paste
    // before that is closed.
    paste_ += pending_;
    pending_.clear();
    endPaste(&out);
  }
  decode(true, &out);
  return out;
}

void KeyDecoder::decode(bool at_end, std::vector<KeyMsg>* out) {
  // A view into pending_, which therefore must not change until the erase after the loop.
  std::string_view s = pending_;
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (in_paste_) {
      const std::size_t end = s.find(kPasteEnd, pos);
      if (end == std::string_view::npos) {
        // Holds back a possible start of the end marker, so that a marker split between two reads
        // is still found.
        const std::size_t keep = partialEndMarker(s.substr(pos));
        paste_.append(s.substr(pos, s.size() - pos - keep));
        pos = s.size() - keep;
        break;
      }
      paste_.append(s.substr(pos, end - pos));
      pos = end + kPasteEnd.size();
      endPaste(out);
      continue;
    }
    Result r = parse(s.substr(pos), at_end);
    // Leaves `pos` at the start of the incomplete sequence, so the erase below keeps it whole for
    // the next call.
    if (r.kind == Parsed::kMore) break;
    if (r.kind == Parsed::kKey) out->push_back(std::move(r.key));
    if (r.kind == Parsed::kPasteStart) in_paste_ = true;
    pos += r.len;
  }
  pending_.erase(0, pos);
}

void KeyDecoder::endPaste(std::vector<KeyMsg>* out) {
  // Terminals send line breaks in a paste as CR (or CR LF).
  std::string text;
  text.reserve(paste_.size());
  for (std::size_t i = 0; i < paste_.size(); ++i) {
    if (paste_[i] == '\r') {
      text += '\n';
      // Swallows the LF of a CR LF pair, so "a CR LF b" holds one line break, not two.
      if (i + 1 < paste_.size() && paste_[i + 1] == '\n') ++i;
    } else {
      text += paste_[i];
    }
  }
  paste_.clear();
  in_paste_ = false;
  // The brackets keep a pasted "q" from carrying the same name as the q key. An empty paste still
  // yields a message, named "[]".
  out->push_back({"[" + text + "]", text, false, true});
}

}  // namespace zorvo::tui
