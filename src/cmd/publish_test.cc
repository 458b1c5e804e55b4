// Publishing from the command line, run as a process against the fake Jira
// site over TLS: `zorvo publish` and `zorvo worklogs retry`, what they send,
// what they record in the journal and what they leave on the timers.
#include "cmd/publish.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/worklogs_retry.h"
#include "journal/journal.h"
#include "publishing/lookup.h"
#include "report/calendar.h"
#include "sqlite/db.h"
#include "support/fake_jira.h"
#include "support/testing.h"
#include "timer/sqlite_repository.h"

namespace zorvo::cmd {
namespace {

using testing::Answer;
using testing::FakeReply;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;
using testing::ZorvoBinary;
using namespace std::chrono_literals;

// Zorvo and expectNoToken search output and journal text for this value, so it has to be a string
// that could not turn up there by chance.
constexpr char kToken[] = "Tok3nN3verSh0wn";
// The same name is used below both the configuration and the state directory. It has to match what
// the binary uses, or the tests would read files the child process never touches.
constexpr char kDirName[] = "zulvizorvo";

// Filled by position in the tests, which is why the one field with a default stands last. An empty
// key leaves the timer without a ticket and an empty comment leaves it without a comment: Make
// skips the call in either case.
struct TimerSpec {
  std::string key, title, comment;
  base::Duration time;
  bool running = false;
};

// The site runs inside the test process while the commands run as child processes; they meet at
// the site's port and in the files below home_. The helpers open the timers and the journal anew
// on each call, so a check made after a command has ended sees what that command wrote to disk.
class PublishTest : public ::testing::Test {
 protected:
  // Env is not virtual, so this run has the plain environment even when the test belongs to
  // PublishByDayTest. Configure comes second, so the settings it writes are the ones in force when
  // the test body starts.
  void SetUp() override {
    // The first run makes the configuration area and the state directory.
    testing::Run(ZorvoBinary(), {"status"}, Env());
    Configure(jira_.Host());
  }

  // All three directories lie below the temporary home, which keeps the commands away from the
  // timers and settings of whoever runs the tests. A derived fixture that hides this method must
  // hide Zorvo too, since the one here goes on calling this version.
  std::map<std::string, std::string> Env() const {
    return {{"HOME", home_.path()},
            {"XDG_CONFIG_HOME", home_.Sub("config")},
            {"XDG_STATE_HOME", home_.Sub("state")}};
  }
  std::string ConfigDir() const { return home_.Sub("config/") + kDirName; }
  std::string JournalPath() const { return home_.Sub("state/") + kDirName + "/journal.db"; }

  // Both files are replaced whole, so a [publish] section or a deployment key written by a test is
  // gone after this call. An empty domain means no site is configured, and a ticket source other
  // than jira turns publishing off.
  void Configure(const std::string& domain, const std::string& tickets = "jira") {
    WriteFile(ConfigDir() + "/zorvo.cfg", "[settings]\ntickets = " + tickets + "\n");
    WriteFile(ConfigDir() + "/auth.cfg",
              "[jira]\ndomain = " + domain + "\nuser = me@example.com\ntoken = " + kToken + "\n");
  }

  // NewSqliteRepository takes no path, so the state directory is given through this process's
  // environment, and only until the function returns. The error is checked with EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  std::shared_ptr<timer::SqliteRepository> Open() const {
    ScopedEnv state("XDG_STATE_HOME", home_.Sub("state"));
    auto [repo, err] = timer::NewSqliteRepository();
    EXPECT_FALSE(err) << err.Text();
    return repo;
  }

  // Makes timers, the first given ends up first in the interface's list.
  std::vector<timer::Id> Make(const std::vector<TimerSpec>& specs) {
    auto repo = Open();
    std::vector<timer::Id> ids(specs.size());
    // The list shows the timers created last first, by the second: each is
    // made a second after the one made before it, in this call or an earlier
    // one.
    testing::FakeClock clock(created_);
    // Runs from the last spec to the first, so that the first one is the newest. With three specs
    // i takes the values 2, 1 and 0; testing before decrementing keeps the unsigned index from
    // wrapping, and an empty list makes nothing. The ids are stored by index, so ids[0] is the
    // timer the command line calls 1.
    for (std::size_t i = specs.size(); i-- > 0;) {
      created_ += 1s;
      clock.Set(created_);
      const TimerSpec& s = specs[i];
      ids[i] = base::NewRandomUuid();
      // There is no separate call to create a timer: the id is new to the repository, and this
      // first write under it brings the timer into being. It is therefore made for a time of zero
      // as well.
      EXPECT_FALSE(repo->AsEditable()->SetDuration(ids[i], s.time));
      if (!s.key.empty()) {
        EXPECT_FALSE(repo->Assign(ids[i], {s.key, s.title}));
      }
      if (!s.comment.empty()) {
        EXPECT_FALSE(repo->Comment(ids[i], s.comment));
      }
      if (s.running) {
        EXPECT_FALSE(repo->Toggle(ids[i]));
      }
    }
    return ids;
  }

  // A fresh repository is opened for each reading, so the value comes from the database as the
  // child process left it and not from an object that was loaded before the command ran.
  base::Duration Elapsed(const timer::Id& id) const {
    auto [t, err] = Open()->Get(id);
    EXPECT_FALSE(err) << err.Text();
    return t.GetElapsed();
  }

  std::unique_ptr<journal::Journal> Journal() const {
    auto [j, err] = journal::OpenJournal(JournalPath());
    EXPECT_FALSE(err) << err.Text();
    // The name comes from a structured binding, which a return statement does not move from by
    // itself, and a unique_ptr cannot be copied; without the explicit move this would not compile.
    return std::move(j);
  }

  std::vector<journal::Record> Records() const {
    // The upper bound lies a day ahead so that a record written a moment ago is inside the range.
    // Callers take back() for the latest attempt and compare sizes before and after a command, so
    // they depend on getting the whole journal, oldest first.
    auto [records, err] = Journal()->Between(base::kZeroTime, base::Now() + 24h);
    EXPECT_FALSE(err) << err.Text();
    return records;
  }

  // Each command run through here is also checked for leaking the token on either stream, whatever
  // else the test is about. A failed check does not stop the test, and the result is still
  // returned.
  testing::ProcessResult Zorvo(std::vector<std::string> args) const {
    auto r = testing::Run(ZorvoBinary(), std::move(args), Env());
    EXPECT_THAT(r.out, Not(HasSubstr(kToken)));
    EXPECT_THAT(r.err, Not(HasSubstr(kToken)));
    return r;
  }

  // Journal access in this process, as the program has it.
  publishing::JournalAccess Access() const {
    // The path is captured by value because the opener is called later, when the temporary string
    // made here is gone. The lock file lies beside the journal, so a lock taken in this process
    // and one taken by a command concern the same file.
    return publishing::JournalAccess([path = JournalPath()] { return journal::OpenJournal(path); },
                                     home_.Sub("state/") + kDirName + "/publishing.lock");
  }

  // A failed publication of the interface: its time was taken off the timer.
  std::int64_t InterfaceFailure(const publishing::Clockwork& publisher, const std::string& key,
                                std::int64_t seconds, const std::string& comment = "") {
    // The attempt is made in this process under the interface's origin, which the command line
    // cannot produce and which `worklogs retry` accepts. The site has to be scripted to fail or
    // stall before the call, since a publication that succeeds fails the check on r.err below.
    publishing::Attempt a;
    a.timer = base::NewRandomUuid();
    a.revision = 1;
    a.ticket_title = "Title of " + key;
    a.worklog = {key, "2025-05-01T09:30:00.000+0200", seconds, comment};
    a.origin = journal::Origin::kInterface;
    auto access = Access();
    // PublishRecorded is handed the lock and so needs it taken first. The binding lives until the
    // function returns, which keeps the timer locked through both the sending and the recording.
    auto [lock, lock_err] = access.Lock(a.timer);
    EXPECT_FALSE(lock_err) << lock_err.Text();
    publishing::Recorded r = publishing::PublishRecorded(a, publisher, access, lock);
    EXPECT_TRUE(r.err);
    EXPECT_FALSE(r.journal_err) << r.journal_err.Text();
    EXPECT_GT(r.record, 0);
    return r.record;
  }

