#include "timer/summary_upkeep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/uuid.h"
#include "support/testing.h"
#include "timer/sqlite_repository.h"
#include "timer/sqlite_testing.h"

// The upkeep of the summary, seen through the store that uses it: what it
// answers is what the table holds, whatever changed the file.
namespace zorvo::timer {
namespace {

using std::chrono::seconds;
using testing::CountedOf;
using testing::Exec;
using testing::OpenRaw;
using zorvo::testing::FakeClock;
using zorvo::testing::TempDir;

Id idOf(std::string_view text) {
  auto [id, err] = base::ParseUuid(text);
  EXPECT_FALSE(err) << err.Text();
  return id;
}

const std::string kU1 = "00000000-0000-4000-8000-000000000001";
const std::string kU2 = "00000000-0000-4000-8000-000000000002";
const std::string kU3 = "00000000-0000-4000-8000-000000000003";
const std::string kU4 = "00000000-0000-4000-8000-000000000004";

// Everything the summary may answer, as one store reads it.
struct Answers {
  std::vector<std::string> ids;
  std::vector<Timer> timers;
  std::vector<std::string> before;  // EachTimerBefore of a few row numbers
  friend bool operator==(const Answers&, const Answers&) = default;
};
void PrintTo(const Answers& a, std::ostream* os) {
  *os << a.ids.size() << " ids:";
  for (const auto& id : a.ids) *os << " " << id.substr(0, 8);
  *os << "; before:";
  for (const auto& b : a.before) *os << " " << b;
}

Answers answersOf(SqliteRepository& repo) {
  Answers a;
  auto scope = repo.Read();
  auto [ids, err] = repo.ListIds();
  EXPECT_FALSE(err) << err.Text();
  std::int64_t max_row = 0;
  for (const Id& id : ids) {
    a.ids.push_back(base::FormatUuid(id));
    auto [t, get_err] = repo.Get(id);
    EXPECT_FALSE(get_err) << get_err.Text();
    a.timers.push_back(t);
    max_row = std::max(max_row, repo.Revision(id).first);
  }
  for (std::int64_t row : {std::int64_t{1}, max_row / 2, max_row, max_row + 1}) {
    std::string seen = std::to_string(row) + ":";
    EXPECT_FALSE(repo.EachTimerBefore(row, [&](const LogRow& r) {
      seen += " " + std::to_string(r.id) + "/" + std::string(r.uuid).substr(0, 8) + "/" +
              std::to_string(base::UnixSeconds(r.event.Time)) + "/" +
              std::to_string(r.event.Timer.Duration.count()) + "/" + r.event.Timer.Comment;
      return true;
    }));
    a.before.push_back(seen);
  }
  return a;
}

bool prepared(const SqliteRepository& repo, std::string_view statement) {
  for (const auto& c : repo.Counters()) {
    if (c.name == statement) return true;
  }
  return false;
}

class SummaryStoreTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  std::string path_ = tmp_.Sub("zorvo.db");

  std::shared_ptr<SqliteRepository> open(bool summary = true) {
    auto [repo, err] = SqliteRepository::Open(path_);
    EXPECT_FALSE(err) << err.Text();
    repo->UseSummary(summary);
    return repo;
  }
  bool summaryExists() const {
    struct stat st;
    return ::stat((path_ + ".summary").c_str(), &st) == 0;
  }
  // What a store without the summary reads.
  Answers truth() { return answersOf(*open(false)); }
};

// Tables written by the program, with the clock standing still, stepping
// back and timers interleaved: the summary gives what the queries give, and
// a later process answers from the saved file without walking the table.
TEST_F(SummaryStoreTest, AnswersWhatTheTableHolds) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    path_ = tmp_.Sub("db" + std::to_string(seed));
    (void)open(false);
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<std::string> uuids;
    for (int i = 0, n = 1 + pick(20); i < n; ++i) {
      uuids.push_back(base::FormatUuid(base::NewRandomUuid()));
    }
    {
      sqlite::Connection db = OpenRaw(path_);
      Exec(db, "BEGIN");
      std::int64_t clock = 1746101467;
      for (int row = 0, n = 1 + pick(200); row < n; ++row) {
        clock += pick(4) - 1;
        if (pick(20) == 0) clock -= pick(100);
        Exec(db,
             fmt::format("INSERT INTO timers (uuid, event_type, created_at, started_at,"
                         " duration, state, comment, ticket_id, ticket_title) VALUES"
                         " ('{}', {}, {}, {}, '{}', {}, 'c{}', 'K-{}', 'T{}')",
                         uuids[pick(static_cast<int>(uuids.size()))], pick(6), clock,
                         clock - pick(1000), pick(5) * 1000000000LL, pick(2), row, pick(3), row));
      }
      Exec(db, "COMMIT");
    }
    const Answers want = truth();
    EXPECT_EQ(answersOf(*open()), want) << "seed " << seed;
    ASSERT_TRUE(summaryExists()) << "seed " << seed;
    auto later = open();
    EXPECT_EQ(answersOf(*later), want) << "seed " << seed;
    EXPECT_FALSE(prepared(*later, "Summary")) << "seed " << seed;
    EXPECT_FALSE(prepared(*later, "ListIds")) << "seed " << seed;
  }
}

