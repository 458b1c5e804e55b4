#include "report/collect.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "base/uuid.h"
#include "support/testing.h"
#include "timer/sqlite_testing.h"

namespace zorvo::report {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using zorvo::testing::FakeClock;
using zorvo::testing::ReadFile;
using zorvo::testing::ScopedEnv;
using zorvo::testing::TempDir;

timer::Id idOf(std::string_view text) { return base::ParseUuid(text).first; }

const timer::Id kA = idOf("0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d");
const timer::Id kB = idOf("9f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
const timer::Id kC = idOf("5c5c5c5c-0000-4000-8000-000000000001");

Date date(unsigned m, unsigned d) { return Date{std::chrono::year(2025) / m / d}; }

// One line per entry; `rows` adds the row the stretch ended at.
std::string describe(const std::vector<Entry>& entries, bool rows = true) {
  std::string out;
  for (const auto& e : entries) {
    out += FormatDate(e.date) + " " + e.timer + " " + e.ticket.Key + "/" + e.ticket.Title + " \"" +
           e.comment + "\" " + std::to_string(e.seconds);
    if (rows) out += " @" + std::to_string(e.end_row);
    out += "\n";
  }
  return out;
}

class CollectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [repo, err] = timer::SqliteRepository::Open(tmp_.Sub("zorvo.db"));
    ASSERT_FALSE(err) << err.Text();
    repo_ = repo;
  }
  // Days in Berlin around the night the clocks go forward (30 March).
  base::Time at(unsigned day, int hour, int minute = 0) {
    Calendar cal;
    return base::FromUnixSeconds(cal.StartOf(date(3, day))) + hours(hour) + minutes(minute);
  }
  std::pair<Report, base::Error> collect(const Period& p) {
    Calendar cal;
    auto scope = repo_->Read();
    return Collect(*repo_, cal, p, base::Now());
  }

  ScopedEnv tz_{"TZ", "Europe/Berlin"};
  TempDir tmp_;
  FakeClock clock_{base::FromUnixSeconds(0)};
  std::shared_ptr<timer::SqliteRepository> repo_;
};

// Whatever day a period starts on, it sees exactly what a report of the whole
// log says about its days: the state of every timer at the period's first
// row (a timer running since days before, untouched since; a stretch reset
// within the period) is read right.
TEST_F(CollectTest, APeriodSeesWhatTheWholeLogSaysAboutItsDays) {
  timer::SqliteRepository& r = *repo_;
  clock_.Set(at(27, 8));
  ASSERT_FALSE(r.Assign(kC, {"C-1", "Runs for days"}));
  ASSERT_FALSE(r.Toggle(kC));  // never stopped
  clock_.Set(at(27, 9));
  ASSERT_FALSE(r.Assign(kA, {"A-1", "First"}));
  ASSERT_FALSE(r.Toggle(kA));
  clock_.Set(at(28, 23, 30));
  ASSERT_FALSE(r.Comment(kA, "over midnight"));
  clock_.Set(at(29, 1));
  ASSERT_FALSE(r.Toggle(kA));
  clock_.Set(at(29, 10));
  ASSERT_FALSE(r.Toggle(kB));
  clock_.Set(at(30, 1, 30));
  ASSERT_FALSE(r.SetDuration(kB, hours(20)));
  clock_.Set(at(30, 5));
  ASSERT_FALSE(r.Reset(kA));  // published
  ASSERT_FALSE(r.Assign(kA, {"A-2", "Second"}));
  ASSERT_FALSE(r.Toggle(kA));
  clock_.Set(at(31, 3));
  ASSERT_FALSE(r.Toggle(kB));
  ASSERT_FALSE(r.Toggle(kA));
  clock_.Set(at(31, 12));
  ASSERT_FALSE(r.SetDuration(kA, hours(1)));
  clock_.Set(at(31, 18));

  auto [whole, err] = collect(Period{std::nullopt, date(3, 31)});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(whole.from, date(3, 27));
  EXPECT_EQ(whole.unreadable, 0);
  std::int64_t sum = 0;
  for (const auto& e : whole.entries) sum += e.seconds;
  // C runs since the 27th at 08:00; A holds 1 h; B 20 h and its span after;
  // A's first stretch (27th 09:00 to 29th 01:00, 40 h) was published. The
  // 30th has 23 hours.
  const std::int64_t c_held = (16 + 24 + 24 + 23 + 18) * 3600;
  const std::int64_t b_held = 20 * 3600 + (22 + 1 + 1) * 3600 + 1800;
  EXPECT_EQ(sum, c_held + 3600 + b_held + 40 * 3600) << describe(whole.entries);
  // Each stretch names the timer's newest row at its end, as a publication
  // of it would have seen it: A's first ends at its stop (row 6), before the
  // reset (row 9); A's second at its duration change (row 14), B at its stop
  // (row 12), C at its start (row 2).
  std::map<std::string, std::set<std::int64_t>> ends;
  for (const auto& e : whole.entries) ends[e.ticket.Key].insert(e.end_row);
  EXPECT_EQ(ends, (std::map<std::string, std::set<std::int64_t>>{
                      {"A-1", {6}}, {"A-2", {14}}, {"", {12}}, {"C-1", {2}}}))
      << describe(whole.entries);

  for (unsigned first = 27; first <= 31; ++first) {
    for (unsigned last = first; last <= 31; ++last) {
      auto [part, perr] = collect(Period{date(3, first), date(3, last)});
      ASSERT_FALSE(perr) << perr.Text();
      std::vector<Entry> want;
      for (const auto& e : whole.entries) {
        if (e.date >= date(3, first) && e.date <= date(3, last)) want.push_back(e);
      }
      EXPECT_EQ(describe(part.entries), describe(want)) << first << " to " << last;
      EXPECT_EQ(part.from, date(3, first));
      EXPECT_EQ(part.to, date(3, last));
    }
  }
}

