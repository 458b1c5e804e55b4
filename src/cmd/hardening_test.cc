// The program under hostile conditions, run as a process: a permissive umask,
// a state area it cannot use, a full disk, several processes on one database,
// processes killed in the middle of a write, and a secret that must never be
// printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/uuid.h"
#include "config/config.h"
#include "config/ini.h"
#include "support/testing.h"
#include "ticket/jira.h"
#include "timer/sqlite_repository.h"
#include "timer/sqlite_testing.h"

namespace zorvo {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;
using testing::ZorvoBinary;
using timer::testing::OpenRaw;
using timer::testing::Query;

constexpr char kDirName[] = "zulvizorvo";

timer::Id idOf(std::string_view text) {
  auto [id, err] = base::ParseUuid(text);
  EXPECT_FALSE(err) << err.Text();
  return id;
}

const timer::Id kA = idOf("0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d");
const timer::Id kB = idOf("9f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");

// One line of `zorvo status`: the strongest icon (none without timers), the
// summed time, and a title with an optional count of further running timers.
const std::regex kStatusLine(
    "\\[(⏺|⏹|⏸)? ([0-9]+h)?([0-9]+m)?[0-9]+(\\.[0-9]+)?s\\] [^\\n]+\\n");

class HardeningTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> Env() const {
    return {{"HOME", home_.path()},
            {"XDG_CONFIG_HOME", home_.Sub("config")},
            {"XDG_STATE_HOME", home_.Sub("state")}};
  }
  std::string ConfigDir() const { return home_.Sub("config/") + kDirName; }
  std::string StateDir() const { return home_.Sub("state/") + kDirName; }
  std::string DbPath() const { return StateDir() + "/zorvo.db"; }

  // Opens the store the way the program does, in this process.
  std::shared_ptr<timer::SqliteRepository> Open() {
    ScopedEnv state("XDG_STATE_HOME", home_.Sub("state"));
    auto [repo, err] = timer::NewSqliteRepository();
    EXPECT_FALSE(err) << err.Text();
    return repo;
  }

  // What SQLite's own shell, another program in SQLite's default settings
  // (a journal deleted at each commit), prints for `sql` on the database;
  // it rolls back a journal that a killed writer left, as any reader must.
  // SQLite's shell on the database, waiting up to 5 s for a lock as other
  // programs do: a process killed a moment ago may still be letting its
  // lock go.
  testing::ProcessResult Shell(const std::string& sql) {
    return testing::Run(
        "/bin/sh", {"-c", "exec sqlite3 -cmd '.timeout 5000' \"$@\"", "sh", DbPath(), sql}, Env());
  }

  std::string Count() {
    sqlite::Connection db = OpenRaw(DbPath());
    auto rows = Query(db, "SELECT count(*) FROM timers");
    return rows.size() == 1 ? rows[0][0] : "?";
  }

  TempDir home_;
};

