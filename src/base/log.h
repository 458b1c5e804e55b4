// The program's one logger: one line per record on standard error,
//
//   2025/05/01 09:30:00 ERROR timer toggle error="database is locked"
//
// the local date and time, the level word, the message, then " key=value" per
// attribute. Text values are quoted (with backslash escapes) when empty or when
// they hold blanks, "=", double quotes or characters that do not print.
// Thread-safe. Never pass a secret to it.
#ifndef ZORVO_BASE_LOG_H_
#define ZORVO_BASE_LOG_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace zorvo::base::log {

enum class Level { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

// Threshold from the -v count: 0 warnings and errors, 1 adds information,
// anything else (2 or more, or negative) adds debug records.
void SetVerbosity(int verbose);
void SetLevel(Level threshold);
bool Enabled(Level level);

// One rendered attribute. Build with the helpers below.
struct Attr {
  std::string key;
  std::string value;  // already in its written form
};
Attr Str(std::string key, std::string_view text);  // quoted when needed
Attr Int(std::string key, std::int64_t value);
Attr Dur(std::string key, Duration d);           // as duration text
Attr Err(std::string key, const Error& err);     // the error's text, quoted when needed
Attr Record(std::string key, std::string form);  // a record's readable form, written as is

// Writes one record when `level` passes the threshold.
void Write(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {});
inline void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kDebug, msg, attrs);
}
inline void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kInfo, msg, attrs);
}
inline void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kWarn, msg, attrs);
}
inline void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kError, msg, attrs);
}

// Where finished lines (with their final "\n") go. The default writes them to
// standard error; the terminal interface installs its own sink so that a line
// appears above the drawn frame. An empty function restores the default. The
// sink is called under the logger's lock, one line at a time.
using Sink = std::function<void(std::string_view line)>;
void SetSink(Sink sink);

// The records' local date and time as a FormatTime layout.
inline constexpr std::string_view kTimeLayout = "%Y/%m/%d %H:%M:%S";

// Building blocks, exposed for tests and for readable record forms.
std::string Quote(std::string_view text);  // always quoted, Go-style escapes
std::string QuoteIfNeeded(std::string_view text);
std::string FormatLine(Time at, Level level, std::string_view msg,
                       std::initializer_list<Attr> attrs);

}  // namespace zorvo::base::log

#endif  // ZORVO_BASE_LOG_H_
