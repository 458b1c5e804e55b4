/*
 * Checks the publisher from outside: each publishing test points a Clockwork at a fake Jira site,
 * publishes, and compares the requests the site recorded and the result returned. The expected
 * bodies are written out as text, so member order and escaping are checked along with the values.
 * Tests that expect a fixed `started` text set the time zone first, because that text is made in
 * local time. The cloud cases share a fixture; the Data Center cases build their own site and set
 * the deployment by hand.
 */
#include "publishing/clockwork.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "support/fake_jira.h"
#include "support/log_capture.h"
#include "support/testing.h"

namespace zorvo::publishing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using zorvo::testing::Answer;
using zorvo::testing::FakeReply;

// A time zone for the scope (TZ and tzset), restored afterwards.
class ScopedZone {
 public:
  // tzset reads TZ from the environment, so the variable has to be set before the call; the other
  // way round the old zone would stay in force.
  explicit ScopedZone(const char* tz) {
    env_.emplace("TZ", std::string(tz));
    ::tzset();
  }
  // The variable goes back first and tzset follows, so the C library takes up the restored zone.
  // Leaving the member to be destroyed by itself would restore TZ only after this body, with the
  // test's zone still loaded.
  ~ScopedZone() {
    env_.reset();
    ::tzset();
  }

 private:
  std::optional<testing::ScopedEnv> env_;
};

// Builds the instant from UTC calendar fields without consulting TZ, so a case's input stays the
// same whatever ScopedZone is active. The last argument is microseconds: 250000 is a quarter of a
// second.
base::Time utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int us = 0) {
  using namespace std::chrono;
  const sys_days date = year{y} / month{mo} / day{d};
  return base::Time{date} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

TEST(FormatStartedTest, LocalTimeWithTheZonesOffsetAtThatInstant) {
  // A Central European zone as a POSIX rule, so the test needs no zone files.
  constexpr const char* kCentral = "CET-1CEST,M3.5.0,M10.5.0/3";
  // POSIX rules count offsets westward, the reverse of the printed sign: "<-0330>3:30" lies 3:30
  // behind UTC, so 13:00 UTC gives 09:30 and -0330. For the central zone summer time starts at
  // 01:00 UTC on 30 March 2025, so one second takes the clock from 01:59:59 to 03:00:00. The 1969
  // case lies half a second before the epoch and must round down to second 59 with .500.
  const struct {
    const char* tz;
    base::Time at;
    std::string want;
  } cases[] = {
      {"UTC0", utc(2025, 5, 1, 9, 30, 0), "2025-05-01T09:30:00.000+0000"},
      {kCentral, utc(2025, 5, 1, 7, 30, 0), "2025-05-01T09:30:00.000+0200"},   // summer
      {kCentral, utc(2025, 1, 15, 8, 30, 0), "2025-01-15T09:30:00.000+0100"},  // winter
      // The last second before the switch to summer time and the first after.
      {kCentral, utc(2025, 3, 30, 0, 59, 59), "2025-03-30T01:59:59.000+0100"},
      {kCentral, utc(2025, 3, 30, 1, 0, 0), "2025-03-30T03:00:00.000+0200"},
      {"<-0330>3:30", utc(2025, 5, 1, 13, 0, 0), "2025-05-01T09:30:00.000-0330"},
      // Milliseconds are cut, not rounded.
      {"UTC0", utc(2025, 5, 1, 9, 30, 0, 999999), "2025-05-01T09:30:00.999+0000"},
      {"UTC0", utc(1969, 12, 31, 23, 59, 59, 500000), "1969-12-31T23:59:59.500+0000"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so the previous zone is restored before the next one is set.
    ScopedZone zone(c.tz);
    EXPECT_EQ(FormatStarted(c.at), c.want) << c.tz;
  }
}

// Holds a fake site and a publisher for it with the deployment as the fake gives it; the requests
// these tests expect are those of the cloud, REST API 3.
class ClockworkTest : public ::testing::Test {
 protected:
  // Sets no State or StartedAt, so the elapsed time is just `d`; a test that needs a running timer
  // sets both itself.
  timer::Timer Stopped(std::string key, std::string comment, base::Duration d) {
    timer::Timer t;
    t.Duration = d;
    t.Comment = std::move(comment);
    t.Ticket = {std::move(key), "title"};
    return t;
  }

  // Declared before the publisher, whose initializer asks it for the address; members are
  // initialized in this order.
  testing::FakeJira site_;
  Clockwork clockwork_{site_.Site("me@example.com", "tok3n-s3cret")};
};

TEST_F(ClockworkTest, SendsTheWorklogToTheKeyAsOneSegment) {
  ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  site_.Reply(Answer(201, R"({"id":"100","timeSpentSeconds":5400})"));
  // The key holds slashes and dots that would change the path if sent raw. The comment holds a
  // quote, a backslash, a newline and a tab, each of which JSON must escape.
  const timer::Timer t = Stopped("ab/../c", "said \"hi\"\\\nthen left\t", 90min);
  // 07:30 UTC is 09:30 in summer time at +0200, and 123456 microseconds are cut to .123.
  base::Error err = clockwork_.Publish(utc(2025, 5, 1, 7, 30, 0, 123456), t);
  ASSERT_FALSE(err) << err.Text();

  auto requests = site_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/rest/api/3/issue/AB%2F%2E%2E%2FC/worklog");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_THAT(requests[0].Header("Authorization"), StartsWith("Basic "));
  EXPECT_EQ(
      requests[0].body,
      R"({"comment":{"content":[{"content":[{"text":"said \"hi\"\\\nthen left\t","type":"text"}],)"
      R"("type":"paragraph"}],"type":"doc","version":1},)"
      R"("properties":[{"key":"clockwork","value":{}}],)"
      R"("started":"2025-05-01T09:30:00.123+0200","timeSpentSeconds":5400})");
  // The site reads the comment back as typed.
  EXPECT_EQ(nlohmann::json::parse(requests[0].body)["comment"]["content"][0]["content"][0]["text"],
            t.Comment);
}