// Runs `body` in a child process; returns its pid. The child ends with the
// body's result and never returns into the test.
template <typename F>
pid_t child(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

int waitStatus(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Records a count of confirmed writes at `path`, replaced whole so that a
// kill never leaves a half-written count.
bool recordCount(const std::string& path, int count) {
  FILE* f = std::fopen((path + ".new").c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f, "%d\n", count);
  std::fclose(f);
  return ::rename((path + ".new").c_str(), path.c_str()) == 0;
}

// A duration in seconds from the environment, for runs longer than the
// default's few seconds (ZORVO_HARDENING_SECONDS=60 for the full minute).
std::chrono::seconds soakDuration(int default_seconds) {
  const char* text = std::getenv("ZORVO_HARDENING_SECONDS");
  if (text == nullptr || std::atoi(text) <= 0) return std::chrono::seconds(default_seconds);
  return std::chrono::seconds(std::atoi(text));
}

TEST_F(HardeningTest, PrivateFilesStayPrivateUnderAPermissiveUmask) {
  auto r = testing::Run("/bin/sh", {"-c", "umask 000; exec \"$0\" status", ZorvoBinary()}, Env());
  EXPECT_EQ(r.exit_status, 1) << r.err;  // no timers yet
  EXPECT_EQ(r.out, "[ 0s] No timer running\n");
  EXPECT_EQ(testing::Mode(ConfigDir()), 0700);
  EXPECT_EQ(testing::Mode(ConfigDir() + "/auth.cfg"), 0600);
  EXPECT_EQ(testing::Mode(StateDir()), 0700);
  // The settings file holds nothing secret; its mode is not asserted.
  EXPECT_TRUE(testing::Exists(ConfigDir() + "/zorvo.cfg"));
}

TEST_F(HardeningTest, AnUnusableStateAreaIsAClearErrorAndLosesNoRow) {
  {
    auto repo = Open();
    ASSERT_TRUE(repo);
    ASSERT_FALSE(repo->AsEditable()->SetDuration(kA, std::chrono::minutes(90)));
    ASSERT_FALSE(repo->AsEditable()->SetDuration(kB, std::chrono::minutes(5)));
  }
  const std::string before = Count();
  ASSERT_EQ(before, "2");
  auto good = testing::Run(ZorvoBinary(), {"status"}, Env());
  ASSERT_EQ(good.exit_status, 2) << good.err;
  ASSERT_EQ(good.out, "[⏸ 1h35m0s] No timer running\n");

  struct Case {
    std::string name;
    std::function<void()> spoil, repair;
    std::string error;  // a part of the error record
  };
  const std::string state = home_.Sub("state");
  const std::string aside = home_.Sub("aside");
  std::vector<Case> cases = {
      // Where the directory of the state area should be, there is a file.
      {"state area is a file",
       [&] {
         ASSERT_EQ(::rename(state.c_str(), aside.c_str()), 0);
         WriteFile(state, "not a directory\n");
       },
       [&] {
         ASSERT_EQ(::unlink(state.c_str()), 0);
         ASSERT_EQ(::rename(aside.c_str(), state.c_str()), 0);
       },
       "ERROR mkdir " + state + ": Not a directory"},
      // Where the database should be, there is a directory.
      {"database is a directory",
       [&] {
         ASSERT_EQ(::rename(DbPath().c_str(), aside.c_str()), 0);
         ASSERT_EQ(::mkdir(DbPath().c_str(), 0700), 0);
       },
       [&] {
         ASSERT_EQ(::rmdir(DbPath().c_str()), 0);
         ASSERT_EQ(::rename(aside.c_str(), DbPath().c_str()), 0);
       },
       "ERROR unable to open database file"},
  };
  if (::geteuid() != 0) {
    // A directory that cannot be written to still serves reads; `status`
    // writes nothing and so still works there.
    cases.push_back({"state directory read-only",
                     [&] { ASSERT_EQ(::chmod(StateDir().c_str(), 0500), 0); },
                     [&] { ASSERT_EQ(::chmod(StateDir().c_str(), 0700), 0); }, ""});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    auto r = testing::Run(ZorvoBinary(), {"status"}, Env());
    if (c.error.empty()) {
      EXPECT_EQ(r.exit_status, good.exit_status) << r.err;
      EXPECT_EQ(r.out, good.out);
    } else {
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
      // One error record, not a crash report.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    c.repair();
    EXPECT_EQ(Count(), before);
    auto again = testing::Run(ZorvoBinary(), {"status"}, Env());
    EXPECT_EQ(again.out, good.out);
  }
}

TEST_F(HardeningTest, AFullDiskFailsTheWriteAndKeepsEveryCommittedRow) {
  {
    auto repo = Open();
    ASSERT_TRUE(repo);
    ASSERT_FALSE(repo->Toggle(kB));
  }
  struct stat st {};
  ASSERT_EQ(::stat(DbPath().c_str(), &st), 0);
  const std::string result = home_.Sub("result");
  // The child may grow files only to the database's present size, as on a
  // disk with no room left: the first write that needs a new page fails.
  const pid_t pid = child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(st.st_size);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    auto repo = Open();
    if (!repo) return 2;
    int ok = 0;
    base::Error err;
    for (int i = 0; i < 100000 && !err; ++i) {
      err = repo->Toggle(i % 2 ? kA : kB);
      if (!err) ++ok;
    }
    // The process goes on after the failure: reads still work.
    auto [ids, list_err] = repo->ListIds();
    FILE* f = std::fopen(result.c_str(), "w");
    if (f == nullptr) return 4;  // needs no growth beyond the limit
    std::fprintf(f, "%d\n%zu\n%s\n%s", ok, ids.size(), list_err.Text().c_str(), err.Text().c_str());
    std::fclose(f);
    return 0;
  });
  ASSERT_EQ(waitStatus(pid), 0);
  std::istringstream in(ReadFile(result));
  std::string ok, ids, list_err, err;
  std::getline(in, ok);
  std::getline(in, ids);
  std::getline(in, list_err);
  std::getline(in, err);
  // The store passes on SQLite's error (a file size limit reads as an I/O
  // error; a disk without room as "database or disk is full").
  EXPECT_TRUE(err == "disk I/O error" || err == "database or disk is full")
      << "the writes failed with \"" << err << '"';
  EXPECT_EQ(list_err, "");
  EXPECT_NE(ids, "0");

  sqlite::Connection db = OpenRaw(DbPath());
  EXPECT_EQ(Query(db, "PRAGMA integrity_check"), timer::testing::Rows{{"ok"}});
  EXPECT_EQ(Count(), std::to_string(1 + std::stoi(ok)));
  auto r = testing::Run(ZorvoBinary(), {"status"}, Env());
  EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 2) << r.err;
  EXPECT_TRUE(std::regex_match(r.out, kStatusLine)) << r.out;
}

