#include "fs/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <tuple>

#include "fs/write_all.h"

namespace zorvo::fs {
namespace {

std::string errnoText() { return std::strerror(errno); }

bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string dirName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a path finally names, following symbolic links (also to a target
// that does not exist yet).
std::string resolveLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n <= 0) return path;
    std::string target(buf, static_cast<size_t>(n));
    if (target[0] != '/') target = dirName(path) + "/" + target;
    path = std::move(target);
  }
  return path;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::atomic<bool> use_unnamed{true};

// The temporary files of a save are ".<name>.tmp-" and six letters or
// digits (as mkostemp makes them).
constexpr std::string_view kTempInfix = ".tmp-";
constexpr size_t kTempSuffixSize = 6;
// A named temporary this old belongs to no save in progress: a save writes
// and renames it within moments.
constexpr auto kStaleAge = std::chrono::minutes(1);

std::string tempPrefix(const std::string& dir, const std::string& name) {
  return dir + "/." + name + std::string(kTempInfix);
}

bool isTemporaryOf(std::string_view entry, const std::string& name) {
  const std::string prefix = "." + name + std::string(kTempInfix);
  if (entry.size() != prefix.size() + kTempSuffixSize || entry.substr(0, prefix.size()) != prefix) {
    return false;
  }
  return std::all_of(entry.begin() + prefix.size(), entry.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

std::string randomSuffix() {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[kTempSuffixSize] = {};
  if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    // Names need not be secret, only rarely equal: a taken one is retried.
    static std::atomic<unsigned> counter{0};
    std::minstd_rand mix(
        static_cast<unsigned>(::getpid()) * 7919u + counter++ +
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (auto& b : raw) b = static_cast<unsigned char>(mix());
  }
  std::string out;
  for (unsigned char b : raw) out += kLetters[b % kLetters.size()];
  return out;
}

// What the new file takes over from the one it replaces.
struct Attributes {
  mode_t mode = 0600;
  bool exists = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Gives the open temporary the attributes and the bytes, flushed to disk
// when `durable`.
base::Error fill(int fd, const Attributes& attrs, std::string_view bytes, bool durable) {
  if (attrs.exists && (attrs.uid != ::geteuid() || attrs.gid != ::getegid())) {
    // Owner and group as far as the process may set them (root both, an
    // owner one of its own groups); otherwise the file becomes the
    // process's own, as any file it creates. Before the mode: a change of
    // owner clears the set-user-ID and set-group-ID bits.
    if (::fchown(fd, attrs.uid, attrs.gid) != 0) (void)::fchown(fd, -1, attrs.gid);
  }
  if (::fchmod(fd, attrs.mode) != 0) return base::Error(errnoText());
  if (auto err = WriteAll(fd, bytes)) return err;
  if (durable && ::fsync(fd) != 0) return base::Error(errnoText());
  return {};
}

// Writes an unnamed file in `dir` and links it in under a temporary name,
// which it returns. An empty name without an error: the file system has no
// unnamed files (or they cannot be linked in), take a named one.
std::pair<std::string, base::Error> unnamedTemporary(const std::string& dir,
                                                     const std::string& name,
                                                     const Attributes& attrs,
                                                     std::string_view bytes, bool durable) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return {"", {}};
  base::Error err = fill(fd, attrs, bytes, durable);
  std::string tmp;
  if (!err) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int tries = 0; tries < 100; ++tries) {
      tmp = tempPrefix(dir, name) + randomSuffix();
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      tmp.clear();
      if (errno != EEXIST) break;
    }
  }
  if (::close(fd) != 0 && !err) err = base::Error(errnoText());
  if (err && !tmp.empty()) ::unlink(tmp.c_str());
  return {err ? "" : tmp, err};
}

// The way of file systems without unnamed files: a named temporary from the
// start, removed again on failure.
std::pair<std::string, base::Error> namedTemporary(const std::string& dir, const std::string& name,
                                                   const Attributes& attrs, std::string_view bytes,
                                                   bool durable) {
  std::string tmp = tempPrefix(dir, name) + std::string(kTempSuffixSize, 'X');
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return {"", base::Error(errnoText())};
  base::Error err = fill(fd, attrs, bytes, durable);
  if (::close(fd) != 0 && !err) err = base::Error(errnoText());
  if (err) {
    ::unlink(tmp.c_str());
    return {"", err};
  }
  return {tmp, {}};
}

// Removes the temporaries of `name` that saves killed before their rename
// left behind. Failures are ignored: they cost only disk space.
void removeStaleTemporaries(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const auto stale_before = std::chrono::system_clock::now() - kStaleAge;
  while (const dirent* e = ::readdir(d)) {
    if (!isTemporaryOf(e->d_name, name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    if (std::chrono::system_clock::from_time_t(st.st_mtime) < stale_before) {
      (void)::unlinkat(::dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
}

}  // namespace

base::Error MakeDirs(const std::string& path, mode_t mode) {
  if (isDir(path)) return base::Error();
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), mode) == 0) {
      (void)::chmod(prefix.c_str(), mode);  // the creation mask took bits away
    } else if (const int errnum = errno; errnum != EEXIST || !isDir(prefix)) {
      return base::Error("mkdir " + prefix + ": " +
                         std::strerror(errnum == EEXIST ? ENOTDIR : errnum));
    }
    if (slash == std::string::npos) return base::Error();
  }
}

void MoveDirIfAbsent(const std::string& from, const std::string& to) {
  struct stat st;
  if (isDir(from) && ::lstat(to.c_str(), &st) != 0) (void)::rename(from.c_str(), to.c_str());
}

std::pair<std::string, base::Error> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"", base::Error("open " + path + ": " + errnoText())};
  std::string data;
  base::Error err;
  char buf[16384];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      err = base::Error("read " + path + ": " + errnoText());
      data.clear();
      break;
    }
  }
  ::close(fd);
  return {std::move(data), err};
}

