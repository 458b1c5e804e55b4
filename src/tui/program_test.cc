/*
 * Runs the real program on a second thread against a pseudo-terminal, while the test plays the
 * user and checks both the bytes drawn and the messages that reached the model. The model turns
 * the messages it knows into records and draws them, so the screen tells the test how far the run
 * has come. Tests wait for a record to show up before they send the next key or signal, which
 * fixes the order of events without sleeps. The final model and error are written by the running
 * thread and may be read only after Join().
 */
#include "tui/program.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"

namespace zorvo::tui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// A pseudo-terminal: the program gets the terminal side, the test plays the
// terminal emulator on the other.
class Pty {
 public:
  // O_NOCTTY keeps this from becoming the test process's controlling terminal. When a step fails,
  // slave_ stays -1 and ok() reports it.
  Pty(int width, int height) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    Resize(width, height);
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int slave() const { return slave_; }

  void Resize(int width, int height) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(width);
    ws.ws_row = static_cast<unsigned short>(height);
    ioctl(master_, TIOCSWINSZ, &ws);
  }
  void Send(std::string_view keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads what the program draws until `needle` shows up; false when it does
  // not within a long while (a hang, not a slow machine).
  bool WaitFor(const std::string& needle) {
    // The search covers all output so far, so text drawn before the call matches at once. A needle
    // must therefore be new to the run to prove progress.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out_.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      readSome(100);
    }
    return true;
  }
  // Everything drawn so far, after reading what is left.
  const std::string& Output() {
    // The end is taken to be the first 50 ms without data, since the terminal side stays open and
    // gives no end of file.
    while (readSome(50)) {
    }
    return out_;
  }

 private:
  bool readSome(int timeout_ms) {
    struct pollfd p = {master_, POLLIN, 0};
    // A timeout and a failed poll both count as nothing read; WaitFor() then tries again until its
    // deadline.
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string out_;
};

struct Result {
  std::string what;
};

// Records what reached it; its view lists the records, one per line.
struct Recorder {
  std::vector<std::string> seen;
  std::shared_ptr<std::shared_future<void>> gate;  // what the slow command waits for
  // A promise cannot be copied but a scene's model must be, so the copies share one through a
  // pointer.
  std::shared_ptr<std::promise<void>> dropped;     // set when the slow command's message is gone

  Cmd Init() const {
    return [] { return Msg(Result{"init"}); };
  }
  std::pair<Scene, Cmd> Update(const Msg& msg) const {
    Recorder next = *this;
    Cmd cmd;
    if (const auto* s = msg.As<WindowSizeMsg>()) {
      next.seen.push_back("size:" + std::to_string(s->width) + "x" + std::to_string(s->height));
    } else if (const auto* r = msg.As<Result>()) {
      next.seen.push_back("result:" + r->what);
    } else if (const auto* k = msg.As<KeyMsg>()) {
      next.seen.push_back("key:" + k->name);
      if (k->name == "r") cmd = [] { return Msg(Result{"r"}); };
      // The two commands run on their own threads, so b1 and b2 may arrive in either order; the
      // empty command between them adds no record.
      if (k->name == "b")
        cmd = Batch({[] { return Msg(Result{"b1"}); }, Cmd(), [] { return Msg(Result{"b2"}); }});
      if (k->name == "n") cmd = [] { return Msg(); };
      if (k->name == "q") cmd = Quit();
      if (k->name == "x") cmd = [] { return Msg(QuitMsg{}); };
      // Logs on the loop's own thread, in the middle of an update.
      if (k->name == "l") base::log::Error("hello from update");
      if (k->name == "s") {
        // The command may outlive the run and this model, so it captures its own copies instead of
        // `this`.
        auto gate_copy = *gate;
        auto dropped_copy = dropped;
        Cmd slow = [gate_copy, dropped_copy] {
          gate_copy.wait();
          // The deleter runs when the last owner of the token goes, so `dropped` is set once the
          // message itself has been destroyed, not when the command returns.
          std::shared_ptr<int> token(new int(0), [dropped_copy](int* p) {
            delete p;
            dropped_copy->set_value();
          });
          return Msg(token);
        };
        cmd = Batch({slow, Quit()});
      }
    }
    return {next, cmd};
  }
  std::string View() const {
    std::string out;
    for (const auto& s : seen) out += s + "\n";
    return out;
  }
};