// Two writers toggle timers in one database while `zorvo status` runs in a
// loop. Lasts a few seconds; ZORVO_HARDENING_SECONDS sets a longer run.
TEST_F(HardeningTest, WritersAndAStatusLoopLoseNoRowAndShowNoTornState) {
  ASSERT_TRUE(Open());
  const auto deadline = std::chrono::steady_clock::now() + soakDuration(5);
  const std::string counts = home_.Sub("count");
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = child([&, w] {
      auto repo = Open();
      if (!repo) return 2;
      int ok = 0, failed = 0;
      while (std::chrono::steady_clock::now() < deadline) {
        const timer::Id& id = (ok + failed) % 3 == w ? kB : kA;
        if (repo->Toggle(id)) {
          ++failed;
        } else {
          ++ok;
        }
      }
      WriteFile(counts + std::to_string(w), std::to_string(ok) + " " + std::to_string(failed));
      return 0;
    });
  }
  int runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = testing::Run(ZorvoBinary(), {"status"}, Env());
    ++runs;
    // The exit status agrees with the line: 0 with the running icon, 1 when
    // no time was recorded, 2 otherwise.
    const bool running = r.out.rfind("[⏺ ", 0) == 0;
    const bool zero = r.out.find(" 0s] ") != std::string::npos;
    EXPECT_TRUE(std::regex_match(r.out, kStatusLine)) << "run " << runs << ": " << r.out;
    EXPECT_EQ(r.err, "") << "run " << runs;
    EXPECT_EQ(r.exit_status, running ? 0 : zero ? 1 : 2) << "run " << runs << ": " << r.out;
    // Two timers: at most one more running.
    EXPECT_EQ(r.out.find("(and 2 more)"), std::string::npos) << r.out;
    if (HasFailure()) break;  // the writers still end at the deadline
  }
  int written = 0;
  for (int w = 0; w < 2; ++w) {
    ASSERT_EQ(waitStatus(writers[w]), 0);
    int ok = 0, failed = 0;
    ASSERT_EQ(std::sscanf(ReadFile(counts + std::to_string(w)).c_str(), "%d %d", &ok, &failed), 2);
    EXPECT_EQ(failed, 0);
    EXPECT_GT(ok, 0);
    written += ok;
  }
  EXPECT_GT(runs, 0);
  EXPECT_EQ(Count(), std::to_string(written));
  sqlite::Connection db = OpenRaw(DbPath());
  EXPECT_EQ(Query(db, "PRAGMA integrity_check"), timer::testing::Rows{{"ok"}});
}