TEST_F(ClockworkTest, KeyIsUpperCased) {
  // An object without an id is enough for success: the id is optional in the answer.
  site_.Reply(Answer(201, "{}"));
  ASSERT_FALSE(clockwork_.Publish(base::Now(), Stopped("abc-12", "", 1s)));
  auto requests = site_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/rest/api/3/issue/ABC-12/worklog");
}

TEST_F(ClockworkTest, TimeSpentIsTheElapsedTimeInSeconds) {
  // The fake clock fixes "now" at 12:00:00. It must stay alive through the loop, because a running
  // timer's elapsed time is worked out when Publish is called.
  testing::FakeClock clock(utc(2025, 5, 1, 12, 0, 0));
  timer::Timer running = Stopped("A-1", "", 10s);
  running.State = timer::kRunning;
  // The start is 11:58:29.4, which is 90.6 s before the clock. With the 10 s already stored that
  // makes 100.6 s, sent as 101.
  running.StartedAt = utc(2025, 5, 1, 11, 58, 30) - 600ms;  // 90.6 s ago
  const struct {
    const char* name;
    timer::Timer timer;
    std::int64_t want;
  } cases[] = {
      {"stopped", Stopped("A-1", "", 90min), 5400},
      {"running: stored plus running span, rounded", running, 101},
      {"negative stays negative", Stopped("A-1", "", -30s), -30},
      {"zero", Stopped("A-1", "", 0s), 0},
  };
  // One reply set here answers the four requests of the loop.
  site_.Reply(Answer(201, "{}"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(clockwork_.Publish(base::Now(), c.timer));
    const auto body = nlohmann::json::parse(site_.Requests().back().body);
    EXPECT_EQ(body["timeSpentSeconds"], c.want);
  }
}

// The whole document, byte for byte; an empty comment leaves the paragraph
// without a text node, whose text must not be empty.
TEST_F(ClockworkTest, WorklogDocument) {
  ScopedZone zone("UTC0");
  site_.Reply(Answer(201, "{}"));
  // The document is split around the text nodes, the one part that differs between the cases.
  const std::string paragraph_start = R"({"comment":{"content":[{"content":[)";
  const std::string rest = R"(],"type":"paragraph"}],"type":"doc","version":1},)"
                           R"("properties":[{"key":"clockwork","value":{}}],)"
                           R"("started":"2025-05-01T09:30:00.000+0000","timeSpentSeconds":90})";
  // A single space is a comment like any other: it is not trimmed and gets its own node, while the
  // empty string gives an empty content array.
  const struct {
    std::string comment, text_nodes;
  } cases[] = {
      {"", ""},
      {"x", R"({"text":"x","type":"text"})"},
      {" ", R"({"text":" ","type":"text"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    const timer::Timer t = Stopped("A-1", c.comment, 90s);
    ASSERT_FALSE(clockwork_.Publish(utc(2025, 5, 1, 9, 30, 0), t));
    EXPECT_EQ(site_.Requests().back().body, paragraph_start + c.text_nodes + rest);
  }
}

TEST_F(ClockworkTest, CommentsOfAnyKindGiveAValidDocument) {
  site_.Reply(Answer(201, "{}"));
  // The length 8 is needed for the text with a NUL: built from the pointer alone, the string would
  // end after "nul". The invalid byte \xff comes back as the three bytes of U+FFFD.
  const struct {
    std::string comment, sent;
  } cases[] = {
      {"Grüße ✓", "Grüße ✓"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},  // replaced, not an exception
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(clockwork_.Publish(base::Now(), Stopped("A-1", c.comment, 1s)));
    // Parsing the body first shows that it is valid JSON, and compares the comment after its
    // escapes are undone.
    const auto body = nlohmann::json::parse(site_.Requests().back().body);
    EXPECT_EQ(body["comment"]["content"][0]["content"][0]["text"], c.sent);
  }
}

TEST_F(ClockworkTest, OnlyCreatedCounts) {
  // A 200 fails even with an id in its body, since 201 is the one status accepted. A 201 with an
  // empty body fails too, but for the missing JSON and not for its status.
  const struct {
    int status;
    std::string body;
    std::string want;  // empty: success
  } cases[] = {
      {201, R"({"id":"100"})", ""},
      {201, R"(["any JSON"])", ""},
      {200, R"({"id":"100"})", "Something went wrong"},
      {400, R"({"errorMessages":["Worklog must not be null."],"errors":{}})",
       "Worklog must not be null."},
      {201, "",
       "the answer from the Jira site (HTTP 201) is not the expected JSON: the body is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    site_.Reply(Answer(c.status, c.body));
    // A new capture for each case, so a record from one case cannot satisfy the check of the next.
    testing::LogCapture log;
    base::Error err = clockwork_.Publish(base::Now(), Stopped("A-1", "x", 1s));
    EXPECT_EQ(err.Text(), c.want);
    // Works both ways: the record must be there when the generic message is returned, and absent
    // when the error says more or there is none.
    EXPECT_EQ(log.Text().find("jira ticket") != std::string::npos,
              c.want == "Something went wrong");
  }
}

// The worklog is only ever created by a POST: a redirect that would turn it
// into a GET ends the publication with the redirect's answer, and one that
// keeps the POST delivers the body.
TEST_F(ClockworkTest, RedirectsKeepTheWorklogAPost) {
  const struct {
    int redirect;
    std::string want;  // empty: success
  } cases[] = {
      {302, "the answer from the Jira site (HTTP 302) is not the expected JSON: the body is empty"},
      {307, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirect);
    // A new site for each case, so the request counts below start from zero.
    testing::FakeJira site;
    const std::string moved = site.BaseUrl() + "/moved";
    // The worklog's own address answers with the redirect and /moved with a 201, so success is
    // possible only if the redirect was followed.
    site.Handle([&](const testing::RecordedRequest& req) {
      return req.Path() == "/moved" ? Answer(201, R"({"id":"100"})")
                                    : testing::Redirect(moved, c.redirect);
    });
    base::Error err = Clockwork{site.Site()}.Publish(base::Now(), Stopped("A-1", "x", 60s));
    EXPECT_EQ(err.Text(), c.want);
    const auto requests = site.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].target, "/rest/api/3/issue/A-1/worklog");
    if (c.want.empty()) {
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].method, "POST");
      EXPECT_EQ(requests[1].target, "/moved");
      // The same bytes must arrive at the new address; a POST that lost its body on the way would
      // fail here.
      EXPECT_EQ(requests[1].body, requests[0].body);
      EXPECT_THAT(requests[1].body, HasSubstr(R"("timeSpentSeconds":60)"));
    } else {
      EXPECT_EQ(requests.size(), 1u);  // the target never heard of it
    }
  }
}

