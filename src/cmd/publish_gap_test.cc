// The interface's "p" in a real process on a pseudo-terminal, against the
// fake Jira site, while another process holds the timer database's write
// lock: the worklog is confirmed but the timer cannot be reset. The journal
// then keeps a second "p" from sending the same time again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

}  // namespace
}  // namespace zorvo