// The store's own changes keep the saved summary current, so that the next
// process need not walk the table; a change by another connection between
// them makes the next process walk it again.
TEST_F(SummaryStoreTest, OwnChangesKeepItCurrent) {
  FakeClock clock(base::FromUnixSeconds(1746101467));
  auto writer = open();
  const Id a = idOf(kU1), b = idOf(kU2), c = idOf(kU3);
  ASSERT_FALSE(writer->Toggle(a));
  ASSERT_FALSE(writer->Toggle(b));
  (void)answersOf(*writer);  // the summary is made here
  ASSERT_TRUE(summaryExists());
  const struct {
    const char* name;
    std::function<base::Error()> change;
    bool current;  // whether the saved summary still serves
  } steps[] = {
      {"toggle", [&] { return writer->Toggle(a); }, true},
      {"a new timer", [&] { return writer->Toggle(c); }, true},
      {"comment", [&] { return writer->Comment(b, "note"); }, true},
      {"assign",
       [&] {
         return writer->Assign(c, {"ABC-1", "Fix"});
       },
       true},
      {"set", [&] { return writer->SetDuration(a, seconds(90)); }, true},
      {"reset of a running timer (two rows, one commit)", [&] { return writer->Reset(b); }, true},
      {"start at a moment", [&] { return writer->StartAt(a, base::Now() - seconds(1)); }, true},
      {"a stop of a stopped timer, which writes nothing",
       [&] {
         return writer->StopAt(b, std::nullopt) == Unchanged ? base::Error()
                                                             : base::Error("not refused");
       },
       true},
      {"stop", [&] { return writer->StopAt(a, std::nullopt); }, true},
      {"a new timer from a store that read no list", [&] { return open()->Toggle(idOf(kU4)); },
       true},
      // A stop reads the newest row itself, in its write transaction, so
      // only the file's change counter tells that someone else wrote.
      {"another connection, then this one",
       [&] {
         sqlite::Connection db = OpenRaw(path_);
         Exec(db, "UPDATE timers SET comment = 'changed' WHERE id = (SELECT max(id) FROM timers)");
         return writer->StopAt(c, std::nullopt);
       },
       false},
      {"this one again, on the summary read anew", [&] { return writer->Toggle(c); }, true},
      // One commit of two rows, with a change refused between them.
      {"a start and a stop in one write scope",
       [&] {
         auto batch = writer->Write();
         if (base::Error err = writer->StartAt(a, std::nullopt)) return err;
         if (writer->StopAt(b, std::nullopt) != Unchanged) return base::Error("not refused");
         if (base::Error err = writer->StopAt(c, std::nullopt)) return err;
         return batch.Commit();
       },
       true},
  };
  for (const auto& s : steps) {
    clock.Advance(seconds(10));
    ASSERT_FALSE(s.change()) << s.name;
    auto next = open();
    const Answers got = answersOf(*next);
    EXPECT_EQ(got, truth()) << s.name;
    EXPECT_EQ(prepared(*next, "Summary"), !s.current) << s.name;
    // The writer's own answers stay right too.
    EXPECT_EQ(answersOf(*writer), truth()) << s.name;
  }
}

// Whatever another connection does to the table after a summary was saved,
// the next reader sees the table as it is.
TEST_F(SummaryStoreTest, AnyOtherChangeOfTheFileIsSeen) {
  const struct {
    const char* name;
    const char* sql;
  } cases[] = {
      {"a row for a known timer",
       "INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, comment,"
       " ticket_id, ticket_title) VALUES ('00000000-0000-4000-8000-000000000001', 5, 1746000900,"
       " -62135596800, '7000000000', 0, 'new', '', '')"},
      {"a new timer",
       "INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, comment,"
       " ticket_id, ticket_title) VALUES ('0000000f-0000-4000-8000-00000000000f', 0, 1746000900,"
       " 1746000900, '0', 1, '', '', '')"},
      {"a newest row changed in place", "UPDATE timers SET comment = 'edited' WHERE id = 12"},
      {"a timer's rows deleted",
       "DELETE FROM timers WHERE uuid = '00000000-0000-4000-8000-000000000002'"},
      {"the first rows' times changed", "UPDATE timers SET created_at = 1746009999 WHERE id = 1"},
      {"a row that reads as an error", "UPDATE timers SET duration = 'garbled' WHERE id = 11"},
      {"write-ahead logging", "PRAGMA journal_mode = WAL"},
  };
  for (const auto& c : cases) {
    path_ = tmp_.Sub(std::string(c.name) + ".db");
    (void)open(false);
    {
      sqlite::Connection db = OpenRaw(path_);
      testing::Fill(db, 4, 12);
    }
    auto before = open();
    (void)answersOf(*before);
    ASSERT_TRUE(summaryExists()) << c.name;
    {
      sqlite::Connection db = OpenRaw(path_);
      Exec(db, c.sql);
    }
    if (std::string_view(c.name) == "a row that reads as an error") {
      // That timer cannot be read; the others can.
      auto reader = open();
      EXPECT_EQ(reader->ListIds().first.size(), 4u) << c.name;
      EXPECT_TRUE(reader->Get(idOf(testing::FillId(2))).second) << c.name;
      EXPECT_TRUE(before->Get(idOf(testing::FillId(2))).second) << c.name;
      continue;
    }
    // A store that read the file before and one that opens it now.
    const Answers want = truth();
    EXPECT_EQ(answersOf(*before), want) << c.name;
    EXPECT_EQ(answersOf(*open()), want) << c.name;
  }
}

