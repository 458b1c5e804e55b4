#include "base/uuid.h"

#include <uuid/uuid.h>

namespace zorvo::base {

Uuid NewRandomUuid() {
  Uuid id;
  uuid_generate_random(id.data());
  return id;
}

std::string FormatUuid(const Uuid& id) {
  char buf[37];
  uuid_unparse_lower(id.data(), buf);
  return std::string(buf, 36);
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The form libuuid's uuid_parse reads, read here without its copy and its
// calls of strtoul: an export reads one identifier per row.
std::pair<Uuid, Error> ParseUuid(std::string_view text) {
  Uuid id{};
  if (text.size() != 36) return {id, Error("invalid UUID length: " + std::to_string(text.size()))};
  size_t byte = 0;
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return {Uuid{}, Error("invalid UUID format")};
      ++i;
      continue;
    }
    const int high = hexValue(text[i]), low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) return {Uuid{}, Error("invalid UUID format")};
    id[byte++] = static_cast<unsigned char>(high << 4 | low);
    i += 2;
  }
  return {id, Error()};
}

}  // namespace zorvo::base
