// Files and directories. Errors name the path and the system's reason.
// Thread-safe (each call works on its own descriptors).
#ifndef ZORVO_FS_FILE_H_
#define ZORVO_FS_FILE_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace zorvo::fs {

// Creates the directory and its missing parents, each with exactly `mode`
// whatever the creation mask; existing directories are left as they are.
// Error: "mkdir <first path that failed>: <reason>" ("Not a directory" for a
// file in the way).
base::Error MakeDirs(const std::string& path, mode_t mode);

// Renames the directory `from` to `to` when nothing (not even a dangling
// link) is at `to`. A failed rename is not reported: `from` stays.
void MoveDirIfAbsent(const std::string& from, const std::string& to);

// Errors: "open <path>: <reason>", "read <path>: <reason>".
std::pair<std::string, base::Error> ReadFile(const std::string& path);

// Makes the file hold `bytes`; when it already does, nothing is written.
// Otherwise they go to a hidden temporary ".<name>.tmp-XXXXXX" beside the
// real file (a symbolic link is followed to its target, which may not exist
// yet) with the target's permission bits (0600 for a new file), are flushed
// to disk and renamed over the target, and the directory is flushed: a
// reader sees the old or the new file, never a partial one. Error:
// "saving <path>: <reason>", the target unchanged, the temporary removed.
base::Error ReplaceFile(const std::string& path, std::string_view bytes);

}  // namespace zorvo::fs

#endif  // ZORVO_FS_FILE_H_
