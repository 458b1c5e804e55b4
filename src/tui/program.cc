#include "tui/program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "tui/key.h"
#include "tui/render.h"
#include "tui/terminal.h"

namespace zorvo::tui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr WindowSizeMsg kFallbackSize{80, 24};
constexpr int kSignals[] = {SIGWINCH, SIGTSTP, SIGTERM, SIGHUP, SIGINT, SIGQUIT};

base::Error sysError(const char* what) {
  return base::Error(std::string(what) + ": " + strerror(errno));
}

// What arrives from other threads: command results and log lines. Shared with
// the command threads, so it outlives the run; after Close() pushes are
// dropped. A byte on the pipe wakes the loop when the queue turns non-empty.
class Queue {
 public:
  struct Item {
    Msg msg;
    std::string log_line;  // a log line when msg is empty
  };

  Queue() {
    if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Queue() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  bool ok() const { return fds_[0] >= 0; }
  int fd() const { return fds_[0]; }

  void Push(Item item) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    const bool was_empty = items_.empty();
    items_.push_back(std::move(item));
    if (was_empty) {
      const char b = 0;
      [[maybe_unused]] ssize_t n = write(fds_[1], &b, 1);
    }
  }

  // Everything queued so far. The wake-up bytes are read first, so an item
  // pushed meanwhile either is taken now or leaves a byte for the next poll.
  std::deque<Item> Take() {
    char buf[64];
    while (read(fds_[0], buf, sizeof buf) > 0) {
    }
    std::lock_guard<std::mutex> lock(mu_);
    std::deque<Item> out;
    out.swap(items_);
    return out;
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    items_.clear();
  }

 private:
  int fds_[2] = {-1, -1};
  std::mutex mu_;
  std::deque<Item> items_;
  bool closed_ = false;
};

// The signal handlers write the signal's number to this pipe.
std::atomic<int> g_signal_fd{-1};

void onSignal(int sig) {
  const int saved = errno;
  const int fd = g_signal_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const auto b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = write(fd, &b, 1);
  }
  errno = saved;
}

// Installs the handlers for the run and puts the old ones back at its end.
class SignalGuard {
 public:
  SignalGuard() {
    if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) {
      fds_[0] = fds_[1] = -1;
      return;
    }
    g_signal_fd.store(fds_[1]);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &sa, &old_[i]);
  }
  ~SignalGuard() {
    if (fds_[0] < 0) return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
    g_signal_fd.store(-1);
    close(fds_[0]);
    close(fds_[1]);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  bool ok() const { return fds_[0] >= 0; }
  int fd() const { return fds_[0]; }

  // Stops the process group as the terminal's suspend key would; returns when
  // the process is continued.
  static void StopProcessGroup() {
    struct sigaction dfl {
    }, ours{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &ours);
    kill(0, SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
  }

 private:
  int fds_[2] = {-1, -1};
  struct sigaction old_[std::size(kSignals)]{};
};

// Routes log lines into the queue for the run.
class LogGuard {
 public:
  LogGuard(bool on, const std::shared_ptr<Queue>& queue) : on_(on) {
    if (!on_) return;
    std::weak_ptr<Queue> weak = queue;
    base::log::SetSink([weak](std::string_view line) {
      if (auto q = weak.lock()) q->Push({Msg(), std::string(line)});
    });
  }
  ~LogGuard() { Release(); }
  LogGuard(const LogGuard&) = delete;
  LogGuard& operator=(const LogGuard&) = delete;
  // After this no line enters the queue any more.
  void Release() {
    if (on_) base::log::SetSink({});
    on_ = false;
  }

 private:
  bool on_;
};

const char* signalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    default:
      return "SIGQUIT";
  }
}

// The state of one run.
class Loop {
 public:
  Loop(Scene model, Terminal* term, std::shared_ptr<Queue> queue)
      : model_(std::move(model)), term_(term), queue_(std::move(queue)) {}

