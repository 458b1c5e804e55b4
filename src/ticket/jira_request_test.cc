#include "ticket/jira_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "support/fake_jira.h"
#include "support/log_capture.h"
#include "support/testing.h"

namespace zorvo::ticket {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zorvo::testing::Answer;
using zorvo::testing::FakeReply;
using zorvo::testing::LogCapture;
using zorvo::testing::TooManyRequests;

constexpr char kUser[] = "me@example.com";
constexpr char kToken[] = "ATATT3xSeCrEtToKeN";
// base64("me@example.com:ATATT3xSeCrEtToKeN")
constexpr char kBasic[] = "bWVAZXhhbXBsZS5jb206QVRBVFQzeFNlQ3JFdFRvS2VO";

AnswerReader anyJson() {
  return [](const nlohmann::json&) { return base::Error(); };
}

TEST(EscapeTest, QueryValue) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"ABC-12", "ABC-12"},
      {"a b", "a+b"},
      {"R&D", "R%26D"},
      {"100%", "100%25"},
      {"a+b=c", "a%2Bb%3Dc"},
      {"-._~", "-._~"},
      {"/?#", "%2F%3F%23"},
      {"Müller", "M%C3%BCller"},
      {std::string("\x00\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeQueryValue(c.in), c.want) << c.in;
}

TEST(EscapeTest, PathSegment) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"ABC-12", "ABC-12"}, {"A_B", "A_B"},         {"AB/../C", "AB%2F%2E%2E%2FC"},
      {"..", "%2E%2E"},     {"a.b~c", "a%2Eb%7Ec"}, {"a b?c#d%", "a%20b%3Fc%23d%25"},
      {"É", "%C3%89"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapePathSegment(c.in), c.want) << c.in;
}

TEST(EscapeTest, UpperCase) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"abc-12", "ABC-12"},
      {"ABC-12", "ABC-12"},
      {"a b/c", "A B/C"},
      {"é-ü", "É-Ü"},
      {"\xff"
       "ab",
       "\xff"
       "AB"},  // invalid UTF-8 stays as it is
  };
  for (const auto& c : cases) EXPECT_EQ(UpperCase(c.in), c.want) << c.in;
}

TEST(JiraAddressTest, BuildsTheAddressWithoutUserInformation) {
  config::Url site{"https", kUser, kToken, true, "example.atlassian.net", "/"};
  auto [address, err] = JiraAddress(site, "/rest/api/3/issue/ABC-1");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(address, "https://example.atlassian.net/rest/api/3/issue/ABC-1");

  site.host = "jira.internal:8443";
  site.path = "/jira/";
  EXPECT_EQ(JiraAddress(site, "/rest").first, "https://jira.internal:8443/jira/rest");
  site.host = "[::1]:8443";
  site.path = "";
  EXPECT_EQ(JiraAddress(site, "/rest").first, "https://[::1]:8443/rest");
}

TEST(JiraAddressTest, RefusesHostsNoHostNameMayHold) {
  for (const std::string host :
       {"", "ex ample.com", "evil.com/x", "evil.com?x", "user@evil.com", "a#b", "host:99999",
        "host:", ":443", "bad\nhost", "[::1", "[zz]"}) {
    config::Url site{"https", kUser, kToken, true, host, "/"};
    auto [address, err] = JiraAddress(site, "/rest");
    EXPECT_TRUE(err) << host;
    EXPECT_EQ(address, "") << host;
    EXPECT_THAT(err.Text(), Not(HasSubstr(kToken)));
  }
}

class JiraRequestTest : public ::testing::Test {
 protected:
  config::Url Site(std::string_view name = "127.0.0.1") const {
    return jira_.Site(kUser, kToken, name);
  }

  base::Error Send(JiraRequest request, const AnswerReader& read = anyJson()) {
    return SendJiraRequest(Site(), request, read);
  }

  static JiraRequest Get(std::string target, std::chrono::milliseconds timeout = kRequestTimeout) {
    JiraRequest r;
    r.target = std::move(target);
    r.timeout = timeout;
    return r;
  }

