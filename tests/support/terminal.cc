/*
 * Runs the built program as the child of a pseudo-terminal, so that a test can type into it and
 * search what it writes. WaitFor, Drain and Wait all read through readSome, which appends to the
 * one buffer out_, so output read by one of them stays there for the others. Wait reaps the child
 * and clears pid_, after which the destructor only has the terminal to close.
 */
#include "support/terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/testing.h"

namespace zorvo::testing {

std::vector<std::pair<std::string, std::string>> HomeEnvironment(const std::string& home) {
  return {{"HOME", home},
          {"XDG_CONFIG_HOME", home + "/config"},
          {"XDG_STATE_HOME", home + "/state"},
          {"TERM", "xterm-256color"},
          {"LANG", "C.UTF-8"}};
}

using std::chrono::steady_clock;

Terminal::Terminal(const std::vector<std::pair<std::string, std::string>>& env,
                   const std::vector<std::string>& args, int cols, int rows) {
  struct winsize size = {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  const std::string program = ZorvoBinary();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = ::forkpty(&fd_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
}

Terminal::~Terminal() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) ::close(fd_);
}

void Terminal::Type(const std::string& keys) {
  ASSERT_EQ(::write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

bool Terminal::readSome(int ms) {
  struct pollfd p = {fd_, POLLIN, 0};
  // A timeout or a failed poll counts as still running; only a read that yields nothing reports
  // the end.
  if (::poll(&p, 1, ms) <= 0) return true;
  char buf[4096];
  const ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n <= 0) return false;
  out_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::size_t Terminal::WaitFor(const std::string& text, std::size_t from,
                              std::chrono::seconds bound) {
  const auto deadline = steady_clock::now() + bound;
  for (;;) {
    // The buffer is searched before each read, so text that has already arrived is found without
    // waiting. A three-byte text found at 12 gives 15, which can serve as the next `from`.
    if (const std::size_t at = out_.find(text, from); at != std::string::npos) {
      return at + text.size();
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return std::string::npos;
    if (!readSome(static_cast<int>(left.count()))) return std::string::npos;
  }
}

void Terminal::Drain(std::chrono::milliseconds d) {
  const auto deadline = steady_clock::now() + d;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return;
  }
}

int Terminal::Wait(std::chrono::seconds bound) {
  if (pid_ <= 0) return -1;
  const auto deadline = steady_clock::now() + bound;
  int status = 0;
  pid_t done = 0;
  // Reading on keeps a program that writes its last frame from blocking.
  while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && steady_clock::now() < deadline) {
    readSome(50);
  }
  if (done == 0) {
    ::kill(pid_, SIGKILL);
    done = ::waitpid(pid_, &status, 0);
    // Marks the kill, so that the check below gives -1 whatever waitpid stored.
    status = -1;
  }
  // The child is reaped and its id may be reused, so the destructor must not signal it.
  pid_ = -1;
  if (done <= 0 || status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace zorvo::testing
