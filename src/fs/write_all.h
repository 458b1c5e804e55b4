// The one loop that writes a buffer to a file descriptor, for every writer.
// Header-only because the logger in base/ uses it and base/ cannot link the
// fs library, which links base/.
#ifndef ZORVO_FS_WRITE_ALL_H_
#define ZORVO_FS_WRITE_ALL_H_

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/error.h"

namespace zorvo::fs {

// Writes all of `bytes`, going on after short writes, after a signal cut a
// call short and (once it takes more) when a non-blocking descriptor is full.
// Error: the system's reason ("Broken pipe"); what came before is written.
inline base::Error WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n == 0) {
      return base::Error("no bytes written");
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      struct pollfd pfd = {fd, POLLOUT, 0};
      (void)::poll(&pfd, 1, -1);
    } else if (errno != EINTR) {
      return base::Error(std::strerror(errno));
    }
  }
  return base::Error();
}

}  // namespace zorvo::fs

#endif  // ZORVO_FS_WRITE_ALL_H_