// Writers killed at random moments of their writing leave a database that
// opens, passes its integrity check and reads every timer; every row a writer
// was told was written is there.
TEST_F(HardeningTest, TheDatabaseSurvivesWritersKilledMidWrite) {
  ASSERT_TRUE(Open());
  std::mt19937 random(20261215);
  const std::string progress = home_.Sub("progress");
  int committed_before = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
      writers[w] = child([&, w] {
        auto repo = Open();
        if (!repo) return 2;
        const std::string mine = progress + std::to_string(w);
        for (int i = 1;; ++i) {
          if (repo->Toggle(i % 2 ? kA : kB)) return 3;
          if (!recordCount(mine, i)) return 4;
        }
      });
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 400)(random)));
    for (pid_t pid : writers) ::kill(pid, SIGKILL);
    int confirmed = 0;
    for (int w = 0; w < 2; ++w) {
      ASSERT_EQ(waitStatus(writers[w]), 128 + SIGKILL);
      // A write confirmed to the writer was committed; the record of it may
      // lag one behind the kill.
      const std::string mine = progress + std::to_string(w);
      if (testing::Exists(mine)) confirmed += std::atoi(ReadFile(mine).c_str());
      ::unlink(mine.c_str());
    }
    // The first reader after the kill rolls back a commit cut short: in
    // every other round another program (SQLite's shell) is that reader.
    if (round % 2 == 0) {
      auto sh = Shell("PRAGMA integrity_check; SELECT count(*) FROM timers;");
      ASSERT_EQ(sh.exit_status, 0) << sh.err;
      ASSERT_EQ(sh.out, "ok\n" + Count() + "\n");
    }
    {
      sqlite::Connection db = OpenRaw(DbPath());
      ASSERT_EQ(Query(db, "PRAGMA integrity_check"), timer::testing::Rows{{"ok"}});
    }
    const int rows = std::stoi(Count());
    EXPECT_GE(rows, committed_before + confirmed);
    // At most the one write in flight per writer beyond what it recorded.
    EXPECT_LE(rows, committed_before + confirmed + 2);
    committed_before = rows;
    auto repo = Open();
    ASSERT_TRUE(repo);
    auto [ids, err] = repo->ListIds();
    ASSERT_FALSE(err) << err.Text();
    for (const timer::Id& id : ids) {
      auto [t, get_err] = repo->Get(id);
      EXPECT_FALSE(get_err) << get_err.Text();
    }
    auto r = testing::Run(ZorvoBinary(), {"status"}, Env());
    EXPECT_TRUE(std::regex_match(r.out, kStatusLine)) << r.out << r.err;
  }
}

// The commands themselves, each a process of its own, killed at random
// moments while they write: every command that reported its change (exit
// status 0) left it in the database, and the file stays sound for zorvo and
// for another program.
TEST_F(HardeningTest, CommandsKilledMidWriteLoseNoReportedChange) {
  ASSERT_EQ(testing::Run(ZorvoBinary(), {"new", "--quiet"}, Env()).exit_status, 0);
  std::mt19937 random(20270104);
  const std::string progress = home_.Sub("progress");
  // From a stopped timer 1 on, each of these writes one row (after `new`,
  // timer 1 is the new one).
  const std::vector<std::vector<std::string>> commands = {
      {"start", "1"}, {"comment", "1", "killed"}, {"stop", "1"}, {"set", "1", "1h"}, {"new"},
      {"reset", "1"}};
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The command killed in the last round may have started timer 1.
    ASSERT_EQ(testing::Run(ZorvoBinary(), {"stop", "1", "--quiet"}, Env()).exit_status, 0);
    const int committed_before = std::stoi(Count());
    // Its own process group, so that the command running at the kill goes
    // with it.
    const pid_t writer = child([&] {
      ::setpgid(0, 0);
      for (int i = 1;; ++i) {
        std::vector<std::string> args = commands[(i - 1) % commands.size()];
        args.push_back("--quiet");
        auto r = testing::Run(ZorvoBinary(), args, Env());
        if (r.exit_status != 0) return 3;
        if (!recordCount(progress, i)) return 4;
      }
    });
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 300)(random)));
    ::kill(-writer, SIGKILL);
    ::kill(writer, SIGKILL);
    ASSERT_EQ(waitStatus(writer), 128 + SIGKILL);
    const int confirmed = testing::Exists(progress) ? std::atoi(ReadFile(progress).c_str()) : 0;
    ::unlink(progress.c_str());
    if (round % 2 == 0) {
      auto sh = Shell("PRAGMA integrity_check;");
      ASSERT_EQ(sh.exit_status, 0) << sh.err;
      ASSERT_EQ(sh.out, "ok\n");
    }
    {
      sqlite::Connection db = OpenRaw(DbPath());
      ASSERT_EQ(Query(db, "PRAGMA integrity_check"), timer::testing::Rows{{"ok"}});
    }
    // Each command wrote one row; the one killed may have written its row.
    const int rows = std::stoi(Count());
    EXPECT_GE(rows, committed_before + confirmed);
    EXPECT_LE(rows, committed_before + confirmed + 1);
    auto r = testing::Run(ZorvoBinary(), {"status"}, Env());
    EXPECT_TRUE(std::regex_match(r.out, kStatusLine)) << r.out << r.err;
  }
}

