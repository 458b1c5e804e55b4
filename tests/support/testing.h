// Shared test fixtures: temporary directories, environment variables, a
// settable clock and running the built program.
#ifndef ZORVO_TESTS_SUPPORT_TESTING_H_
#define ZORVO_TESTS_SUPPORT_TESTING_H_

#include <sys/types.h>
#include <time.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace zorvo::testing {

// A fresh directory, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets the time zone of the process for the scope: TZ (a POSIX rule such as
// "CET-1CEST,M3.5.0,M10.5.0/3" needs no zone files), applied with tzset.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

// Sets the file creation mask of the process for the scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(unsigned mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  unsigned old_;
};

// Replaces base::Now() for the scope with a clock that stands still until set
// or advanced. Thread-safe.
class FakeClock {
 public:
  explicit FakeClock(base::Time start);
  ~FakeClock();
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  void Set(base::Time t);
  void Advance(base::Duration d);
};

// Reads and writes whole files; failures fail the current test.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool Exists(const std::string& path);
// Permission bits of a path (st_mode & 07777), or -1 when it does not exist.
int Mode(const std::string& path);
// A file's time of last modification (st_mtim), and setting it (the time
// of last access is left as it is); failures fail the current test.
timespec Modified(const std::string& path);
void SetModified(const std::string& path, timespec when);

struct ProcessResult {
  int exit_status = -1;  // the exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program with the given arguments and extra environment variables
// (an empty value unsets the variable), standard input from /dev/null, and
// waits for it.
// `started`, when given, gets the process id once the program runs (from
// this thread, before the wait), so that the caller may signal it.
ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {},
                  const std::function<void(pid_t)>& started = {});

// The built zorvo binary.
std::string ZorvoBinary();

// The offset of the first thing in `bytes` that a terminal would take as
// control rather than text: a C0 control not listed in `allowed`, DEL, a C1
// control (encoded, or a stray byte 0x80..0x9F), or any other invalid UTF-8.
// std::nullopt when there is none.
std::optional<std::size_t> FirstControl(std::string_view bytes, std::string_view allowed = "");

}  // namespace zorvo::testing

#endif  // ZORVO_TESTS_SUPPORT_TESTING_H_
