#include "publishing/publication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "support/fake_jira.h"
#include "support/log_capture.h"
#include "support/testing.h"

namespace zorvo::publishing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using zorvo::testing::Answer;
using zorvo::testing::FakeReply;

constexpr char kToken[] = "tok3n-s3cret";
const base::Uuid kTimer = base::ParseUuid("0b7d3c1e-5a44-4f4e-9d61-2f5a8e9c0a11").first;

class PublicationTest : public ::testing::Test {
 protected:
  Attempt attempt(std::int64_t revision = 7) const {
    Attempt a;
    a.timer = kTimer;
    a.revision = revision;
    a.ticket_title = "Refactoring";
    a.worklog = Worklog{"abc-12", "2025-05-01T09:30:00.000+0200", 5400, "did it"};
    return a;
  }

  Recorded publish(const Attempt& a, std::chrono::milliseconds timeout = 15s) {
    Clockwork publisher{site_.Site("me@example.com", kToken)};
    publisher.timeout = timeout;
    return PublishRecorded(a, publisher, access_, lock(a.timer));
  }

  PublishingLock lock(const base::Uuid& timer = kTimer) {
    auto [held, err] = access_.Lock(timer);
    EXPECT_FALSE(err) << err.Text();
    return std::move(held);
  }

  std::vector<journal::Record> records() {
    auto [j, err] = access_.Get();
    EXPECT_FALSE(err) << err.Text();
    auto [all, all_err] = j->Between(base::kZeroTime, base::FromUnixSeconds(4102444800));
    EXPECT_FALSE(all_err) << all_err.Text();
    return all;
  }

  std::size_t posts() const {
    std::size_t n = 0;
    for (const auto& r : site_.Requests()) n += r.method == "POST" ? 1 : 0;
    return n;
  }

  journal::Record recordOf(const Recorded& r) {
    EXPECT_GT(r.record, 0);
    auto [j, err] = access_.Get();
    EXPECT_FALSE(err) << err.Text();
    auto [record, get_err] = j->Get(r.record);
    EXPECT_FALSE(get_err) << get_err.Text();
    return record.value_or(journal::Record{});
  }

  testing::ScopedTimeZone zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
  testing::FakeClock clock_{base::FromUnixSeconds(1746091800)};  // 09:30 UTC
  testing::TempDir tmp_;
  std::string path_ = tmp_.Sub("journal.db");
  JournalAccess access_{[this] { return journal::OpenJournal(path_); },
                        tmp_.Sub("publishing.lock")};
  testing::FakeJira site_;
};

TEST_F(PublicationTest, AConfirmedPublicationIsRecordedWithTheSitesWorklogId) {
  site_.Reply(Answer(201, R"({"id":"10042"})"));
  Attempt a = attempt();
  const Recorded r = publish(a);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_FALSE(r.journal_err) << r.journal_err.Text();
  EXPECT_FALSE(r.refused);
  EXPECT_EQ(r.publication.worklog_id, "10042");
  ASSERT_EQ(site_.Requests().size(), 1u);
  EXPECT_EQ(site_.Requests()[0].Path(), "/rest/api/3/issue/ABC-12/worklog");

  const journal::Record rec = recordOf(r);
  EXPECT_EQ(rec.At, base::FromUnixSeconds(1746091800));
  EXPECT_EQ(rec.Timer, kTimer);
  EXPECT_EQ(rec.TimerRow, 7);
  EXPECT_EQ(rec.TicketKey, "abc-12");
  EXPECT_EQ(rec.TicketTitle, "Refactoring");
  EXPECT_EQ(rec.Started, "2025-05-01T09:30:00.000+0200");
  EXPECT_EQ(rec.Seconds, 5400);
  EXPECT_EQ(rec.Comment, "did it");
  EXPECT_EQ(rec.Outcome, journal::Outcome::kPublished);
  EXPECT_EQ(rec.Error, "");
  EXPECT_EQ(rec.WorklogId, "10042");
  EXPECT_EQ(rec.Site, site_.BaseUrl());
  EXPECT_EQ(rec.Origin, journal::Origin::kInterface);
  EXPECT_FALSE(rec.Unanswered);
  EXPECT_FALSE(rec.Resends);
}