// A writer killed in the middle of its commit, after pages of the database
// were overwritten, leaves its journal hot. Whichever program opens the
// database next rolls that commit back: none sees a half-written file, and
// every committed row is there.
TEST_F(HardeningTest, ACommitKilledHalfWayIsRolledBackByWhicheverProgramReadsNext) {
  const struct {
    const char* name;
    std::function<void(int rows_before)> read_next;
  } readers[] = {
      {"SQLite's shell",
       [&](int rows_before) {
         auto sh = Shell("PRAGMA integrity_check; SELECT count(*) FROM timers;");
         EXPECT_EQ(sh.exit_status, 0) << sh.err;
         EXPECT_EQ(sh.out, "ok\n" + std::to_string(rows_before) + "\n");
       }},
      {"zorvo status",
       [&](int rows_before) {
         auto r = testing::Run(ZorvoBinary(), {"status"}, Env());
         EXPECT_EQ(r.exit_status, 2) << r.err;
         EXPECT_EQ(r.out, "[⏸ 1h35m0s] No timer running\n");
         EXPECT_EQ(Count(), std::to_string(rows_before));
       }},
      {"a write by zorvo",
       [&](int rows_before) {
         auto r = testing::Run(ZorvoBinary(), {"start", "1", "--quiet"}, Env());
         EXPECT_EQ(r.exit_status, 0) << r.err;
         EXPECT_EQ(Count(), std::to_string(rows_before + 1));
       }},
  };
  {
    auto repo = Open();
    ASSERT_TRUE(repo);
    ASSERT_FALSE(repo->AsEditable()->SetDuration(kA, std::chrono::minutes(90)));
    ASSERT_FALSE(repo->AsEditable()->SetDuration(kB, std::chrono::minutes(5)));
  }
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    const int rows_before = std::stoi(Count());
    // A transaction too big for its page cache spills pages into the file
    // before its commit; the writer dies before it commits.
    const pid_t writer = child([&] {
      sqlite::Connection db = OpenRaw(DbPath());
      if (db.Exec("PRAGMA cache_size = 10; BEGIN;")) return 2;
      if (db.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                  " INSERT INTO timers (uuid, event_type, created_at, started_at, duration,"
                  " state, comment, ticket_id, ticket_title) SELECT"
                  " '0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d', 5, 1746000000 + i, -62135596800,"
                  " '0', 0, hex(randomblob(250)), '', '' FROM n")) {
        return 3;
      }
      ::kill(::getpid(), SIGKILL);
      return 4;
    });
    ASSERT_EQ(waitStatus(writer), 128 + SIGKILL);
    // The journal is hot: its header is not zeroed.
    const std::string journal = ReadFile(DbPath() + "-journal");
    ASSERT_GE(journal.size(), 28u);
    ASSERT_NE(journal.substr(0, 8), std::string(8, '\0'));
    reader.read_next(rows_before);
    sqlite::Connection db = OpenRaw(DbPath());
    EXPECT_EQ(Query(db, "PRAGMA integrity_check"), timer::testing::Rows{{"ok"}});
  }
}

