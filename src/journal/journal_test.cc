/*
 * Runs the journal against real SQLite files in temporary directories, mostly through the public
 * Journal interface. Small helpers build failed or published records, open a file and append to
 * it, turning errors into test failures so that the test bodies deal in ids. Chains of re-sends
 * are written as tables of steps, which build() turns into records before the queries are compared
 * with the expected step numbers. Where an older, newer or damaged file is needed, a test prepares
 * it directly, through sqlite::Connection or as plain bytes, and then opens it as a journal. Cases
 * about permissions and simultaneous writers run in forked children that report through a pipe or
 * their exit status.
 */
#include "journal/journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "sqlite/db.h"
#include "support/testing.h"

namespace zorvo::journal {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using zorvo::testing::Exists;
using zorvo::testing::Mode;
using zorvo::testing::ReadFile;
using zorvo::testing::ScopedEnv;
using zorvo::testing::ScopedUmask;
using zorvo::testing::TempDir;
using zorvo::testing::WriteFile;

// ParseUuid gives a value and an error; only the value is taken. The record helpers use kTimerA,
// so a test needs kTimerB only to show that another timer's records are kept apart.
const base::Uuid kTimerA = base::ParseUuid("0b7d3c1e-5a44-4f4e-9d61-2f5a8e9c0a11").first;
const base::Uuid kTimerB = base::ParseUuid("6f1c2d3e-4b5a-4c6d-8e7f-901a2b3c4d5e").first;

// Whole seconds only; a test that needs a finer moment adds microseconds to the result.
base::Time at(std::int64_t unix_seconds) { return base::FromUnixSeconds(unix_seconds); }

// At stays kZeroTime, so Append stamps the record with the present moment unless the test sets At.
// With `resends` given, the named record must already be in the journal, or Append refuses this
// one.
Record failure(Origin origin, std::optional<std::int64_t> resends = std::nullopt) {
  Record r;
  r.Timer = kTimerA;
  r.TicketKey = "ABC-1";
  r.Seconds = 60;
  r.Outcome = Outcome::kFailed;
  r.Error = "Something went wrong";
  r.Origin = origin;
  r.Resends = resends;
  return r;
}

// Starts from failure() so that both kinds share timer, ticket and seconds, then replaces what
// differs: the outcome, the error text and the worklog's id.
Record published(Origin origin, std::optional<std::int64_t> resends = std::nullopt) {
  Record r = failure(origin, resends);
  r.Outcome = Outcome::kPublished;
  r.Error.clear();
  r.WorklogId = "10001";
  return r;
}

// EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
// After a failed opening the pointer may be null, so some callers assert it before going on. The
// move is required: a structured binding is not moved implicitly on return, and a unique_ptr
// cannot be copied.
std::unique_ptr<Journal> open(const std::string& path) {
  auto [j, err] = OpenJournal(path);
  EXPECT_FALSE(err) << err.Text();
  return std::move(j);
}

// The new id comes back even when the append failed; the failure is then already recorded by
// EXPECT.
std::int64_t append(Journal& j, const Record& r) {
  auto [id, err] = j.Append(r);
  EXPECT_FALSE(err) << err.Text();
  return id;
}

std::vector<std::int64_t> ids(const std::vector<Record>& records) {
  std::vector<std::int64_t> out;
  for (const Record& r : records) out.push_back(r.Id);
  return out;
}

// The second record sets fields to values that a lossy store would spoil: negative seconds, an
// empty comment, quotes, a line break and a two-byte UTF-8 character in the title.
TEST(JournalTest, ARecordReadsBackAsWrittenAfterReopening) {
  TempDir tmp;
  const std::string path = tmp.Sub("journal.db");
  Record first = failure(Origin::kInterface);
  first.At = at(1746090000) + std::chrono::microseconds(123456);
  Record r;
  r.At = at(1746093600);
  r.Timer = kTimerB;
  r.TimerRow = 4711;
  r.TicketKey = "ABC-12";
  r.TicketTitle = "Fix the \"parser\"\n\xc3\xa4";
  r.Started = "2025-05-01T09:30:00.000+0200";
  r.Seconds = -5400;
  r.Comment = "";
  r.Outcome = Outcome::kPublished;
  r.Error = "";
  r.WorklogId = "10042";
  r.Site = "https://example.atlassian.test";
  r.Origin = Origin::kRetry;
  r.Unanswered = true;
  std::int64_t first_id = 0, id = 0;
  {
    auto j = open(path);
    first_id = append(*j, first);
    // Resends must name a record that exists, so the first one has to be appended before its id
    // can be used here. The block then ends and destroys the Journal, so the reads below depend on
    // the file alone.
    r.Resends = first_id;
    id = append(*j, r);
  }
  EXPECT_GT(first_id, 0);
  EXPECT_GT(id, first_id);

  auto j = open(path);
  auto [got, err] = j->Get(id);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Id, id);
  EXPECT_EQ(got->At, r.At);
  EXPECT_EQ(got->Timer, r.Timer);
  EXPECT_EQ(got->TimerRow, r.TimerRow);
  EXPECT_EQ(got->TicketKey, r.TicketKey);
  EXPECT_EQ(got->TicketTitle, r.TicketTitle);
  EXPECT_EQ(got->Started, r.Started);
  EXPECT_EQ(got->Seconds, r.Seconds);
  EXPECT_EQ(got->Comment, r.Comment);
  EXPECT_EQ(got->Outcome, Outcome::kPublished);
  EXPECT_EQ(got->Error, r.Error);
  EXPECT_EQ(got->WorklogId, r.WorklogId);
  EXPECT_EQ(got->Site, r.Site);
  EXPECT_EQ(got->Origin, Origin::kRetry);
  EXPECT_TRUE(got->Unanswered);
  EXPECT_EQ(got->Resends, std::optional<std::int64_t>(first_id));