TEST_F(PublicationTest, AFailureAtEachStageIsRecordedWithItsError) {
  FakeReply slow = Answer(201, R"({"id":"1"})");
  slow.delay = 30s;
  const struct {
    const char* name;
    FakeReply reply;
    bool closed_site;
    std::string error;  // a part of the recorded error
    bool unanswered;
  } cases[] = {
      {"no connection", Answer(201, "{}"), true, "POST \"https://127.0.0.1:", false},
      {"no answer in time", slow, false, "timed out", true},
      {"refused by the site", Answer(400, R"({"errorMessages":["Issue does not exist"]})"), false,
       "Issue does not exist", false},
      {"a server error", Answer(500, "{}"), false, "Something went wrong", false},
  };
  std::int64_t revision = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.Reply(c.reply);
    Clockwork publisher{site_.Site("me@example.com", kToken)};
    publisher.timeout = 500ms;
    if (c.closed_site) publisher.url.host = "127.0.0.1:" + std::to_string(testing::ClosedPort());
    // Each case a timer changed since the one before: an unanswered attempt
    // at the same time is looked for before anything is sent again.
    const Recorded r = PublishRecorded(attempt(revision++), publisher, access_, lock());
    ASSERT_TRUE(r.err);
    EXPECT_THAT(r.err.Text(), HasSubstr(c.error));
    EXPECT_FALSE(r.refused);
    EXPECT_FALSE(r.journal_err) << r.journal_err.Text();
    const journal::Record rec = recordOf(r);
    EXPECT_EQ(rec.Outcome, journal::Outcome::kFailed);
    EXPECT_EQ(rec.Error, r.err.Text());
    EXPECT_EQ(rec.WorklogId, "");
    EXPECT_EQ(rec.Unanswered, c.unanswered);
    EXPECT_EQ(rec.Seconds, 5400);
  }
}

// A 2xx status means the site made the worklog, whatever its body says: the
// attempt is recorded as published, so that nothing invites sending again.
TEST_F(PublicationTest, AnAnswerOf2xxIsPublishedHoweverItsBodyReads) {
  const struct {
    FakeReply reply;
    std::string error;  // a part of the publisher's own error
  } cases[] = {
      {Answer(201, ""), "JSON"},
      {Answer(201, "<html>created</html>"), "JSON"},
      {Answer(200, "{}"), "Something went wrong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    site_.Reply(c.reply);
    const Recorded r = publish(attempt());
    EXPECT_THAT(r.err.Text(), HasSubstr(c.error));
    EXPECT_TRUE(r.publication.created);
    const journal::Record rec = recordOf(r);
    EXPECT_EQ(rec.Outcome, journal::Outcome::kPublished);
    EXPECT_EQ(rec.Error, "");
    EXPECT_EQ(rec.WorklogId, "");
    // Published at this revision: the next attempt is refused, nothing sent.
    const std::size_t sent = site_.Requests().size();
    EXPECT_TRUE(publish(attempt()).refused);
    EXPECT_EQ(site_.Requests().size(), sent);
    // The next case starts from a timer changed since.
    clock_.Advance(1s);
    site_.Reply(Answer(201, R"({"id":"1"})"));
    ASSERT_FALSE(publish(attempt(8 + static_cast<int>(sent))).err);
  }
}

TEST_F(PublicationTest, ATimerPublishedAndUnchangedSinceIsNotSentAgain) {
  site_.Reply(Answer(201, R"({"id":"10042"})"));
  ASSERT_FALSE(publish(attempt(7)).err);
  clock_.Advance(1h);

  const Recorded again = publish(attempt(7));
  EXPECT_TRUE(again.refused);
  EXPECT_EQ(again.err.Text(),
            "this timer was published on 2025-05-01 at 11:30:00; reset or change it before "
            "publishing it again");
  EXPECT_EQ(again.record, 0);
  EXPECT_FALSE(again.journal_err);
  EXPECT_EQ(site_.Requests().size(), 1u);

  // A change of the timer since (a newer revision) lets it go, and so does
  // a re-send of a journal record, which names no revision.
  for (std::int64_t revision : {9, 0}) {
    SCOPED_TRACE(revision);
    const Recorded r = publish(attempt(revision));
    EXPECT_FALSE(r.refused);
    EXPECT_FALSE(r.err) << r.err.Text();
  }
  EXPECT_EQ(site_.Requests().size(), 3u);
  // A failure does not count as published.
  site_.Reply(Answer(500, "{}"));
  ASSERT_TRUE(publish(attempt(11)).err);
  EXPECT_FALSE(publish(attempt(11)).refused);
  EXPECT_EQ(site_.Requests().size(), 5u);
}

TEST_F(PublicationTest, AReSendNamesTheRecordItReSends) {
  site_.Reply(Answer(500, "{}"));
  const Recorded failed = publish(attempt());
  ASSERT_TRUE(failed.err);
  site_.Reply(Answer(201, R"({"id":"10043"})"));
  Attempt retry = attempt(0);
  retry.origin = journal::Origin::kRetry;
  retry.resends = failed.record;
  const Recorded r = publish(retry);
  ASSERT_FALSE(r.err) << r.err.Text();
  const journal::Record rec = recordOf(r);
  EXPECT_EQ(rec.Origin, journal::Origin::kRetry);
  EXPECT_EQ(rec.Resends, std::optional<std::int64_t>(failed.record));
  EXPECT_EQ(rec.TimerRow, 0);
  // The two requests carry the same worklog.
  const auto requests = site_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, requests[0].body);
}

