/*
 * Resolves per-user base directories from the environment on each call, without touching the disk;
 * both public functions share one lookup and differ only in variable name and fallback suffix.
 */
#include "fs/user_dirs.h"

#include <cstdlib>

namespace zorvo::fs {
namespace {

// $<variable> when set and not empty, otherwise $HOME followed by `in_home`.
std::pair<std::string, base::Error> userDir(const std::string& variable, const char* in_home) {
  const char* xdg = std::getenv(variable.c_str());
  if (xdg != nullptr && *xdg != '\0') {
    if (*xdg != '/') return {"", base::Error("path in $" + variable + " is relative")};
    return {xdg, base::Error()};
  }
  const char* home = std::getenv("HOME");
  // Plain concatenation, so in_home must bring its own leading slash: HOME=/srv/u gives
  // /srv/u/.config.
  if (home != nullptr && *home != '\0') return {std::string(home) + in_home, base::Error()};
  return {"", base::Error("neither $" + variable + " nor $HOME are defined")};
}

}  // namespace

std::pair<std::string, base::Error> UserConfigDir() {
  return userDir("XDG_CONFIG_HOME", "/.config");
}

std::pair<std::string, base::Error> UserStateDir() {
  return userDir("XDG_STATE_HOME", "/.local/state");
}

}  // namespace zorvo::fs