TEST_F(ClockworkTest, UnusableAddressSendsNothing) {
  // The space makes the host unusable. The error may quote the address but must not show the token
  // that the same settings hold.
  Clockwork bad{site_.Site("me@example.com", "tok3n-s3cret", "jira example.com")};
  base::Error err = bad.Publish(base::Now(), Stopped("A-1", "x", 1s));
  EXPECT_THAT(err.Text(), HasSubstr("\"jira example.com:"));
  EXPECT_THAT(err.Text(), Not(HasSubstr("tok3n-s3cret")));
  EXPECT_TRUE(site_.Requests().empty());
}

TEST_F(ClockworkTest, ReturnsAtTheLimitWhenTheSiteDoesNotAnswer) {
  FakeReply r = Answer(201, "{}");
  // Far longer than the 300 ms limit below, so the publisher has to give up before the answer
  // comes.
  r.delay = 30s;
  site_.Reply(r);
  // The limit is changed on a copy; the fixture's publisher keeps its own.
  Clockwork hurried = clockwork_;
  hurried.timeout = 300ms;
  base::Error err = hurried.Publish(base::Now(), Stopped("A-1", "x", 1s));
  EXPECT_THAT(err.Text(),
              StartsWith("POST \"" + site_.BaseUrl() + "/rest/api/3/issue/A-1/worklog\": "));
  EXPECT_THAT(err.Text(), HasSubstr("timed out"));
}