TEST_F(PublicationTest, AJournalThatCannotBeUsedNeverStopsThePublication) {
  testing::WriteFile(tmp_.Sub("corrupt.db"), std::string(4096, 'x'));
  ASSERT_EQ(::mkdir(tmp_.Sub("dir.db").c_str(), 0700), 0);
  const struct {
    const char* name;
    std::string path;
    std::string error;
  } cases[] = {
      {"a corrupt file", tmp_.Sub("corrupt.db"), "file is not a database"},
      {"a directory", tmp_.Sub("dir.db"), "Is a directory"},
  };
  site_.Reply(Answer(201, R"({"id":"10042"})"));
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JournalAccess broken([&] { return journal::OpenJournal(c.path); }, tmp_.Sub("lock"));
    Clockwork publisher{site_.Site("me@example.com", kToken)};
    auto [held, lock_err] = broken.Lock(kTimer);
    ASSERT_FALSE(lock_err) << lock_err.Text();
    const Recorded r = PublishRecorded(attempt(), publisher, broken, held);
    EXPECT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(r.publication.worklog_id, "10042");
    EXPECT_EQ(r.record, 0);
    EXPECT_THAT(r.journal_err.Text(), HasSubstr(c.error));
    EXPECT_EQ(site_.Requests().size(), static_cast<std::size_t>(++sent));
  }
}

TEST_F(PublicationTest, TheJournalIsOpenedOnceAndRetriedOnlyAfterAFailure) {
  int opened = 0;
  bool fail = true;
  JournalAccess access([&]() -> std::pair<std::unique_ptr<journal::Journal>, base::Error> {
    ++opened;
    if (fail) return {nullptr, base::Error("not now")};
    return journal::OpenJournal(path_);
  });
  EXPECT_EQ(access.Get().second.Text(), "not now");
  fail = false;
  for (int i = 0; i < 3; ++i) {
    auto [j, err] = access.Get();
    EXPECT_FALSE(err);
    EXPECT_NE(j, nullptr);
  }
  EXPECT_EQ(opened, 2);
}

// The site echoes the token in every way it can: it reaches neither the
// journal's file nor the log.
TEST_F(PublicationTest, TheTokenIsInNoRecordAndNoLogLine) {
  testing::LogCapture log;
  const std::string echoed = std::string("bad credentials for me@example.com:") + kToken;
  const FakeReply replies[] = {
      Answer(401, R"({"errorMessages":[")" + echoed + R"("]})"),
      Answer(500, R"({"message":")" + echoed + R"("})"),
      Answer(201, "not json " + echoed),
  };
  for (const FakeReply& reply : replies) {
    site_.Reply(reply);
    const Recorded r = publish(attempt());
    ASSERT_TRUE(r.err);
    EXPECT_THAT(r.err.Text(), Not(HasSubstr(kToken)));
    EXPECT_GT(r.record, 0);
  }
  site_.Reply(Answer(201, R"({"id":"1"})"));
  EXPECT_FALSE(publish(attempt(8)).err);
  EXPECT_THAT(log.Text(), Not(HasSubstr(kToken)));
  EXPECT_THAT(testing::ReadFile(path_), Not(HasSubstr(kToken)));
  auto [j, err] = access_.Get();
  ASSERT_FALSE(err);
  auto [all, all_err] = j->Between(base::kZeroTime, base::FromUnixSeconds(4102444800));
  ASSERT_EQ(all.size(), 4u);
  for (const journal::Record& rec : all) {
    EXPECT_THAT(rec.Error, Not(HasSubstr(kToken)));
    EXPECT_THAT(rec.Site, Not(HasSubstr("me@example.com")));
  }
}

