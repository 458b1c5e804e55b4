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

std::pair<Uuid, Error> ParseUuid(std::string_view text) {
  Uuid id{};
  if (text.size() != 36) return {id, Error("invalid UUID length: " + std::to_string(text.size()))};
  char buf[37];
  text.copy(buf, 36);
  buf[36] = '\0';
  if (uuid_parse(buf, id.data()) != 0) return {Uuid{}, Error("invalid UUID format")};
  return {id, Error()};
}

}  // namespace zorvo::base