  base::Error Run(SignalGuard* signals, LogGuard* log) {
    signals_ = signals;
    size_ = readSize();
    Cmd init = model_.Init();
    draw();
    start(std::move(init));
    if (!done()) handle(size_);
    // When a pending ESC or paste must be given up; max() for none. (A plain
    // time point rather than std::optional: g++ 12 warns falsely about the
    // optional's value being used uninitialized.)
    constexpr Clock::time_point kNoDeadline = Clock::time_point::max();
    Clock::time_point key_deadline = kNoDeadline;
    while (!done()) {
      if (key_deadline != kNoDeadline && Clock::now() >= key_deadline) {
        key_deadline = kNoDeadline;
        handleKeys(decoder_.Timeout());
        continue;
      }
      int timeout = -1;
      if (key_deadline != kNoDeadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(key_deadline - Clock::now());
        timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
      }
      struct pollfd fds[3] = {
          {term_->in_fd(), POLLIN, 0}, {signals->fd(), POLLIN, 0}, {queue_->fd(), POLLIN, 0}};
      const int n = poll(fds, 3, timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = sysError("waiting for input");
        break;
      }
      if (fds[1].revents & POLLIN) handleSignals();
      if (!done() && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buf[4096];
        const ssize_t got = read(term_->in_fd(), buf, sizeof buf);
        if (got > 0) {
          handleKeys(decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(got))));
          if (auto wait = decoder_.Wait()) {
            key_deadline = Clock::now() + *wait;
          } else {
            key_deadline = kNoDeadline;
          }
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          error_ = base::Error("the terminal's input was closed");
        }
      }
      if (!done() && (fds[2].revents & POLLIN)) handleQueue();
    }
    // Lines logged up to now are printed above the last frame.
    log->Release();
    if (!error_) printLogLines();
    queue_->Close();
    write(Leave(lines_));
    return error_;
  }

  const Scene& model() const { return model_; }

 private:
  bool done() const { return quit_ || error_; }

  WindowSizeMsg readSize() const {
    WindowSizeMsg s = term_->Size();
    if (s.width <= 0 || s.height <= 0) return kFallbackSize;
    return s;
  }

  void handleKeys(const std::vector<KeyMsg>& keys) {
    for (const KeyMsg& k : keys) {
      if (done()) return;
      handle(k);
    }
  }

  void handle(const Msg& msg) {
    if (msg.Is<QuitMsg>()) {
      quit_ = true;
      return;
    }
    if (msg.Is<SuspendMsg>()) {
      suspend();
      return;
    }
    if (const auto* batch = msg.As<BatchMsg>()) {
      for (const Cmd& c : batch->cmds) start(c);
      return;
    }
    auto [next, cmd] = model_.Update(msg);
    model_ = std::move(next);
    draw();
    start(std::move(cmd));
  }

  void start(Cmd cmd) {
    if (!cmd || done()) return;
    if (cmd.target<internal::QuitCmd>()) {
      quit_ = true;
    } else if (cmd.target<internal::SuspendCmd>()) {
      suspend();
    } else if (const auto* batch = cmd.target<internal::BatchCmd>()) {
      for (const Cmd& c : batch->cmds) start(c);
    } else {
      spawn(std::move(cmd));
    }
  }

  void spawn(Cmd cmd) {
    try {
      std::thread([queue = queue_, cmd = std::move(cmd)] {
        Msg msg;
        try {
          msg = cmd();
        } catch (const std::exception& e) {
          base::log::Error("command failed", {base::log::Str("error", e.what())});
        } catch (...) {
          base::log::Error("command failed");
        }
        if (msg) queue->Push({std::move(msg), {}});
      }).detach();
    } catch (const std::system_error& e) {
      base::log::Error("cannot start a command", {base::log::Str("error", e.what())});
    }
  }

  void handleQueue() {
    bool logged = false;
    for (Queue::Item& item : queue_->Take()) {
      if (done()) break;
      if (item.msg) {
        if (logged) draw();
        logged = false;
        handle(item.msg);
        continue;
      }
      if (!logged) pending_ += Erase(lines_);
      lines_.clear();
      logged = true;
      appendLine(item.log_line);
    }
    if (logged) draw();
  }

  // At the end: the log lines still queued, above the frame; messages are
  // dropped.
  void printLogLines() {
    bool logged = false;
    for (Queue::Item& item : queue_->Take()) {
      if (item.msg) continue;
      if (!logged) pending_ += Erase(lines_);
      lines_.clear();
      logged = true;
      appendLine(item.log_line);
    }
    if (logged) draw();
  }

  void appendLine(std::string_view line) {
    for (char c : line) {
      if (c == '\n') pending_ += '\r';
      pending_ += c;
    }
  }

  void handleSignals() {
    unsigned char sigs[32];
    ssize_t n;
    while ((n = read(signals_->fd(), sigs, sizeof sigs)) > 0) {
      for (ssize_t i = 0; i < n && !done(); ++i) {
        switch (sigs[i]) {
          case SIGWINCH:
            resize();
            break;
          case SIGTSTP:
            suspend();
            break;
          default:
            error_ = base::Error(std::string("received ") + signalName(sigs[i]));
        }
      }
    }
  }

  void resize() {
    const WindowSizeMsg s = readSize();
    if (s == size_) return;
    size_ = s;
    // The terminal may have rewrapped the old frame: draw it anew.
    pending_ += Erase(lines_);
    lines_.clear();
    handle(s);
  }

  void suspend() {
    write(Leave(lines_));
    lines_.clear();
    term_->Restore();
    SignalGuard::StopProcessGroup();
    // Continued.
    if (base::Error err = term_->Enter()) {
      error_ = err;
      return;
    }
    const WindowSizeMsg s = readSize();
    if (s != size_) {
      size_ = s;
      handle(s);  // draws
    } else {
      draw();
    }
  }

  void draw() {
    Lines next = Layout(model_.View(), size_.width, size_.height);
    pending_ += Render(lines_, next, size_.width);
    lines_ = std::move(next);
    write({});
  }

  // Writes what is pending plus `bytes`.
  void write(std::string_view bytes) {
    pending_.append(bytes);
    if (pending_.empty()) return;
    base::Error err = term_->Write(pending_);
    pending_.clear();
    if (err && !error_) error_ = err;
  }

  Scene model_;
  Terminal* term_;
  std::shared_ptr<Queue> queue_;
  SignalGuard* signals_ = nullptr;
  KeyDecoder decoder_;
  WindowSizeMsg size_;
  Lines lines_;          // the frame as drawn
  std::string pending_;  // bytes still to write
  bool quit_ = false;
  base::Error error_;
};

std::atomic<bool> g_running{false};

}  // namespace

std::pair<Scene, base::Error> Program::Run() {
  if (g_running.exchange(true)) return {model_, base::Error("another terminal program is running")};
  struct Running {
    ~Running() { g_running.store(false); }
  } running;

  Terminal term(options_.input_fd, options_.output_fd);
  if (base::Error err = term.Enter()) return {model_, err};
  auto queue = std::make_shared<Queue>();
  SignalGuard signals;
  if (!queue->ok() || !signals.ok()) return {model_, sysError("creating a pipe")};
  LogGuard log(options_.log_above_frame, queue);

  Loop loop(model_, &term, queue);
  base::Error err = loop.Run(&signals, &log);
  model_ = loop.model();
  term.Restore();
  return {model_, err};
}

}  // namespace zorvo::tui