// The attempt is in the journal before the request leaves, its outcome
// unknown, and that same record gets the outcome once the answer is in.
TEST_F(PublicationTest, TheAttemptIsRecordedBeforeTheRequestAndCompletedAfterIt) {
  FakeReply slow = Answer(201, R"({"id":"10050"})");
  slow.delay = 1s;
  site_.Reply(slow);
  Recorded r;
  std::thread publisher([&] { r = publish(attempt()); });
  for (int i = 0; i < 500 && site_.Requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(site_.Requests().size(), 1u);
  {
    // Another connection, as another process would read it.
    auto [other, err] = journal::OpenJournal(path_);
    ASSERT_FALSE(err) << err.Text();
    auto [all, all_err] = other->Between(base::kZeroTime, base::FromUnixSeconds(4102444800));
    ASSERT_FALSE(all_err) << all_err.Text();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].Outcome, journal::Outcome::kUnknown);
    EXPECT_EQ(all[0].Seconds, 5400);
  }
  publisher.join();
  ASSERT_FALSE(r.err) << r.err.Text();
  const auto all = records();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Id, r.record);
  EXPECT_EQ(all[0].Outcome, journal::Outcome::kPublished);
  EXPECT_EQ(all[0].WorklogId, "10050");
  // Completed once: the record is no longer waiting for an outcome.
  auto [j, err] = access_.Get();
  ASSERT_FALSE(err);
  journal::Record again;
  again.Outcome = journal::Outcome::kFailed;
  EXPECT_TRUE(j->Complete(r.record, again));
  EXPECT_EQ(records()[0].Outcome, journal::Outcome::kPublished);
}

// When the last attempt at the timer's time never got its answer, the site
// is asked for that worklog before anything is sent again.
TEST_F(PublicationTest, AnAttemptWithoutAnAnswerIsLookedForBeforeSendingAgain) {
  const struct {
    const char* name;
    bool killed;     // its process ended: the record stayed unknown
    bool on_site;    // the worklog reached the site
    bool site_down;  // the list of worklogs cannot be read
  } cases[] = {
      {"killed, worklog on the site", true, true, false},
      {"killed, nothing on the site", true, false, false},
      {"timed out, worklog on the site", false, true, false},
      {"timed out, nothing on the site", false, false, false},
      {"killed, the site cannot be asked", true, false, true},
  };
  std::int64_t revision = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeJira site;
    site.KeepWorklogs();
    Clockwork publisher{site.Site("me@example.com", kToken)};
    auto [j, err] = access_.Get();
    ASSERT_FALSE(err);
    const Attempt a = attempt(++revision);
    journal::Record earlier;
    earlier.Timer = a.timer;
    earlier.TimerRow = a.revision;
    earlier.TicketKey = a.worklog.key;
    earlier.Started = a.worklog.started;
    earlier.Seconds = a.worklog.seconds;
    earlier.Site = SiteAddress(publisher.url);
    earlier.Outcome = c.killed ? journal::Outcome::kUnknown : journal::Outcome::kFailed;
    earlier.Unanswered = !c.killed;
    earlier.Error = c.killed ? "" : "timed out";
    auto [earlier_id, append_err] = j->Append(earlier);
    ASSERT_FALSE(append_err) << append_err.Text();
    std::string worklog_id;
    if (c.on_site) {
      worklog_id = site.AddWorklog(
          "ABC-12", R"({"started":"2025-05-01T09:30:00.000+0200","timeSpentSeconds":5400,)"
                    R"("properties":[{"key":"clockwork","value":{}}]})");
    }
    if (c.site_down) site.Queue(Answer(503, "{}"));

    const Recorded r = PublishRecorded(a, publisher, access_, lock());
    std::size_t sent = 0;
    for (const auto& req : site.Requests()) sent += req.method == "POST" ? 1 : 0;
    auto [now_earlier, get_err] = j->Get(earlier_id);
    ASSERT_FALSE(get_err);
    EXPECT_EQ(r.earlier, earlier_id);
    if (c.site_down) {
      EXPECT_TRUE(r.refused);
      EXPECT_THAT(r.err.Text(), HasSubstr("nothing was sent"));
      EXPECT_EQ(sent, 0u);
      EXPECT_EQ(now_earlier->Outcome, journal::Outcome::kUnknown);
      EXPECT_EQ(r.record, 0);
    } else if (c.on_site) {
      EXPECT_FALSE(r.err) << r.err.Text();
      EXPECT_TRUE(r.found);
      EXPECT_EQ(r.publication.worklog_id, worklog_id);
      EXPECT_EQ(sent, 0u);
      EXPECT_EQ(site.Worklogs().size(), 1u);
      const journal::Record rec = recordOf(r);
      EXPECT_EQ(rec.Outcome, journal::Outcome::kPublished);
      EXPECT_EQ(rec.WorklogId, worklog_id);
      EXPECT_EQ(rec.TimerRow, a.revision);
      // A killed attempt is completed itself; a timed-out one stays as it
      // was, and a record re-sending it holds the worklog.
      if (c.killed) {
        EXPECT_EQ(r.record, earlier_id);
      } else {
        EXPECT_EQ(rec.Resends, std::optional<std::int64_t>(earlier_id));
        EXPECT_EQ(now_earlier->Outcome, journal::Outcome::kFailed);
      }
      // Published at this revision: nothing is sent or looked for again.
      EXPECT_TRUE(PublishRecorded(a, publisher, access_, lock()).refused);
    } else {
      EXPECT_FALSE(r.err) << r.err.Text();
      EXPECT_FALSE(r.found);
      EXPECT_EQ(sent, 1u);
      EXPECT_EQ(now_earlier->Outcome, journal::Outcome::kFailed);
      EXPECT_TRUE(now_earlier->Unanswered);
      const journal::Record rec = recordOf(r);
      EXPECT_EQ(rec.Outcome, journal::Outcome::kPublished);
      EXPECT_EQ(rec.Resends, std::optional<std::int64_t>(earlier_id));
    }
  }
}