// What makes a reported change survive a power cut: before a command that
// writes ends, its commit is on the disk, and the journal that could undo it
// is invalid on the disk too. Every write waits for the disk four times, in
// this order: the journal (the old contents of the pages it changes), the
// directory (the journal's entry in it), the database, and the journal again
// (its header zeroed: from then on no program rolls the commit back). The
// journal is never deleted, which would need a fifth wait (for the
// directory) to be durable.
TEST_F(HardeningTest, EveryWriteIsOnTheDiskBeforeTheCommandEnds) {
  // A sandbox may forbid tracing altogether; then there is nothing to see.
  auto probe = testing::Run("/bin/sh", {"-c", "exec strace -o /dev/null /bin/true"});
  if (probe.exit_status != 0) GTEST_SKIP() << "strace cannot trace here: " << probe.err;
  ASSERT_EQ(testing::Run(ZorvoBinary(), {"status"}, Env()).exit_status, 1);
  WriteFile(ConfigDir() + "/zorvo.cfg", "[tickets]\nPRJ-1 = A ticket of the list\n");
  // The settings saved once in the writer's form, which is a write of its
  // own (durable too), before the commands are traced.
  ASSERT_EQ(testing::Run(ZorvoBinary(), {"status"}, Env()).exit_status, 1);
  // (After `new`, timer 1 is the new one.) The switch starts one timer and
  // stops two; the last `stop` stops two.
  const std::vector<std::vector<std::string>> commands = {
      {"new"},
      {"start", "1"},
      {"comment", "1", "on the disk"},
      {"stop", "1"},
      {"set", "1", "1h30m"},
      {"assign", "1", "PRJ-1"},
      {"start", "1"},
      {"reset", "1"},
      {"new"},
      {"start", "1"},
      {"start", "2"},
      {"new"},
      {"start", "1", "--switch"},
      {"start", "2"},
      {"stop"},
  };
  const std::string trace = home_.Sub("trace");
  const std::vector<std::string> want = {"fdatasync journal", "fdatasync directory",
                                         "fdatasync database", "fdatasync journal"};
  // One system call of the trace ("fdatasync(4</path>) = 0" or
  // "unlinkat(AT_FDCWD, \"/path\", 0) = 0", a pid before it): its name and
  // the file, named by its part in the store.
  const std::regex call("^(?:[0-9]+ +)?([a-z0-9_]+)\\(");
  const std::regex file_of("<([^>]*)>|\"([^\"]*)\"");
  for (const auto& args : commands) {
    std::string name;
    for (const auto& word : args) name += (name.empty() ? "" : " ") + word;
    SCOPED_TRACE(name);
    const int rows_before = std::stoi(Count());
    std::vector<std::string> argv = {
        // (LeakSanitizer cannot run under a tracer; the other tests run it.)
        "-c",
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" exec strace -f -y -o \"$0\""
        " -e trace=fsync,fdatasync,sync_file_range,unlink,unlinkat \"$@\"",
        trace, ZorvoBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testing::Run("/bin/sh", argv, Env());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::istringstream lines(ReadFile(trace));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, call)) continue;  // "+++ exited with 0 +++"
      const std::string syscall = m[1].str();
      std::string file;
      if (std::regex_search(line, m, file_of)) file = m[1].matched ? m[1].str() : m[2].str();
      std::string part = file;
      if (file == DbPath()) part = "database";
      if (file == DbPath() + "-journal") part = "journal";
      if (file == StateDir()) part = "directory";
      // Every wait for the disk counts; of the files removed, the store's.
      const bool removal = syscall.rfind("unlink", 0) == 0;
      if (removal && part != "database" && part != "journal") continue;
      got.push_back(syscall + " " + part);
    }
    EXPECT_EQ(got, want);
    EXPECT_GT(std::stoi(Count()), rows_before);
    // Between commits the journal is no hot journal to any program.
    const std::string journal = ReadFile(DbPath() + "-journal");
    ASSERT_GE(journal.size(), 28u);
    EXPECT_EQ(journal.substr(0, 28), std::string(28, '\0'));
  }
}