  // Tests that stall the site pass a short timeout such as 300ms, so that the publisher gives up
  // long before the answer comes and the attempt is recorded as unanswered.
  publishing::Clockwork Publisher(std::chrono::milliseconds timeout = ticket::kRequestTimeout) {
    publishing::Clockwork p{jira_.Site("me@example.com", kToken)};
    p.timeout = timeout;
    return p;
  }

  std::vector<testing::RecordedRequest> Posts() const {
    std::vector<testing::RecordedRequest> out;
    // Looking for an earlier worklog and setting a mark also reach the site, but with other
    // methods. Counting POSTs alone tells how often a worklog was really sent.
    for (auto& r : jira_.Requests()) {
      if (r.method == "POST") out.push_back(r);
    }
    return out;
  }

  TempDir home_;
  testing::FakeJira jira_;
  // Lives as long as the fixture, so a second call of Make goes on from where the first stopped
  // and its timers are newer still. That is why a loop can make one more timer per case and
  // publish it as number 1. Starting an hour back leaves room for 3600 timers before the stamps
  // reach the present.
  base::Time created_ = base::Now() - 1h;
};

// The site is stored with each record and shown to users, so it must be the bare address, without
// the user name or token that the requests carry.
void expectNoToken(const std::vector<journal::Record>& records) {
  for (const auto& r : records) {
    EXPECT_THAT(r.Error, Not(HasSubstr(kToken)));
    EXPECT_THAT(r.Site, Not(HasSubstr(kToken)));
    EXPECT_THAT(r.Site, Not(HasSubstr("me@example.com")));
  }
}

TEST_F(PublishTest, OneTimerConfirmedOrFailed) {
  const std::string site = jira_.BaseUrl();
  // Each case gives the site's behaviour and the exact line expected for it. An empty want_error
  // is also the switch between the two sets of checks below: published and reset, or failed and
  // kept.
  const struct {
    const char* name;
    std::function<void(testing::FakeJira&)> script;
    bool use_closed_port;
    int want_exit;
    std::string want_line;   // the whole line
    std::string want_error;  // the journal's error text; empty when published
  } cases[] = {
      {"confirmed", [](testing::FakeJira& j) { j.KeepWorklogs(); }, false, 0,
       "ABC-1 Fix the login (1h30m0s): published as worklog 10000", ""},
      {"the site's message",
       [](testing::FakeJira& j) {
         j.Reply(Answer(400, R"({"errorMessages":["Issue does not exist or you do not have )"
                             R"(permission to see it."],"errors":{}})"));
       },
       false, 1,
       "ABC-1 Fix the login (1h30m0s): failed: Issue does not exist or you do not have "
       "permission to see it.; the timer keeps its time",
       "Issue does not exist or you do not have permission to see it."},
      {"server error", [](testing::FakeJira& j) { j.Reply(Answer(500, "{}")); }, false, 1,
       "ABC-1 Fix the login (1h30m0s): failed: Something went wrong; the timer keeps its time",
       "Something went wrong"},
      {"429 waited out, then confirmed",
       [](testing::FakeJira& j) {
         // The queued answer goes out first and KeepWorklogs answers what follows. The command
         // thus meets one 429 and then succeeds within the same run, and neither the line nor the
         // exit status shows the delay.
         j.Queue(testing::TooManyRequests("1"));
         j.KeepWorklogs();
       },
       false, 0, "ABC-1 Fix the login (1h30m0s): published as worklog 10000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new site for each case starts numbering its worklogs at 10000 again and carries over no
    // script from the case before. It listens elsewhere, so Configure has to follow. The home
    // directory and its journal are shared by all cases, which is why the records are counted from
    // `before`.
    testing::FakeJira site;
    c.script(site);
    Configure(site.Host());
    const auto ids = Make({{"ABC-1", "Fix the login", "refactoring", 90min}});
    const std::size_t before = Records().size();
    auto r = Zorvo({"publish", "1"});
    EXPECT_EQ(r.exit_status, c.want_exit) << r.err;
    EXPECT_EQ(r.out, c.want_line + "\n");
    const auto records = Records();
    ASSERT_EQ(records.size(), before + 1);
    const journal::Record& rec = records.back();
    EXPECT_EQ(rec.Timer, ids[0]);
    EXPECT_EQ(rec.Origin, journal::Origin::kCommandLine);
    EXPECT_EQ(rec.TicketKey, "ABC-1");
    // 90 minutes are 90 * 60 = 5400 seconds. The same number is expected in the journal here and
    // in the worklog the site stored below.
    EXPECT_EQ(rec.Seconds, 5400);
    EXPECT_EQ(rec.Comment, "refactoring");
    EXPECT_EQ(rec.Site, site.BaseUrl());
    EXPECT_EQ(rec.Error, c.want_error);
    expectNoToken(records);
    if (c.want_error.empty()) {
      EXPECT_EQ(rec.Outcome, journal::Outcome::kPublished);
      EXPECT_EQ(rec.WorklogId, "10000");
      EXPECT_EQ(Elapsed(ids[0]), 0s);  // reset after the confirmation
      ASSERT_EQ(site.Worklogs().size(), 1u);
      EXPECT_EQ(site.Worklogs()[0].seconds, 5400);
    } else {
      EXPECT_EQ(rec.Outcome, journal::Outcome::kFailed);
      EXPECT_EQ(rec.WorklogId, "");
      EXPECT_EQ(Elapsed(ids[0]), 90min);  // kept for the next attempt
      EXPECT_THAT(r.err, HasSubstr("1 of 1 timer not published"));
    }
  }
}

