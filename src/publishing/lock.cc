/*
 * Locks one byte of a shared file for the length of a timer's publication. Take opens the file
 * anew on each call and polls for the byte until it is free or the wait is over; the descriptor
 * then moves into the returned PublishingLock, and closing it lets the byte go. A failure comes
 * back as an error beside a lock whose fd_ is -1.
 */
#include "publishing/lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zorvo::publishing {
namespace {

// The byte of the timer's lock: FNV-1a of its identifier's bytes, kept well
// inside what off_t holds.
off_t byteOf(const base::Uuid& timer) {
  std::uint64_t h = 14695981039346656037ull;
  for (const auto b : timer) {
    h ^= static_cast<std::uint8_t>(b);
    h *= 1099511628211ull;
  }
  // Keeps the low 40 bits, so the offset is never negative; the byte may lie past the file's end,
  // as a lock needs no data there.
  return static_cast<off_t>(h & ((std::uint64_t{1} << 40) - 1));
}

// Reads errno, so it must run before another call can change it.
base::Error fileError(const std::string& path, const char* what) {
  return base::Error(fmt::format("publishing lock {}: {}: {}", path, what, std::strerror(errno)));
}

}  // namespace

PublishingLock::PublishingLock(PublishingLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PublishingLock& PublishingLock::operator=(PublishingLock&& other) noexcept {
  if (this != &other) {
    // Closing the old descriptor releases the lock this object held until now.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

PublishingLock::~PublishingLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::pair<PublishingLock, base::Error> PublishingLock::Take(const std::string& path,
                                                            const base::Uuid& timer,
                                                            std::chrono::milliseconds wait) {
  // O_NONBLOCK: a FIFO planted at the path must not hang the open.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return {PublishingLock(), fileError(path, "open")};
  // From here on `lock` owns fd, so the early returns below close it.
  PublishingLock lock(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {PublishingLock(), fileError(path, "stat")};
  if (!S_ISREG(st.st_mode)) {
    return {PublishingLock(),
            base::Error(fmt::format("publishing lock {}: not a regular file", path))};
  }
  // Zeroed because open-file-description locks require l_pid to be 0.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byteOf(timer);
  fl.l_len = 1;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return {std::move(lock), base::Error()};
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      return {PublishingLock(), fileError(path, "lock")};
    }
    // Checked after an attempt, so a wait of 0 still tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return {PublishingLock(), base::Error(std::string(kPublishingElsewhere))};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace zorvo::publishing
