/*
 * Hands out error messages and prefixes them, with success kept as a null message pointer
 * throughout.
 */
#include "base/error.h"

namespace zorvo::base {

const std::string& Error::Text() const {
  static const std::string kEmpty;
  return text_ ? *text_ : kEmpty;
}

Error Wrap(std::string_view prefix, const Error& cause) {
  if (!cause) return cause;
  return Error(std::string(prefix) + cause.Text());
}

}  // namespace zorvo::base