  auto [earlier, earlier_err] = j->Get(first_id);
  ASSERT_FALSE(earlier_err);
  ASSERT_TRUE(earlier);
  EXPECT_EQ(earlier->At, first.At);  // microseconds kept
  EXPECT_EQ(earlier->Outcome, Outcome::kFailed);
  EXPECT_EQ(earlier->Error, "Something went wrong");
  EXPECT_EQ(earlier->Origin, Origin::kInterface);
  EXPECT_FALSE(earlier->Unanswered);
  EXPECT_FALSE(earlier->Resends);

  // Nothing was appended after `id`, so this id is free. A missing record is an ordinary answer,
  // not an error.
  auto [none, none_err] = j->Get(id + 1);
  EXPECT_FALSE(none_err);
  EXPECT_FALSE(none);
}

TEST(JournalTest, EachOriginIsKept) {
  TempDir tmp;
  auto j = open(tmp.Sub("journal.db"));
  for (Origin o : {Origin::kInterface, Origin::kCommandLine, Origin::kRetry}) {
    auto [got, err] = j->Get(append(*j, failure(o)));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Origin, o);
  }
}

TEST(JournalTest, AnAppendWithoutAMomentIsStampedNow) {
  TempDir tmp;
  // The fake clock is set before the append, so the stamp can be compared exactly instead of
  // within a tolerance.
  zorvo::testing::FakeClock clock(at(1746093600));
  auto j = open(tmp.Sub("journal.db"));
  auto [got, err] = j->Get(append(*j, failure(Origin::kInterface)));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->At, at(1746093600));
}

