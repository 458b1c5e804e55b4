/*
 * Routes the process-wide log sink into one mutex-guarded string, so that lines logged on other
 * threads can be read back during the capture.
 */
#include "support/log_capture.h"

namespace zorvo::testing {

LogCapture::LogCapture(base::log::Level threshold) {
  base::log::SetLevel(threshold);
  base::log::SetSink([this](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu_);
    text_ += line;
  });
}

LogCapture::~LogCapture() {
  base::log::SetSink({});
  base::log::SetLevel(base::log::Level::kWarn);
}

std::string LogCapture::Text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return text_;
}

}  // namespace zorvo::testing