// A worklog kept as sent is sent again byte for byte, whatever the zone or
// the clock say by then.
TEST_F(ClockworkTest, AWorklogKeptAsSentIsSentAgainExactly) {
  site_.Reply(Answer(201, R"({"id":"100"})"));
  const timer::Timer t = Stopped("abc-7", "two\nlines", 95s);
  const base::Time start = utc(2025, 5, 1, 7, 30, 0, 250000);
  Worklog kept;
  {
    // The first sending and the record are made in the same zone, so both hold the same `started`
    // text.
    ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_FALSE(clockwork_.Publish(start, t));
    kept = WorklogOf(start, t);
  }
  // The key is kept as typed and upper-cased at each sending, which is why the two targets below
  // still match.
  EXPECT_EQ(kept.key, "abc-7");
  EXPECT_EQ(kept.started, "2025-05-01T09:30:00.250+0200");
  EXPECT_EQ(kept.seconds, 95);
  EXPECT_EQ(kept.comment, "two\nlines");
  // If `started` were made again now it would read 07:30 with +0000. The record holds the finished
  // text, so the second body stays equal to the first.
  ScopedZone elsewhere("UTC0");
  ASSERT_FALSE(clockwork_.Publish(kept).err);
  const auto requests = site_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, requests[0].target);
  EXPECT_EQ(requests[1].body, requests[0].body);
}