TEST(JournalTest, BetweenTakesTheHalfOpenRangeInTimeOrder) {
  TempDir tmp;
  auto j = open(tmp.Sub("journal.db"));
  // Lets the cases below name records by their moment, whatever ids Append gave them.
  std::map<std::int64_t, std::int64_t> id_at;  // moment -> id
  // Appended out of time order: Between sorts by the moment.
  for (std::int64_t s : {300, 100, 200, 400, 199}) {
    Record r = failure(Origin::kInterface);
    r.At = at(s);
    id_at[s] = append(*j, r);
  }
  struct Case {
    std::int64_t from, to;
    std::vector<std::int64_t> moments;
  } cases[] = {
      {100, 400, {100, 199, 200, 300}},  // `to` excluded
      {200, 201, {200}},
      {0, 100, {}},
      {401, 1000, {}},
      {0, 1000, {100, 199, 200, 300, 400}},
  };
  for (const Case& c : cases) {
    auto [got, err] = j->Between(at(c.from), at(c.to));
    ASSERT_FALSE(err) << err.Text();
    std::vector<std::int64_t> want;
    // For 100 to 400 the wanted ids are those of 100, 199, 200 and 300, which were appended
    // second, fifth, third and first. A result ordered by id would therefore not match.
    for (std::int64_t m : c.moments) want.push_back(id_at[m]);
    EXPECT_THAT(ids(got), ElementsAreArray(want)) << c.from << ".." << c.to;
  }
}

// A journal built from steps: each step is a record that may re-send the
// record of an earlier step (by step number).
struct Step {
  Origin origin;
  Outcome outcome;
  // An index into the list of steps, not a record id; it must be smaller than the step's own
  // index. -1 marks the first attempt of a chain.
  int resends = -1;
};

// Appends the steps in order and gives their ids, so that element n is the record of step n.
std::vector<std::int64_t> build(Journal& j, const std::vector<Step>& steps) {
  std::vector<std::int64_t> out;
  for (const Step& s : steps) {
    std::optional<std::int64_t> resends;
    // The earlier step's id is already in `out`, because steps may only point backwards. With
    // steps {fail}, {retry of 0}, the second step takes out[0].
    if (s.resends >= 0) resends = out[s.resends];
    // Any outcome but kPublished becomes a failure here, so a chain with an unknown attempt cannot
    // be described by steps.
    Record r = s.outcome == Outcome::kPublished ? published(s.origin, resends)
                                                : failure(s.origin, resends);
    out.push_back(append(j, r));
  }
  return out;
}

// Short names keep each chain of the table below readable on a line or two.
constexpr Origin kUi = Origin::kInterface;
constexpr Origin kCli = Origin::kCommandLine;
constexpr Origin kRetry = Origin::kRetry;
constexpr Outcome kOk = Outcome::kPublished;
constexpr Outcome kFail = Outcome::kFailed;

// Checks two queries on the same chains, since they must agree: a chain with a published record is
// not listed as open, and PublishedResend finds that record from whichever step it is asked about.
// In the case of two branches, step 2 re-sends step 0 and not step 1, yet asking about step 1 must
// still find step 2, by way of their common first attempt.
TEST(JournalTest, OpenFailuresListEachUnsentChainOnceByItsNewestAttempt) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // A chain takes its place by its newest attempt. Among the independent chains, step 3 re-sends
    // step 0 and stands for it, so the list is {2, 3} although step 0 is the oldest failure.
    std::vector<int> open;  // step numbers, in order
    // For each step, the step of the published record of its chain; -1 none.
    std::vector<int> published_in_chain;
  } cases[] = {
      {"a failure of the interface", {{kUi, kFail}}, {0}, {-1}},
      {"a publication", {{kUi, kOk}}, {}, {0}},
      {"a failure of the command line keeps its time on the timer", {{kCli, kFail}}, {}, {-1}},
      {"a failed retry stands for its chain", {{kUi, kFail}, {kRetry, kFail, 0}}, {1}, {-1, -1}},
      {"a successful retry closes the chain", {{kUi, kFail}, {kRetry, kOk, 0}}, {}, {1, 1}},
      {"a retry of a retry", {{kUi, kFail}, {kRetry, kFail, 0}, {kRetry, kOk, 1}}, {}, {2, 2, 2}},
      {"two branches: the first attempt re-sent again after a failed retry",
       {{kUi, kFail}, {kRetry, kFail, 0}, {kRetry, kOk, 0}},
       {},
       {2, 2, 2}},
      {"independent chains, oldest first",
       {{kUi, kFail}, {kUi, kOk}, {kUi, kFail}, {kRetry, kFail, 0}},
       {2, 3},
       {-1, 1, -1, -1}},
      {"a publication of the same timer elsewhere does not close a chain",
       {{kUi, kFail}, {kCli, kOk}},
       {0},
       {-1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // A new file for each case keeps the chains of one case out of the answers of the next.
    auto j = open(tmp.Sub("journal.db"));
    const std::vector<std::int64_t> step_ids = build(*j, c.steps);
    auto [open_failures, err] = j->OpenFailures();
    ASSERT_FALSE(err) << err.Text();
    std::vector<std::int64_t> want;
    for (int s : c.open) want.push_back(step_ids[s]);
    EXPECT_THAT(ids(open_failures), ElementsAreArray(want));
    // Asks from the first attempt, from the middle and from the end of a chain alike; the answer
    // depends on the chain and not on the step.
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      auto [found, ferr] = j->PublishedResend(step_ids[s]);
      ASSERT_FALSE(ferr) << ferr.Text();
      if (c.published_in_chain[s] < 0) {
        EXPECT_FALSE(found) << "step " << s;
      } else {
        ASSERT_TRUE(found) << "step " << s;
        EXPECT_EQ(found->Id, step_ids[c.published_in_chain[s]]) << "step " << s;
        EXPECT_EQ(found->Outcome, Outcome::kPublished);
      }
    }
  }
}