// A summary is only taken for tables whose every timer it can stand for
// exactly; for the others the store reads the table each time.
TEST_F(SummaryStoreTest, TablesItCannotStandForGetNone) {
  const struct {
    const char* name;
    const char* sql;
  } cases[] = {
      {"an identifier in capitals",
       "UPDATE timers SET uuid = 'ABCDEF00-0000-4000-8000-000000000000' WHERE id = 1"},
      {"a first row created at a text time",
       "UPDATE timers SET created_at = '2025-05-01 12:00:00' WHERE id = 2"},
      {"a first row created at a real number", "UPDATE timers SET created_at = 1746000000.5"},
      {"a newest row that cannot be read", "UPDATE timers SET duration = 'x' WHERE id = 12"},
  };
  for (const auto& c : cases) {
    path_ = tmp_.Sub(std::string(c.name) + ".db");
    (void)open(false);
    {
      sqlite::Connection db = OpenRaw(path_);
      testing::Fill(db, 4, 12);
      Exec(db, c.sql);
    }
    auto repo = open();
    auto [ids, err] = repo->ListIds();
    auto [plain_ids, plain_err] = open(false)->ListIds();
    EXPECT_EQ(ids, plain_ids) << c.name;
    EXPECT_EQ(err.Text(), plain_err.Text()) << c.name;
    for (const Id& id : plain_ids) {
      EXPECT_EQ(repo->Get(id).first, open(false)->Get(id).first) << c.name;
    }
    EXPECT_FALSE(summaryExists()) << c.name;
  }
}

// A saved summary belongs to one file: not to another database in the same
// state, nor when it is damaged.
TEST_F(SummaryStoreTest, ASummaryOfAnotherFileOrDamagedIsNotUsed) {
  const std::string other = tmp_.Sub("other.db");
  for (const std::string& p : {path_, other}) {
    auto [repo, err] = SqliteRepository::Open(p);
    ASSERT_FALSE(err) << err.Text();
    sqlite::Connection db = OpenRaw(p);
    testing::Fill(db, 3, 6);
  }
  // The same number of commits and rows, other contents.
  {
    sqlite::Connection db = OpenRaw(other);
    Exec(db, "UPDATE timers SET comment = 'other'");
  }
  {
    sqlite::Connection db = OpenRaw(path_);
    Exec(db, "UPDATE timers SET comment = 'mine'");
  }
  {
    auto [repo, err] = SqliteRepository::Open(other);
    ASSERT_FALSE(err);
    (void)answersOf(*repo);
  }
  zorvo::testing::WriteFile(path_ + ".summary", zorvo::testing::ReadFile(other + ".summary"));
  auto repo = open();
  EXPECT_EQ(repo->Get(repo->ListIds().first.front()).first.Comment, "mine");
  EXPECT_TRUE(prepared(*repo, "Summary"));

  zorvo::testing::WriteFile(path_ + ".summary", "zorvo timers summary 2\ngarbage");
  repo = open();
  EXPECT_EQ(answersOf(*repo), truth());
  EXPECT_TRUE(prepared(*repo, "Summary"));
}

// One row of the timer `uuid`, always written at the same moment.
std::string insertRow(std::string_view uuid, std::string_view comment) {
  return fmt::format(
      "INSERT INTO timers (uuid, event_type, created_at, started_at, duration, state, comment,"
      " ticket_id, ticket_title) VALUES ('{}', 5, 1746000900, -62135596800, '7000000000', 0,"
      " '{}', '', '')",
      uuid, comment);
}

const std::string kNew = "0000000f-0000-4000-8000-00000000000f";