// Given the timers whose newest snapshots the store holds (as after status
// read them), a period reads only its own rows and says the same.
TEST_F(CollectTest, TheTimersAlreadyReadGiveTheSameReport) {
  timer::SqliteRepository& r = *repo_;
  clock_.Set(at(29, 9));
  ASSERT_FALSE(r.Toggle(kC));  // runs on, untouched in the period
  ASSERT_FALSE(r.Toggle(kA));
  ASSERT_FALSE(r.SetDuration(kB, hours(2)));
  clock_.Set(at(30, 8));
  ASSERT_FALSE(r.Toggle(kA));  // running into the period, stopped in it
  ASSERT_FALSE(r.Assign(kB, {"B-1", "Set again"}));
  ASSERT_FALSE(r.SetDuration(kB, hours(3)));
  clock_.Set(at(30, 12));
  const Period today{date(3, 30), date(3, 30)};

  auto [plain, err] = collect(today);
  ASSERT_FALSE(err) << err.Text();
  Calendar cal;
  auto scope = repo_->Read();
  const std::vector<timer::Id> ids = repo_->ListIds().first;
  for (const auto& id : ids) ASSERT_FALSE(repo_->Get(id).second);
  CollectOptions options;
  options.timers = &ids;
  auto [shared, shared_err] = Collect(*repo_, cal, today, base::Now(), options);
  ASSERT_FALSE(shared_err) << shared_err.Text();
  EXPECT_EQ(describe(shared.entries, false), describe(plain.entries, false));
  EXPECT_EQ(plain.entries.size(), 3u) << describe(plain.entries);
}

TEST_F(CollectTest, RowsThatCannotBeReadAreLeftOutAndCounted) {
  clock_.Set(at(28, 9));
  ASSERT_FALSE(repo_->Toggle(kA));
  clock_.Set(at(28, 10));
  ASSERT_FALSE(repo_->Toggle(kA));
  {
    auto db = timer::testing::OpenRaw(tmp_.Sub("zorvo.db"));
    const std::string secs = std::to_string(base::UnixSeconds(at(28, 11)));
    timer::testing::Exec(db,
                         "INSERT INTO timers (uuid, event_type, created_at, started_at, duration,"
                         " state, comment, ticket_id, ticket_title) VALUES"
                         " ('" +
                             base::FormatUuid(kB) + "', 2, " + secs +
                             ", 0, 'garbled', 0, '', '', ''),"
                             " ('not-an-id', 2, " +
                             secs + ", 0, '60000000000', 0, '', '', '')");
  }
  clock_.Set(at(28, 12));
  const std::string before = ReadFile(tmp_.Sub("zorvo.db"));
  auto [report, err] = collect(Period{date(3, 28), date(3, 28)});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(report.unreadable, 2);
  ASSERT_EQ(report.entries.size(), 1u) << describe(report.entries);
  EXPECT_EQ(report.entries[0].seconds, 3600);
  // Only reads.
  EXPECT_EQ(ReadFile(tmp_.Sub("zorvo.db")), before);
}

TEST_F(CollectTest, AnEmptyLog) {
  clock_.Set(at(28, 12));
  auto [report, err] = collect(Period{std::nullopt, date(3, 28)});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(report.from, date(3, 28));
  EXPECT_TRUE(report.entries.empty());
  auto [future, ferr] = collect(Period{date(3, 29), date(3, 30)});
  ASSERT_FALSE(ferr) << ferr.Text();
  EXPECT_TRUE(future.entries.empty());
}

}  // namespace
}  // namespace zorvo::report