TEST(JournalTest, PublishedResendOfAnUnknownRecordIsNone) {
  TempDir tmp;
  auto j = open(tmp.Sub("journal.db"));
  append(*j, published(kUi));
  // The only record here is a publication, so an answer that ignored the id would return it.
  auto [found, err] = j->PublishedResend(99);
  EXPECT_FALSE(err);
  EXPECT_FALSE(found);
}

TEST(JournalTest, AReSendOfNoRecordIsRefusedAndNothingIsAdded) {
  TempDir tmp;
  auto j = open(tmp.Sub("journal.db"));
  // The journal is empty, so no record 7 exists.
  auto [id, err] = j->Append(failure(kRetry, 7));
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("no record 7"));
  // The refused record would have been stamped with the present moment, which lies inside this
  // wide range; an empty result shows that nothing was stored.
  auto [all, all_err] = j->Between(base::kZeroTime, at(4102444800));
  EXPECT_TRUE(all.empty());
}

TEST(JournalTest, LastPublishedIsTheTimersNewestConfirmedAttempt) {
  TempDir tmp;
  auto j = open(tmp.Sub("journal.db"));
  {
    auto [none, err] = j->LastPublished(kTimerA);
    EXPECT_FALSE(err);
    EXPECT_FALSE(none);
  }
  Record old_one = published(kUi);
  old_one.TimerRow = 3;
  append(*j, old_one);
  Record newer = published(kCli);
  newer.TimerRow = 9;
  const std::int64_t newer_id = append(*j, newer);
  append(*j, failure(kUi));  // a later failure does not count
  Record other = published(kUi);
  // Published last and with a higher row than timer A's records, so a query that forgot to filter
  // by timer would return this one instead.
  other.Timer = kTimerB;
  other.TimerRow = 12;
  append(*j, other);

  auto [last, err] = j->LastPublished(kTimerA);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Id, newer_id);
  EXPECT_EQ(last->TimerRow, 9);
}

TEST(JournalTest, ANewFileIsPrivateAndVersioned) {
  TempDir tmp;
  // With a umask of 0 the process masks no permission bits, so the 0600 found below must come from
  // OpenJournal itself.
  ScopedUmask umask(0);
  const std::string path = tmp.Sub("journal.db");
  // The returned pointer is destroyed at the end of this statement, which closes the journal
  // before the file is inspected.
  open(path);
  EXPECT_EQ(Mode(path), 0600);
  auto [db, err] = sqlite::Connection::Open(path);
  ASSERT_FALSE(err);
  auto [s, perr] = db.Prepare("PRAGMA user_version");
  ASSERT_FALSE(perr);
  ASSERT_TRUE(s.Step().first);
  // The current schema version. Raising it means changing this number and keeping the upgrades
  // from versions 1 and 2 working, which the next two tests cover.
  EXPECT_EQ(s.ColumnInt64(0), 3);
}

