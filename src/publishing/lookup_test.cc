/*
 * Tests how a worklog's start is parsed and how a lost worklog is found again. The parser runs
 * over a table of texts; the lookup runs against FakeJira sites that hold worklogs or give a fixed
 * answer, and the tests then check both the result and the requests the site received. Finding
 * nothing must give an empty id without an error, while a list that could not be read to its end
 * must give an error.
 */
#include "publishing/lookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "publishing/clockwork.h"
#include "support/fake_jira.h"
#include "support/testing.h"

namespace zorvo::publishing {
namespace {

using ::testing::HasSubstr;

TEST(ParseStartedTest, InstantsOfTheFormsASiteWrites) {
  // 2025-05-01T07:30:00Z
  const base::Time utc = base::FromUnixSeconds(1746084600);
  using std::chrono::microseconds;
  // The offset is subtracted to reach UTC: 21:30 on April 30 at -1000 is 07:30 on May 1. The
  // refused texts each break one rule, such as a missing zone, a point without digits after it,
  // February 30, or an offset of three characters where five or six are needed.
  const struct {
    std::string text;
    std::optional<base::Time> want;
  } cases[] = {
      {"2025-05-01T09:30:00.000+0200", utc},
      {"2025-05-01T07:30:00.000+0000", utc},
      {"2025-05-01T07:30:00.000Z", utc},
      {"2025-05-01T07:30:00Z", utc},
      {"2025-05-01T11:00:00.000+03:30", utc},
      {"2025-04-30T21:30:00.000-1000", utc},
      {"2025-05-01T07:30:00.250+0000", utc + microseconds(250000)},
      {"2025-05-01T07:30:00.123456+0000", utc + microseconds(123456)},
      {"2025-05-01T07:30:00.000", std::nullopt},
      {"2025-05-01 07:30:00.000+0000", std::nullopt},
      {"2025-02-30T07:30:00.000+0000", std::nullopt},
      {"2025-05-01T24:30:00.000+0000", std::nullopt},
      {"2025-05-01T07:30:00.+0000", std::nullopt},
      {"2025-05-01T07:30:00.000+02", std::nullopt},
      {"2025-05-01T07:30:00.000~0200", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseStarted(c.text), c.want) << c.text;
}

// Builds a body without an id, since AddWorklog returns the one to expect. The unmarked form still
// has a property, under another key, so a lookup that accepted just any property would fail the
// tests.
std::string worklog(std::string started, std::int64_t seconds, bool marked) {
  nlohmann::json doc = {{"started", std::move(started)}, {"timeSpentSeconds", seconds}};
  doc["properties"] = nlohmann::json::array();
  if (marked) {
    doc["properties"].push_back({{"key", "clockwork"}, {"value", nlohmann::json::object()}});
  } else {
    doc["properties"].push_back({{"key", "other-app"}, {"value", {{"x", 1}}}});
  }
  doc["comment"] = {{"type", "doc"}, {"version", 1}, {"content", nlohmann::json::array()}};
  return doc.dump();
}

class LookupTest : public ::testing::Test {
 protected:
  WorklogLookup Lookup() const { return WorklogLookup{jira_.Site()}; }
  testing::FakeJira jira_;
};

TEST_F(LookupTest, TheMarkedWorklogWithTheSameStartAndSeconds) {
  constexpr char kStarted[] = "2025-05-01T09:30:00.000+0200";
  // Apart from the empty and the found case, each row differs from the worklog looked for in one
  // respect. In the zone row 09:30 at +0100 is 08:30 UTC, an hour after the 07:30 UTC that is
  // wanted.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> others;  // issue, body
    bool sent_too;  // whether the worklog looked for is on ABC-1, after the others
  } cases[] = {
      {"none on the issue", {}, false},
      {"found behind two pages of others",
       {{"ABC-1", worklog("2025-05-01T08:00:00.000+0200", 60, true)},
        {"ABC-1", worklog("2025-05-01T08:00:00.000+0200", 120, true)},
        {"ABC-1", worklog("2025-05-01T08:00:00.000+0200", 180, false)},
        {"ABC-1", worklog("2025-05-01T08:00:00.000+0200", 240, true)}},
       true},
      {"not marked by this program", {{"ABC-1", worklog(kStarted, 5400, false)}}, false},
      {"other seconds", {{"ABC-1", worklog(kStarted, 5401, true)}}, false},
      {"a second later", {{"ABC-1", worklog("2025-05-01T09:30:01.000+0200", 5400, true)}}, false},
      {"the same local time in another zone",
       {{"ABC-1", worklog("2025-05-01T09:30:00.000+0100", 5400, true)}},
       false},
      {"on another issue", {{"ABC-2", worklog(kStarted, 5400, true)}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeJira site;
    site.KeepWorklogs(2);
    for (const auto& [issue, body] : c.others) site.AddWorklog(issue, body);
    std::string want;
    // Added last, so that the lookup has to read every page before it meets the match; the request
    // count below relies on this.
    if (c.sent_too) want = site.AddWorklog("ABC-1", worklog(kStarted, 5400, true));
    // The key is given in lower case, and the path checked below must have it in upper case.
    auto [id, err] = WorklogLookup{site.Site()}.Find("abc-1", kStarted, 5400);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(id, want);
    // Every page was asked for with the properties, and none twice.
    const auto requests = site.Requests();
    ASSERT_FALSE(requests.empty());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].method, "GET");
      EXPECT_EQ(requests[i].Path(), "/rest/api/3/issue/ABC-1/worklog");
      EXPECT_THAT(requests[i].Query(), HasSubstr("expand=properties"));
      // The closing "&" keeps startAt=2 from also matching startAt=20.
      EXPECT_THAT(requests[i].Query(), HasSubstr("startAt=" + std::to_string(2 * i) + "&"));
    }
    std::size_t on_issue = c.sent_too ? 1 : 0;
    for (const auto& [issue, body] : c.others) on_issue += issue == "ABC-1";
    // Two worklogs to a page, rounded up: five on the issue take (5 + 1) / 2 = 3 requests, at
    // startAt 0, 2 and 4. An empty issue still costs one request, hence the max.
    EXPECT_EQ(requests.size(), std::max<std::size_t>(1, (on_issue + 1) / 2));
  }
}

TEST_F(LookupTest, AFailedPageIsTheError) {
  jira_.Reply(testing::Answer(404, R"({"errorMessages":["Issue does not exist."]})"));
  auto [id, err] = Lookup().Find("ABC-9", "2025-05-01T09:30:00.000+0200", 60);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "Issue does not exist.");
  EXPECT_EQ(id, "");

