/*
 * Gives tests scoped changes to process-wide state, file helpers that report failures through
 * gtest, and a way to run a program and collect what it prints. The environment, time zone and
 * umask scopes each put back the value they found, so nested ones must end in reverse order. Run
 * merges the environment, spawns the program with its output on two pipes, drains both at once and
 * then reaps the child.
 */
#include "support/testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/utf8.h"

extern char** environ;

namespace zorvo::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zorvo-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable first so that tests of unwritable directories
  // still clean up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator opens a directory only on the next increment, so the mode is already restored
    // when it descends.
    if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // old_ stays empty when the variable was not set, which the destructor tells apart from a
  // variable set to an empty string.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
  env_.emplace("TZ", tz);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  // Resetting restores TZ first; tzset must follow, or the C library would keep using the scope's
  // zone.
  env_.reset();
  ::tzset();
}

ScopedUmask::ScopedUmask(unsigned mask) : old_(::umask(mask)) {}
ScopedUmask::~ScopedUmask() { ::umask(old_); }

namespace {
// The time lives outside FakeClock because fakeNow is a plain function with no object to read
// from, so all FakeClock objects share it.
std::atomic<std::int64_t> fake_now_us{0};
base::Time fakeNow() { return base::Time{std::chrono::microseconds{fake_now_us.load()}}; }
}  // namespace

FakeClock::FakeClock(base::Time start) {
  // The time is stored before the clock is installed, so that no caller sees a value left by an
  // earlier FakeClock.
  Set(start);
  base::SetClockForTesting(&fakeNow);
}
FakeClock::~FakeClock() { base::SetClockForTesting(nullptr); }
void FakeClock::Set(base::Time t) { fake_now_us.store(t.time_since_epoch().count()); }
void FakeClock::Advance(base::Duration d) {
  // The cast drops fractions of a microsecond: advancing by 1500 ns adds 1.
  fake_now_us.fetch_add(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return "";
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link exists here although Mode gives -1
  // for it.
  return ::lstat(path.c_str(), &st) == 0;
}

int Mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

timespec Modified(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    ADD_FAILURE() << "stat " << path << ": " << std::strerror(errno);
  return st.st_mtim;
}

void SetModified(const std::string& path, timespec when) {
  const timespec times[2] = {{0, UTIME_OMIT}, when};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    ADD_FAILURE() << "utimensat " << path << ": " << std::strerror(errno);
  }
}

namespace {

// Reads until end of file or an error, retrying when a signal interrupts, and closes fd. End of
// file comes only when no process holds the write end any more.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env,
                  const std::function<void(pid_t)>& started) {
  ProcessResult result;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the program; the copies that dup2 makes as
  // descriptors 1 and 2 do not carry the flag and stay open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
    if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty()) {
      merged.erase(k);
    } else {
      merged[k] = v;
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers are taken only once env_strings is complete, since growing it would move the
  // strings and leave them dangling.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  // The program starts with the default action for every signal and none
  // blocked, whatever this process inherited (a test run in the background
  // of a shell ignores SIGINT): a test that signals it sees what a user's
  // signal does.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // posix_spawn returns the error number itself, hence strerror(rc) rather than errno.
  if (rc != 0) {
    ADD_FAILURE() << "spawn " << program << ": " << std::strerror(rc);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return result;
  }
  // Nothing is drained yet, so a callback that waits for the program to end could hang once a pipe
  // is full.
  if (started) started(pid);
  std::string err_text;
  // Both pipes are read at the same time: read one after the other, a program that fills the error
  // pipe would block while this side still waits for the end of its standard output.
  std::thread err_reader([&] { err_text = drain(err_pipe[0]); });
  result.out = drain(out_pipe[0]);
  err_reader.join();
  result.err = std::move(err_text);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // A program ended by SIGINT (2) gives 130, as a shell would report it.
    result.exit_status = 128 + WTERMSIG(status);
  }
  return result;
}

std::string ZorvoBinary() {
  if (const char* p = std::getenv("ZORVO_TEST_BINARY")) return p;
  return std::string(ZORVO_BINARY_DIR) + "/zorvo";
}

// Walks the bytes one decoded character at a time, so that a continuation byte in the range
// 0x80..0x9F inside a valid character is not taken for a control. For "a\tb" the result is 1, or
// nullopt when `allowed` holds the tab.
std::optional<std::size_t> FirstControl(std::string_view bytes, std::string_view allowed) {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const std::size_t n = base::DecodeUtf8(bytes, i, &cp);
    // A length of 0 marks a sequence that does not decode; returning here also keeps the loop from
    // standing still.
    if (n == 0) return i;
    // The range test comes first, so the cast to char only ever sees values below 0x20.
    const bool c0 = cp < 0x20 && allowed.find(static_cast<char>(cp)) == std::string_view::npos;
    if (c0 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return i;
    i += n;
  }
  return std::nullopt;
}

}  // namespace zorvo::testing
