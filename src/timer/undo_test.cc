#include "timer/undo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "base/uuid.h"
#include "support/testing.h"
#include "timer/sqlite_repository.h"
#include "timer/sqlite_testing.h"
#include "timer/state_dir.h"

namespace zorvo::timer {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using ::testing::HasSubstr;
using testing::OpenRaw;
using testing::Query;
using testing::Rows;
using zorvo::testing::FakeClock;
using zorvo::testing::ReadFile;
using zorvo::testing::TempDir;
using zorvo::testing::WriteFile;

// 2025-05-01 12:11:07 UTC
const base::Time kT0 = base::FromUnixSeconds(1746101467);
const char kA[] = "0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d";

Id idOf(std::string_view text) {
  auto [id, err] = base::ParseUuid(text);
  EXPECT_FALSE(err) << err.Text();
  return id;
}

// Lines that do not read are skipped, whatever else the file holds: a
// damaged or foreign line never turns into a mark, and never costs the
// others.
TEST(UndoMarksFileTest, ReadsTheLinesThatAreMarks) {
  TempDir dir;
  const std::string good = std::string("7 5 ") + kA + " 1746101467 2 00000000000000ff\n";
  const struct {
    const char* why;
    std::string text;
    size_t marks;
  } cases[] = {
      {"one mark", good, 1},
      {"a last line cut short", good + "9 8 " + kA + " 17461", 1},
      {"an undo before what it undoes", std::string("5 7 ") + kA + " 1 2 00000000000000ff\n" + good,
       1},
      {"an identifier not in canonical form",
       "7 5 0B6A3F6E-8F0E-4B1A-9C1D-2E3F4A5B6C7D 1 2 00000000000000ff\n", 0},
      {"an unknown kind", std::string("7 5 ") + kA + " 1 9 00000000000000ff\n", 0},
      {"a word too many", std::string("7 5 ") + kA + " 1 2 00000000000000ff x\n" + good, 1},
      {"a short hash", std::string("7 5 ") + kA + " 1 2 ff\n", 0},
      {"a number with a sign", std::string("+7 5 ") + kA + " 1 2 00000000000000ff\n", 0},
      {"blank and foreign lines", "\n\nnot a mark\n" + good + good, 2},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Sub("undone");
    WriteFile(path, c.text);
    auto [marks, err] = ReadUndoMarks(path);
    ASSERT_FALSE(err) << c.why << ": " << err.Text();
    EXPECT_EQ(marks.size(), c.marks) << c.why;
    if (!marks.empty()) {
      EXPECT_EQ(marks.back(), (UndoMark{7, 5, kA, 1746101467, kEdit, 0xff})) << c.why;
    }
  }
  auto [none, err] = ReadUndoMarks(dir.Sub("missing"));
  EXPECT_FALSE(err);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(UndoMarksText({UndoMark{7, 5, kA, 1746101467, kEdit, 0xff}}), good);
}

TEST(UndoKindTest, TheRowThatWritesTheSnapshotBefore) {
  Timer stopped;
  stopped.Duration = hours(1);
  Timer running = stopped;
  running.State = kRunning;
  running.StartedAt = kT0;
  Timer set = stopped;
  set.Duration = hours(3);
  Timer moved = running;
  moved.StartedAt = kT0 - hours(1);
  Timer assigned = stopped;
  assigned.Ticket = {"PRJ-1", "Fix"};
  Timer commented = stopped;
  commented.Comment = "x";
  const struct {
    const char* change;
    Timer after, before;
    EventType kind;
  } cases[] = {
      {"a start", running, stopped, kStop},
      {"a stop", stopped, running, kStart},
      {"a set", set, stopped, kEdit},
      {"a moved start", moved, running, kEdit},
      {"an assignment", assigned, stopped, kAssign},
      {"a comment", commented, stopped, kComment},
      {"a reset", Timer{}, stopped, kEdit},
  };
  for (const auto& c : cases) EXPECT_EQ(UndoKind(c.after, c.before), c.kind) << c.change;
}

class UndoTest : public ::testing::Test {
 protected:
  void SetUp() override { repo_ = open(); }
  std::shared_ptr<SqliteRepository> open() {
    auto [repo, err] = SqliteRepository::Open(path_);
    EXPECT_FALSE(err) << err.Text();
    return repo;
  }
  std::pair<SqliteRepository::TakenBack, base::Error> undo(std::optional<Id> timer = std::nullopt) {
    return repo_->Undo(
        timer, [](const Id&) { return true; }, nullptr);
  }
  std::size_t count() {
    auto db = OpenRaw(path_);
    return std::stoul(Query(db, "SELECT count(*) FROM timers")[0][0]);
  }