// A lock is one publisher per timer: in one process or in several, another
// publisher of the same timer waits and is then refused; other timers go on.
TEST_F(PublicationTest, ATimersPublishingLockIsHeldByOnePublisherAtATime) {
  const base::Uuid other = base::ParseUuid("6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e").first;
  auto held = lock();
  ASSERT_TRUE(held.Held());
  auto [second, err] = access_.Lock(kTimer, 200ms);
  EXPECT_FALSE(second.Held());
  EXPECT_EQ(err.Text(), kPublishingElsewhere);
  auto [beside, beside_err] = access_.Lock(other, 0ms);
  EXPECT_FALSE(beside_err) << beside_err.Text();
  // Let go, it can be taken again; a holder that lets go while another
  // waits hands it over.
  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    held = PublishingLock();
  });
  auto [third, third_err] = access_.Lock(kTimer, 5s);
  release.join();
  EXPECT_FALSE(third_err) << third_err.Text();
  EXPECT_TRUE(third.Held());
}

// The lock's file is the program's own: a link planted there is not
// followed, and a FIFO or directory there is no lock (nor a hang).
TEST_F(PublicationTest, ALockFileThatIsNoRegularFileIsRefused) {
  const std::string target = tmp_.Sub("target");
  testing::WriteFile(target, "keep");
  ASSERT_EQ(::symlink(target.c_str(), tmp_.Sub("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(tmp_.Sub("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(tmp_.Sub("dir").c_str(), 0700), 0);
  const struct {
    const char* name;
    std::string error;
  } cases[] = {
      {"link", "Too many levels of symbolic links"},
      {"fifo", "not a regular file"},
      {"dir", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [held, err] = PublishingLock::Take(tmp_.Sub(c.name), kTimer, 0ms);
    EXPECT_FALSE(held.Held());
    EXPECT_THAT(err.Text(), HasSubstr(c.error));
  }
  EXPECT_EQ(testing::ReadFile(target), "keep");
  // A new one is private.
  auto [held, err] = PublishingLock::Take(tmp_.Sub("new.lock"), kTimer, 0ms);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(testing::Mode(tmp_.Sub("new.lock")), 0600);
}

}  // namespace
}  // namespace zorvo::publishing
