// Error values. An empty Error means success; a non-empty one carries an
// immutable message. Copies share the message, so copying is cheap and two
// errors compare equal exactly when they are copies of the same value: the
// shared sentinels (ticket::NotFound, widget::Cancelled, ...) are recognised by
// identity, never by their text.
#ifndef ZORVO_BASE_ERROR_H_
#define ZORVO_BASE_ERROR_H_

#include <memory>
#include <string>
#include <string_view>

namespace zorvo::base {

class Error {
 public:
  // Success.
  Error() = default;
  // A new, distinct error with the given text.
  explicit Error(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}

  // True when this is an error (not success).
  explicit operator bool() const { return text_ != nullptr; }
  bool ok() const { return text_ == nullptr; }

  // The message; empty for success.
  const std::string& Text() const;

  // Identity: equal when both are success or both are copies of one error.
  friend bool operator==(const Error& a, const Error& b) { return a.text_ == b.text_; }

 private:
  std::shared_ptr<const std::string> text_;
};

// A new error whose text is `prefix` followed by the text of `cause`
// (like "opening database: disk full"). Success stays success.
Error Wrap(std::string_view prefix, const Error& cause);

}  // namespace zorvo::base

#endif  // ZORVO_BASE_ERROR_H_