namespace {

// ReadRegularFile; with `missing_is_empty`, a file that is not there reads as
// empty text.
std::pair<std::string, base::Error> readRegular(const std::string& path, std::size_t max_bytes,
                                                bool missing_is_empty) {
  // Neither a link nor anything that could block (a FIFO) or never end (a
  // device) is opened for reading.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && missing_is_empty && errno == ENOENT) return {"", base::Error()};
  if (fd < 0) return {"", base::Error("open " + path + ": " + errnoText())};
  struct stat st;
  base::Error err;
  if (::fstat(fd, &st) != 0) {
    err = base::Error("stat " + path + ": " + errnoText());
  } else if (!S_ISREG(st.st_mode)) {
    err = base::Error(path + " is not a regular file");
  } else if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    err = base::Error(fmt::format("{} holds more than {} bytes", path, max_bytes));
  }
  std::string data;
  char buf[16384];
  while (!err) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      err = base::Error("read " + path + ": " + errnoText());
    } else if (data.size() + static_cast<size_t>(n) > max_bytes) {
      err = base::Error(fmt::format("{} holds more than {} bytes", path, max_bytes));
    } else {
      data.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (err) data.clear();
  return {std::move(data), err};
}

}  // namespace

std::pair<std::string, base::Error> ReadRegularFile(const std::string& path,
                                                    std::size_t max_bytes) {
  return readRegular(path, max_bytes, false);
}

std::pair<std::string, base::Error> ReadRegularFileOrEmpty(const std::string& path,
                                                           std::size_t max_bytes) {
  return readRegular(path, max_bytes, true);
}

std::pair<std::string, base::Error> ReadFileOrEmpty(const std::string& path) {
  auto [text, err] = ReadFile(path);
  struct stat st;
  if (err && ::stat(path.c_str(), &st) != 0 && errno == ENOENT) return {"", {}};
  return {std::move(text), err};
}