  // A 200 answer whose "worklogs" is a text must fail too; read as an empty list, it would pass
  // for "none found" and let the time be sent again.
  jira_.Reply(testing::Answer(200, R"({"total":1,"worklogs":"none"})"));
  std::tie(id, err) = Lookup().Find("ABC-9", "2025-05-01T09:30:00.000+0200", 60);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("no list of worklogs"));
}

// A site that always claims more pages is followed only so far, and saying
// "none found" then would be wrong: it is an error.
TEST_F(LookupTest, AnEndlessListIsCutOffAsAnError) {
  // The total still fits in 64 signed bits, and each page moves startAt on by only one. The
  // worklog has no timeSpentSeconds, so it is skipped and the lookup goes on until the page limit,
  // which is checked before the 101st request.
  jira_.Reply(testing::Answer(
      200, R"({"total":9000000000000000000,"worklogs":[{"id":"1","started":"x"}]})"));
  auto [id, err] = Lookup().Find("ABC-9", "2025-05-01T09:30:00.000+0200", 60);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("more than 100 pages"));
  EXPECT_EQ(id, "");
  EXPECT_EQ(jira_.Requests().size(), 100u);
}

// Find parses the start before it builds a request. Without that early return, an unreadable start
// on the site would compare equal to the unreadable one asked for, both being nullopt.
TEST_F(LookupTest, AStartThatCannotBeReadSendsNothing) {
  auto [id, err] = Lookup().Find("ABC-1", "yesterday", 60);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("yesterday"));
  EXPECT_TRUE(jira_.Requests().empty());
}

