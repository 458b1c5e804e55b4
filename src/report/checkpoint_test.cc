// A report that goes on from a saved state says exactly what a report that
// reads every row says, whatever the log and wherever the state was saved;
// and a saved state whose ground changed is never taken up.
#include "report/checkpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "report/collect.h"
#include "support/testing.h"
#include "timer/sqlite_testing.h"
#include "timer/state_dir.h"

namespace zorvo::report {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using zorvo::testing::FakeClock;
using zorvo::testing::ReadFile;
using zorvo::testing::ScopedEnv;
using zorvo::testing::TempDir;
using zorvo::testing::WriteFile;

timer::Id idOf(std::string_view text) { return base::ParseUuid(text).first; }

const timer::Id kTimers[] = {idOf("0b6a3f6e-8f0e-4b1a-9c1d-2e3f4a5b6c7d"),
                             idOf("9f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9"),
                             idOf("5c5c5c5c-0000-4000-8000-000000000001")};

// Every field of every entry, one line each.
std::string describe(const Report& r) {
  std::string out = "unreadable " + std::to_string(r.unreadable) + "\n";
  for (const auto& e : r.entries) {
    out += FormatDate(e.date) + " " + e.timer + " " + e.ticket.Key + "/" + e.ticket.Title + " \"" +
           e.comment + "\" " + std::to_string(e.seconds) + " first " + std::to_string(e.first) +
           " rows " + std::to_string(e.begin_row) + ".." + std::to_string(e.end_row) +
           (e.published ? " published" : "") + "\n";
  }
  return out;
}

class CheckpointTest : public ::testing::Test {
 public:
  void SetUp() override { open(); }
  void open() {
    auto [repo, err] = timer::SqliteRepository::Open(dbPath());
    ASSERT_FALSE(err) << err.Text();
    repo_ = repo;
  }
  std::string dbPath() const { return (dir_.empty() ? tmp_.path() : dir_) + "/zorvo.db"; }
  std::string statePath() const { return timer::ReportStatePath(dbPath()); }

  // A report of `p` in one read of the store; `saved`: going on from the
  // state saved for it, and saving its own.
  Report collect(const Period& p, bool saved, const std::vector<KeptRow>& kept = {}) {
    Calendar cal;
    auto scope = repo_->Read();
    CollectOptions options;
    options.kept = kept;
    if (saved) options.checkpoint_path = statePath();
    auto [r, err] = Collect(*repo_, cal, p, base::Now(), options);
    EXPECT_FALSE(err) << err.Text();
    return r;
  }
  // A report going on from the saved state, which must say what a fresh
  // one says; whether it took a saved state up.
  bool agrees(const Period& p, const std::vector<KeptRow>& kept = {}) {
    const Report fresh = collect(p, false, kept);
    const Report resumed = collect(p, true, kept);
    EXPECT_EQ(describe(resumed), describe(fresh));
    EXPECT_EQ(resumed.from, fresh.from);
    return resumed.resumed_at > 0;
  }
  // The number of the newest row.
  std::int64_t newestRow() {
    auto scope = repo_->Read();
    auto position = repo_->Position();
    return position ? position->newest_row : -1;
  }

  TempDir tmp_;
  std::string dir_;  // of the database, when not tmp_
  FakeClock clock_{base::FromUnixSeconds(0)};
  std::shared_ptr<timer::SqliteRepository> repo_;
};

// Changes of every kind the store writes, at random: starts and stops,
// moved starts and ends, added stretches, resets, set times, comments,
// tickets, undos with their marks; the clock set back, so that rows written
// later hold earlier moments; and the journal naming rows that took booked
// days off their timers, some long after the row.
class RandomLog {
 public:
  RandomLog(unsigned seed, timer::SqliteRepository& repo, FakeClock& clock, Date first_day)
      : random_(seed), repo_(repo), clock_(clock), first_day_(first_day) {}

  void Step() {
    const timer::Id& id = kTimers[pick(3)];
    const base::Time now = base::Now();
    auto ago = [&](int max_minutes) { return now - minutes(1 + pick(max_minutes)); };
    switch (pick(15)) {
      case 0:
      case 1:
      case 2:
        (void)repo_.Toggle(id);
        break;
      case 3:
        (void)repo_.StartAt(id, ago(180));
        break;
      case 4:
        (void)repo_.StopAt(id, ago(180));
        break;
      case 5: {
        const base::Time end = ago(600);
        (void)repo_.AddStretch(id, end - minutes(1 + pick(120)), end);
        break;
      }
      case 6:
        (void)repo_.Reset(id);
        break;
      case 7:
        (void)repo_.SetDuration(id, seconds(pick(5 * 3600)));
        break;
      case 8:
        (void)repo_.Comment(id, "comment " + std::to_string(pick(100)));
        break;
      case 9:
        (void)repo_.Assign(id, {"PRJ-" + std::to_string(pick(5)), "Title"});
        break;
      case 10:
      case 11:
        (void)repo_.Undo(
            pick(2) ? std::optional<timer::Id>(id) : std::nullopt,
            [](const timer::Id&) { return true; },
            [](const timer::Id&, std::int64_t, const timer::Event&, std::int64_t) {
              return base::Error();
            });
        break;
      case 12:
        // A clock set back: what is written next lies before rows written
        // earlier.
        clock_.Set(now - minutes(30 + pick(36 * 60)));
        (void)repo_.Toggle(id);
        break;
      case 13:
      case 14:
        nameKeptRow();
        break;
    }
    clock_.Advance(minutes(1 + pick(8 * 60)));
  }

