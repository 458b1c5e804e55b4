/*
 * Works out the state directory from the environment alone; nothing is created or checked on disk.
 */
#include "fs/user_state_dir.h"

#include <cstdlib>
#include <string_view>

namespace zorvo::fs {

std::pair<std::string, base::Error> UserStateDir() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  if (xdg != nullptr && *xdg != '\0') {
    // A relative value ends the lookup with an error, even when HOME is usable.
    if (*xdg != '/') return {"", base::Error("path in $XDG_STATE_HOME is relative")};
    return {xdg, base::Error()};
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return {std::string(home) + "/.local/state", base::Error()};
  return {"", base::Error("neither $XDG_STATE_HOME nor $HOME are defined")};
}

}  // namespace zorvo::fs