  testing::FakeJira jira_;
};

TEST_F(JiraRequestTest, GetSendsBasicAuthAndNoFieldsOfItsOwn) {
  nlohmann::json seen;
  base::Error err = Send(Get("/rest/api/3/issue/ABC-1"), [&](const nlohmann::json& doc) {
    seen = doc;
    return base::Error();
  });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(seen, nlohmann::json::object());
  auto requests = jira_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/rest/api/3/issue/ABC-1");
  EXPECT_EQ(requests[0].Header("Authorization"), std::string("Basic ") + kBasic);
  EXPECT_EQ(requests[0].body, "");
  for (const auto& [name, value] : requests[0].headers) {
    EXPECT_THAT((std::set<std::string>{"Host", "Accept", "Authorization"}),
                ::testing::Contains(name))
        << name << ": " << value;
  }
}

// errorMessages first, then the JSON reading, then the status.
TEST_F(JiraRequestTest, AnswerPrecedence) {
  const std::string kMissing = "Issue does not exist or you do not have permission to see it.";
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string want;  // exact error, or prefix when `prefix`
    bool prefix;
    bool debug_record;
  } cases[] = {
      {"message on 404", 404, R"({"errorMessages":[")" + kMissing + R"(","second"],"errors":{}})",
       kMissing, false, false},
      {"message on 200", 200, R"({"errorMessages":["Zorp \"quoted\" ü"]})", "Zorp \"quoted\" ü",
       false, false},
      {"message on 500 beats status", 500, R"({"errorMessages":["down"]})", "down", false, false},
      {"not JSON on 200", 200, "<html>maintenance</html>",
       "the answer from the Jira site (HTTP 200) is not the expected JSON: it is not JSON; it "
       "begins "
       "\"<html>maintenance</html>\"",
       false, false},
      {"empty body on 200", 200, "",
       "the answer from the Jira site (HTTP 200) is not the expected JSON: the body is empty",
       false, false},
      {"not JSON beats 500", 500, "Internal error",
       "the answer from the Jira site (HTTP 500) is not the expected JSON", true, false},
      {"500 without messages", 500, R"({"errors":{}})", "Something went wrong", false, true},
      {"empty message list", 404, R"({"errorMessages":[],"errors":{"x":"y"}})",
       "Something went wrong", false, true},
      {"messages of the wrong kind are ignored", 400, R"({"errorMessages":"not a list"})",
       "Something went wrong", false, true},
      {"201 is not 200", 201, "{}", "Something went wrong", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jira_.Reply(Answer(c.status, c.body));
    LogCapture log;
    base::Error err = Send(Get("/rest/api/3/issue/ABC-1"));
    ASSERT_TRUE(err);
    if (c.prefix) {
      EXPECT_THAT(err.Text(), ::testing::StartsWith(c.want));
    } else {
      EXPECT_EQ(err.Text(), c.want);
    }
    if (c.debug_record) {
      EXPECT_THAT(log.Text(), HasSubstr(" DEBUG jira ticket response={Status:"));
      EXPECT_THAT(log.Text(), HasSubstr("StatusCode:" + std::to_string(c.status)));
      EXPECT_THAT(log.Text(), HasSubstr("Proto:HTTP/1.1"));
      EXPECT_THAT(log.Text(), HasSubstr("Content-Type:application/json"));
      EXPECT_THAT(log.Text(), HasSubstr("ContentLength:" + std::to_string(c.body.size())));
      EXPECT_THAT(log.Text(), HasSubstr("body=" + base::log::QuoteIfNeeded(c.body) + "\n"));
    } else {
      EXPECT_EQ(log.Text(), "");
    }
    // Judged without a request, the same answer gives the same error.
    EXPECT_EQ(ReadJiraAnswer(Site(), 200, c.status, c.body, anyJson()).Text(), err.Text());
  }
}

TEST_F(JiraRequestTest, DebugRecordOnlyAtDebugLevel) {
  jira_.Reply(Answer(500, "{}"));
  LogCapture log(base::log::Level::kInfo);
  EXPECT_EQ(Send(Get("/x")).Text(), "Something went wrong");
  EXPECT_EQ(log.Text(), "");
}