  const std::vector<KeptRow>& kept() const { return kept_; }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // The journal names one of the rows written so far (the newest more
  // often) as having taken one or two days off its timer.
  void nameKeptRow() {
    std::int64_t newest = 0;
    (void)repo_.EachRowFrom(0, [&](const timer::LogRow& row) {
      newest = row.id;
      return true;
    });
    if (newest == 0) return;
    const std::int64_t row = pick(2) ? newest : 1 + pick(static_cast<int>(newest));
    KeptRow k;
    (void)repo_.EachRowFrom(row, [&](const timer::LogRow& r) {
      k.timer = std::string(r.uuid);
      k.row = r.id;
      return false;
    });
    k.days.push_back(first_day_ + days(pick(8)));
    if (pick(2)) k.days.push_back(k.days.front() + days(1));
    k.worked = pick(3 * 3600);
    kept_.push_back(std::move(k));
  }

  std::mt19937 random_;
  timer::SqliteRepository& repo_;
  FakeClock& clock_;
  Date first_day_;
  std::vector<KeptRow> kept_;
};

// For random logs in zones with a change of the clocks, a report that goes
// on from the state saved by the report before it, and one that goes on
// from a state saved at any earlier row, equal a report of every row.
TEST_F(CheckpointTest, GoingOnFromAStateSavedAtAnyRowEqualsReadingEveryRow) {
  const struct {
    const char* zone;
    std::chrono::year_month_day first_day;  // a few days before its change
  } zones[] = {
      {"Europe/Berlin", std::chrono::year(2025) / 3 / 27},
      {"America/New_York", std::chrono::year(2025) / 10 / 30},
      {"Australia/Lord_Howe", std::chrono::year(2025) / 4 / 3},
      {"UTC", std::chrono::year(2025) / 6 / 2},
  };
  int checks = 0, resumed = 0, later_checks = 0, later_resumed = 0;
  for (unsigned seed = 0; seed < 8; ++seed) {
    const auto& zone = zones[seed % std::size(zones)];
    SCOPED_TRACE(std::string(zone.zone) + " seed " + std::to_string(seed));
    ScopedEnv tz("TZ", zone.zone);
    dir_ = tmp_.Sub("log" + std::to_string(seed));
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    open();
    const Date first{zone.first_day};
    clock_.Set(base::FromUnixSeconds(Calendar().StartOf(first)) + hours(7));
    // A week, one day in it, and ten days over the next week's start.
    const Period periods[] = {{first, first + days(6)},
                              {first + days(3), first + days(3)},
                              {first + days(1), first + days(10)}};
    RandomLog log(seed, *repo_, clock_, first);
    std::vector<std::string> saved;  // the file after each step
    for (int step = 0; step < 45; ++step) {
      log.Step();
      for (const Period& p : periods) {
        SCOPED_TRACE("step " + std::to_string(step) + " from " + FormatDate(*p.from));
        ++checks;
        resumed += agrees(p, log.kept()) ? 1 : 0;
      }
      saved.push_back(zorvo::testing::Exists(statePath()) ? ReadFile(statePath()) : "");
      if (HasFailure()) return;
    }
    for (std::size_t at = 0; at < saved.size(); ++at) {
      WriteFile(statePath(), saved[at]);
      for (const Period& p : periods) {
        SCOPED_TRACE("state of step " + std::to_string(at) + " from " + FormatDate(*p.from));
        ++later_checks;
        later_resumed += agrees(p, log.kept()) ? 1 : 0;
      }
      if (HasFailure()) return;
    }
  }
  // Most reports went on from a saved state: the rest found an undo or a
  // kept row written since that changed what an earlier row counts.
  EXPECT_GT(resumed * 5, checks * 2) << resumed << " of " << checks;
  EXPECT_GT(later_resumed * 5, later_checks) << later_resumed << " of " << later_checks;
}

Date march(unsigned d) { return Date{std::chrono::year(2025) / 3 / d}; }

// A week in Berlin: two timers' rows, a copy of the database (and its
// summary) taken halfway, and a report of the week that saved its state.
class SavedWeekTest : public CheckpointTest {
 public:
  void SetUp() override { build(); }
  // The week in a directory of its own.
  void build() {
    dir_ = tmp_.Sub("week" + std::to_string(++builds_));
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    open();
    at(24, 9);
    ASSERT_FALSE(repo_->Assign(kA, {"A-1", "First"}));
    // A read makes the timers' summary, which the writes keep up from here.
    ASSERT_FALSE(repo_->ListIds().second);
    ASSERT_FALSE(repo_->Toggle(kA));
    at(24, 12);
    ASSERT_FALSE(repo_->Toggle(kA));
    at(25, 10);
    ASSERT_FALSE(repo_->SetDuration(kB, hours(2)));
    copy_ = ReadFile(dbPath());
    copy_summary_ = ReadFile(repo_->SummaryPath());
    copy_modified_ = zorvo::testing::Modified(dbPath());
    at(26, 10);
    ASSERT_FALSE(repo_->Toggle(kA));
    at(26, 15);
    ASSERT_FALSE(repo_->Comment(kA, "afternoon"));
    ASSERT_FALSE(repo_->Toggle(kA));
    at(27, 8);
    ASSERT_FALSE(agrees(kWeek));  // nothing saved yet
    saved_row_ = newestRow();
    // Taken up while nothing changed.
    ASSERT_TRUE(agrees(kWeek));
  }
  void at(unsigned day, int hour) {
    clock_.Set(base::FromUnixSeconds(Calendar().StartOf(march(day))) + hours(hour));
  }
  // The copy put back in place, with its time of change, as a restore from a
  // backup that keeps times does; the summary's copy with it.
  void putBack() {
    repo_.reset();
    WriteFile(dbPath(), copy_);
    WriteFile(dbPath() + ".summary", copy_summary_);
    zorvo::testing::SetModified(dbPath(), copy_modified_);
    open();
  }
  base::Error undo(const timer::Id& id) {
    return repo_
        ->Undo(
            id, [](const timer::Id&) { return true; },
            [](const timer::Id&, std::int64_t, const timer::Event&, std::int64_t) {
              return base::Error();
            })
        .second;
  }

