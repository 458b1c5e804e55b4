#include "fs/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace zorvo::fs {
namespace {

using namespace std::chrono_literals;

// A signal disposition for the scope. Without SA_RESTART, so that a signal
// makes a blocked write return early.
class ScopedSignal {
 public:
  ScopedSignal(int sig, void (*handler)(int)) : sig_(sig) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(sig_, &sa, &old_);
  }
  ~ScopedSignal() { ::sigaction(sig_, &old_, nullptr); }

 private:
  int sig_;
  struct sigaction old_ {};
};

void ignoreSignal(int) {}

// Bytes that differ from one pipe-sized block to the next, so that a lost or
// repeated block shows.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 4096) % 251);
  return s;
}

// One megabyte through a pipe that holds far less, read slowly: the writer
// meets short writes, and either interrupted calls (a blocking pipe and
// signals) or a full non-blocking pipe.
TEST(WriteAll, EveryByteArrivesOnceAndInOrder) {
  ScopedSignal usr1(SIGUSR1, ignoreSignal);
  const struct {
    const char* name;
    bool non_blocking;
    bool signals;
  } cases[] = {
      {"blocking, interrupted by signals", false, true},
      {"non-blocking", true, false},
  };
  const std::string data = pattern(1 << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    if (c.non_blocking) {
      ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    }
    base::Error err;
    std::thread writer([&] {
      err = WriteAll(fds[1], data);
      ::close(fds[1]);
    });
    std::string got;
    char buf[16384];
    while (true) {
      if (c.signals) {
        // The first signal cuts a write short, the second meets the next
        // write before it has written anything.
        ::pthread_kill(writer.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(1ms);
        ::pthread_kill(writer.native_handle(), SIGUSR1);
      }
      std::this_thread::sleep_for(1ms);
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // end of file: the writer is done
      got.append(buf, static_cast<size_t>(n));
    }
    writer.join();
    ::close(fds[0]);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "the bytes differ";
  }
}

TEST(WriteAll, FailureIsTheSystemsReason) {
  ScopedSignal no_sigpipe(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  EXPECT_EQ(WriteAll(fds[1], "lost").Text(), "Broken pipe");
  ::close(fds[1]);
  EXPECT_EQ(WriteAll(-1, "x").Text(), "Bad file descriptor");
  EXPECT_FALSE(WriteAll(-1, "")) << "nothing to write touches no descriptor";
}

}  // namespace
}  // namespace zorvo::fs