TEST_F(JiraRequestTest, ReaderErrorIsAJsonError) {
  jira_.Reply(Answer(200, R"({"key":5})"));
  base::Error err = Send(Get("/x"), [](const nlohmann::json& doc) {
    return doc["key"].is_string() ? base::Error() : base::Error("key is a number, not a text");
  });
  EXPECT_EQ(err.Text(),
            "the answer from the Jira site (HTTP 200) is not the expected JSON: key is a number, "
            "not a text; it "
            "begins \"{\\\"key\\\":5}\"");
}

// A domain typed with user information in front of the host is refused
// before anything is sent, and the error names the host alone.
TEST_F(JiraRequestTest, CredentialedDomainShowsNeitherUserNorToken) {
  const std::string host = jira_.Host();
  for (const std::string& user_info :
       {"me:" + std::string(kToken) + "@", std::string("me:0therT0k3n@"), std::string("me@"),
        std::string("a@b:c@")}) {
    SCOPED_TRACE(user_info);
    config::Url site = Site();
    site.host = user_info + host;
    LogCapture log;
    EXPECT_EQ(SendJiraRequest(site, Get("/x"), anyJson()).Text(),
              "invalid Jira site address: user information in front of the host \"" + host +
                  "\"; the domain holds the host name only");
    EXPECT_EQ(log.Text(), "");
  }
  EXPECT_TRUE(jira_.Requests().empty());
}