// A file of the first version (which knew no unknown outcome) is brought up
// to date on opening: its records keep their ids and content, and it takes
// unknown attempts from then on.
TEST(JournalTest, AFileOfTheFirstVersionIsUpgradedWithItsRecords) {
  TempDir tmp;
  const std::string path = tmp.Sub("journal.db");
  {
    auto [db, err] = sqlite::Connection::Open(path);
    ASSERT_FALSE(err) << err.Text();
    // The CHECK on `outcome` admits only 'published' and 'failed'. Unless opening replaces this
    // constraint, the append of an unknown attempt further down would be refused.
    ASSERT_FALSE(db.Exec(
        "CREATE TABLE publications (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, timer TEXT NOT "
        "NULL, timer_row INTEGER NOT NULL, ticket_key TEXT NOT NULL, ticket_title TEXT NOT NULL, "
        "started TEXT NOT NULL, seconds INTEGER NOT NULL, comment TEXT NOT NULL, outcome TEXT NOT "
        "NULL CHECK (outcome IN ('published', 'failed')), error TEXT NOT NULL, worklog_id TEXT NOT "
        "NULL, site TEXT NOT NULL, origin TEXT NOT NULL CHECK (origin IN ('interface', 'command "
        "line', 'retry')), unanswered INTEGER NOT NULL, resends INTEGER REFERENCES publications "
        "(id));"
        "INSERT INTO publications VALUES (5, 1746090000000000, "
        "'0b7d3c1e-5a44-4f4e-9d61-2f5a8e9c0a11', 3, 'ABC-1', 'T', "
        "'2025-05-01T09:30:00.000+0200', 60, 'c', 'failed', 'down', '', 'https://x', "
        "'interface', 1, NULL);"
        "PRAGMA user_version = 1;"));
  }
  auto j = open(path);
  ASSERT_TRUE(j);
  auto [old, err] = j->Get(5);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(old);
  EXPECT_EQ(old->Timer, kTimerA);
  EXPECT_EQ(old->Error, "down");
  EXPECT_TRUE(old->Unanswered);
  // Re-sending record 5 also shows that the upgraded table still resolves references to the old
  // ids.
  Record pending = failure(Origin::kInterface, 5);
  pending.Outcome = Outcome::kUnknown;
  pending.Error.clear();
  const std::int64_t id = append(*j, pending);
  // Numbering goes on after the kept id 5; a table that had renumbered its records would give
  // another id.
  EXPECT_EQ(id, 6);
  auto [got, get_err] = j->Get(id);
  ASSERT_FALSE(get_err);
  EXPECT_EQ(got->Outcome, Outcome::kUnknown);
}

