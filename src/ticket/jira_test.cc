#include "ticket/jira.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/fake_jira.h"

namespace zorvo::ticket {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using zorvo::testing::FakeJira;
using zorvo::testing::FakeReply;

FakeReply ok(std::string body) {
  FakeReply r;
  r.body = std::move(body);
  return r;
}

class JiraTest : public ::testing::Test {
 protected:
  FakeJira site_;
  Jira jira_{site_.Site()};
};

TEST_F(JiraTest, GetUpperCasesTheKey) {
  site_.Reply(
      ok(R"({"id":"10001","key":"ABC-1","fields":{"summary":"Fix the \"login\"","status":{}}})"));
  auto [ticket, err] = jira_.Get("abc-1");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ticket, (Ticket{"ABC-1", "Fix the \"login\""}));
  auto requests = site_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/rest/api/3/issue/ABC-1");
}

TEST_F(JiraTest, GetRefusesKeysWithOtherCharactersWithoutSending) {
  const struct {
    std::string key, upper;
  } cases[] = {
      {"abc 1", "ABC 1"}, {"ab/c-1", "AB/C-1"}, {"abé-1", "ABÉ-1"},
      {"ABC_1", "ABC_1"}, {"A?b", "A?B"},       {"..", ".."},
  };
  for (const auto& c : cases) {
    auto [ticket, err] = jira_.Get(c.key);
    EXPECT_EQ(err, InvalidIssueKey) << c.key;
    EXPECT_EQ(err.Text(), "Invalid issue key given.");
    EXPECT_EQ(ticket, (Ticket{c.upper, ""})) << c.key;
  }
  EXPECT_THAT(site_.Requests(), IsEmpty());
}

TEST_F(JiraTest, GetFailureKeepsTheKey) {
  FakeReply r = ok(
      R"({"errorMessages":["Issue does not exist or you do not have permission to see it."],"errors":{}})");
  r.status = 404;
  site_.Reply(r);
  auto [ticket, err] = jira_.Get("abc-404");
  EXPECT_EQ(err.Text(), "Issue does not exist or you do not have permission to see it.");
  EXPECT_EQ(ticket, (Ticket{"ABC-404", ""}));
}

TEST_F(JiraTest, GetReadsOnlyFittingAnswers) {
  const struct {
    std::string body;
    std::string error;  // expected part of the error; empty for none
    Ticket want;
  } cases[] = {
      {R"({"key":"ABC-1"})", "", {"ABC-1", ""}},
      {R"({"key":"ABC-1","fields":{}})", "", {"ABC-1", ""}},
      {R"({"key":5,"fields":{"summary":"x"}})", "key is a number, not a text", {"ABC-1", ""}},
      {R"({"key":null})", "key is null, not a text", {"ABC-1", ""}},
      {R"({"key":"ABC-1","fields":"x"})", "fields is a text, not an object", {"ABC-1", ""}},
      {R"({"key":"ABC-1","fields":{"summary":["a"]}})",
       "fields.summary is a list, not a text",
       {"ABC-1", ""}},
      {R"(["ABC-1"])", "the answer is a list, not an object", {"ABC-1", ""}},
      {"null", "the answer is null, not an object", {"ABC-1", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    site_.Reply(ok(c.body));
    auto [ticket, err] = jira_.Get("ABC-1");
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_THAT(
          err.Text(),
          StartsWith("the answer from the Jira site (HTTP 200) is not the expected JSON: "));
      EXPECT_THAT(err.Text(), HasSubstr(c.error));
    }
    EXPECT_EQ(ticket, c.want);
  }
}

TEST_F(JiraTest, SearchEncodesTheQuery) {
  const struct {
    std::string query, sent;
  } cases[] = {
      {"", "query="},
      {"ABC-1", "query=ABC-1"},
      {"fix login", "query=fix+login"},
      {"R&D 100%", "query=R%26D+100%25"},
      {"a+b=c#d", "query=a%2Bb%3Dc%23d"},
      {"Müller", "query=M%C3%BCller"},
  };
  for (const auto& c : cases) {
    FakeJira site;
    Jira jira(site.Site());
    auto [tickets, err] = jira.Search(c.query);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_THAT(tickets, IsEmpty());
    auto requests = site.Requests();
    ASSERT_EQ(requests.size(), 1u) << c.query;
    EXPECT_EQ(requests[0].target, "/rest/api/3/issue/picker?" + c.sent) << c.query;
  }
}

TEST_F(JiraTest, SearchListsTheFirstSectionInOrder) {
  const struct {
    const char* name;
    std::string body;
    std::vector<Ticket> want;
  } cases[] = {
      {"no sections member", "{}", {}},
      {"empty sections", R"({"sections":[]})", {}},
      {"first section without issues",
       R"({"sections":[{"label":"History"},{"issues":[{"key":"X-1"}]}]})",
       {}},
      {"first section only, site order, plain summary",
       R"({"sections":[
            {"label":"History","issues":[
              {"key":"ABC-2","summary":"<b>Fix</b> it","summaryText":"Fix it","img":"/x.svg"},
              {"key":"ABC-1","summary":"Older","summaryText":"Older"}]},
            {"label":"Current Search","issues":[{"key":"ABC-9","summaryText":"Other"}]}]})",
       {{"ABC-2", "Fix it"}, {"ABC-1", "Older"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.Reply(ok(c.body));
    auto [tickets, err] = jira_.Search("abc");
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(tickets, c.want);
  }
}

TEST_F(JiraTest, SearchFailures) {
  const struct {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {400, R"({"errorMessages":["The query is invalid"]})", "The query is invalid"},
      {200, R"({"sections":{}})", "sections is an object, not a list"},
      {200, R"({"sections":[{"issues":[{"key":"A-1","summaryText":null}]}]})",
       "sections[0].issues[0].summaryText is null, not a text"},
      {200, R"({"sections":[{"issues":[]},{"issues":[7]}]})",
       "sections[1].issues[0] is a number, not an object"},
      {503, R"({"sections":[]})", "Something went wrong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FakeReply r = ok(c.body);
    r.status = c.status;
    site_.Reply(r);
    auto [tickets, err] = jira_.Search("abc");
    EXPECT_THAT(err.Text(), HasSubstr(c.error));
    EXPECT_THAT(tickets, IsEmpty());
  }
}

// The assignment screen runs one search per change of its text, so several
// may be under way at once, the very first ones included.
TEST_F(JiraTest, ConcurrentSearches) {
  site_.Handle([](const testing::RecordedRequest& req) {
    return ok(R"({"sections":[{"issues":[{"key":")" + req.Query().substr(6) +
              R"(","summaryText":"t"}]}]})");
  });
  std::vector<std::thread> threads;
  std::vector<std::vector<Ticket>> results(8);
  std::vector<base::Error> errors(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back(
        [&, i] { std::tie(results[i], errors[i]) = jira_.Search("K-" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_FALSE(errors[i]) << errors[i].Text();
    EXPECT_THAT(results[i], ElementsAre(Ticket{"K-" + std::to_string(i), "t"}));
  }
}

}  // namespace
}  // namespace zorvo::ticket