// Sessions add tickets as the interface does (the ticket file's Add over the
// configuration the process loaded at its start), each a process of its own
// that adds one to three tickets and ends, while `zorvo status` runs in two
// loops, each run loading the settings and saving them back in the writer's
// form. First one line of sessions, then two at once. Every ticket a session
// was told it added is in the file at the end, and the settings are as they
// were. Lasts a few seconds; ZORVO_HARDENING_SECONDS sets a longer run.
TEST_F(HardeningTest, TicketsAddedBesideStatusLoopsAreNeverLost) {
  ASSERT_EQ(testing::Run(ZorvoBinary(), {"status"}, Env()).exit_status, 1);
  const std::string settings = ConfigDir() + "/zorvo.cfg";
  const std::string counts = home_.Sub("added");
  auto keyOf = [](int line, int n) { return "L" + std::to_string(line) + "-" + std::to_string(n); };
  for (int lines : {1, 2}) {
    SCOPED_TRACE(std::to_string(lines) + " line(s) of sessions");
    WriteFile(settings, "[settings]\ntickets = file\n");
    const auto deadline = std::chrono::steady_clock::now() + soakDuration(3);
    std::vector<pid_t> pids;
    for (int line = 0; line < lines; ++line) {
      // Forked before the status loops start their threads, so that this
      // process may fork again safely.
      pids.push_back(child([&, line] {
        for (const auto& [name, value] : Env()) ::setenv(name.c_str(), value.c_str(), 1);
        int added = 0;
        for (int session = 0; std::chrono::steady_clock::now() < deadline; ++session) {
          const int want = 1 + session % 3;
          const pid_t pid = child([&] {
            auto [cfg, err] = config::TryLoadConfig();
            if (err) return 100;
            std::shared_ptr<ticket::Manager> source = ticket::NewTicketManager(cfg);
            if (source->AsCreate() == nullptr) return 101;
            for (int i = 0; i < want; ++i) {
              const std::string key = keyOf(line, added + i);
              if (source->AsCreate()->Add({key, "title of " + key}).second) return 102;
            }
            return 0;
          });
          const int status = waitStatus(pid);
          if (status != 0) {
            WriteFile(counts + std::to_string(line), "session failed: " + std::to_string(status));
            return 1;
          }
          added += want;
        }
        WriteFile(counts + std::to_string(line), std::to_string(added));
        return 0;
      }));
    }
    auto statusLoop = [&] {
      for (int runs = 0; std::chrono::steady_clock::now() < deadline; ++runs) {
        auto r = testing::Run(ZorvoBinary(), {"status"}, Env());
        EXPECT_EQ(r.out, "[ 0s] No timer running\n") << "run " << runs;
        EXPECT_EQ(r.err, "") << "run " << runs;
        if (::testing::Test::HasFailure()) break;  // the sessions still end at the deadline
      }
    };
    std::thread loops[2] = {std::thread(statusLoop), std::thread(statusLoop)};
    for (auto& loop : loops) loop.join();

    int want = 0;
    std::vector<int> added(lines);
    for (int line = 0; line < lines; ++line) {
      EXPECT_EQ(waitStatus(pids[line]), 0) << ReadFile(counts + std::to_string(line));
      added[line] = std::atoi(ReadFile(counts + std::to_string(line)).c_str());
      EXPECT_GT(added[line], 0);
      want += added[line];
    }
    auto [file, err] = config::ini::Document::Load(settings);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(file->Find("settings", "tickets"), "file");
    for (int line = 0; line < lines; ++line) {
      int lost = 0;
      for (int n = 0; n < added[line]; ++n) {
        if (file->Find("tickets", keyOf(line, n)) != "title of " + keyOf(line, n)) ++lost;
      }
      EXPECT_EQ(lost, 0) << "of " << added[line] << " tickets of line " << line;
    }
    EXPECT_EQ(file->Entries("tickets").size(), static_cast<size_t>(want));
  }
}

TEST_F(HardeningTest, TheTokenIsNeverPrinted) {
  constexpr char kToken[] = "Sekr3tT0kenXyzzy";
  ASSERT_EQ(testing::Run(ZorvoBinary(), {"status"}, Env()).exit_status, 1);
  WriteFile(ConfigDir() + "/zorvo.cfg", "[settings]\ntickets = jira\n");
  WriteFile(ConfigDir() + "/auth.cfg",
            std::string("[jira]\ndomain = 127.0.0.1:1\nuser = me\ntoken = ") + kToken + "\n");
  {
    auto repo = Open();
    ASSERT_TRUE(repo);
    ASSERT_FALSE(repo->Toggle(kA));
  }
  for (std::vector<std::string> args : {std::vector<std::string>{"-vv", "status"},
                                        {"status", "-vv"},
                                        {"-v", "status"},
                                        {"-vv", "stat"},
                                        {"-vv", "--help"}}) {
    auto r = testing::Run(ZorvoBinary(), args, Env());
    EXPECT_EQ(r.out.find(kToken), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
  }

  // A secrets file spoiled by hand: the error names the fault, not the line.
  for (std::string broken :
       {std::string("[jira]\ntoken ") + kToken + "\n",
        std::string("[jira]\n\"token = ") + kToken + "\n",
        std::string("[jira]\n = ") + kToken + "\n", std::string("[jira ") + kToken + "\n"}) {
    WriteFile(ConfigDir() + "/auth.cfg", broken);
    auto r = testing::Run(ZorvoBinary(), {"-vv", "status"}, Env());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(" ERROR failed loading config error=\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kToken), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(ConfigDir() + "/auth.cfg"), broken);
  }
}

}  // namespace
}  // namespace zorvo