const std::string kEnter = "\x1b[?25l\x1b[?2004h";
const std::string kRestore = "\x1b[?2004l\x1b[?25h";

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    ASSERT_EQ(tcgetattr(pty_.slave(), &before_), 0);
  }

  void Start(Recorder model, bool log_above = false) {
    ProgramOptions opts;
    opts.input_fd = pty_.slave();
    opts.output_fd = pty_.slave();
    opts.log_above_frame = log_above;
    // Model and options are captured by value because Start() returns while the thread still uses
    // them.
    runner_ = std::thread([this, model, opts] { result_ = Program(model, opts).Run(); });
  }
  // Waits for the run to end; the test fails instead of hanging.
  void Join() {
    auto done = std::async(std::launch::async, [this] { runner_.join(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the run did not end";
  }
  std::vector<std::string> Seen() const {
    const auto* r = result_.first.As<Recorder>();
    return r ? r->seen : std::vector<std::string>{};
  }
  void ExpectTerminalRestored() {
    struct termios after {};
    ASSERT_EQ(tcgetattr(pty_.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before_.c_lflag);
    EXPECT_EQ(after.c_iflag, before_.c_iflag);
    EXPECT_EQ(after.c_oflag, before_.c_oflag);
  }

  // Declared first and so destroyed last, after the runner that uses its descriptor.
  Pty pty_{80, 24};
  struct termios before_ {};
  std::thread runner_;
  std::pair<Scene, base::Error> result_;
};

TEST_F(ProgramTest, MessagesInArrivalOrderThenQuit) {
  Start(Recorder{});
  ASSERT_TRUE(pty_.WaitFor("result:init"));

  struct termios raw {};
  ASSERT_EQ(tcgetattr(pty_.slave(), &raw), 0);
  // With ISIG off, ctrl+c and ctrl+z arrive as the bytes 0x03 and 0x1a instead of raising signals,
  // which the keys sent further down rely on.
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);

  pty_.Send("r");
  ASSERT_TRUE(pty_.WaitFor("result:r"));
  pty_.Send("b");
  ASSERT_TRUE(pty_.WaitFor("result:b1"));
  ASSERT_TRUE(pty_.WaitFor("result:b2"));
  pty_.Send("n\x1b");  // a command without a message; a lone ESC after the wait
  ASSERT_TRUE(pty_.WaitFor("key:esc"));
  // Three keys in one write must come out as three messages, and ctrl+z must not suspend the run.
  pty_.Send("\x03\x1aq");
  Join();

  EXPECT_FALSE(result_.second) << result_.second.Text();
  const std::vector<std::string> seen = Seen();
  // Size and init make 2, "r" and its result 2, "b" and its results 3, then five more keys: 12.
  // Asserted first because the ranges below index into the vector.
  ASSERT_EQ(seen.size(), 12u);
  EXPECT_THAT(std::vector(seen.begin(), seen.begin() + 5),
              ElementsAre("size:80x24", "result:init", "key:r", "result:r", "key:b"));
  EXPECT_THAT(std::vector(seen.begin() + 5, seen.begin() + 7),
              UnorderedElementsAre("result:b1", "result:b2"));
  EXPECT_THAT(std::vector(seen.begin() + 7, seen.end()),
              ElementsAre("key:n", "key:esc", "key:ctrl+c", "key:ctrl+z", "key:q"));

  const std::string& out = pty_.Output();
  EXPECT_EQ(out.substr(0, kEnter.size()), kEnter);
  // The last frame stays whole; the cursor goes below it, then the terminal
  // is given back in reverse order.
  EXPECT_THAT(out, ::testing::EndsWith("key:q\x1b[K\r\n" + kRestore));
  ExpectTerminalRestored();
}

TEST_F(ProgramTest, QuitDoesNotWaitForARunningCommand) {
  Recorder model;
  auto gate = std::make_shared<std::promise<void>>();
  model.gate = std::make_shared<std::shared_future<void>>(gate->get_future().share());
  model.dropped = std::make_shared<std::promise<void>>();
  // Taken before the run starts; a promise hands out its future only once.
  auto dropped = model.dropped->get_future();
  Start(model);
  ASSERT_TRUE(pty_.WaitFor("result:init"));
  pty_.Send("s");  // starts the slow command and quits
  // The gate is still closed here, so the run can end only if it does not wait for the slow
  // command.
  Join();
  EXPECT_FALSE(result_.second);
  ExpectTerminalRestored();

  // The command finishes after the run: its message is dropped, nothing breaks.
  gate->set_value();
  EXPECT_EQ(dropped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(Seen().back(), "key:s");
}

TEST_F(ProgramTest, ResizeSendsTheNewSizeAndRedraws) {
  Start(Recorder{});
  ASSERT_TRUE(pty_.WaitFor("result:init"));
  // Marks where the redraw begins, so that the check below does not look at earlier frames.
  const std::size_t before = pty_.Output().size();
  pty_.Resize(40, 10);
  // Setting the size signals only the terminal's foreground process group, which this process is
  // not in, so the test raises SIGWINCH itself.
  kill(getpid(), SIGWINCH);
  // The old frame has two lines, so erasing it moves up 2 - 1 = 1 row. Its unchanged lines must be
  // written again too.
  ASSERT_TRUE(pty_.WaitFor("size:40x10"));
  // The old frame is erased and the whole new one drawn.
  EXPECT_THAT(
      pty_.Output().substr(before),
      HasSubstr("\r\x1b[1A\x1b[J\rsize:80x24\x1b[K\r\nresult:init\x1b[K\r\nsize:40x10\x1b[K"));
  pty_.Send("x");  // a command of the model's own that yields the quit message
  Join();
  EXPECT_FALSE(result_.second);
  EXPECT_THAT(Seen(), ElementsAre("size:80x24", "result:init", "size:40x10", "key:x"));
}

TEST_F(ProgramTest, LogLinesGoAboveTheFrame) {
  Start(Recorder{}, /*log_above=*/true);
  ASSERT_TRUE(pty_.WaitFor("result:init"));
  pty_.Send("l");
  ASSERT_TRUE(pty_.WaitFor("hello from update"));
  pty_.Send("q");
  Join();
  const std::string& out = pty_.Output();
  const std::size_t at = out.find("ERROR hello from update");
  ASSERT_NE(at, std::string::npos);
  // Frame erased, the line printed, the frame drawn again below it.
  ASSERT_GE(at, 28u);
  // The erase takes 8 bytes and the time stamp 20, hence 28. Moving up 2 rows means a three-line
  // frame was erased: the one with "key:l" was drawn before the line logged during that update was
  // printed.
  EXPECT_EQ(out.substr(at - 28, 8), "\r\x1b[2A\x1b[J");  // then "YYYY/MM/DD hh:mm:ss "
  EXPECT_THAT(out.substr(at),
              ::testing::StartsWith(
                  "ERROR hello from update\r\n\rsize:80x24\x1b[K\r\nresult:init\x1b[K\r\nkey:l"));
}

TEST_F(ProgramTest, TerminationSignalEndsTheRunWithTheTerminalRestored) {
  Start(Recorder{});
  // The drawn record shows that the run is under way; under its default action SIGTERM would kill
  // the test process.
  ASSERT_TRUE(pty_.WaitFor("result:init"));
  kill(getpid(), SIGTERM);
  Join();
  ASSERT_TRUE(result_.second);
  EXPECT_EQ(result_.second.Text(), "received SIGTERM");
  EXPECT_THAT(pty_.Output(), ::testing::EndsWith(kRestore));
  ExpectTerminalRestored();
}

TEST(ProgramStartTest, FailsAtOnceWithoutATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ProgramOptions opts;
  opts.input_fd = fds[0];
  opts.output_fd = fds[1];
  // Neither end of the pipe is a terminal, so the error also shows that input is checked first.
  auto [model, err] = Program(Recorder{}, opts).Run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "standard input is not a terminal");

  Pty pty(80, 24);
  ASSERT_TRUE(pty.ok());
  opts.input_fd = pty.slave();
  auto [model2, err2] = Program(Recorder{}, opts).Run();
  ASSERT_TRUE(err2);
  EXPECT_EQ(err2.Text(), "standard output is not a terminal");
  // With the write end closed, reading an empty pipe gives 0 at once; left open, the read would
  // block.
  close(fds[1]);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 0) << "nothing was written";
  close(fds[0]);
}

}  // namespace
}  // namespace zorvo::tui
