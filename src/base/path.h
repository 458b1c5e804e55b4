// Slash-separated path helpers.
#ifndef ZORVO_BASE_PATH_H_
#define ZORVO_BASE_PATH_H_

#include <string>
#include <string_view>

namespace zorvo::base {

// Lexical cleaning: doubled and trailing separators removed, "." elements
// dropped, ".." elements resolved against the element before them (a ".." at
// the root of an absolute path stays at the root). An empty path gives ".".
std::string CleanPath(std::string_view path);

// Joins two elements with a single "/" and cleans the result.
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace zorvo::base

#endif  // ZORVO_BASE_PATH_H_
