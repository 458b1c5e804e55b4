// The interface's "p" in a real process on a pseudo-terminal, against the
// fake Jira site, while another process holds the timer database's write
// lock: the worklog is confirmed but the timer cannot be reset. The journal
// then keeps a second "p" from sending the same time again.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "fs/file.h"
#include "journal/journal.h"
#include "support/fake_jira.h"
#include "support/testing.h"
#include "timer/sqlite_db.h"
#include "timer/sqlite_repository.h"

namespace zorvo {
namespace {

using std::chrono::steady_clock;
using zorvo::testing::ScopedEnv;
using zorvo::testing::TempDir;

const base::Uuid kA = base::ParseUuid("0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d").first;

// The program on a pseudo-terminal of 100 columns and 40 lines; everything
// it writes is kept.
class Terminal {
 public:
  explicit Terminal(const std::vector<std::pair<std::string, std::string>>& env) {
    struct winsize size = {};
    size.ws_row = 40;
    size.ws_col = 100;
    const std::string program = testing::ZorvoBinary();
    pid_ = ::forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (fd_ >= 0) ::close(fd_);
  }

  bool Started() const { return pid_ > 0; }
  void Type(const std::string& keys) {
    ASSERT_EQ(::write(fd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads until `text` has appeared after `from` (an offset in Output), or
  // until the program ends or the bound passes. The offset just past it, or
  // npos.
  std::size_t WaitFor(const std::string& text, std::size_t from,
                      std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto deadline = steady_clock::now() + bound;
    for (;;) {
      if (const std::size_t at = out_.find(text, from); at != std::string::npos) {
        return at + text.size();
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
      if (left.count() <= 0) return std::string::npos;
      struct pollfd p = {fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return std::string::npos;  // the program ended
      out_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // The program's exit status; -1 when it could not be told.
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (done <= 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  const std::string& Output() const { return out_; }

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
  std::string out_;
};

TEST(PublishGapTest, AWorklogConfirmedButNotResetIsNeverSentTwice) {
  TempDir home;
  testing::FakeJira jira;
  jira.Reply(testing::Answer(201, R"({"id":"10001"})"));
  const std::string config_dir = home.Sub("config/zulvizorvo");
  ASSERT_FALSE(fs::MakeDirs(config_dir, 0700));
  testing::WriteFile(config_dir + "/zorvo.cfg", "[settings]\ntickets = jira\n");
  testing::WriteFile(config_dir + "/auth.cfg", "[jira]\ndomain = " + jira.Host() +
                                                   "\nuser = me@example.com\ntoken = tok3n\n");
  ASSERT_EQ(::chmod((config_dir + "/auth.cfg").c_str(), 0600), 0);

  std::string db_path;
  {
    ScopedEnv state("XDG_STATE_HOME", home.Sub("state"));
    auto [repo, err] = timer::NewSqliteRepository();
    ASSERT_FALSE(err) << err.Text();
    ASSERT_FALSE(repo->Assign(kA, {"ABC-1", "Gap"}));
    ASSERT_FALSE(repo->SetDuration(kA, std::chrono::minutes(90)));
    db_path = repo->Path();
  }
  // Another process's write lock: reading goes on, writing waits and fails.
  auto [holder, open_err] = timer::sqlite::Connection::Open(db_path);
  ASSERT_FALSE(open_err) << open_err.Text();
  ASSERT_FALSE(holder.Exec("BEGIN IMMEDIATE"));

  Terminal term({{"HOME", home.path()},
                 {"XDG_CONFIG_HOME", home.Sub("config")},
                 {"XDG_STATE_HOME", home.Sub("state")},
                 {"TERM", "xterm-256color"},
                 {"LANG", "C.UTF-8"}});
  ASSERT_TRUE(term.Started());
  std::size_t at = term.WaitFor("Press 'q' to quit.", 0);
  ASSERT_NE(at, std::string::npos) << term.Output();

  term.Type("p");
  at = term.WaitFor("published, but the timer could not be reset", at);
  ASSERT_NE(at, std::string::npos) << term.Output();
  ASSERT_EQ(jira.Requests().size(), 1u);

  term.Type("p");
  at = term.WaitFor("this timer was published on", at);
  ASSERT_NE(at, std::string::npos) << term.Output();

  ASSERT_FALSE(holder.Exec("ROLLBACK"));
  term.Type("q");
  EXPECT_EQ(term.Wait(), 0);
  EXPECT_EQ(term.Output().find("Timer submitted"), std::string::npos);

  EXPECT_EQ(jira.Requests().size(), 1u);
  ScopedEnv state("XDG_STATE_HOME", home.Sub("state"));
  auto [journal, jerr] = journal::OpenDefaultJournal();
  ASSERT_FALSE(jerr) << jerr.Text();
  auto [records, rerr] = journal->Between(base::kZeroTime, base::FromUnixSeconds(4102444800));
  ASSERT_FALSE(rerr) << rerr.Text();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Outcome, journal::Outcome::kPublished);
  EXPECT_EQ(records[0].WorklogId, "10001");
  // The time stayed on the timer: nothing was lost either.
  auto [repo, err] = timer::NewSqliteRepository();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(repo->GetDuration(kA).first, std::chrono::minutes(90));
}

}  // namespace
}  // namespace zorvo
