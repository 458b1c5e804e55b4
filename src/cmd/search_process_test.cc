// Ticket search in a real process on a pseudo-terminal against a slow Jira
// site: a burst of keys keeps at most two searches in flight, so the
// process's threads and connections stay few, only the latest waiting text
// is sent, and the screen ends on the answer to the text last typed.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/fake_jira.h"
#include "support/terminal.h"
#include "support/testing.h"
#include "timer/sqlite_repository.h"

namespace zorvo {
namespace {

using std::chrono::milliseconds;
using zorvo::testing::ScopedEnv;
using zorvo::testing::TempDir;

constexpr char kPicker[] = "/rest/api/3/issue/picker";

int threadsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// The process's TCP connections to `port`: its sockets (by inode) that the
// kernel's tables list with that remote port.
int connectionsTo(pid_t pid, int port) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  DIR* d = ::opendir((proc + "/fd").c_str());
  if (d == nullptr) return -1;
  while (const dirent* e = ::readdir(d)) {
    char target[256];
    const ssize_t len = ::readlink((proc + "/fd/" + e->d_name).c_str(), target, sizeof target);
    const std::string link(target, len > 0 ? static_cast<size_t>(len) : 0);
    if (link.rfind("socket:[", 0) == 0) inodes.insert(link.substr(8, link.size() - 9));
  }
  ::closedir(d);
  int n = 0;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in(proc + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const std::size_t colon = remote.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port && inodes.count(inode) > 0) ++n;
    }
  }
  return n;
}

std::string queryOf(const testing::RecordedRequest& r) {
  const std::string q = r.Query();
  return q.rfind("query=", 0) == 0 ? q.substr(6) : q;
}

TEST(SearchProcessTest, ABurstOfKeysAgainstASlowSiteKeepsSearchesThreadsAndConnectionsFew) {
  TempDir home;
  testing::FakeJira jira;
  jira.Handle([](const testing::RecordedRequest& r) {
    if (r.Path() != kPicker) return testing::Answer(200, "{}");
    const std::string q = queryOf(r);
    testing::FakeReply reply = testing::Answer(
        200, R"({"sections":[{"issues":[{"key":"ABC-1","summary":"s","summaryText":"for )" + q +
                 R"("}]}]})");
    reply.delay = milliseconds(1500);
    return reply;
  });
  jira.WriteSettings(home.Sub("config"));
  {
    ScopedEnv state("XDG_STATE_HOME", home.Sub("state"));
    auto [repo, err] = timer::NewSqliteRepository();
    ASSERT_FALSE(err) << err.Text();
    ASSERT_FALSE(repo->Comment(base::NewRandomUuid(), "a timer"));
  }

  testing::Terminal term(testing::HomeEnvironment(home.path()));
  ASSERT_TRUE(term.Started());
  std::size_t at = term.WaitFor("Press 'q' to quit.", 0);
  ASSERT_NE(at, std::string::npos) << term.Output();
  term.Type("a");
  at = term.WaitFor("Select a ticket:", at);
  ASSERT_NE(at, std::string::npos) << term.Output();

  const std::string typed = "abcdefghijklmnoprstu";  // "q" would leave the screen
  for (char c : typed) term.Type(std::string(1, c));
  // While the slow answers come in: at most the opening search and two more
  // at a time, so a handful of threads, not one per key.
  int max_threads = 0, max_connections = 0;
  for (int i = 0; i < 60; ++i) {
    term.Drain(milliseconds(100));
    max_threads = std::max(max_threads, threadsOf(term.Pid()));
    max_connections = std::max(max_connections, connectionsTo(term.Pid(), jira.Port()));
  }
  at = term.WaitFor("ABC-1: for " + typed, at, std::chrono::seconds(30));
  ASSERT_NE(at, std::string::npos) << term.Output().substr(term.Output().size() - 600);

  std::vector<std::string> queries;
  for (const auto& r : jira.Requests()) {
    if (r.Path() == kPicker) queries.push_back(queryOf(r));
  }
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries.back(), typed);
  EXPECT_LE(queries.size(), 4u) << ::testing::PrintToString(queries);
  // The program's own threads (the loop, a tick) and the two searches.
  EXPECT_LE(max_threads, 4);
  EXPECT_LE(max_connections, 2);
  EXPECT_GE(max_connections, 1) << "the connections were not seen at all";

  // Esc alone leaves the screen; one followed at once by "q" would be alt+q.
  term.Type("\x1b");
  at = term.WaitFor("Press 'q' to quit.", at);
  ASSERT_NE(at, std::string::npos) << term.Output();
  term.Type("q");
  EXPECT_EQ(term.Wait(), 0);
}

}  // namespace
}  // namespace zorvo