  TempDir dir_;
  const std::string path_ = dir_.Sub("zorvo.db");
  FakeClock clock_{kT0};
  std::shared_ptr<SqliteRepository> repo_;
  const Id a_ = idOf(kA);
  const Id b_ = idOf("9f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
};

// Each undo takes back the change before the last one taken back, through
// the timer's own rows or every timer's, and says which rows it took back.
TEST_F(UndoTest, WalksBackOneChangeAtATime) {
  ASSERT_FALSE(repo_->SetDuration(a_, hours(1)));  // row 1
  clock_.Set(kT0 + minutes(1));
  ASSERT_FALSE(repo_->Comment(b_, "b"));  // row 2
  clock_.Set(kT0 + minutes(2));
  ASSERT_FALSE(repo_->Toggle(a_));  // row 3: a runs
  clock_.Set(kT0 + minutes(3));
  ASSERT_FALSE(repo_->Comment(a_, "a"));  // row 4
  clock_.Set(kT0 + minutes(10));

  const struct {
    std::optional<Id> timer;
    std::int64_t row;  // taken back
    Id of;
    EventType kind;  // of the undo row
  } steps[] = {
      {std::nullopt, 4, a_, kComment},
      {b_, 2, b_, kComment},
      {std::nullopt, 3, a_, kStop},
      {a_, 1, a_, kEdit},
  };
  std::int64_t next_row = 5;
  for (const auto& s : steps) {
    auto [taken, err] = undo(s.timer);
    ASSERT_FALSE(err) << "row " << s.row << ": " << err.Text();
    EXPECT_EQ(taken.rows, std::vector<std::int64_t>{s.row});
    EXPECT_EQ(taken.timer, s.of);
    EXPECT_EQ(taken.undo_row, next_row++);
    auto db = OpenRaw(path_);
    EXPECT_EQ(Query(db, "SELECT event_type FROM timers ORDER BY id DESC LIMIT 1"),
              (Rows{{std::to_string(s.kind)}}));
  }
  EXPECT_EQ(repo_->Get(a_).first, Timer{});
  EXPECT_EQ(repo_->Get(b_).first, Timer{});
  EXPECT_EQ(undo().second.Text(), "nothing to undo");
  EXPECT_EQ(undo(a_).second.Text(), "nothing to undo for 0b6a3f6e");
  EXPECT_EQ(count(), 8u) << "a refusal writes nothing";
}

// The rows one write wrote together (a reset of a running timer writes its
// stop first; an added stretch or a moved end writes several) are one
// change, and undo puts back exactly what the timer was before that write;
// two changes of the same second stay two.
TEST_F(UndoTest, TheRowsOfOneWriteAreOneChange) {
  const struct {
    const char* write;
    bool running;  // the timer runs before the write
    std::function<void(SqliteRepository&, const Id&)> change;
    std::size_t rows;
    const char* name;
  } cases[] = {
      {"a reset of a running timer", true, [](SqliteRepository& r, const Id& id) { r.Reset(id); },
       2, "reset"},
      {"a stretch added to a stopped timer", false,
       [](SqliteRepository& r, const Id& id) {
         ASSERT_FALSE(r.AddStretch(id, kT0 - hours(5), kT0 - hours(4)));
       },
       2, "changes"},
      {"a stretch added to a running timer", true,
       [](SqliteRepository& r, const Id& id) {
         ASSERT_FALSE(r.AddStretch(id, kT0 - hours(5), kT0 - hours(4)));
       },
       4, "changes"},
      {"a moved end", false,
       [](SqliteRepository& r, const Id& id) { ASSERT_FALSE(r.StopAt(id, kT0 + minutes(20))); }, 2,
       "changes"},
      {"a second comment of the same second", false,
       [](SqliteRepository& r, const Id& id) {
         ASSERT_FALSE(r.Comment(id, "one"));
         ASSERT_FALSE(r.Comment(id, "two"));
       },
       1, "comment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.write);
    const Id id = base::NewRandomUuid();
    clock_.Set(kT0);
    ASSERT_FALSE(repo_->SetDuration(id, hours(1)));
    ASSERT_FALSE(repo_->Toggle(id));
    clock_.Set(kT0 + minutes(30));
    if (!c.running) ASSERT_FALSE(repo_->Toggle(id));
    clock_.Set(kT0 + minutes(45));
    const Timer before = repo_->Get(id).first;
    c.change(*repo_, id);
    clock_.Set(kT0 + minutes(50));
    auto [taken, err] = undo(id);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(taken.rows.size(), c.rows);
    EXPECT_STREQ(ChangeName(taken.changes), c.name);
    if (c.rows > 1) EXPECT_EQ(repo_->Get(id).first, before);
  }
}

// A reset taken back ends no stretch of work: the timer's present stretch
// reaches back over it, with the pair named, until another reset.
TEST_F(UndoTest, AResetTakenBackEndsNoStretch) {
  ASSERT_FALSE(repo_->SetDuration(a_, hours(1)));  // row 1
  clock_.Set(kT0 + minutes(1));
  ASSERT_FALSE(repo_->Reset(a_));  // row 2
  clock_.Set(kT0 + minutes(2));
  ASSERT_FALSE(undo(a_).second);  // row 3
  auto [stretch, err] = repo_->CurrentStretch(a_);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(stretch.begin, 0);
  ASSERT_EQ(stretch.rows.size(), 3u);
  EXPECT_EQ(stretch.rows.front().id, 1);
  EXPECT_EQ(stretch.undone, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 3}}));
  ASSERT_FALSE(repo_->Reset(a_));  // row 4
  std::tie(stretch, err) = repo_->CurrentStretch(a_);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(stretch.begin, 4);
  EXPECT_TRUE(stretch.rows.empty());
  EXPECT_TRUE(stretch.undone.empty());
}