// A copy of the file put back (rewritten in place, keeping its inode), then
// as many commits as the file had since the copy: the change counter, the
// page count and the largest row are those of the state the summary names,
// the rows are not. The summary is made anew: what names the newest row's
// content tells it apart, or, where that row is the same, the file's time of
// last change.
TEST_F(SummaryStoreTest, ACopyPutBackAndWrittenToAsOftenIsSeen) {
  const struct {
    const char* name;
    std::vector<std::string> since;    // after the copy, before the summary
    std::vector<std::string> instead;  // after the copy was put back
    int seconds_later;                 // the file's time of last change against the summary's
  } cases[] = {
      {"another timer's row last",
       {insertRow(kU1, "a"), insertRow(kU2, "b")},
       {insertRow(kU1, "a"), insertRow(kNew, "b")},
       0},
      {"the same timer's row last, another comment",
       {insertRow(kU1, "x")},
       {insertRow(kU1, "y")},
       0},
      {"the same newest row, an older one differs",
       {insertRow(kU2, "x"), insertRow(kU1, "z")},
       {insertRow(kU2, "y"), insertRow(kU1, "z")},
       1},
  };
  for (const auto& c : cases) {
    path_ = tmp_.Sub(std::string(c.name) + ".db");
    (void)open(false);
    {
      sqlite::Connection db = OpenRaw(path_);
      testing::Fill(db, 4, 12);
    }
    const std::string copy = zorvo::testing::ReadFile(path_);
    {
      sqlite::Connection db = OpenRaw(path_);
      for (const std::string& sql : c.since) Exec(db, sql);
    }
    (void)answersOf(*open());
    ASSERT_TRUE(summaryExists()) << c.name;
    const testing::Counted counted = CountedOf(path_);
    const timespec modified = zorvo::testing::Modified(path_);

    zorvo::testing::WriteFile(path_, copy);
    {
      sqlite::Connection db = OpenRaw(path_);
      for (const std::string& sql : c.instead) Exec(db, sql);
    }
    zorvo::testing::SetModified(path_, {modified.tv_sec + c.seconds_later, modified.tv_nsec});
    // Counting takes the file for the summary's state.
    ASSERT_EQ(CountedOf(path_), counted) << c.name;

    auto reader = open();
    EXPECT_EQ(answersOf(*reader), truth()) << c.name;
    EXPECT_TRUE(prepared(*reader, "Summary")) << c.name;
  }
}

// A store holding a summary writes after the file was put back from a copy
// and written to by another connection as often as it was since: the state
// that summary names is gone, so the store's rows are not added to it (nor
// to the saved one, which names the same state), and every reader then sees
// the table. The store's connection read the file meanwhile, so SQLite
// itself reads it anew; the summary it holds is not looked at by that read.
TEST_F(SummaryStoreTest, RowsAreAddedOnlyToASummaryConfirmedBeforeTheWrite) {
  const struct {
    const char* name;
    std::function<base::Error(SqliteRepository&)> write;
  } cases[] = {
      {"a stop, in its own write transaction",
       [](SqliteRepository& r) { return r.StopAt(idOf(kU1), std::nullopt); }},
      {"a comment", [](SqliteRepository& r) { return r.Comment(idOf(kU1), "after"); }},
  };
  for (const auto& c : cases) {
    path_ = tmp_.Sub(std::string(c.name) + ".db");
    FakeClock clock(base::FromUnixSeconds(1746101467));
    auto writer = open();
    ASSERT_FALSE(writer->Toggle(idOf(kU1))) << c.name;
    ASSERT_FALSE(writer->SetDuration(idOf(kU2), seconds(60))) << c.name;
    (void)answersOf(*writer);
    ASSERT_TRUE(summaryExists()) << c.name;
    const std::string copy = zorvo::testing::ReadFile(path_);
    clock.Advance(seconds(10));
    ASSERT_FALSE(writer->Comment(idOf(kU2), "since")) << c.name;
    const testing::Counted counted = CountedOf(path_);
    const timespec modified = zorvo::testing::Modified(path_);

    zorvo::testing::WriteFile(path_, copy);
    (void)writer->GetEvents(idOf(kU1));
    {
      sqlite::Connection db = OpenRaw(path_);
      Exec(db, insertRow(kU3, "other"));
    }
    zorvo::testing::SetModified(path_, modified);
    ASSERT_EQ(CountedOf(path_), counted) << c.name;

    clock.Advance(seconds(10));
    ASSERT_FALSE(c.write(*writer)) << c.name;
    const Answers want = truth();
    ASSERT_EQ(want.ids.size(), 3u) << c.name;
    EXPECT_EQ(answersOf(*open()), want) << c.name;
    EXPECT_EQ(answersOf(*writer), want) << c.name;
  }
}

}  // namespace
}  // namespace zorvo::timer
