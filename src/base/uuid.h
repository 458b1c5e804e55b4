// Timer identifiers: 16-byte UUIDs with the canonical 36-character text form.
#ifndef ZORVO_BASE_UUID_H_
#define ZORVO_BASE_UUID_H_

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace zorvo::base {

using Uuid = std::array<unsigned char, 16>;

// The all-zero identifier.
inline constexpr Uuid kNilUuid{};

// A new random (version 4) UUID from the system's random source.
Uuid NewRandomUuid();

// Lower-case hexadecimal in groups of 8-4-4-4-12 joined by "-".
std::string FormatUuid(const Uuid& id);

// Parses the 36-character form (either letter case). Anything else is an
// error naming the text.
std::pair<Uuid, Error> ParseUuid(std::string_view text);

}  // namespace zorvo::base

#endif  // ZORVO_BASE_UUID_H_
