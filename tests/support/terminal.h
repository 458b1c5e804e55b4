// The program in a real process on a pseudo-terminal, for tests that need
// the interface as a user runs it: keys are typed into the terminal and
// everything the program writes is kept.
#ifndef ZORVO_TESTS_SUPPORT_TERMINAL_H_
#define ZORVO_TESTS_SUPPORT_TERMINAL_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zorvo::testing {

// The environment of a user whose home, settings ("config") and state
// ("state") all lie in the directory `home`, on a UTF-8 terminal with 256
// colours.
std::vector<std::pair<std::string, std::string>> HomeEnvironment(const std::string& home);

class Terminal {
 public:
  // Starts the built zorvo with `args` on a terminal of `cols` x `rows`,
  // with `env` set on top of the test's environment.
  explicit Terminal(const std::vector<std::pair<std::string, std::string>>& env,
                    const std::vector<std::string>& args = {}, int cols = 100, int rows = 40);
  ~Terminal();  // kills the program when it still runs
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Writes the keys to the terminal; fails the test when it cannot.
  void Type(const std::string& keys);

  // Reads until `text` has appeared after `from` (an offset in Output), or
  // until the program ends or the bound passes. The offset just past it, or
  // npos.
  std::size_t WaitFor(const std::string& text, std::size_t from,
                      std::chrono::seconds bound = std::chrono::seconds(60));
  // Reads what the program writes for `d`.
  void Drain(std::chrono::milliseconds d);

  // The program's exit status; -1 when it could not be told, or when it did
  // not end within `bound` (it is then killed).
  int Wait(std::chrono::seconds bound = std::chrono::seconds(30));

  const std::string& Output() const { return out_; }

 private:
  // Reads what is there within `ms`; false when the program ended.
  bool readSome(int ms);

  int fd_ = -1;
  pid_t pid_ = -1;
  std::string out_;
};

}  // namespace zorvo::testing

#endif  // ZORVO_TESTS_SUPPORT_TERMINAL_H_
