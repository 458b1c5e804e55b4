// Collects the program's log lines for the scope, at the given threshold,
// and restores the default sink and the warning threshold afterwards.
#ifndef ZORVO_TESTS_SUPPORT_LOG_CAPTURE_H_
#define ZORVO_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <mutex>
#include <string>

#include "base/log.h"

namespace zorvo::testing {

class LogCapture {
 public:
  explicit LogCapture(base::log::Level threshold = base::log::Level::kDebug);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far, lines ending in "\n".
  std::string Text() const;

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace zorvo::testing

#endif  // ZORVO_TESTS_SUPPORT_LOG_CAPTURE_H_
