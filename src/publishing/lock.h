// One publisher per timer at a time, between processes: a publication holds
// its timer's lock from the journal's check through the request to the
// record (and the reset after it), so that a second publisher of the same
// timer, in this process or another, finds the first one's record instead
// of sending the same time beside it.
//
// The locks are open-file-description locks on one byte each of a file
// beside the journal, the byte chosen by the timer's identifier: the kernel
// releases them when the process ends, however it ends, and two publishers
// of different timers almost never meet (a shared byte only makes one wait).
#ifndef ZORVO_PUBLISHING_LOCK_H_
#define ZORVO_PUBLISHING_LOCK_H_

#include <chrono>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/uuid.h"

namespace zorvo::publishing {

// How long a publisher waits for another one of the same timer to finish
// before it gives up.
inline constexpr std::chrono::milliseconds kPublishingLockWait{3000};

// The words of the refusal when the wait ran out.
inline constexpr std::string_view kPublishingElsewhere =
    "another zorvo is publishing this timer at this moment; nothing was sent (try again when it "
    "has finished)";

class PublishingLock {
 public:
  PublishingLock() = default;
  PublishingLock(PublishingLock&& other) noexcept;
  PublishingLock& operator=(PublishingLock&& other) noexcept;
  PublishingLock(const PublishingLock&) = delete;
  PublishingLock& operator=(const PublishingLock&) = delete;
  ~PublishingLock();

  // Takes the lock of `timer` in the file at `path` (made 0600 when
  // missing; never through a link, and only a regular file), waiting up to
  // `wait` for a holder to let go. Fails with kPublishingElsewhere when the
  // wait ran out, or with the file's error.
  static std::pair<PublishingLock, base::Error> Take(
      const std::string& path, const base::Uuid& timer,
      std::chrono::milliseconds wait = kPublishingLockWait);

  bool Held() const { return fd_ >= 0; }

 private:
  explicit PublishingLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zorvo::publishing

#endif  // ZORVO_PUBLISHING_LOCK_H_