TEST_F(ClockworkTest, APublicationTellsTheWorklogsIdAndWhetherItMayExist) {
  FakeReply slow = Answer(201, R"({"id":"100"})");
  slow.delay = 30s;
  // The two failures without an answer differ: a refused connection means the request did not
  // reach the site, so `unanswered` is false, while after a timeout the worklog may exist and it
  // is true. The refusal and the server error carry an id in their bodies, which must not come out
  // as the worklog's.
  const struct {
    const char* name;
    FakeReply reply;
    bool closed_site;
    std::string err;  // a part of it; empty: success
    std::string id;
    bool unanswered;
  } cases[] = {
      {"created", Answer(201, R"({"id":"10042","timeSpentSeconds":1})"), false, "", "10042", false},
      {"created, the id as a number", Answer(201, R"({"id":77})"), false, "", "77", false},
      {"created, no id", Answer(201, R"(["any JSON"])"), false, "", "", false},
      {"refused by the site", Answer(400, R"({"errorMessages":["Issue does not exist"],"id":"1"})"),
       false, "Issue does not exist", "", false},
      {"a server error", Answer(500, R"({"id":"1"})"), false, "Something went wrong", "", false},
      {"no connection", Answer(201, "{}"), true, "POST \"", "", false},
      {"no answer in time", slow, false, "timed out", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.Reply(c.reply);
    Clockwork publisher = clockwork_;
    publisher.timeout = 500ms;
    if (c.closed_site) {
      // Swaps in a local port where nothing listens, so the connection fails and the reply set
      // above goes unused.
      publisher.url.host = "127.0.0.1:" + std::to_string(testing::ClosedPort());
    }
    const Publication p = publisher.Publish(Worklog{"A-1", "2025-05-01T09:30:00.000+0200", 60, ""});
    if (c.err.empty()) {
      EXPECT_FALSE(p.err) << p.err.Text();
    } else {
      EXPECT_THAT(p.err.Text(), HasSubstr(c.err));
    }
    EXPECT_EQ(p.worklog_id, c.id);
    EXPECT_EQ(p.unanswered, c.unanswered);
  }
}

// A Data Center site: the worklog goes to REST API 2 with the token as a
// bearer token and the comment as plain text, and its mark is set right
// after through the worklog's property.
TEST(ClockworkDataCenterTest, TheWorklogAndItsMark) {
  ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // The user name is given once and left empty once; the token must go out as a bearer token both
  // times. An empty comment is sent as "", where the cloud document would leave out the text node.
  const struct {
    const char* user;
    std::string comment, json_comment;
  } cases[] = {
      {"", "said \"hi\"\\\nthen left\t", R"("said \"hi\"\\\nthen left\t")"},
      {"me@example.com", "", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    testing::FakeJira site;
    // Makes the fake site store what is posted, so the end of the test can check that the mark
    // reached the stored worklog.
    site.KeepWorklogs();
    Clockwork dc{site.Site(c.user, "tok3n-s3cret")};
    dc.url.deployment = "datacenter";
    timer::Timer t;
    t.Duration = 90min;
    t.Comment = c.comment;
    t.Ticket = {"ab-1", "title"};
    const Publication out = dc.Publish(WorklogOf(utc(2025, 5, 1, 7, 30, 0, 123456), t));
    ASSERT_FALSE(out.err) << out.err.Text();
    EXPECT_FALSE(out.mark_err) << out.mark_err.Text();
    EXPECT_TRUE(out.created);
    EXPECT_EQ(out.worklog_id, "10000");

    const auto requests = site.Requests();
    // The order matters: the PUT's address contains the id 10000, which the POST's answer gave.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/rest/api/2/issue/AB-1/worklog");
    EXPECT_EQ(requests[0].body, R"({"comment":)" + c.json_comment +
                                    R"(,"started":"2025-05-01T09:30:00.123+0200",)"
                                    R"("timeSpentSeconds":5400})");
    // The raw text above checks the escaping; this checks that decoding it gives back the comment
    // as typed.
    EXPECT_EQ(nlohmann::json::parse(requests[0].body)["comment"], c.comment);
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].target, "/rest/api/2/issue/AB-1/worklog/10000/properties/clockwork");
    EXPECT_EQ(requests[1].body, "{}");
    for (const auto& r : requests) {
      EXPECT_EQ(r.Header("Authorization"), "Bearer tok3n-s3cret") << r.method;
      EXPECT_EQ(r.Header("Content-Type"), "application/json") << r.method;
    }
    // One stored worklog with the mark on it shows that the second request changed the first one's
    // worklog and created no other.
    const auto kept = site.Worklogs();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_THAT(kept[0].set_properties, ::testing::ElementsAre("clockwork"));
  }
}

