// The user's areas: configuration (the settings) and state (the timer store).
#ifndef ZORVO_FS_USER_DIRS_H_
#define ZORVO_FS_USER_DIRS_H_

#include <string>
#include <utility>

#include "base/error.h"

namespace zorvo::fs {

// $XDG_CONFIG_HOME, else $HOME/.config; $XDG_STATE_HOME, else
// $HOME/.local/state. The variable counts when set and not empty, and must
// then be absolute. Errors: "path in $XDG_STATE_HOME is relative",
// "neither $XDG_STATE_HOME nor $HOME are defined" (likewise for CONFIG).
std::pair<std::string, base::Error> UserConfigDir();
std::pair<std::string, base::Error> UserStateDir();

}  // namespace zorvo::fs

#endif  // ZORVO_FS_USER_DIRS_H_