// Without a timer named, undo takes the newest change of a timer that
// counts (the command leaves the archived ones out).
TEST_F(UndoTest, WithoutATimerOnlyTheTimersThatCount) {
  ASSERT_FALSE(repo_->Comment(a_, "a"));
  clock_.Set(kT0 + minutes(1));
  ASSERT_FALSE(repo_->Comment(b_, "b, set aside"));
  auto [taken, err] = repo_->Undo(
      std::nullopt, [this](const Id& id) { return id != b_; }, nullptr);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(taken.timer, a_);
  EXPECT_EQ(repo_->Get(b_).first.Comment, "b, set aside");
  EXPECT_EQ(repo_
                ->Undo(
                    std::nullopt, [this](const Id& id) { return id != b_; }, nullptr)
                .second.Text(),
            "nothing to undo");
}

// A mark is written before its row commits. When the commit fails, the mark
// names a row that is not there, and the row that later gets its number is
// an ordinary change: undo takes it back, not the change the mark named.
TEST_F(UndoTest, AMarkWhoseRowWasRolledBackHoldsNothing) {
  ASSERT_FALSE(repo_->SetDuration(a_, hours(1)));
  clock_.Set(kT0 + minutes(1));
  ASSERT_FALSE(repo_->Comment(a_, "first"));
  {
    // A reader keeps the commit from getting its lock.
    auto reader = OpenRaw(path_);
    testing::Exec(reader, "BEGIN");
    Query(reader, "SELECT count(*) FROM timers");
    repo_->SetBusyTimeout(milliseconds(50));
    EXPECT_TRUE(undo().second) << "the commit cannot take its lock";
    testing::Exec(reader, "COMMIT");
  }
  auto [written, err] = ReadUndoMarks(UndonePath(path_));
  ASSERT_FALSE(err);
  ASSERT_EQ(written.size(), 1u) << "the mark was written before the commit";
  EXPECT_EQ(count(), 2u);
  auto [valid, verr] = repo_->UndoMarks();
  ASSERT_FALSE(verr);
  EXPECT_TRUE(valid.empty());

  // The row number comes back, with another change of the same second.
  ASSERT_FALSE(repo_->Comment(a_, "second"));
  auto [still, serr] = repo_->UndoMarks();
  ASSERT_FALSE(serr);
  EXPECT_TRUE(still.empty());
  auto [taken, terr] = undo();
  ASSERT_FALSE(terr) << terr.Text();
  EXPECT_EQ(taken.rows, std::vector<std::int64_t>{3});
  EXPECT_EQ(repo_->Get(a_).first.Comment, "first");
}