// A file of the second version gains the columns of worklogs per day: its
// records read as sent whole, as worked, and the new ones keep their day.
TEST(JournalTest, AFileOfTheSecondVersionKeepsItsRecordsAndTakesDays) {
  TempDir tmp;
  const std::string path = tmp.Sub("journal.db");
  {
    auto j = open(path);
    ASSERT_TRUE(j);
    Record whole = failure(Origin::kCommandLine);
    whole.Seconds = 90;
    append(*j, whole);
  }
  {
    // Back to how the second version left its files.
    auto [db, err] = sqlite::Connection::Open(path);
    ASSERT_FALSE(err) << err.Text();
    // The index goes first because SQLite refuses to drop a column that an index uses. Setting
    // user_version to 2 is what makes the next opening treat the file as an old one and add the
    // columns again.
    ASSERT_FALSE(
        db.Exec("DROP INDEX publications_stretch;"
                "ALTER TABLE publications DROP COLUMN mark_error;"
                "ALTER TABLE publications DROP COLUMN kept_row;"
                "ALTER TABLE publications DROP COLUMN stretch;"
                "ALTER TABLE publications DROP COLUMN worked;"
                "ALTER TABLE publications DROP COLUMN day;"
                "PRAGMA user_version = 2;"));
  }
  auto j = open(path);
  ASSERT_TRUE(j);
  auto [old, err] = j->Get(1);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(old);
  EXPECT_EQ(old->Seconds, 90);
  // The old file had no `worked` column, so this value can only be derived from Seconds, which is
  // 90.
  EXPECT_EQ(old->Worked, 90);
  EXPECT_EQ(old->Day, "");
  EXPECT_EQ(old->Stretch, 0);
  EXPECT_FALSE(old->KeptRow);

  Record day = failure(Origin::kInterface);
  day.Outcome = Outcome::kPublished;
  day.Error.clear();
  day.Day = "2025-05-01";
  day.Stretch = 12;
  // Seconds and Worked differ on purpose, as when rounding books 900 seconds for 700 worked;
  // swapping the two columns would show.
  day.Seconds = 900;
  day.Worked = 700;
  const std::int64_t id = append(*j, day);
  auto [stretch, serr] = j->Stretch(day.Timer, 12);
  ASSERT_FALSE(serr) << serr.Text();
  ASSERT_EQ(stretch.size(), 1u);
  EXPECT_EQ(stretch[0].Id, id);
  EXPECT_EQ(stretch[0].Day, "2025-05-01");
  EXPECT_EQ(stretch[0].Worked, 700);
  EXPECT_EQ(stretch[0].Seconds, 900);
  // A day whose time stayed on the timer is never offered for a re-send.
  auto [open_failures, ferr] = j->OpenFailures();
  ASSERT_FALSE(ferr);
  EXPECT_TRUE(open_failures.empty());
}

// The row that took confirmed days off their timer is noted once, for all
// of them or none.
TEST(JournalTest, KeepNotesTheRowOfConfirmedDaysOnce) {
  TempDir tmp;
  auto j = open(tmp.Sub("journal.db"));
  ASSERT_TRUE(j);
  Record day = failure(Origin::kCommandLine);
  day.Day = "2025-05-01";
  const std::int64_t failed = append(*j, day);
  day.Outcome = Outcome::kPublished;
  day.Error.clear();
  const std::int64_t confirmed = append(*j, day);
  day.Day = "2025-05-02";
  const std::int64_t other = append(*j, day);

  // The acceptable record comes first and the failed one second. Keep must undo or withhold the
  // first note once the second is refused, which the next check confirms.
  EXPECT_TRUE(j->Keep({confirmed, failed}, 40));
  auto [after_refusal, err] = j->Get(confirmed);
  ASSERT_FALSE(err);
  EXPECT_FALSE(after_refusal->KeptRow) << "all or none";

  EXPECT_FALSE(j->Keep({confirmed, other}, 40));
  for (std::int64_t id : {confirmed, other}) {
    auto [r, get_err] = j->Get(id);
    ASSERT_FALSE(get_err);
    EXPECT_EQ(r->KeptRow, 40);
  }
  // A row once noted is final: the second call is refused and 40 stays.
  EXPECT_TRUE(j->Keep({other}, 41));
  EXPECT_EQ(j->Get(other).first->KeptRow, 40);
}