// On a Data Center site the worklogs are read from REST API 2 with the
// bearer token, and the mark set after the create is what tells this
// program's worklog from another with the same start and seconds.
TEST_F(LookupTest, OnADataCenterSiteTheMarkOrALostCreatesCommentIsFound) {
  constexpr char kStarted[] = "2025-05-01T09:30:00.000+0200";
  testing::FakeJira site;
  site.KeepWorklogs(2);
  config::Url url = site.Site("", "tok3n-s3cret");
  url.deployment = "datacenter";
  // Someone else's worklog of the same start and seconds, without the mark.
  site.AddWorklog("ABC-1", R"({"comment":"by hand","started":"2025-05-01T09:30:00.000+0200",)"
                           R"("timeSpentSeconds":5400})");
  const Clockwork dc{url};
  // The 60-second worklog fills the first page together with the one made by hand, which pushes
  // the one looked for to the second page.
  ASSERT_FALSE(dc.Publish(Worklog{"abc-1", kStarted, 60, "first"}).err);
  const Publication sent = dc.Publish(Worklog{"abc-1", kStarted, 5400, "this one"});
  ASSERT_FALSE(sent.err) << sent.err.Text();
  // The mark is set by a request of its own, so a create can succeed without it; the lookup below
  // could then not find the worklog.
  ASSERT_FALSE(sent.mark_err) << sent.mark_err.Text();
  // Publishing made requests as well; the checks below start from this count to see only those of
  // the lookup.
  const std::size_t before = site.Requests().size();

  // No comment is passed, so only the mark can decide here, and the worklog made by hand is passed
  // over despite its equal start and seconds.
  auto [id, err] = WorklogLookup{url}.Find("abc-1", kStarted, 5400);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(id, sent.worklog_id);
  const auto requests = site.Requests();
  ASSERT_EQ(requests.size(), before + 2) << "the third worklog is on the second page";
  for (std::size_t i = before; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_EQ(requests[i].Path(), "/rest/api/2/issue/ABC-1/worklog");
    EXPECT_THAT(requests[i].Query(), HasSubstr("expand=properties"));
    EXPECT_EQ(requests[i].Header("Authorization"), "Bearer tok3n-s3cret");
  }

  // A create whose answer was lost never got its mark: without it, the
  // worklog is taken for this program's only with the same comment, and
  // only on Data Center, whose create cannot carry the mark.
  testing::FakeJira unmarked;
  unmarked.KeepWorklogs();
  // Only the host changes; the token and the deployment stay as set above.
  url.host = unmarked.Host();
  const std::string lost = unmarked.AddWorklog(
      "ABC-1", R"({"comment":"this one","started":"2025-05-01T09:30:00.000+0200",)"
               R"("timeSpentSeconds":5400})");
  // The comment must be equal as a whole, so neither a longer text nor an empty one matches. The
  // cloud row passes the right comment and still finds nothing, because Find compares comments
  // only for a Data Center deployment.
  const struct {
    const char* deployment;
    const char* comment;
    bool found;
  } cases[] = {
      {"datacenter", "this one", true},
      {"datacenter", "this one, longer", false},
      {"datacenter", "", false},
      {"cloud", "this one", false},
  };
  for (const auto& c : cases) {
    url.deployment = c.deployment;
    std::tie(id, err) = WorklogLookup{url}.Find("ABC-1", kStarted, 5400, c.comment);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(id, c.found ? lost : "") << c.deployment << ", comment " << c.comment;
  }
}

// Find does not look at the error of JiraDeployment itself; the one expected here comes back
// through SendJiraRequest, before a request reaches the site.
TEST_F(LookupTest, AnUnknownDeploymentSendsNothing) {
  config::Url url = jira_.Site();
  url.deployment = "cloudy";
  auto [id, err] = WorklogLookup{url}.Find("ABC-1", "2025-05-01T09:30:00.000+0200", 60);
  EXPECT_THAT(err.Text(), HasSubstr("key deployment: unknown value \"cloudy\""));
  EXPECT_EQ(id, "");
  EXPECT_TRUE(jira_.Requests().empty());
}

}  // namespace
}  // namespace zorvo::publishing
