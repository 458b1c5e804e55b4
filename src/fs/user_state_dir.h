// The user's state area (where the timer store keeps its database).
#ifndef ZORVO_FS_USER_STATE_DIR_H_
#define ZORVO_FS_USER_STATE_DIR_H_

#include <string>
#include <utility>

#include "base/error.h"

namespace zorvo::fs {

// $XDG_STATE_HOME when set and not empty (it must be absolute), otherwise
// $HOME/.local/state. Errors: "path in $XDG_STATE_HOME is relative",
// "neither $XDG_STATE_HOME nor $HOME are defined".
std::pair<std::string, base::Error> UserStateDir();

}  // namespace zorvo::fs

#endif  // ZORVO_FS_USER_STATE_DIR_H_
