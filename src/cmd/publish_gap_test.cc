// The interface's "p" in a real process on a pseudo-terminal, against the
// fake Jira site: while another process holds the timer database's write
// lock (the worklog is confirmed but the timer cannot be reset, and the
// journal keeps a second "p" from sending the same time again), beside a
// command line publisher of the same timer, and killed mid-request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "journal/journal.h"
#include "sqlite/db.h"
#include "support/fake_jira.h"
#include "support/terminal.h"
#include "support/testing.h"
#include "timer/sqlite_repository.h"

namespace zorvo {
namespace {

using zorvo::testing::ScopedEnv;
using zorvo::testing::TempDir;
using namespace std::chrono_literals;

const base::Uuid kA = base::ParseUuid("0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d").first;

TEST(PublishGapTest, AWorklogConfirmedButNotResetIsNeverSentTwice) {
  TempDir home;
  testing::FakeJira jira;
  jira.Reply(testing::Answer(201, R"({"id":"10001"})"));
  jira.WriteSettings(home.Sub("config"));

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
  auto [holder, open_err] = sqlite::Connection::Open(db_path);
  ASSERT_FALSE(open_err) << open_err.Text();
  ASSERT_FALSE(holder.Exec("BEGIN IMMEDIATE"));

  testing::Terminal term(testing::HomeEnvironment(home.path()));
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

// The interface's "p" beside a command line publisher of the same timer
// waits, then is refused and keeps the time; an interface killed while the
// site holds its request leaves an attempt that the next publication finds
// on the site instead of sending it again.
TEST(PublishGapTest, TheInterfaceAndTheCommandLineNeverSendOneTimeTwice) {
  TempDir home;
  testing::FakeJira jira;
  jira.KeepWorklogs();
  jira.WriteSettings(home.Sub("config"));
  std::map<std::string, std::string> env;
  for (const auto& [k, v] : testing::HomeEnvironment(home.path())) env[k] = v;
  auto posts = [&] {
    std::size_t n = 0;
    for (const auto& r : jira.Requests()) n += r.method == "POST" ? 1 : 0;
    return n;
  };
  auto waitForPosts = [&](std::size_t count) {
    for (int i = 0; i < 1000 && posts() < count; ++i) std::this_thread::sleep_for(10ms);
    return posts() >= count;
  };
  auto setTime = [&](std::chrono::minutes time) {
    ScopedEnv state("XDG_STATE_HOME", home.Sub("state"));
    auto [repo, err] = timer::NewSqliteRepository();
    ASSERT_FALSE(err) << err.Text();
    ASSERT_FALSE(repo->Assign(kA, {"ABC-1", "Gap"}));
    ASSERT_FALSE(repo->SetDuration(kA, time));
  };
  setTime(90min);

  // The command line holds the timer's lock while the site holds its
  // request.
  jira.StallAfterStoring(6s);
  testing::ProcessResult command_line;
  std::thread publisher([&] {
    command_line = testing::Run(testing::ZorvoBinary(), {"publish", "ABC-1"}, env);
  });
  ASSERT_TRUE(waitForPosts(1));
  {
    testing::Terminal term(testing::HomeEnvironment(home.path()));
    ASSERT_TRUE(term.Started());
    std::size_t at = term.WaitFor("Press 'q' to quit.", 0);
    ASSERT_NE(at, std::string::npos) << term.Output();
    term.Type("p");
    at = term.WaitFor("another zorvo is publishing this timer", at);
    EXPECT_NE(at, std::string::npos) << term.Output();
    publisher.join();
    term.Type("q");
    EXPECT_EQ(term.Wait(), 0);
  }
  EXPECT_EQ(command_line.exit_status, 0) << command_line.out << command_line.err;
  EXPECT_EQ(posts(), 1u);

  // The interface killed while the site holds its request.
  setTime(30min);
  jira.StallAfterStoring(60s);
  {
    testing::Terminal term(testing::HomeEnvironment(home.path()));
    ASSERT_TRUE(term.Started());
    ASSERT_NE(term.WaitFor("Press 'q' to quit.", 0), std::string::npos) << term.Output();
    term.Type("p");
    ASSERT_TRUE(waitForPosts(2));
    ::kill(term.Pid(), SIGKILL);
    term.Wait();
  }
  const testing::ProcessResult again =
      testing::Run(testing::ZorvoBinary(), {"publish", "ABC-1"}, env);
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_THAT(again.out, ::testing::HasSubstr("found on the site as worklog 10001"));
  EXPECT_EQ(posts(), 2u);
  EXPECT_EQ(jira.Worklogs().size(), 2u);
}

}  // namespace
}  // namespace zorvo