// Addresses in the site's answer lose their user information where the
// answer is shown or logged.
TEST_F(JiraRequestTest, AddressesInTheAnswerShowNoUserInformation) {
  const std::string address = "https://me:0therT0k3n@elsewhere.example/x";
  LogCapture log;
  FakeReply r = Answer(500, R"({"self":")" + address + R"("})");
  r.headers.emplace_back("Location", address);
  jira_.Reply(r);
  EXPECT_EQ(Send(Get("/x")).Text(), "Something went wrong");
  jira_.Reply(Answer(200, "moved to " + address));  // not JSON: the error shows the body
  const std::string shown = Send(Get("/x")).Text();

  EXPECT_THAT(shown, HasSubstr("moved to https://elsewhere.example/x"));
  EXPECT_THAT(log.Text(), HasSubstr("Location:https://elsewhere.example/x"));
  EXPECT_THAT(log.Text(), HasSubstr(R"(body="{\"self\":\"https://elsewhere.example/x\"}")"));
  for (const std::string& text : {shown, log.Text()}) {
    EXPECT_THAT(text, Not(HasSubstr("0therT0k3n")));
    EXPECT_THAT(text, Not(HasSubstr("@elsewhere")));
  }
}

// No text that leaves the procedure shows the password in any form, even
// when a hostile site echoes it back.
TEST_F(JiraRequestTest, TokenNeverInErrorsOrLog) {
  const std::string echo =
      std::string("token ") + kToken + " basic " + kBasic + " escaped " + kToken;
  LogCapture log;
  std::vector<std::string> errors;

  FakeReply r = Answer(500, R"({"echo":")" + echo + R"("})");
  r.headers.emplace_back("X-Echo", echo);
  jira_.Reply(r);
  errors.push_back(Send(Get("/x")).Text());
  jira_.Reply(Answer(200, echo));  // not JSON: the error shows the start of the body
  errors.push_back(Send(Get("/x")).Text());
  jira_.Reply(Answer(401, R"({"errorMessages":["not logged in as )" + echo + R"("]})"));
  errors.push_back(Send(Get("/x")).Text());
  EXPECT_EQ(errors.back(), "not logged in as token *** basic *** escaped ***");
  // An escape written for the byte in front of the rest of a secret must not
  // spell it out: kBasic starts with "b", as "\u008b" and "\xfb" end.
  const std::string rest = std::string(kBasic).substr(1);
  jira_.Reply(Answer(500, std::string(R"({"echo":")") + "\xC2\x8B" + rest + R"("})"));  // logged
  errors.push_back(Send(Get("/x")).Text());
  jira_.Reply(Answer(200, "\xFB" + rest));  // not JSON: shown in the error
  errors.push_back(Send(Get("/x")).Text());
  config::Url closed = Site();
  closed.host = "127.0.0.1:" + std::to_string(testing::ClosedPort());
  errors.push_back(SendJiraRequest(closed, Get("/x"), anyJson()).Text());

  EXPECT_EQ(errors[0], "Something went wrong");
  EXPECT_THAT(log.Text(), HasSubstr("jira ticket"));
  EXPECT_THAT(log.Text(), HasSubstr("***"));
  for (const std::string& text : errors) EXPECT_THAT(text, Not(HasSubstr(kToken)));
  for (const std::string& text : errors) EXPECT_THAT(text, Not(HasSubstr(kBasic)));
  EXPECT_THAT(log.Text(), Not(HasSubstr(kToken)));
  EXPECT_THAT(log.Text(), Not(HasSubstr(kBasic)));
}

// Hostile or broken answers end in an error value, within the limit.
TEST_F(JiraRequestTest, BadAnswers) {
  const struct {
    const char* name;
    FakeReply reply;
    std::string want;
  } cases[] = {
      {"huge body", Answer(200, std::string(kMaxAnswerBytes + 1000, ' ')),
       "is not the expected JSON: the body is longer than"},
      {"invalid UTF-8", Answer(200, "{\"key\":\"\xff\xfe\"}"),
       "it begins \"{\\\"key\\\":\\\"\\xff\\xfe\\\"}\""},
      {"deep nesting", Answer(200, std::string(100000, '[')),
       "is not the expected JSON: it is not JSON"},
      {"truncated JSON", Answer(200, "{\"errorMessages\":[\"x\""),
       "is not the expected JSON: it is not JSON"},
      {"JSON followed by a NUL byte and more",
       Answer(200, std::string("{\"errorMessages\":[\"x\"]}") + '\0' + "junk"),
       "is not the expected JSON: it is not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jira_.Reply(c.reply);
    base::Error err = Send(Get("/x", std::chrono::seconds(10)));
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Text(), HasSubstr(c.want));
    EXPECT_LT(err.Text().size(), 1000u);
  }
}

TEST(RetryAfterTest, SecondsOrAnHttpDate) {
  using std::chrono::milliseconds;
  // Sun, 06 Nov 1994 08:49:37 GMT
  const base::Time date = base::FromUnixSeconds(784111777);
  const struct {
    std::string value;
    base::Time now;
    std::optional<milliseconds> want;
  } cases[] = {
      {"120", date, milliseconds(120000)},
      {" 3\t", date, milliseconds(3000)},
      {"0", date, milliseconds(0)},
      {"99999999999", date, std::chrono::hours(24)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", date - std::chrono::seconds(90), milliseconds(90000)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", date - milliseconds(250), milliseconds(250)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", date, milliseconds(0)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", date + std::chrono::hours(1), milliseconds(0)},
      {"", date, std::nullopt},
      {"soon", date, std::nullopt},
      {"-5", date, std::nullopt},
      {"1.5", date, std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", date, std::nullopt},
      {"Sun, 31 Feb 1994 08:49:37 GMT", date, std::nullopt},
      {"Sun, 06 Nov 1994 24:49:37 GMT", date, std::nullopt},
      {"Sun, 06 Now 1994 08:49:37 GMT", date, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetryAfter(c.value, c.now), c.want) << '"' << c.value << '"';
  }
}

TEST_F(JiraRequestTest, TooManyRequestsAreWaitedOutWithinTheBudget) {
  using std::chrono::milliseconds;
  const FakeReply created = Answer(201, R"({"id":"10000"})");
  FakeReply limited_with_message = TooManyRequests("60");
  limited_with_message.body = R"({"errorMessages":["Rate limit exceeded."]})";
  limited_with_message.content_type = "application/json";
  const struct {
    const char* name;
    milliseconds budget;
    std::vector<FakeReply> replies;  // then 201
    std::vector<milliseconds> want_waits;
    bool want_ok;
    std::string want_error;  // a part of it
  } cases[] = {
      {"without a budget, as the interface sends",
       milliseconds(0),
       {TooManyRequests("1")},
       {},
       false,
       "the answer from the Jira site (HTTP 429) is not the expected JSON"},
      {"one wait, then created",
       kRateLimitBudget,
       {TooManyRequests("2")},
       {milliseconds(2000)},
       true,
       ""},
      {"waits that add up to the budget",
       kRateLimitBudget,
       {TooManyRequests("10"), TooManyRequests("10"), TooManyRequests("10")},
       {milliseconds(10000), milliseconds(10000), milliseconds(10000)},
       true,
       ""},
      {"a wait beyond what is left",
       kRateLimitBudget,
       {TooManyRequests("20"), TooManyRequests("11")},
       {milliseconds(20000)},
       false,
       "asks to wait 11 s more after 20 s of waiting"},
      {"a wait beyond the whole budget",
       kRateLimitBudget,
       {TooManyRequests("31")},
       {},
       false,
       "asks to wait 31 s more"},
      {"no Retry-After",
       kRateLimitBudget,
       {TooManyRequests("")},
       {},
       false,
       "the Jira site refused the request as one too many (HTTP 429)"},
      {"an unreadable Retry-After",
       kRateLimitBudget,
       {TooManyRequests("later")},
       {},
       false,
       "the Jira site refused the request as one too many (HTTP 429)"},
      {"the site's own message is kept",
       kRateLimitBudget,
       {limited_with_message},
       {},
       false,
       "(HTTP 429) and asks to wait 60 s more: Rate limit exceeded."},
      {"no more than ten sendings", kRateLimitBudget,
       std::vector<FakeReply>(12, TooManyRequests("0")), std::vector<milliseconds>(9), false,
       "(HTTP 429)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeJira site;
    for (const FakeReply& r : c.replies) site.Queue(r);
    site.Reply(created);
    JiraRequest request;
    request.method = "POST";
    request.target = "/rest/api/3/issue/ABC-1/worklog";
    request.body = R"({"timeSpentSeconds":60})";
    request.content_type = "application/json";
    request.success_status = 201;
    request.rate_limit_budget = c.budget;
    std::vector<milliseconds> waits;
    request.wait = [&](milliseconds d) { waits.push_back(d); };
    base::Error err = SendJiraRequest(site.Site(kUser, kToken), request, anyJson());
    EXPECT_EQ(waits, c.want_waits);
    const auto requests = site.Requests();
    ASSERT_EQ(requests.size(), c.want_waits.size() + 1);
    for (const auto& r : requests) {
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.body, *request.body);
    }
    if (c.want_ok) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      ASSERT_TRUE(err);
      EXPECT_THAT(err.Text(), HasSubstr(c.want_error));
    }
  }
}

TEST_F(JiraRequestTest, ARetryAfterDateIsReadAgainstTheClock) {
  // Sun, 06 Nov 1994 08:49:37 GMT, five seconds from now.
  testing::FakeClock clock(base::FromUnixSeconds(784111777 - 5));
  jira_.Queue(TooManyRequests("Sun, 06 Nov 1994 08:49:37 GMT"));
  JiraRequest request = Get("/rest/api/3/myself");
  request.rate_limit_budget = kRateLimitBudget;
  std::vector<std::chrono::milliseconds> waits;
  request.wait = [&](std::chrono::milliseconds d) { waits.push_back(d); };
  base::Error err = Send(request);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::seconds(5)});
  EXPECT_EQ(jira_.Requests().size(), 2u);
}

TEST_F(JiraRequestTest, AWaitIsSleptWithoutASeam) {
  jira_.Queue(TooManyRequests("1"));
  JiraRequest request = Get("/rest/api/3/myself");
  request.rate_limit_budget = kRateLimitBudget;
  base::Error err = Send(request);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(jira_.Requests().size(), 2u);
}

}  // namespace
}  // namespace zorvo::ticket