// An attempt is added unknown and completed once; while unknown it counts
// as neither published nor settled, and the timer's last attempt is it.
TEST(JournalTest, AnUnknownAttemptIsCompletedOnce) {
  TempDir tmp;
  auto j = open(tmp.Sub("journal.db"));
  Record pending = failure(Origin::kInterface);
  pending.Outcome = Outcome::kUnknown;
  pending.Error.clear();
  pending.At = at(1746090000);
  const std::int64_t id = append(*j, pending);

  auto [last, last_err] = j->LastAttempt(kTimerA);
  ASSERT_FALSE(last_err);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Id, id);
  EXPECT_FALSE(j->LastPublished(kTimerA).first);
  auto [open_failures, open_err] = j->OpenFailures();
  ASSERT_FALSE(open_err);
  // While its outcome is unknown the attempt is listed among the open failures, since nothing
  // shows that its time was booked.
  EXPECT_THAT(ids(open_failures), ElementsAre(id));

  // Only the fields of an answer are filled in; timer, ticket and seconds keep their defaults. The
  // check of TicketKey below shows that Complete does not copy those defaults over the stored
  // record.
  Record done;
  done.At = at(1746090005);
  done.Outcome = Outcome::kPublished;
  done.WorklogId = "10009";
  EXPECT_FALSE(j->Complete(id, done));
  auto [got, get_err] = j->Get(id);
  ASSERT_FALSE(get_err);
  EXPECT_EQ(got->Outcome, Outcome::kPublished);
  EXPECT_EQ(got->WorklogId, "10009");
  EXPECT_EQ(got->At, at(1746090005));
  EXPECT_EQ(got->TicketKey, "ABC-1");
  EXPECT_TRUE(j->OpenFailures().first.empty());

  // Never twice, never a record that was not unknown, never to unknown.
  const std::int64_t settled = append(*j, failure(Origin::kInterface));
  done.Outcome = Outcome::kFailed;
  // Three ways of not awaiting an outcome: completed just now, added as failed, and absent. They
  // share one error text.
  for (const std::int64_t target : {id, settled, std::int64_t{999}}) {
    SCOPED_TRACE(target);
    EXPECT_THAT(j->Complete(target, done).Text(), HasSubstr("awaits its outcome"));
  }
  pending.At = base::kZeroTime;
  const std::int64_t other = append(*j, pending);
  done.Outcome = Outcome::kUnknown;
  // Completing with kUnknown is refused even for a record that does await its outcome.
  EXPECT_TRUE(j->Complete(other, done));
  // The refused attempt to turn this record into a failure left it published.
  EXPECT_EQ(j->Get(id).first->Outcome, Outcome::kPublished);
}