// A worklog created whose mark cannot be set is published all the same; the
// publication says why the mark is missing, and the log has it.
TEST(ClockworkDataCenterTest, AMarkThatCannotBeSetLeavesTheWorklogPublished) {
  // In the last case the answer has no id, so there is no address for the mark: the PUT is not
  // sent, the site sees one request and the prepared mark answer goes unused.
  const struct {
    const char* name;
    std::string created;  // the answer to the POST
    FakeReply mark;       // the answer to the PUT
    std::string want;
    std::size_t requests;
  } cases[] = {
      {"refused", R"({"id":"10001"})",
       Answer(403, R"({"errorMessages":["You do not have the permission to edit this worklog."]})"),
       "You do not have the permission to edit this worklog.", 2},
      {"an error without a message", R"({"id":"10001"})", Answer(500, "{}"), "Something went wrong",
       2},
      {"no id to mark", R"({"timeSpentSeconds":60})", Answer(201, ""),
       "the site's answer gave no worklog id", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeJira site;
    // The method tells the two requests apart: the POST succeeds in each case, so whatever fails
    // is the mark.
    site.Handle([&](const testing::RecordedRequest& r) {
      return r.method == "POST" ? Answer(201, c.created) : c.mark;
    });
    Clockwork dc{site.Site("", "tok3n-s3cret")};
    dc.url.deployment = "datacenter";
    testing::LogCapture log;
    timer::Timer t;
    t.Duration = 60s;
    t.Ticket = {"A-1", ""};
    const Publication out = dc.Publish(WorklogOf(base::Now(), t));
    // `err` stays empty and `created` true although the mark failed; a caller going by `err` alone
    // takes the worklog as published.
    EXPECT_FALSE(out.err) << out.err.Text();
    EXPECT_TRUE(out.created);
    EXPECT_EQ(out.mark_err.Text(), c.want);
    EXPECT_EQ(site.Requests().size(), c.requests);
    EXPECT_THAT(log.Text(), HasSubstr("worklog mark not set"));
    EXPECT_THAT(log.Text(), Not(HasSubstr("tok3n-s3cret")));
  }
}

// An unknown deployment is an error naming where it is written; nothing is
// sent and nothing counts as created.
TEST(ClockworkDataCenterTest, AnUnknownDeploymentSendsNothing) {
  testing::FakeJira site;
  Clockwork odd{site.Site()};
  // The accepted spelling is "datacenter" without the hyphen. A near miss is an error and does not
  // fall back to the cloud.
  odd.url.deployment = "data-center";
  timer::Timer t;
  t.Duration = 60s;
  t.Ticket = {"A-1", ""};
  const Publication out = odd.Publish(WorklogOf(base::Now(), t));
  EXPECT_EQ(out.err.Text(),
            "auth.cfg, section [jira], key deployment: unknown value \"data-center\" (cloud or "
            "datacenter)");
  EXPECT_FALSE(out.created);
  // Both flags false tell the caller that no worklog can have come from this attempt.
  EXPECT_FALSE(out.unanswered);
  EXPECT_TRUE(site.Requests().empty());
}

}  // namespace
}  // namespace zorvo::publishing
