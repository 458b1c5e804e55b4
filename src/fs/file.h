// Files and directories. Errors name the path and the system's reason.
// Thread-safe (each call works on its own descriptors).
#ifndef ZORVO_FS_FILE_H_
#define ZORVO_FS_FILE_H_

#include <sys/types.h>

#include <chrono>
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

// ReadFile of a regular file of at most `max_bytes`, never through a
// symbolic link and never waiting on a FIFO. Errors: "open <path>: <reason>"
// (a link gives "Too many levels of symbolic links"), "<path> is not a
// regular file", "<path> holds more than N bytes", "read <path>: <reason>".
std::pair<std::string, base::Error> ReadRegularFile(const std::string& path, std::size_t max_bytes);

// ReadRegularFile, except that a missing file reads as empty text: for a
// file whose absence means "nothing", at the cost of one failed open.
std::pair<std::string, base::Error> ReadRegularFileOrEmpty(const std::string& path,
                                                           std::size_t max_bytes);

// ReadFile, except that a missing file (or a link to nothing) reads as
// empty text.
std::pair<std::string, base::Error> ReadFileOrEmpty(const std::string& path);

// Makes the file hold `bytes`; when it already does, nothing is written.
// Otherwise they go to a temporary file beside the real file (a symbolic
// link is followed to its target, which may not exist yet), are flushed to
// disk and renamed over the target, and the directory is flushed: a reader
// sees the old or the new file, never a partial one. The new file keeps the
// target's permission bits (0600 for a new file) and, as far as the process
// may set them, its owner and group.
//
// The temporary file has no name until it is whole (it is linked in as a
// hidden ".<name>.tmp-XXXXXX" just before the rename), so a process killed
// while writing leaves nothing behind. Where the file system has no unnamed
// files it is named from the start; such files older than a minute are what
// a killed save left, and every save that writes removes them.
// Error: "saving <path>: <reason>", the target unchanged, the temporary
// removed.
base::Error ReplaceFile(const std::string& path, std::string_view bytes);

// ReplaceFile for a file that is only a copy of data kept elsewhere, made
// again when lost: not flushed to disk (a crash may leave it torn, which its
// reader must detect), and written even when it already holds the bytes. A
// symbolic link (or anything but a regular file) at `path` is replaced, never
// written through: the new file has mode 0600 then.
base::Error ReplaceCopyFile(const std::string& path, std::string_view bytes);

// ReplaceFile for a file that must be a regular file of its own: nothing at
// `path` is followed. A link, a FIFO or anything else but a regular file
// there is refused with nothing written ("saving <path>: not a regular
// file"); one planted after that look is replaced by the rename, never
// written through.
base::Error ReplaceRegularFile(const std::string& path, std::string_view bytes);

// Whether ReplaceFile tries an unnamed temporary file first (the default).
// Tests turn it off to take the way of file systems without them.
void SetUnnamedTemporaries(bool enabled);

// An exclusive advisory lock (flock) between the processes that rewrite one
// file, held until the FileLock ends. Each LockBeside opens the lock file
// anew, so two holders in one process exclude each other as two processes do.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  friend std::pair<FileLock, base::Error> LockBeside(const std::string& path,
                                                     std::chrono::milliseconds wait);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Takes the lock of `path` (the path as given, not a link's target) on the
// hidden lock file ".<name>.lock" in the same directory, waiting up to
// `wait` while another process holds it. The lock file is created empty,
// with mode 0600 and the directory's owner where the process may set it,
// and is never removed: two processes must always lock the same file.
// Errors: "lock <lock file>: <reason>", "lock <lock file>: held by another
// process" when the wait ran out.
std::pair<FileLock, base::Error> LockBeside(const std::string& path,
                                            std::chrono::milliseconds wait);

}  // namespace zorvo::fs

#endif  // ZORVO_FS_FILE_H_
