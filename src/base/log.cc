/*
 * Turns a message and its attributes into one line of text and delivers it to a replaceable sink
 * or to standard error. The attribute helpers render values to text first, quoting where needed;
 * Write then checks the threshold, has FormatLine build the line and delivers it under a mutex.
 * The threshold is a separate atomic, so a record below it costs no lock.
 */
#include "base/log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "base/duration.h"
#include "base/printable.h"
#include "base/time_format.h"
#include "base/utf8.h"
#include "fs/write_all.h"

namespace zorvo::base::log {
namespace {

// Kept as the enumerator's number, which Enabled compares: at kWarn (4), kError (8) passes and
// kInfo (0) does not.
std::atomic<int> threshold{static_cast<int>(Level::kWarn)};

// A function-local static is built on first use, so logging during another file's static
// initialization still finds it ready. The same goes for sink(), which is to be touched only with
// this mutex held.
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
Sink& sink() {
  static Sink s;
  return s;
}

const char* levelWord(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  return "ERROR";
}

bool printable(char32_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0x80 && c <= 0x9F) return false;
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  return true;
}

bool needsQuote(std::string_view text) {
  if (text.empty()) return true;
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    size_t n = DecodeUtf8(text, i, &c);
    if (n == 0) return true;
    if (c == ' ' || c == '=' || c == '"' || !printable(c)) return true;
    i += n;
  }
  return false;
}

}  // namespace

void SetVerbosity(int verbose) {
  if (verbose == 0) {
    SetLevel(Level::kWarn);
  } else if (verbose == 1) {
    SetLevel(Level::kInfo);
  } else {
    SetLevel(Level::kDebug);
  }
}

// Relaxed order is enough, as no other data is published through the threshold.
void SetLevel(Level t) { threshold.store(static_cast<int>(t), std::memory_order_relaxed); }

bool Enabled(Level level) {
  return static_cast<int>(level) >= threshold.load(std::memory_order_relaxed);
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    size_t n = DecodeUtf8(text, i, &c);
    // A byte that does not decode is escaped alone and skipped alone, so the loop moves on: 0xFF
    // becomes \xff.
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      case '\v':
        out += "\\v";
        break;
      default:
        if (printable(c)) {
          out.append(text.substr(i, n));
        } else if (c < 0x80) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        } else {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string QuoteIfNeeded(std::string_view text) {
  return needsQuote(text) ? Quote(text) : std::string(text);
}

Attr Str(std::string key, std::string_view text) { return {std::move(key), QuoteIfNeeded(text)}; }
Attr Int(std::string key, std::int64_t value) { return {std::move(key), std::to_string(value)}; }
Attr Dur(std::string key, Duration d) { return {std::move(key), FormatDuration(d)}; }
// The base:: is needed because the function Error in this namespace hides the class.
Attr Err(std::string key, const base::Error& err) {
  return {std::move(key), QuoteIfNeeded(err ? err.Text() : std::string("<nil>"))};
}
Attr Record(std::string key, std::string form) { return {std::move(key), std::move(form)}; }

std::string FormatLine(Time at, Level level, std::string_view msg,
                       std::initializer_list<Attr> attrs) {
  // The message, the keys and the record forms are written as they are and
  // may carry outside text (an error's text, a title in a record): each part
  // is made printable, which leaves quoted values and plain words alone.
  std::string line = FormatTime(at, Zone::kLocal, kTimeLayout);
  line += fmt::format(" {} {}", levelWord(level), Printable(msg));
  for (const Attr& a : attrs) {
    line += ' ';
    line += Printable(a.key);
    line += '=';
    line += Printable(a.value);
  }
  line += '\n';
  return line;
}

void Write(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  if (!Enabled(level)) return;
  // Built before locking, so the mutex covers only the delivery.
  const std::string line = FormatLine(Now(), level, msg, attrs);
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (sink()) {
    // Runs with the mutex held, which is not recursive: a sink must not call SetSink or log an
    // enabled record itself.
    sink()(line);
  } else {
    (void)fs::WriteAll(STDERR_FILENO, line);
  }
}

void SetSink(Sink s) {
  // Waits for a delivery in progress, so the old sink is not called again once SetSink returns.
  std::lock_guard<std::mutex> lock(sinkMutex());
  sink() = std::move(s);
}

}  // namespace zorvo::base::log