// A domain saved as an address (as the setup wizard lets one save it) is
// used as its host and port; the file keeps what was written.
TEST_F(PublishTest, ADomainSavedAsAnAddressReachesTheSite) {
  jira_.KeepWorklogs();
  // The three spellings are a full address with a slash at the end, a host with a slash, and an
  // address with blanks in front. All of them have to come down to the same host and port.
  for (const std::string& domain :
       {"https://" + jira_.Host() + "/", jira_.Host() + "/", "  https://" + jira_.Host()}) {
    SCOPED_TRACE(domain);
    Configure(domain);
    const std::string auth = ReadFile(ConfigDir() + "/auth.cfg");
    const std::size_t before = jira_.Worklogs().size();
    const auto ids = Make({{"ABC-1", "Fix the login", "", 30min}});
    auto r = Zorvo({"publish", "1"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("published as worklog"));
    EXPECT_EQ(jira_.Worklogs().size(), before + 1);
    // The journal gets the cleaned address and not the spelling in the file. `worklogs retry`
    // compares this field with the configured site, so a record kept as typed would no longer
    // match once the domain was written differently.
    EXPECT_EQ(Records().back().Site, jira_.BaseUrl());
    EXPECT_EQ(ReadFile(ConfigDir() + "/auth.cfg"), auth);
  }
}

// A 2xx answer whose body cannot be read still made the worklog: the timer is
// reset and the attempt recorded as published, so that it is not sent again.
TEST_F(PublishTest, ACreatedWorklogWithAnUnreadableAnswerIsPublished) {
  // An empty body is no JSON, so no worklog number can be taken from it. That is why the record
  // below has the outcome published together with an empty WorklogId, and why the line gives a
  // reason in place of a number.
  jira_.Reply(Answer(201, ""));
  const auto ids = Make({{"ABC-1", "Fix the login", "", 90min}});
  auto r = Zorvo({"publish", "1"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("ABC-1 Fix the login (1h30m0s): published (the site's answer "
                               "could not be read: "));
  EXPECT_EQ(Elapsed(ids[0]), 0s);
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Outcome, journal::Outcome::kPublished);
  EXPECT_EQ(records[0].WorklogId, "");
  EXPECT_EQ(Posts().size(), 1u);
}

// A timer whose time the journal shows confirmed, unchanged since (its reset
// could not be written), is not sent again; once it changed, it is.
TEST_F(PublishTest, AConfirmedUnchangedTimerIsNotSentAgain) {
  jira_.KeepWorklogs();
  const auto ids = Make({{"ABC-1", "Fix the login", "", 90min}});
  {
    // The record is tied to the timer by its current revision, not by its time alone. Appending it
    // by hand gives the state left when the site confirmed 5400 seconds but the timer was never
    // reset: published in the journal, 90 minutes still on the timer.
    auto [revision, err] = Open()->Revision(ids[0]);
    ASSERT_FALSE(err) << err.Text();
    journal::Record confirmed;
    confirmed.Timer = ids[0];
    confirmed.TimerRow = revision;
    confirmed.TicketKey = "ABC-1";
    confirmed.Seconds = 5400;
    confirmed.Outcome = journal::Outcome::kPublished;
    confirmed.WorklogId = "9999";
    ASSERT_FALSE(Journal()->Append(confirmed).second);
  }
  auto r = Zorvo({"publish", "ABC-1"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.out, HasSubstr("this timer was published on "));
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(Elapsed(ids[0]), 90min);
  EXPECT_EQ(Records().size(), 1u);

  // A new comment leaves the 90 minutes as they are but gives the timer another revision. The
  // record above no longer speaks for it, so the same command now sends.
  ASSERT_FALSE(Open()->Comment(ids[0], "more to it"));
  r = Zorvo({"publish", "ABC-1"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(Posts().size(), 1u);
  EXPECT_EQ(Elapsed(ids[0]), 0s);
}

// Waits until the site has received `count` POSTs; false after ten seconds.
bool waitForPosts(const testing::FakeJira& site, std::size_t count) {
  // The request comes from another process, so its arrival can only be polled for. The count
  // covers every POST since the site started; callers therefore pass the number they saw before
  // plus the requests they expect.
  for (int i = 0; i < 1000; ++i) {
    std::size_t n = 0;
    for (const auto& r : site.Requests()) n += r.method == "POST" ? 1 : 0;
    if (n >= count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Publishing one worklog per day: a timer worked on two earlier days and
// published today, the second day failing at first.
class PublishByDayTest : public PublishTest {
 protected:
  // A POSIX zone rule: one hour ahead of UTC (the sign is reversed in this notation), with summer
  // time from the last Sunday of March to the last Sunday of October. Being written out in full,
  // it does not depend on the zone data installed on the machine.
  static constexpr char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

  // The command splits time at local midnight. It has to get the same zone that zone_ sets in this
  // process, or the days and start times computed by the tests would differ from those it sends.
  std::map<std::string, std::string> Env() const {
    auto env = PublishTest::Env();
    env["TZ"] = kZone;
    return env;
  }
  // Hides the method of the base class, which would run the command with the base class's Env and
  // so without TZ.
  testing::ProcessResult Zorvo(std::vector<std::string> args) const {
    return testing::Run(ZorvoBinary(), std::move(args), Env());
  }

  // The moment `hh:mm` of the local day `days_ago` days before today.
  base::Time At(int days_ago, int hh, int mm) const {
    // The calendar is made on each call and works in the zone set by zone_. StartOf gives local
    // midnight in seconds, to which 10:30, for example, adds 10 * 3600 + 30 * 60 = 37800.
    report::Calendar calendar;
    const report::Date today = calendar.DayOf(base::UnixSeconds(base::Now()));
    return base::FromUnixSeconds(calendar.StartOf(today - std::chrono::days{days_ago}) + hh * 3600 +
                                 mm * 60);
  }

  // A timer of `key` that ran over the given spans, then stopped.
  timer::Id Worked(const std::vector<std::pair<base::Time, base::Time>>& spans,
                   const std::string& key = "ABC-1") {
    auto repo = Open();
    const timer::Id id = base::NewRandomUuid();
    // At least one span is needed, since the clock starts at the first one, and the spans must be
    // given in order of time. The two used most, 10:30 to 12:00 and 9:00 to 16:55, come to 5400 +
    // 28500 = 33900 seconds, or 9h25m.
    testing::FakeClock clock(spans.front().first);
    for (const auto& [from, to] : spans) {
      clock.Set(from);
      // The first toggle under the new id makes the timer and starts it, the second stops it.
      // Moving the clock before each of them puts the time on a past day, which SetDuration in
      // Make could not express.
      EXPECT_FALSE(repo->Toggle(id));
      clock.Set(to);
      EXPECT_FALSE(repo->Toggle(id));
    }
    // The ticket and the comment are written a minute after the last stop, so these edits do not
    // share a moment with the end of the work.
    clock.Advance(1min);
    EXPECT_FALSE(repo->Assign(id, {key, "Write docs"}));
    EXPECT_FALSE(repo->Comment(id, "docs"));
    return id;
  }

  std::string Report(int days_ago) const {
    return Zorvo({"report", "--from",
                  report::FormatDate(
                      report::Calendar().DayOf(base::UnixSeconds(base::Now()) - days_ago * 86400)),
                  "--format", "json"})
        .out;
  }

  // Sets the zone of the test process for as long as the fixture lives. Calendar and FormatStarted
  // are called here to work out what the command should have sent, so both sides must agree on it.
  testing::ScopedTimeZone zone_{kZone};
};

TEST_F(PublishByDayTest, EachDayIsBookedOnceWhereItWasWorkedAndAFailedDayStaysOnTheTimer) {
  const timer::Id id = Worked({{At(3, 10, 30), At(3, 12, 0)}, {At(2, 9, 0), At(2, 16, 55)}});
  ASSERT_EQ(Elapsed(id), 9h + 25min);
  // The answers are used in the order of the requests, and the days are sent oldest first. The 201
  // therefore goes to the day with 1h30m and the 500 to the day with 7h55m.
  jira_.Queue(Answer(201, R"({"id":"20001"})"));
  jira_.Queue(Answer(500, R"({"errorMessages":["try later"]})"));

  auto r = Zorvo({"publish", "--per-day", "ABC-1"});
  // One day that failed is enough for a failing exit status, even though the other was booked and
  // has left the timer.
  EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(": published as worklog 20001"));
  EXPECT_THAT(r.out, HasSubstr("failed: try later; the timer keeps this day's time"));
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 2u);
  const auto body = [](const testing::RecordedRequest& p) { return nlohmann::json::parse(p.body); };
  EXPECT_EQ(body(posts[0])["started"], publishing::FormatStarted(At(3, 10, 30)));
  EXPECT_EQ(body(posts[0])["timeSpentSeconds"], 5400);
  EXPECT_EQ(body(posts[1])["started"], publishing::FormatStarted(At(2, 9, 0)));
  EXPECT_EQ(body(posts[1])["timeSpentSeconds"], 28500);
  // The timer keeps exactly the day that was not booked.
  EXPECT_EQ(Elapsed(id), 7h + 55min);
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Day,
            report::FormatDate(report::Calendar().DayOf(base::UnixSeconds(At(3, 10, 30)))));
  EXPECT_EQ(records[0].Outcome, journal::Outcome::kPublished);
  // KeptRow names the timer row written when a booked day was taken off. The failed day took
  // nothing off, so its record has none; the next publication tells from this which booked days
  // are still on the timer.
  EXPECT_TRUE(records[0].KeptRow.has_value());
  EXPECT_EQ(records[1].Outcome, journal::Outcome::kFailed);
  EXPECT_FALSE(records[1].KeptRow.has_value());

  // The report still counts both days where they were worked, and nothing
  // on the day of the publication; only the first is published.
  auto report = nlohmann::json::parse(Report(3));
  // Entries are added up by date. The checks below take the map's first element for the older day,
  // which relies on the dates sorting as text in the order of time.
  std::map<std::string, std::pair<std::int64_t, bool>> by_day;
  for (const auto& day : report["days"]) {
    for (const auto& e : day["entries"]) {
      auto& d = by_day[e["date"].get<std::string>()];
      d.first += e["seconds"].get<std::int64_t>();
      d.second = e["published"].get<bool>();
    }
  }
  ASSERT_EQ(by_day.size(), 2u) << report.dump();
  EXPECT_EQ(by_day.begin()->second, std::make_pair(std::int64_t{5400}, true));
  EXPECT_EQ(std::next(by_day.begin())->second, std::make_pair(std::int64_t{28500}, false));
  // Nothing was worked today, whatever left the timer today.
  EXPECT_EQ(Zorvo({"status", "--format", "{today}"}).out, "0s\n");

  // The next publication sends only the day that failed, then resets.
  jira_.KeepWorklogs();
  // The failed day is sent with its own start and 28500 seconds, not with the moment of this
  // second run. The booked day is known from the journal and left out, so the total number of
  // requests rises from two to three.
  r = Zorvo({"publish", "--per-day", "ABC-1"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  posts = Posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(body(posts[2])["started"], publishing::FormatStarted(At(2, 9, 0)));
  EXPECT_EQ(body(posts[2])["timeSpentSeconds"], 28500);
  EXPECT_EQ(Elapsed(id), 0s);
  report = nlohmann::json::parse(Report(3));
  std::int64_t total = 0;
  for (const auto& day : report["days"]) {
    for (const auto& e : day["entries"]) {
      total += e["seconds"].get<std::int64_t>();
      EXPECT_TRUE(e["published"].get<bool>()) << e.dump();
    }
  }
  EXPECT_EQ(total, 5400 + 28500);

  // Published and reset: nothing is left to send.
  r = Zorvo({"publish", "--per-day", "ABC-1"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(Posts().size(), 3u);
}

// A publication per day killed while the site holds the second day's
// request: the next one sends neither day twice.
TEST_F(PublishByDayTest, AKilledPublicationSendsNoDayTwice) {
  jira_.KeepWorklogs();
  // In the first case the site stored the second day's worklog before the kill, in the second it
  // did not. Each case has its own ticket, so a search on the site cannot find the worklog of the
  // other.
  for (const bool reached : {true, false}) {
    const std::string key = reached ? "KILL-1" : "KILL-2";
    SCOPED_TRACE(key);
    const timer::Id id = Worked({{At(3, 10, 30), At(3, 12, 0)}, {At(2, 9, 0), At(2, 16, 55)}}, key);
    const std::size_t posts = Posts().size();
    // This answer is used up by the first day. Whatever is set up next, the stall or the held
    // answer, therefore meets the second day's request.
    jira_.Queue(Answer(201, R"({"id":"30001"})"));
    if (reached) {
      jira_.StallAfterStoring(60s);
    } else {
      // A canned answer stores no worklog. Holding it for a minute gives a request that arrived
      // but left nothing behind on the site.
      FakeReply held = Answer(201, R"({"id":"1"})");
      held.delay = 60s;
      jira_.Queue(held);
    }
    // Set by the callback in the publisher thread and read in this one, hence atomic. The value -1
    // stands for a process that has not been started yet.
    std::atomic<pid_t> pid{-1};
    std::thread publisher([&] {
      testing::Run(ZorvoBinary(), {"publish", "--per-day", key}, Env(), [&](pid_t p) { pid = p; });
    });
    const bool sent = waitForPosts(jira_, posts + 2);
    // kill with a pid of -1 would signal every process this user may signal, so the number is
    // checked first. The thread is joined before FAIL because FAIL returns from the test, and
    // destroying a thread that can still be joined ends the whole program.
    if (!sent || pid.load() <= 0) {
      publisher.join();
      FAIL() << "the second request did not arrive";
    }
    ::kill(pid.load(), SIGKILL);
    publisher.join();
    auto records = Records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2].Outcome, journal::Outcome::kPublished);
    // SIGKILL leaves the process no chance to write anything more, so this record must have been
    // written before the request was sent. An unknown outcome is what makes the next run look on
    // the site first.
    EXPECT_EQ(records.back().Outcome, journal::Outcome::kUnknown);
    EXPECT_EQ(Elapsed(id), 9h + 25min) << "killed before the booked day left the timer";

    auto r = Zorvo({"publish", "--per-day", key});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("booked before; not sent again"));
    EXPECT_THAT(r.out,
                HasSubstr(reached ? "found on the site as worklog" : "published as worklog"));
    const auto all = Posts();
    // Two POSTs came from the killed run. If the worklog is found on the site the second run adds
    // none; otherwise it adds one, for the second day only.
    ASSERT_EQ(all.size(), posts + (reached ? 2 : 3));
    if (!reached) {
      EXPECT_EQ(nlohmann::json::parse(all.back().body)["started"],
                publishing::FormatStarted(At(2, 9, 0)));
    }
    EXPECT_EQ(Elapsed(id), 0s);
  }
}

// The process ended between the row that took the booked day off the timer
// and the journal's note of it: the next publication finds that row and
// takes nothing off twice; until it is finished, the time may not go whole.
TEST_F(PublishByDayTest, ARowThatTookABookedDayOffIsFoundAgainWhenTheJournalMissedIt) {
  const timer::Id id = Worked({{At(3, 10, 30), At(3, 12, 0)}, {At(2, 9, 0), At(2, 16, 55)}});
  jira_.Queue(Answer(201, R"({"id":"20001"})"));
  jira_.Queue(Answer(500, R"({"errorMessages":["try later"]})"));
  auto r = Zorvo({"publish", "--per-day", "ABC-1"});
  EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
  ASSERT_EQ(Elapsed(id), 7h + 55min);
  {
    // Clearing kept_row gives the journal as it stands when the process ends after changing the
    // timer but before noting it. The failed day's record had no value there anyway. The block
    // closes the connection before the next command opens the same file.
    auto [db, err] = sqlite::Connection::Open(JournalPath());
    ASSERT_FALSE(err) << err.Text();
    ASSERT_FALSE(db.Exec("UPDATE publications SET kept_row = NULL"));
  }
  // As far as the journal tells, the booked day is still part of the timer's time, so sending the
  // time in one piece could book that day twice. The command refuses and the number of requests
  // stays at two.
  r = Zorvo({"publish", "--whole", "ABC-1"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.out, HasSubstr("was booked on its own and is still on the timer"));
  EXPECT_EQ(Posts().size(), 2u);

  jira_.KeepWorklogs();
  r = Zorvo({"publish", "--per-day", "ABC-1"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(posts[2].body)["timeSpentSeconds"], 28500);
  EXPECT_EQ(Elapsed(id), 0s);
  // The per-day run recognised the row that had taken the day off and noted it in the first record
  // again. The 28500 seconds sent above show that the day was not subtracted a second time.
  EXPECT_TRUE(Records().front().KeptRow.has_value());
  std::int64_t total = 0;
  const auto days = nlohmann::json::parse(Report(3));
  for (const auto& day : days["days"]) total += day["seconds"].get<std::int64_t>();
  EXPECT_EQ(total, 5400 + 28500);
}

TEST_F(PublishByDayTest, RoundingRulesBookWhatTheyRoundToAndABadRuleSendsNothing) {
  jira_.KeepWorklogs();
  const timer::Id id = Worked({{At(3, 10, 0), At(3, 10, 7)}, {At(2, 9, 0), At(2, 9, 53)}});
  // `split = day` takes the place of --per-day, so the command below is given only the ticket.
  // Rounding works on each day by itself and not on the sum of both.
  WriteFile(ConfigDir() + "/zorvo.cfg",
            "[settings]\ntickets = jira\n[publish]\nsplit = day\nround = 15m\n"
            "round_mode = nearest\nminimum = 15m\n");
  auto r = Zorvo({"publish", "ABC-1"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 2u);
  // 7 minutes round to nothing and are raised to the minimum; 53 to an hour.
  EXPECT_EQ(nlohmann::json::parse(posts[0].body)["timeSpentSeconds"], 900);
  EXPECT_EQ(nlohmann::json::parse(posts[1].body)["timeSpentSeconds"], 3600);
  EXPECT_THAT(r.out, HasSubstr("(7m0s → 15m0s)"));
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  // Worked holds the real time and Seconds what was booked: 7 * 60 = 420 became 900, and 53 * 60 =
  // 3180 became 3600. The timer ends at zero although 75 minutes were booked for 60 worked, so it
  // is the worked time that is taken off.
  EXPECT_EQ(records[0].Worked, 420);
  EXPECT_EQ(records[0].Seconds, 900);
  EXPECT_EQ(records[1].Worked, 3180);
  EXPECT_EQ(records[1].Seconds, 3600);
  EXPECT_EQ(Elapsed(id), 0s);
  // The list goes by when an attempt was made. Asking from today on shows both attempts, though
  // the work was done three and two days ago; the `day` field names the day worked.
  const auto listed =
      Zorvo({"worklogs", "--from",
             report::FormatDate(report::Calendar().DayOf(base::UnixSeconds(base::Now()))),
             "--format", "json"});
  const auto shown = nlohmann::json::parse(listed.out)["attempts"];
  ASSERT_EQ(shown.size(), 2u) << listed.out;
  EXPECT_EQ(shown[0]["worked_seconds"], 420);
  EXPECT_EQ(shown[0]["seconds"], 900);
  EXPECT_EQ(shown[0]["day"], records[0].Day);

  // A bad rule stops the command before anything is sent or written.
  const timer::Id other = Worked({{At(1, 9, 0), At(1, 10, 0)}}, "ABC-2");
  // Each case writes a single bad key, so the message has to name exactly that one. The timer
  // holds an hour and would be sent if the value were passed over.
  const struct {
    const char* line;
    const char* says;
  } bad[] = {
      {"split = weekly", "zorvo.cfg, section [publish], key split: "},
      {"round = 0m", "zorvo.cfg, section [publish], key round: "},
      {"round_mode = sideways", "zorvo.cfg, section [publish], key round_mode: "},
      {"minimum = -5m", "zorvo.cfg, section [publish], key minimum: "},
  };
  for (const auto& b : bad) {
    WriteFile(ConfigDir() + "/zorvo.cfg",
              std::string("[settings]\ntickets = jira\n[publish]\n") + b.line + "\n");
    r = Zorvo({"publish", "ABC-2"});
    EXPECT_EQ(r.exit_status, 1) << b.line;
    EXPECT_THAT(r.err, HasSubstr(b.says)) << b.line;
    EXPECT_EQ(Posts().size(), 2u) << b.line;
    EXPECT_EQ(Records().size(), 2u) << b.line;
    EXPECT_EQ(Elapsed(other), 1h) << b.line;
  }
}

TEST_F(PublishTest, NoConnectionIsRecordedAndTheTimerKept) {
  Configure("127.0.0.1:" + std::to_string(testing::ClosedPort()));
  const auto ids = Make({{"ABC-1", "Fix the login", "", 20min}});
  // With -vv the command writes more to standard error, and the checks in Zorvo then cover that
  // output for the token too.
  auto r = Zorvo({"-vv", "publish", "ABC-1"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.out, HasSubstr("ABC-1 Fix the login (20m0s): failed: "));
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Outcome, journal::Outcome::kFailed);
  EXPECT_FALSE(records[0].Error.empty());
  // The connection was never made, so no worklog can have come of this attempt. It is recorded as
  // a plain failure, and the next publication has nothing to look for on the site.
  EXPECT_FALSE(records[0].Unanswered);
  expectNoToken(records);
  EXPECT_EQ(Elapsed(ids[0]), 20min);
}

TEST_F(PublishTest, ATimeOutAfterTheSiteGotTheRequestKeepsTheTimer) {
  jira_.KeepWorklogs();
  jira_.StallAfterStoring(10s);
  const auto ids = Make({{"ABC-1", "Fix the login", "", 20min}});
  auto repo = Open();
  auto access = Access();
  std::vector<std::string> lines;
  // Called in this process because the timeout belongs to the publisher object: 300ms here against
  // a stall of ten seconds. The site has stored the worklog by then, but the publisher only sees
  // that no answer came.
  const int failures = PublishTimers(*repo, ids, Publisher(300ms), access,
                                     [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(failures, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("(the worklog may have reached the site)"));
  EXPECT_EQ(Elapsed(ids[0]), 20min);
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].Unanswered);
  EXPECT_EQ(records[0].Origin, journal::Origin::kCommandLine);

  // Its time is on the timer: the journal does not send it.
  auto r = Zorvo({"worklogs", "retry", std::to_string(records[0].Id)});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.out, HasSubstr("refused: failed from the command line, so its time is still on "
                               "the timer"));
  EXPECT_EQ(Posts().size(), 1u);

  // Publishing the timer again looks for that worklog first, finds it and
  // sends nothing.
  r = Zorvo({"publish", "1"});
  // The first attempt stored worklog 10000 without learning of it. Finding it counts as success:
  // the timer is reset and the exit status is 0, with a single POST over both runs.
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("found on the site as worklog 10000, sent by record " +
                               std::to_string(records[0].Id) + " whose answer never came"));
  EXPECT_EQ(Posts().size(), 1u);
  EXPECT_EQ(jira_.Worklogs().size(), 1u);
  EXPECT_EQ(Elapsed(ids[0]), 0s);
  EXPECT_EQ(Zorvo({"publish", "1"}).exit_status, 1);  // nothing left to send
  EXPECT_EQ(Posts().size(), 1u);
}

TEST_F(PublishTest, AllPublishesStoppedTimersWithTimeAndATicketInListOrder) {
  // The answer depends on the ticket in the path, so one failure lies between two successes. That
  // ABC-6 is still sent shows that a failed timer does not end the run.
  jira_.Handle([](const testing::RecordedRequest& req) {
    if (req.Path().find("/ABC-2/") != std::string::npos) {
      return Answer(400, R"({"errorMessages":["Worklog must not be null."]})");
    }
    return Answer(201, R"({"id":"77"})");
  });
  const auto ids = Make({
      {"ABC-1", "First", "", 1h},
      {"ABC-2", "Second", "", 30min},
      {"ABC-3", "Running", "", 10min, true},
      {"", "", "no ticket", 15min},
      {"ABC-5", "No time", "", 0s},
      {"ABC-6", "Sixth", "", 45s},
  });
  auto r = Zorvo({"publish", "--all"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out,
            "ABC-1 First (1h0m0s): published as worklog 77\n"
            "ABC-2 Second (30m0s): failed: Worklog must not be null.; the timer keeps its time\n"
            "ABC-6 Sixth (45s): published as worklog 77\n");
  // The running timer, the one without a ticket and the one without time are passed over and not
  // counted as failures: of six timers three are tried and one fails.
  EXPECT_THAT(r.err, HasSubstr("1 of 3 timers not published"));
  EXPECT_EQ(Elapsed(ids[0]), 0s);
  EXPECT_EQ(Elapsed(ids[1]), 30min);
  EXPECT_EQ(Elapsed(ids[3]), 15min);
  EXPECT_EQ(Elapsed(ids[4]), 0s);
  EXPECT_EQ(Elapsed(ids[5]), 0s);
  EXPECT_EQ(Posts().size(), 3u);
  EXPECT_EQ(Records().size(), 3u);

  // Nothing left to send: not an error.
  r = Zorvo({"publish", "--all"});
  EXPECT_EQ(r.exit_status, 1);  // ABC-2 still fails
  // Takes the place of the handler that refused ABC-2. It is the only timer still holding time and
  // a ticket, so the next run succeeds and the one after it finds nothing to do.
  jira_.Reply(Answer(201, R"({"id":"78"})"));
  r = Zorvo({"publish", "--all"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  r = Zorvo({"publish", "--all"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "No stopped timer holds time and a ticket.\n");
}

TEST_F(PublishTest, TimersNamedByPositionPrefixOrKey) {
  jira_.Reply(Answer(201, R"({"id":"5"})"));
  const struct {
    const char* name;
    // A function rather than a string, because the ids are random and exist only once Make has
    // run, after this table is written. The prefix case takes the first six characters of the
    // third timer's id.
    std::function<std::string(const std::vector<timer::Id>&)> word;
    int want_exit;
    std::string want_key;  // the ticket sent; empty: nothing sent
    std::string want_err;  // a part of standard error
  } cases[] = {
      {"position", [](const auto&) { return "2"; }, 0, "XYZ-2", ""},
      {"prefix", [](const auto& ids) { return base::FormatUuid(ids[2]).substr(0, 6); }, 0, "XYZ-3",
       ""},
      {"key in any case", [](const auto&) { return "xyz-1"; }, 0, "XYZ-1", ""},
      {"unknown", [](const auto&) { return "NOPE-1"; }, 1, "",
       "no timer \"NOPE-1\"; the timers are:"},
      {"position beyond the list", [](const auto&) { return "9"; }, 1, "", "no timer \"9\""},
      {"ambiguous key", [](const auto&) { return "XYZ-9"; }, 1, "",
       "\"XYZ-9\" names more than one timer:"},
  };
  const auto ids = Make({{"XYZ-1", "One", "", 60s},
                         {"XYZ-2", "Two", "", 120s},
                         {"XYZ-3", "Three", "", 180s},
                         {"XYZ-9", "Nine", "", 240s},
                         {"XYZ-9", "Nine again", "", 300s}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t posts = Posts().size();
    // A good TIMER next to a bad one: nothing at all is sent.
    auto r = Zorvo({"publish", c.word(ids)});
    EXPECT_EQ(r.exit_status, c.want_exit) << r.err;
    if (c.want_key.empty()) {
      EXPECT_THAT(r.err, HasSubstr(c.want_err));
      EXPECT_EQ(Posts().size(), posts);
      r = Zorvo({"publish", "XYZ-1", c.word(ids)});
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(Posts().size(), posts);
    } else {
      ASSERT_EQ(Posts().size(), posts + 1);
      // The path shows which ticket was really sent, so a word that picked the wrong timer would
      // be caught even though the count is right.
      EXPECT_EQ(Posts().back().Path(), "/rest/api/3/issue/" + c.want_key + "/worklog");
    }
  }
}

TEST_F(PublishTest, PublishingDisabledOrNoSiteSendsNothing) {
  Make({{"ABC-1", "One", "", 60s}});
  const struct {
    std::string tickets, domain, want;
  } cases[] = {
      {"file", jira_.Host(), "publishing is disabled: the ticket source is not jira"},
      {"jira", "", "no Jira site is configured"},
  };
  for (const auto& c : cases) {
    Configure(c.domain, c.tickets);
    for (std::vector<std::string> args : {std::vector<std::string>{"publish", "1"},
                                          {"publish", "--all"},
                                          {"worklogs", "retry", "1"}}) {
      // The journal holds no record 1, yet the message is about the configuration: settings are
      // checked before any timer or record is looked up.
      auto r = Zorvo(args);
      EXPECT_EQ(r.exit_status, 1) << c.want;
      EXPECT_THAT(r.err, HasSubstr(c.want));
    }
  }
  EXPECT_TRUE(jira_.Requests().empty());
}

TEST_F(PublishTest, RetrySendsAnInterfaceFailureAgainExactly) {
  jira_.Reply(Answer(500, "{}"));
  // 3723 seconds are 1h2m3s, as the line below shows. The comment has quotes and a line break in
  // it, so the comparison of the two bodies also covers text that has to be escaped on its way
  // through the journal.
  const std::int64_t failed = InterfaceFailure(Publisher(), "ABC-7", 3723, "said \"hi\"\nthere");
  jira_.KeepWorklogs();
  auto r = Zorvo({"worklogs", "retry", std::to_string(failed)});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(failed) +
                       " ABC-7 Title of ABC-7 (1h2m3s): published as worklog 10000 (record " +
                       std::to_string(failed + 1) + ")\n");
  const auto posts = Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].body, posts[0].body);  // same ticket, started, seconds, comment
  EXPECT_EQ(posts[1].Path(), posts[0].Path());
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].Outcome, journal::Outcome::kPublished);
  EXPECT_EQ(records[1].Origin, journal::Origin::kRetry);
  EXPECT_EQ(records[1].Resends, failed);
  EXPECT_EQ(records[1].WorklogId, "10000");
  EXPECT_EQ(records[1].Started, records[0].Started);
  // The re-send names the time it sent, so the report counts it published.
  EXPECT_EQ(records[1].Timer, records[0].Timer);
  EXPECT_EQ(records[1].TimerRow, records[0].TimerRow);

  // Once re-sent successfully, never again: neither the failure nor its
  // re-send.
  for (std::int64_t id : {failed, failed + 1}) {
    // The failure is refused because a later record re-sent it, and that later record because it
    // was published itself. Neither attempt adds a request or a record.
    r = Zorvo({"worklogs", "retry", std::to_string(id)});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_THAT(r.out, HasSubstr("refused: "));
    EXPECT_THAT(r.out, HasSubstr("it is never sent again"));
  }
  EXPECT_EQ(Posts().size(), 2u);
  EXPECT_EQ(Records().size(), 2u);
}

TEST_F(PublishTest, RetryRefusesWhatCouldBeSentTwiceOrElsewhere) {
  jira_.Reply(Answer(500, "{}"));
  const std::int64_t other_site = InterfaceFailure(Publisher(), "ABC-1", 60);
  jira_.KeepWorklogs();
  // A record of the command line.
  Make({{"ABC-2", "Kept", "", 60s}});
  // The queued 500 answers one request only. The first publication of ABC-2 fails and stays on the
  // timer, and the second reaches KeepWorklogs and succeeds, which leaves one record of each kind.
  jira_.Queue(Answer(500, "{}"));
  ASSERT_EQ(Zorvo({"publish", "ABC-2"}).exit_status, 1);
  // Counts on record numbers going up by one with each attempt; the size check below confirms that
  // exactly three were written.
  const std::int64_t command_line = other_site + 1;
  // A confirmed one.
  ASSERT_EQ(Zorvo({"publish", "ABC-2"}).exit_status, 0);
  const std::int64_t published = other_site + 2;
  ASSERT_EQ(Records().size(), 3u);
  // The site moved: the first failure was sent to the old address.
  Configure("localhost:" + std::to_string(jira_.Port()));
  const std::size_t posts = Posts().size();

  const struct {
    std::string id, want;
  } cases[] = {
      {std::to_string(other_site), "refused: was sent to " + jira_.BaseUrl() +
                                       ", not to the site configured now (" +
                                       jira_.BaseUrl("localhost") + ")"},
      {std::to_string(command_line), "refused: failed from the command line"},
      {std::to_string(published), "refused: was published on "},
      {"999", "999: refused: the journal holds no record 999"},
  };
  for (const auto& c : cases) {
    auto r = Zorvo({"worklogs", "retry", c.id});
    EXPECT_EQ(r.exit_status, 1) << c.id;
    EXPECT_THAT(r.out, HasSubstr(c.want)) << c.id;
    EXPECT_THAT(r.err, HasSubstr("1 of 1 record not published")) << c.id;
  }
  EXPECT_EQ(Posts().size(), posts);
  EXPECT_EQ(Records().size(), 3u);
}

TEST_F(PublishTest, RetryFindsTheWorklogATimeOutLeftOnTheSite) {
  jira_.KeepWorklogs(2);
  // Others' worklogs on the issue, one of them with the same time unmarked.
  jira_.AddWorklog("ABC-1", R"({"started":"2025-05-01T09:30:00.000+0200","timeSpentSeconds":900})");
  // This one carries the mark but has another start and another length, while the one above has
  // the right start and length but no mark. A lookup that went by only one of these would take the
  // wrong worklog for ours.
  jira_.AddWorklog("ABC-1", R"({"started":"2025-05-01T08:00:00.000+0200","timeSpentSeconds":60,)"
                            R"("properties":[{"key":"clockwork","value":{}}]})");
  jira_.StallAfterStoring(10s);
  const std::int64_t unanswered = InterfaceFailure(Publisher(300ms), "ABC-1", 900);
  {
    auto [rec, err] = Journal()->Get(unanswered);
    ASSERT_TRUE(rec);
    ASSERT_TRUE(rec->Unanswered);
  }
  ASSERT_EQ(jira_.Worklogs().size(), 3u);
  // Ours was stored last, after the two others, so its number is that of the last worklog. The
  // line and the new record must name exactly this one.
  const std::string created = jira_.Worklogs().back().id;

  auto r = Zorvo({"worklogs", "retry", std::to_string(unanswered)});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(unanswered) +
                       " ABC-1 Title of ABC-1 (15m0s): found on the site "
                       "as worklog " +
                       created + ", recorded as published; not sent again (record " +
                       std::to_string(unanswered + 1) + ")\n");
  EXPECT_EQ(jira_.Worklogs().size(), 3u);  // exactly one of ours
  EXPECT_EQ(Posts().size(), 1u);
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].Outcome, journal::Outcome::kPublished);
  EXPECT_EQ(records[1].WorklogId, created);
  EXPECT_EQ(records[1].Resends, unanswered);
  EXPECT_EQ(records[1].Origin, journal::Origin::kRetry);
}

TEST_F(PublishTest, AFailedRetryOfAnUnansweredOneStillLooksFirst) {
  jira_.KeepWorklogs();
  jira_.StallAfterStoring(10s);
  const std::int64_t unanswered = InterfaceFailure(Publisher(300ms), "ABC-1", 900);
  // The retry cannot read the list: nothing is sent, nothing recorded.
  jira_.Queue(Answer(503, R"({"errorMessages":["Service unavailable"]})"));
  auto r = Zorvo({"worklogs", "retry", std::to_string(unanswered)});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.out, HasSubstr("could not look on the site for the worklog of record " +
                               std::to_string(unanswered) +
                               ", whose answer never came, so nothing was sent: Service "
                               "unavailable"));
  EXPECT_EQ(Records().size(), 1u);

  // A retry that sent and failed, re-sent in turn: still looked for first.
  const std::size_t before = jira_.Worklogs().size();
  // Built by hand to get a chain of two: an unanswered attempt and a retry of it that failed
  // plainly. Only `resends` leads from the second back to the first.
  publishing::Attempt again;
  again.timer = base::NewRandomUuid();
  again.worklog = {"ABC-1", "2025-05-01T09:30:00.000+0200", 900, ""};
  again.origin = journal::Origin::kRetry;
  again.resends = unanswered;
  auto access = Access();
  publishing::Recorded failed_retry;
  {
    auto [lock, lock_err] = access.Lock(again.timer);
    ASSERT_FALSE(lock_err) << lock_err.Text();
    failed_retry = publishing::PublishRecorded(
        again,
        [](const publishing::Worklog&) { return publishing::Publication{base::Error("down")}; },
        [](const journal::Record&) { return std::pair<std::string, base::Error>(); },
        jira_.BaseUrl(), access, lock);
  }
  ASSERT_GT(failed_retry.record, 0);
  r = Zorvo({"worklogs", "retry", std::to_string(failed_retry.record)});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("found on the site as worklog 10000"));
  EXPECT_EQ(jira_.Worklogs().size(), before);
}

TEST_F(PublishTest, AJournalThatCannotBeWrittenStopsNoPublication) {
  jira_.KeepWorklogs();
  const auto ids = Make({{"ABC-1", "Fix the login", "", 90min}});
  // A directory at the journal's path cannot be opened as a database file. The timers lie
  // elsewhere and stay usable, so it is the journal alone that fails.
  ASSERT_EQ(::mkdir(JournalPath().c_str(), 0700), 0);  // where the file should be
  auto r = Zorvo({"publish", "1"});
  // The worklog was confirmed and the timer reset, yet the command still exits with 1, so that a
  // script notices the missing record.
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.out, ::testing::StartsWith("ABC-1 Fix the login (1h30m0s): published as worklog "
                                           "10000; not recorded in the journal: "));
  EXPECT_THAT(r.err, HasSubstr("ERROR not recorded in the journal"));
  EXPECT_EQ(jira_.Worklogs().size(), 1u);
  EXPECT_EQ(Elapsed(ids[0]), 0s);

  // One worklog per day needs the journal, which alone knows the days
  // already booked: without it nothing is sent.
  const auto more = Make({{"ABC-2", "Per day", "", 30min}});
  r = Zorvo({"publish", "--per-day", "ABC-2"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.out, HasSubstr("ABC-2 Per day (30m0s): not sent: the journal is needed to "
                               "publish per day: "));
  EXPECT_EQ(jira_.Worklogs().size(), 1u);
  EXPECT_EQ(Elapsed(more[0]), 30min);
}

TEST_F(PublishTest, ConcurrentPublishersLoseNoRecord) {
  jira_.KeepWorklogs();
  std::vector<TimerSpec> specs;
  for (int i = 0; i < 8; ++i) specs.push_back({"CON-" + std::to_string(i), "t", "", 60s});
  Make(specs);
  // Sized before the threads start, so each writes to an element of its own and the vector is
  // never moved. The results are read only after both joins.
  std::vector<testing::ProcessResult> results(2);
  // Each process publishes its own half, by key, at the same time.
  std::thread a([&] { results[0] = Zorvo({"publish", "CON-0", "CON-2", "CON-4", "CON-6"}); });
  std::thread b([&] { results[1] = Zorvo({"publish", "CON-1", "CON-3", "CON-5", "CON-7"}); });
  a.join();
  b.join();
  for (const auto& r : results) EXPECT_EQ(r.exit_status, 0) << r.err;
  const auto records = Records();
  EXPECT_EQ(records.size(), 8u);
  std::set<std::string> keys;
  for (const auto& rec : records) {
    EXPECT_EQ(rec.Outcome, journal::Outcome::kPublished);
    keys.insert(rec.TicketKey);
  }
  // Eight different keys among eight records mean that no write replaced another and none was made
  // twice while both processes used the same journal.
  EXPECT_EQ(keys.size(), 8u);
  EXPECT_EQ(jira_.Worklogs().size(), 8u);
}

// A publisher ended by a signal while the site holds its request leaves an
// attempt of unknown outcome; the next publication looks for that worklog
// and sends only when the site does not have it.
TEST_F(PublishTest, AnInterruptedPublicationIsNeverSentTwice) {
  jira_.KeepWorklogs();
  const struct {
    int signal;
    bool reached;  // the site stored the worklog before the signal
  } cases[] = {
      {SIGINT, true}, {SIGTERM, true}, {SIGKILL, true}, {SIGKILL, false}, {SIGTERM, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A ticket of its own for each case keeps the lookup from finding a worklog left by an earlier
    // one, and lets the count at the end take in just this case.
    const std::string key = "SIG-" + std::to_string(++n);
    SCOPED_TRACE(key);
    const auto ids = Make({{key, "Signalled", "", 45min}});
    const std::size_t posts = Posts().size();
    // Used only when the site is not to store the worklog. The 60 seconds are far longer than the
    // signal takes to arrive, so the command is still waiting when it is ended.
    FakeReply held = Answer(201, R"({"id":"1"})");
    held.delay = 60s;
    if (c.reached) {
      jira_.StallAfterStoring(60s);
    } else {
      jira_.Queue(held);
    }
    std::atomic<pid_t> pid{-1};
    testing::ProcessResult first;
    std::thread publisher([&] {
      first = testing::Run(ZorvoBinary(), {"publish", key}, Env(), [&](pid_t p) { pid = p; });
    });
    const bool sent = waitForPosts(jira_, posts + 1);
    if (!sent || pid.load() <= 0) {
      publisher.join();
      FAIL() << "the request did not arrive";
    }
    ::kill(pid.load(), c.signal);
    publisher.join();
    EXPECT_NE(first.exit_status, 0);
    // The record exists although the command never got an answer, even after SIGKILL: it is
    // written before sending, and the unknown outcome is settled by a later run.
    const journal::Record interrupted = Records().back();
    EXPECT_EQ(interrupted.TicketKey, key);
    EXPECT_EQ(interrupted.Outcome, journal::Outcome::kUnknown);
    EXPECT_EQ(Elapsed(ids[0]), 45min);

    auto r = Zorvo({"publish", key});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    if (c.reached) {
      EXPECT_THAT(r.out, HasSubstr("found on the site as worklog"));
      EXPECT_EQ(Posts().size(), posts + 1);
    } else {
      EXPECT_THAT(r.out, HasSubstr("published as worklog"));
      EXPECT_EQ(Posts().size(), posts + 2);
    }
    std::size_t kept = 0;
    for (const auto& w : jira_.Worklogs()) kept += w.issue == key ? 1 : 0;
    EXPECT_EQ(kept, 1u);
    EXPECT_EQ(Elapsed(ids[0]), 0s);
    auto [j, err] = journal::OpenJournal(JournalPath());
    ASSERT_FALSE(err);
    auto [settled, get_err] = j->Get(interrupted.Id);
    ASSERT_FALSE(get_err);
    // It is the interrupted record itself that is brought up to date: published if the site has
    // the worklog, failed if it does not. In the second case the new request is an attempt of its
    // own.
    EXPECT_EQ(settled->Outcome,
              c.reached ? journal::Outcome::kPublished : journal::Outcome::kFailed);
  }
}

// Two publishers of one timer at once: the second waits for the first,
// gives up and sends nothing; the site gets one worklog.
TEST_F(PublishTest, TwoPublishersOfOneTimerSendItOnce) {
  jira_.KeepWorklogs();
  jira_.Queue(Answer(500, "{}"));
  // The retry case needs a failed record of the interface. The queued 500 is used up here, so the
  // requests in the loop are stored by the site.
  const std::int64_t failed = InterfaceFailure(Publisher(), "RET-1", 600);
  Make({{"PUB-1", "Twice", "", 30min}});
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"publish", {"publish", "PUB-1"}},
      {"worklogs retry", {"worklogs", "retry", std::to_string(failed)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t posts = Posts().size();
    // Has to outlast the second command's wait for the lock, so that it gives up while the first
    // still holds it, and yet end before the first one's own request times out.
    jira_.StallAfterStoring(6s);
    testing::ProcessResult first;
    std::thread publisher([&] { first = Zorvo(c.args); });
    ASSERT_TRUE(waitForPosts(jira_, posts + 1));
    // Started only once the site has the first request, which proves that the first command
    // already holds the lock. Without that wait either of the two could come first.
    const testing::ProcessResult second = Zorvo(c.args);
    publisher.join();
    EXPECT_EQ(first.exit_status, 0) << first.out << first.err;
    EXPECT_THAT(first.out, HasSubstr("published as worklog"));
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_THAT(second.out, HasSubstr("another zorvo is publishing this timer at this moment; "
                                      "nothing was sent"));
    EXPECT_EQ(Posts().size(), posts + 1);
    // Once the first has finished, the time is known to be published.
    EXPECT_EQ(Zorvo(c.args).exit_status, 1);
    EXPECT_EQ(Posts().size(), posts + 1);
  }
  // One worklog for each case: the failed attempt made at the start was answered with 500 and
  // stored nothing.
  EXPECT_EQ(jira_.Worklogs().size(), 2u);
}

// On a Data Center site the worklog's mark is set by a second request; when
// that fails the worklog still counts (the timer is reset) and the line says
// so.
TEST_F(PublishTest, AMarkThatCannotBeSetOnDataCenterIsSaidBesideThePublication) {
  // With `deployment = datacenter` the user stays empty and the token goes out as a Bearer header,
  // to version 2 of the interface instead of version 3. The checks on the first request below hold
  // this.
  WriteFile(ConfigDir() + "/auth.cfg", "[jira]\ndomain = " + jira_.Host() + "\nuser =\ntoken = " +
                                           kToken + "\ndeployment = datacenter\n");
  jira_.Handle([](const testing::RecordedRequest& req) {
    // Tells the two steps apart by method: the POST that makes the worklog succeeds, and the PUT
    // that should set its mark gets the 500.
    if (req.method == "POST") return Answer(201, R"({"id":"20001"})");
    return Answer(500, R"({"errorMessages":["Properties are switched off"]})");
  });
  const auto ids = Make({{"DC-1", "On premises", "", 25min}});
  auto r = Zorvo({"publish", "DC-1"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("DC-1 On premises (25m0s): published as worklog 20001, but its "
                               "mark could not be set: Properties are switched off"));
  const auto requests = jira_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Path(), "/rest/api/2/issue/DC-1/worklog");
  EXPECT_EQ(requests[0].Header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(Elapsed(ids[0]), 0s);
  ASSERT_EQ(Records().size(), 1u);
  // The outcome stays published and the failed mark goes into a field of its own. Were it recorded
  // as a failure, the time would stay on the timer and be booked again.
  EXPECT_EQ(Records()[0].Outcome, journal::Outcome::kPublished);
  // The journal says that the second step failed.
  EXPECT_THAT(Records()[0].MarkError, HasSubstr("Properties are switched off"));
  const auto listed = Zorvo({"worklogs"});
  EXPECT_THAT(listed.out,
              HasSubstr("worklog 20001 (its mark could not be set: Properties are switched off"));
}

// A token the site does not accept (401) is said to be so in publish's line
// and in the journal that worklogs shows, for either kind of site; a kind
// of site that cannot be read stops publish before anything is sent or
// recorded.
TEST_F(PublishTest, ATokenNotAcceptedIsSaidAndAnUnknownDeploymentSendsNothing) {
  const struct {
    const char* deployment;
    const char* where;  // where a new token is made
  } cases[] = {
      {"", "https://id.atlassian.com/manage-profile/security/api-tokens"},
      {"datacenter", "Personal Access Tokens"},
  };
  // This answer stands for every request, so both kinds of site refuse the token in the same words
  // and only the hint on where to make a new one differs.
  jira_.Reply(Answer(401, R"({"errorMessages":["You are not authenticated."]})"));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deployment);
    const std::string key = "TOK-" + std::to_string(++n);
    WriteFile(ConfigDir() + "/auth.cfg",
              "[jira]\ndomain = " + jira_.Host() + "\nuser = me@example.com\ntoken = " + kToken +
                  "\n" + (*c.deployment ? std::string("deployment = ") + c.deployment + "\n" : ""));
    Make({{key, "Locked out", "", 10min}});
    auto r = Zorvo({"publish", key});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_THAT(r.out, HasSubstr("failed: You are not authenticated. (the site did not accept the "
                                 "token"));
    EXPECT_THAT(r.out, HasSubstr(c.where));
    auto listed = Zorvo({"worklogs"});
    EXPECT_THAT(listed.out, HasSubstr("the site did not accept the token"));
    EXPECT_THAT(Records().back().Error, HasSubstr(c.where));
  }

  const std::size_t requests = jira_.Requests().size();
  const std::size_t records = Records().size();
  WriteFile(ConfigDir() + "/auth.cfg", "[jira]\ndomain = " + jira_.Host() +
                                           "\nuser = me@example.com\ntoken = " + kToken +
                                           "\ndeployment = on-prem\n");
  // TOK-1 failed above and so still holds its ten minutes. It would be sent if the unknown value
  // were taken for the default, and the unchanged counts of requests and records below rule that
  // out.
  auto r = Zorvo({"publish", "TOK-1"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_THAT(r.err, HasSubstr("auth.cfg, section [jira], key deployment: unknown value "
                               "\"on-prem\""));
  EXPECT_EQ(jira_.Requests().size(), requests);
  EXPECT_EQ(Records().size(), records);
}

}  // namespace
}  // namespace zorvo::cmd
