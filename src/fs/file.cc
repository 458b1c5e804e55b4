#include "fs/file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

base::Error ReplaceFile(const std::string& path, std::string_view bytes) {
  const std::string target = resolveLinks(path);
  mode_t mode = 0600;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    auto [current, err] = ReadFile(target);
    if (!err && current == bytes) return {};
  }

  std::string tmp = target + ".tmp-XXXXXX";
  const size_t slash = target.rfind('/');
  tmp.insert(slash == std::string::npos ? 0 : slash + 1, ".");
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return base::Error("saving " + path + ": " + errnoText());
  // The first failure counts; the temporary file goes with it.
  base::Error err;
  if (::fchmod(fd, mode) != 0) err = base::Error(errnoText());
  if (!err) err = WriteAll(fd, bytes);
  if (!err && ::fsync(fd) != 0) err = base::Error(errnoText());
  if (::close(fd) != 0 && !err) err = base::Error(errnoText());
  if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = base::Error(errnoText());
  if (err) {
    ::unlink(tmp.c_str());
    return base::Error("saving " + path + ": " + err.Text());
  }
  // Make the rename itself durable; failing here loses nothing already done.
  const int dfd = ::open(dirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace zorvo::fs