namespace {

// How a save treats what is at its path.
enum class Way {
  kFollow,  // ReplaceFile: through links, flushed
  kCopy,    // ReplaceCopyFile: a link or other file replaced, not flushed
  kOwn,     // ReplaceRegularFile: anything but a regular file refused, flushed
};

// ReplaceFile, ReplaceCopyFile or ReplaceRegularFile.
base::Error replace(const std::string& path, std::string_view bytes, Way way) {
  const bool durable = way != Way::kCopy;
  // A copy is never written through a link planted at its path: the link
  // itself is replaced by the file. A file of its own refuses one.
  const std::string target = way == Way::kFollow ? resolveLinks(path) : path;
  Attributes attrs;
  struct stat st;
  if ((way == Way::kFollow ? ::stat(target.c_str(), &st) : ::lstat(target.c_str(), &st)) == 0) {
    if (way == Way::kOwn && !S_ISREG(st.st_mode)) {
      return base::Error("saving " + path + ": not a regular file");
    }
    if (way != Way::kCopy || S_ISREG(st.st_mode)) {
      attrs = {st.st_mode & 07777, true, st.st_uid, st.st_gid};
    }
    if (durable && attrs.exists) {
      auto [current, err] =
          way == Way::kOwn ? ReadRegularFile(target, bytes.size()) : ReadFile(target);
      if (!err && current == bytes) return {};
    }
  }

  const std::string dir = dirName(target);
  const std::string name = baseName(target);
  std::string tmp;
  base::Error err;
  if (use_unnamed.load()) std::tie(tmp, err) = unnamedTemporary(dir, name, attrs, bytes, durable);
  if (!err && tmp.empty()) std::tie(tmp, err) = namedTemporary(dir, name, attrs, bytes, durable);
  // A copy takes the place of the regular file there by an exchange of the
  // two names, the old file then removed: a rename over a file makes ext4
  // write the new file's data to the disk at once (its guard for programs
  // that replace files without flushing them), a write a copy does not need.
  // Where the file system cannot exchange, the rename.
  bool exchanged = false;
  if (!err && !durable && attrs.exists &&
      ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    (void)::unlink(tmp.c_str());
    exchanged = true;
  }
  if (!err && !exchanged && ::rename(tmp.c_str(), target.c_str()) != 0) {
    err = base::Error(errnoText());
    ::unlink(tmp.c_str());
  }
  if (err) return base::Error("saving " + path + ": " + err.Text());
  if (durable) {
    // Make the rename itself durable; failing here loses nothing already done.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      (void)::fsync(dfd);
      ::close(dfd);
    }
  }
  removeStaleTemporaries(dir, name);
  return {};
}

}  // namespace

base::Error ReplaceFile(const std::string& path, std::string_view bytes) {
  return replace(path, bytes, Way::kFollow);
}

base::Error ReplaceCopyFile(const std::string& path, std::string_view bytes) {
  return replace(path, bytes, Way::kCopy);
}

base::Error ReplaceRegularFile(const std::string& path, std::string_view bytes) {
  return replace(path, bytes, Way::kOwn);
}

void SetUnnamedTemporaries(bool enabled) { use_unnamed.store(enabled); }

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::pair<FileLock, base::Error> LockBeside(const std::string& path,
                                            std::chrono::milliseconds wait) {
  const std::string dir = dirName(path);
  const std::string lock_path = dir + "/." + baseName(path) + ".lock";
  auto fail = [&](const std::string& reason) {
    return std::make_pair(FileLock(), base::Error("lock " + lock_path + ": " + reason));
  };
  // Read-only is enough for flock and works whatever mode the file has.
  // O_NOFOLLOW: a link planted there must not make the process create or
  // lock a file elsewhere.
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 10; ++tries) {
    fd = ::open(lock_path.c_str(), kFlags);
    if (fd >= 0 || errno != ENOENT) break;
    fd = ::open(lock_path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      (void)::fchmod(fd, 0600);
      // A lock file made by root in a user's directory stays usable by the
      // user.
      struct stat dir_st;
      if (::stat(dir.c_str(), &dir_st) == 0 &&
          (dir_st.st_uid != ::geteuid() || dir_st.st_gid != ::getegid())) {
        (void)::fchown(fd, dir_st.st_uid, dir_st.st_gid);
      }
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) return fail(errnoText());
  FileLock lock(fd);

  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail(errnoText());
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return fail("held by another process");
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return std::make_pair(std::move(lock), base::Error());
}

}  // namespace zorvo::fs