// A link or a FIFO planted where the marks are kept is never followed or
// waited on: undo refuses, and writes no row.
TEST_F(UndoTest, ALinkOrAFifoAtTheMarksPathIsRefused) {
  ASSERT_FALSE(repo_->SetDuration(a_, hours(1)));
  const std::string marks = UndonePath(path_);
  const std::string elsewhere = dir_.Sub("elsewhere");
  WriteFile(elsewhere, "");
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a link", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), marks.c_str()), 0); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(marks.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    c.plant();
    EXPECT_TRUE(undo().second) << c.what;
    EXPECT_EQ(count(), 1u) << c.what;
    EXPECT_EQ(ReadFile(elsewhere), "") << c.what;
    EXPECT_EQ(repo_->Get(a_).first.Duration, hours(1)) << c.what;
    ::unlink(marks.c_str());
  }
}

// A process that changes a timer and takes the change back, again and again,
// killed at random moments: the database stays whole, every undo row that
// committed has its mark, and a mark left by a killed commit takes hold of
// no other row. The next undo then takes back exactly what is left.
TEST_F(UndoTest, KilledAtAnyMomentEveryCommittedUndoHasItsMark) {
  std::mt19937 random(20270104);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto [repo, err] = SqliteRepository::Open(path_);
      if (err) ::_exit(2);
      for (int i = 0;; ++i) {
        if (repo->Comment(a_, "c" + std::to_string(round) + "-" + std::to_string(i))) ::_exit(3);
        if (repo->Undo(a_, nullptr, nullptr).second) ::_exit(4);
      }
    }
    std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(30, 300)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << WEXITSTATUS(status);

    auto db = OpenRaw(path_);
    ASSERT_EQ(Query(db, "PRAGMA integrity_check"), (Rows{{"ok"}}));
    repo_ = open();
    auto [marks, err] = repo_->UndoMarks();
    ASSERT_FALSE(err) << err.Text();
    std::set<std::int64_t> undo_rows, undone_rows;
    for (const UndoMark& m : marks) {
      undo_rows.insert(m.undo_row);
      undone_rows.insert(m.undone_row);
    }
    // Every comment is taken back by the row after it, which writes the
    // empty comment of before; a comment without that row is the last one.
    const Rows rows = Query(db, "SELECT id, comment FROM timers ORDER BY id");
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::int64_t id = std::stoll(rows[i][0]);
      const bool last = i + 1 == rows.size();
      if (rows[i][1].empty()) {
        EXPECT_EQ(undo_rows.count(id), 1u) << "row " << id << " is an undo without its mark";
      } else if (!last) {
        EXPECT_EQ(undone_rows.count(id), 1u) << "row " << id << " is not marked undone";
      }
    }
    // Whatever the kill left, one more undo leaves the timer as it began.
    const bool pending = !rows.empty() && !rows.back()[1].empty();
    auto [taken, uerr] = undo(a_);
    if (pending) {
      ASSERT_FALSE(uerr) << uerr.Text();
      EXPECT_EQ(taken.rows, std::vector<std::int64_t>{std::stoll(rows.back()[0])});
    } else {
      EXPECT_EQ(uerr.Text(), "nothing to undo for 0b6a3f6e");
    }
    EXPECT_EQ(repo_->Get(a_).first.Comment, "");
  }
}

}  // namespace
}  // namespace zorvo::timer