// The error of OpenJournal(path) in a child process that, when this one is
// root, first gives up root (whom file permissions do not bind).
std::string openErrorWithoutRoot(const std::string& path) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // The group is changed before the user: once the user is no longer root, the process may not
    // change its group. The child leaves through _exit, so it runs none of the parent's exit
    // handlers or remaining tests.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto [j, err] = OpenJournal(path);
    const std::string text = j ? "opened" : err.Text();
    if (::write(out[1], text.data(), text.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  // Reads until end of file, which comes only when no write end is left open; that is why the
  // parent closes its own copy first.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The text is empty when the child ended early, which then fails the caller's check of the
  // message's beginning.
  return text;
}

TEST(JournalTest, WhatCannotBeOpenedIsAnErrorNamingThePath) {
  TempDir tmp;
  // Searchable by the user the permission cases run as.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const std::string corrupt = tmp.Sub("corrupt.db");
  const std::string garbage(4096, 'x');
  WriteFile(corrupt, garbage);
  const std::string dir_in_the_way = tmp.Sub("dir.db");
  ASSERT_EQ(::mkdir(dir_in_the_way.c_str(), 0700), 0);
  const std::string locked_dir = tmp.Sub("locked");
  // Without write permission the directory can be entered, but no journal can be created in it.
  ASSERT_EQ(::mkdir(locked_dir.c_str(), 0555), 0);
  const std::string newer = tmp.Sub("newer.db");
  {
    auto [db, err] = sqlite::Connection::Open(newer);
    ASSERT_FALSE(err);
    // Any version above the current 3 will do; a journal written by a later program must be
    // refused rather than changed.
    ASSERT_FALSE(db.Exec("PRAGMA user_version = 7"));
  }
  const std::string read_only = tmp.Sub("read-only.db");
  // Makes a valid journal first, so that its permissions are the only reason left for the refusal.
  open(read_only);
  ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
  const std::string file_in_the_way = tmp.Sub("file");
  WriteFile(file_in_the_way, "");

  struct Case {
    std::string path;
    std::string reason;
    bool about_permissions;
  } cases[] = {
      {corrupt, "file is not a database", false},
      {dir_in_the_way, "Is a directory", false},
      {locked_dir + "/journal.db", "Permission denied", true},
      {read_only, "Permission denied", true},
      {tmp.Sub("missing/journal.db"), "No such file or directory", false},
      {file_in_the_way + "/journal.db", "Not a directory", false},
      {newer, "newer version", false},
      {"", "no path", false},
  };
  for (const Case& c : cases) {
    std::string text;
    if (c.about_permissions) {
      // Root may write despite these modes, so run as root in this process the two cases would
      // open without an error.
      text = openErrorWithoutRoot(c.path);
    } else {
      auto [j, err] = OpenJournal(c.path);
      EXPECT_FALSE(j) << c.path;
      text = err.Text();
    }
    // The path is part of the message even when it is empty: the last case expects a text that
    // begins with "journal : ".
    EXPECT_THAT(text, StartsWith("journal " + c.path + ": "));
    EXPECT_THAT(text, HasSubstr(c.reason));
  }
  // The refused opening must not leave a file behind.
  EXPECT_FALSE(Exists(locked_dir + "/journal.db"));
  // A file that is not a journal is left as it was.
  EXPECT_EQ(ReadFile(corrupt), garbage);
  ::chmod(locked_dir.c_str(), 0700);
}

TEST(JournalTest, TheDefaultJournalLiesBesideTheTimerStore) {
  TempDir tmp;
  // Points the state directory into the temporary one before any path is worked out, so the test
  // never touches the user's own journal.
  ScopedEnv state("XDG_STATE_HOME", tmp.path());
  const std::string want = tmp.Sub("zulvizorvo/journal.db");
  EXPECT_EQ(DefaultJournalPath(), want);
  auto [j, err] = OpenDefaultJournal();
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(Mode(want), 0600);
  EXPECT_EQ(Mode(tmp.Sub("zulvizorvo")), 0700);
}

TEST(JournalProcessesTest, TwoProcessesAppendingAtOnceLoseNothing) {
  TempDir tmp;
  const std::string path = tmp.Sub("journal.db");
  constexpr int kEach = 150;
  // Both children wait on the pipe, so that their appends overlap.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    if (children[c] == 0) {
      ::close(go[1]);
      char byte;
      // The pipe carries no byte: read returns 0 at end of file, once the parent and both children
      // have closed their write ends. A child that kept its own copy open would wait for ever.
      if (::read(go[0], &byte, 1) != 0) ::_exit(3);
      // Each child creates the file itself when it is first: creating the
      // schema at once must work too.
      auto [j, err] = OpenJournal(path);
      // The exit codes tell the parent which stage failed: 3 the start signal, 2 the opening, 1 an
      // append.
      if (err) ::_exit(2);
      for (int i = 0; i < kEach; ++i) {
        Record r = failure(kUi);
        // Child number and counter make each key unique, from C0-0 to C1-149, so a lost record can
        // be told from a repeated one.
        r.TicketKey = "C" + std::to_string(c) + "-" + std::to_string(i);
        if (j->Append(r).second) ::_exit(1);
      }
      ::_exit(0);
    }
  }
  ::close(go[0]);
  ::close(go[1]);  // end of file: both start
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // The parent opens the journal only now, after both children have ended: an SQLite connection
  // must not be carried across a fork.
  auto j = open(path);
  auto [all, err] = j->Between(base::kZeroTime, at(4102444800));
  ASSERT_FALSE(err) << err.Text();
  std::set<std::string> keys;
  for (const Record& r : all) keys.insert(r.TicketKey);
  EXPECT_EQ(all.size(), 2u * kEach);
  // 300 records with 300 distinct keys: the count alone would not notice one record lost and
  // another stored twice.
  EXPECT_EQ(keys.size(), 2u * kEach);
}

}  // namespace
}  // namespace zorvo::journal