  const timer::Id kA = kTimers[0];
  const timer::Id kB = kTimers[1];
  const Period kWeek{march(24), march(30)};
  ScopedEnv tz_{"TZ", "Europe/Berlin"};
  std::string copy_, copy_summary_;
  timespec copy_modified_{};
  std::int64_t saved_row_ = 0;
  int builds_ = 0;
};

// A saved state is taken up only while what it rests on holds: every change
// below that changes what a row up to the saved one counts is seen, and the
// report reads every row; a change of later rows only is told to the state
// taken up.
TEST_F(SavedWeekTest, AStateIsTakenUpOnlyWhileWhatItRestsOnHolds) {
  const struct {
    const char* name;
    std::function<void(SavedWeekTest&, std::vector<KeptRow>&)> change;
    bool taken_up;
  } cases[] = {
      {"rows appended",
       [](SavedWeekTest& t, std::vector<KeptRow>&) {
         t.at(27, 9);
         ASSERT_FALSE(t.repo_->Toggle(t.kB));
       },
       true},
      {"a row rewritten by another program",
       [](SavedWeekTest& t, std::vector<KeptRow>&) {
         auto db = timer::testing::OpenRaw(t.dbPath());
         // A's first stop, three hours, made one.
         timer::testing::Exec(db, "UPDATE timers SET duration = '3600000000000' WHERE id = 3");
       },
       false},
      {"the file put back from a copy and written to as often",
       [](SavedWeekTest& t, std::vector<KeptRow>&) {
         t.putBack();
         t.at(26, 11);
         ASSERT_FALSE(t.repo_->SetDuration(t.kB, hours(5)));
         ASSERT_FALSE(t.repo_->SetDuration(t.kA, hours(1)));
         ASSERT_FALSE(t.repo_->Toggle(t.kB));
         ASSERT_EQ(t.newestRow(), t.saved_row_);
       },
       false},
      {"the file put back from a copy and written to more often",
       [](SavedWeekTest& t, std::vector<KeptRow>&) {
         t.putBack();
         t.at(26, 11);
         ASSERT_FALSE(t.repo_->SetDuration(t.kB, hours(5)));
         ASSERT_FALSE(t.repo_->SetDuration(t.kA, hours(1)));
         ASSERT_FALSE(t.repo_->Toggle(t.kB));
         ASSERT_FALSE(t.repo_->Toggle(t.kB));
         ASSERT_GT(t.newestRow(), t.saved_row_);
       },
       false},
      {"the file put back from a copy with fewer rows",
       [](SavedWeekTest& t, std::vector<KeptRow>&) { t.putBack(); }, false},
      {"an undo of a change up to the saved row",
       [](SavedWeekTest& t, std::vector<KeptRow>&) { ASSERT_FALSE(t.undo(t.kA)); }, false},
      {"an undo of a change after the saved row",
       [](SavedWeekTest& t, std::vector<KeptRow>&) {
         t.at(27, 9);
         ASSERT_FALSE(t.repo_->SetDuration(t.kB, hours(4)));
         ASSERT_FALSE(t.undo(t.kB));
       },
       true},
      {"the journal names a row up to the saved one",
       [](SavedWeekTest& t, std::vector<KeptRow>& kept) {
         kept.push_back({base::FormatUuid(t.kA), t.saved_row_, {march(26)}, 3600});
       },
       false},
      {"the journal names a row after the saved one",
       [](SavedWeekTest& t, std::vector<KeptRow>& kept) {
         t.at(27, 9);
         ASSERT_FALSE(t.repo_->SetDuration(t.kA, hours(3)));
         kept.push_back({base::FormatUuid(t.kA), t.saved_row_ + 1, {march(26)}, 5 * 3600});
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    std::vector<KeptRow> kept;
    c.change(*this, kept);
    EXPECT_EQ(agrees(kWeek, kept), c.taken_up);
  }
}

// The days are the time zone's: a state saved under another zone's rules
// (TZ, or the system's zone changed) is not taken up for the same dates.
TEST_F(SavedWeekTest, AnotherTimeZoneIsSeen) {
  ScopedEnv tz("TZ", "America/New_York");
  EXPECT_FALSE(agrees(kWeek));
  EXPECT_TRUE(agrees(kWeek));
}

// The file is only a copy: damaged, cut short, of another version, or not a
// regular file, it is passed by (never followed, never waited on) and the
// report reads every row, then saves a whole file of its own.
TEST_F(SavedWeekTest, AFileThatIsNotAWholeStateOfItsOwnIsPassedBy) {
  const std::string good = ReadFile(statePath());
  const std::string elsewhere = tmp_.Sub("elsewhere");
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"cut short", [&] { WriteFile(statePath(), good.substr(0, good.size() / 2)); }},
      {"cut short by a byte", [&] { WriteFile(statePath(), good.substr(0, good.size() - 1)); }},
      {"another version",
       [&] {
         std::string bad = good;
         bad[bad.find('\n') - 1] = '9';
         WriteFile(statePath(), bad);
       }},
      {"empty", [&] { WriteFile(statePath(), ""); }},
      {"a link to a whole state",
       [&] {
         WriteFile(elsewhere, good);
         ASSERT_EQ(::unlink(statePath().c_str()), 0);
         ASSERT_EQ(::symlink(elsewhere.c_str(), statePath().c_str()), 0);
       }},
      {"a FIFO",
       [&] {
         ASSERT_EQ(::unlink(statePath().c_str()), 0);
         ASSERT_EQ(::mkfifo(statePath().c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(statePath(), good);
    ASSERT_TRUE(agrees(kWeek));
    c.plant();
    EXPECT_FALSE(agrees(kWeek));
    struct stat st {};
    ASSERT_EQ(::lstat(statePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(agrees(kWeek));
  }
  // The link's target was never written.
  EXPECT_EQ(ReadFile(elsewhere), good);
}

// A file changed in any one byte (a bit of a number, a letter of a text)
// is never taken up.
TEST_F(SavedWeekTest, AFileChangedInAnyByteIsPassedBy) {
  const std::string good = ReadFile(statePath());
  for (std::size_t at = 0; at < good.size(); ++at) {
    SCOPED_TRACE("byte " + std::to_string(at));
    std::string bad = good;
    bad[at] ^= 0x01;
    WriteFile(statePath(), bad);
    EXPECT_FALSE(agrees(kWeek));
    if (HasFailure()) return;
  }
}

// One file keeps the states of the periods reported last.
TEST_F(SavedWeekTest, TheLastPeriodsReportedKeepTheirStates) {
  const std::vector<Period> periods = {{march(24), march(25)}, {march(24), march(26)},
                                       {march(24), march(27)}, {march(24), march(28)},
                                       {march(24), march(29)}, {march(25), march(30)}};
  ASSERT_EQ(periods.size(), kMaxCheckpoints);
  for (const Period& p : periods) EXPECT_FALSE(agrees(p)) << FormatDate(*p.from);
  for (const Period& p : periods) EXPECT_TRUE(agrees(p)) << FormatDate(*p.from);
  // The week, saved before them, made room for the last of them.
  EXPECT_FALSE(agrees(kWeek));
}

}  // namespace
}  // namespace zorvo::report
