#include "http/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "support/fake_jira.h"
#include "support/testing.h"

namespace zorvo::http {
namespace {

constexpr char kUser[] = "me@example.com";
constexpr char kToken[] = "ATATT3xSeCrEtToKeN";
// base64("me@example.com:ATATT3xSeCrEtToKeN")
constexpr char kBasic[] = "bWVAZXhhbXBsZS5jb206QVRBVFQzeFNlQ3JFdFRvS2VO";

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using zorvo::testing::Answer;
using zorvo::testing::ScopedEnv;

TEST(Base64Test, PadsToWholeGroups) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"\xff\xfe\xfd", "//79"},
      {std::string("\0\0", 2), "AAA="},
      {std::string(kUser) + ":" + kToken, kBasic},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Base64(in), want) << in;
}

TEST(WithoutUserInfoTest, TakesUserInformationOutOfEveryAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://me:t0k@host/x", "https://host/x"},
      {"https://me@host:8443?q=a@b", "https://host:8443?q=a@b"},
      {"https://a@b@host#f", "https://host#f"},
      {"GET \"https://me:t0k@host\": no", "GET \"https://host\": no"},
      {"from https://u:p@a.example/ to https://v:q@b.example",
       "from https://a.example/ to https://b.example"},
      {"https://host/a@b", "https://host/a@b"},
      {"me:t0k@host", "me:t0k@host"},  // no scheme: not taken for an address
      {"https://", "https://"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(WithoutUserInfo(in), want) << in;
}

TEST(CurlLibraryTest, MissingLibraryIsAClearError) {
  EXPECT_FALSE(ProbeLibrary("libcurl.so.4"));
  base::Error err = ProbeLibrary("libzorvo-no-such-curl.so.4");
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("cannot load libzorvo-no-such-curl.so.4"));
}

class ClientTest : public ::testing::Test {
 protected:
  // A GET of `target` on the fake site, with the account's credentials.
  Request Get(std::string_view target, std::chrono::milliseconds timeout = std::chrono::seconds(15),
              std::string_view host = "127.0.0.1") const {
    Request r;
    r.url = jira_.BaseUrl(host) + std::string(target);
    r.auth = BasicAuth{kUser, kToken};
    r.timeout = timeout;
    return r;
  }

  static base::Error Error(const Request& request) { return Send(request).second; }

  testing::FakeJira jira_;
};

// libcurl adds Host and Accept on its own, Content-Length with a body, and
// never "Expect: 100-continue".
TEST_F(ClientTest, SendsTheMethodBodyAndOnlyTheFieldsAsked) {
  jira_.Reply(Answer(201, "{\"id\":\"1\"}"));
  Request get = Get("/rest/api/3/issue/ABC-1");
  Request anonymous = get;
  anonymous.auth.reset();
  Request post = Get("/rest/api/3/issue/ABC-1/worklog");
  post.method = "POST";
  post.body = std::string(5000, 'x');  // large enough for libcurl to want "Expect: 100-continue"
  post.fields = {{"Content-Type", "application/json"}};
  const struct {
    const char* name;
    Request request;
    std::set<std::string> fields;
  } cases[] = {
      {"GET", get, {"Host", "Accept", "Authorization"}},
      {"GET without credentials", anonymous, {"Host", "Accept"}},
      {"POST", post, {"Host", "Accept", "Authorization", "Content-Type", "Content-Length"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [answer, err] = Send(c.request);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, "{\"id\":\"1\"}");
    const testing::RecordedRequest seen = jira_.Requests().back();
    EXPECT_EQ(seen.method, c.request.method);
    EXPECT_EQ(seen.target, c.request.url.substr(jira_.BaseUrl().size()));
    EXPECT_EQ(seen.body, c.request.body.value_or(""));
    EXPECT_EQ(seen.Header("Authorization"), c.request.auth ? std::string("Basic ") + kBasic : "");
    EXPECT_EQ(seen.Header("Content-Type"), c.request.body ? "application/json" : "");
    std::set<std::string> names;
    for (const auto& [name, value] : seen.headers) names.insert(name);
    EXPECT_EQ(names, c.fields);
  }
}

// The answer as the server sent it, whatever its status.
TEST_F(ClientTest, AnswerHoldsStatusFieldsAndBody) {
  testing::FakeReply r = Answer(404, R"({"errorMessages":["gone"]})");
  r.headers.emplace_back("X-Request-Id", "abc 123");
  jira_.Reply(r);
  auto [answer, err] = Send(Get("/x"));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.protocol, "HTTP/1.1");
  EXPECT_EQ(answer.status_text, "404 Not Found");
  EXPECT_EQ(answer.body, r.body);
  EXPECT_FALSE(answer.truncated);
  EXPECT_EQ(answer.content_length, static_cast<std::int64_t>(r.body.size()));
  EXPECT_THAT(answer.fields,
              ::testing::Contains(std::pair<std::string, std::string>("X-Request-Id", "abc 123")));
  EXPECT_THAT(answer.fields, ::testing::Contains(std::pair<std::string, std::string>(
                                 "Content-Type", "application/json")));
}

TEST_F(ClientTest, BodyIsCutAtTheCap) {
  jira_.Reply(Answer(200, std::string(100000, 'a')));
  Request r = Get("/x");
  r.max_body_bytes = 1000;
  auto [answer, err] = Send(r);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(answer.truncated);
  EXPECT_EQ(answer.body, std::string(1000, 'a'));
}

TEST_F(ClientTest, ConnectionCutMidBodyIsAnError) {
  testing::FakeReply r = Answer(200, std::string(4000, ' ') + "{}");
  r.cut_body = true;
  jira_.Reply(r);
  base::Error err = Error(Get("/x", std::chrono::seconds(10)));
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("GET \""));
  EXPECT_LT(err.Text().size(), 1000u);
}

// Named without user information, even where the address had some.
TEST_F(ClientTest, ExchangeFailureNamesMethodAndAddress) {
  const std::string host = "127.0.0.1:" + std::to_string(testing::ClosedPort());
  const std::string path = "/rest/api/3/issue/picker?query=a+b";
  for (const std::string& user_info : {std::string(), "me:" + std::string(kToken) + "@"}) {
    SCOPED_TRACE(user_info);
    Request r = Get("");
    r.url = "https://" + user_info + host + path;
    base::Error err = Error(r);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Text(), StartsWith("GET \"https://" + host + path + "\": "));
    EXPECT_THAT(err.Text(), Not(HasSubstr(kUser)));
    EXPECT_THAT(err.Text(), Not(HasSubstr(kToken)));
    EXPECT_THAT(err.Text(), Not(HasSubstr("me:")));
  }
}

// The site takes the request and would answer only long after the limit: the
// exchange ends with the time-limit error, not with the late answer, and the
// request counts as sent.
TEST_F(ClientTest, ServerThatNeverAnswersEndsAtTheLimit) {
  testing::FakeReply r = Answer(200, "{}");
  r.delay = std::chrono::seconds(30);
  jira_.Reply(r);
  auto [answer, err] = Send(Get("/rest/api/3/issue/ABC-1", std::chrono::milliseconds(300)));
  ASSERT_TRUE(err);
  const std::string prefix = "GET \"" + jira_.BaseUrl() + "/rest/api/3/issue/ABC-1\": ";
  ASSERT_THAT(err.Text(), StartsWith(prefix));
  EXPECT_THAT(err.Text().substr(prefix.size()),
              MatchesRegex("Operation timed out after [0-9]+ milliseconds with 0 bytes received"));
  EXPECT_TRUE(answer.request_sent);
}

// Whether a failed exchange may have delivered the request: only once the
// connection and its handshake were made.
TEST_F(ClientTest, AFailureTellsWhetherTheRequestMayHaveArrived) {
  testing::FakeReply slow = Answer(201, "{}");
  slow.delay = std::chrono::seconds(30);
  testing::FakeReply cut = Answer(201, std::string(4000, ' ') + "{}");
  cut.cut_body = true;
  const std::string closed = "https://127.0.0.1:" + std::to_string(testing::ClosedPort());
  const struct {
    const char* name;
    std::optional<testing::FakeReply> reply;
    std::string base;  // the fake site when empty
    bool untrusted_site;
    bool sent;
  } cases[] = {
      {"nothing listens", std::nullopt, closed, false, false},
      {"a name that does not resolve", std::nullopt, "https://no-such-host.invalid", false, false},
      {"a failed handshake", Answer(201, "{}"), "", true, false},
      {"no answer within the limit", slow, "", false, true},
      {"the answer cut off", cut, "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply) jira_.Reply(*c.reply);
    std::optional<ScopedEnv> no_ca;
    if (c.untrusted_site) no_ca.emplace("SSL_CERT_FILE", std::nullopt);
    Request r = Get("/rest/api/3/issue/ABC-1/worklog", std::chrono::milliseconds(500));
    r.method = "POST";
    r.body = "{}";
    if (!c.base.empty()) r.url = c.base + "/rest/api/3/issue/ABC-1/worklog";
    auto [answer, err] = Send(r);
    ASSERT_TRUE(err);
    EXPECT_EQ(answer.request_sent, c.sent) << err.Text();
  }
  jira_.Reply(Answer(201, "{}"));
  auto [answer, err] = Send(Get("/x"));
  ASSERT_FALSE(err) << err.Text();
  EXPECT_TRUE(answer.request_sent);
}

TEST_F(ClientTest, CredentialsFollowRedirectsOnlyToTheSameHost) {
  for (const char* target_host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(target_host);
    testing::FakeJira site;  // fresh request log per case
    const std::string next = site.BaseUrl(target_host) + "/second";
    site.Handle([next](const testing::RecordedRequest& req) {
      return req.Path() == "/first" ? testing::Redirect(next) : Answer(200, "{}");
    });
    Request r = Get("/first");
    r.url = site.BaseUrl("localhost") + "/first";
    base::Error err = Error(r);
    ASSERT_FALSE(err) << err.Text();
    auto requests = site.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Authorization"), std::string("Basic ") + kBasic);
    EXPECT_EQ(requests[1].target, "/second");
    EXPECT_EQ(requests[1].HasHeader("Authorization"), std::string(target_host) == "localhost");
  }
}

// A redirect is followed only where it keeps the method and the body; a
// GET follows them all.
TEST_F(ClientTest, RedirectsThatWouldChangeTheMethodEndTheExchange) {
  const struct {
    std::string method;
    int redirect;
    bool followed;
  } cases[] = {
      {"POST", 301, false}, {"POST", 302, false}, {"POST", 303, false}, {"POST", 307, true},
      {"POST", 308, true},  {"PUT", 302, false},  {"GET", 302, true},   {"GET", 303, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.redirect));
    testing::FakeJira site;  // fresh request log per case
    const std::string next = site.BaseUrl() + "/moved";
    site.Handle([&](const testing::RecordedRequest& req) {
      return req.Path() == "/first" ? testing::Redirect(next, c.redirect) : Answer(201, "{}");
    });
    Request r = Get("/first");
    r.url = site.BaseUrl() + "/first";
    r.method = c.method;
    if (c.method != "GET") r.body = R"({"timeSpentSeconds":60})";
    auto [answer, err] = Send(r);
    ASSERT_FALSE(err) << err.Text();
    const auto requests = site.Requests();
    if (c.followed) {
      EXPECT_EQ(answer.status, 201);
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].target, "/moved");
      EXPECT_EQ(requests[1].method, c.method);
      EXPECT_EQ(requests[1].body, r.body.value_or(""));
    } else {
      EXPECT_EQ(answer.status, c.redirect);
      EXPECT_THAT(answer.fields,
                  ::testing::Contains(std::pair<std::string, std::string>("Location", next)));
      EXPECT_EQ(requests.size(), 1u);
    }
  }
}

TEST_F(ClientTest, RedirectsAreLimited) {
  const std::string self = jira_.BaseUrl() + "/loop";
  jira_.Reply(testing::Redirect(self));
  base::Error err = Error(Get("/loop"));
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Text(), HasSubstr("redirects"));
  EXPECT_EQ(jira_.Requests().size(), 11u);  // the request and ten redirects
}

TEST_F(ClientTest, RedirectToPlainHttpIsRefused) {
  jira_.Reply(testing::Redirect("http://127.0.0.1:" + std::to_string(jira_.Port()) + "/plain"));
  base::Error err = Error(Get("/x"));
  ASSERT_TRUE(err);
  EXPECT_EQ(jira_.Requests().size(), 1u);
}

TEST_F(ClientTest, CertificatesAreChecked) {
  {
    // Only the system's roots: the throwaway CA is unknown.
    ScopedEnv no_extra("SSL_CERT_FILE", std::nullopt);
    base::Error err = Error(Get("/x"));
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Text(), HasSubstr("certificate"));
  }
  {
    // The CA through a hashed directory instead of a file.
    ScopedEnv no_file("SSL_CERT_FILE", std::nullopt);
    ScopedEnv dir("SSL_CERT_DIR", jira_.CaDir());
    base::Error err = Error(Get("/x"));
    EXPECT_FALSE(err) << err.Text();
  }
  EXPECT_EQ(jira_.Requests().size(), 1u);
}

TEST_F(ClientTest, ProxyFromEnvironmentUnlessExempt) {
  const std::string proxy_port = std::to_string(testing::ClosedPort());
  for (const char* var : {"HTTPS_PROXY", "https_proxy"}) {
    SCOPED_TRACE(var);
    ScopedEnv env(var, "http://127.0.0.1:" + proxy_port);
    // The proxy does not answer.
    EXPECT_THAT(Error(Get("/x")).Text(), HasSubstr("127.0.0.1 port " + proxy_port));
    {
      ScopedEnv exempt("NO_PROXY", "127.0.0.1");
      base::Error err = Error(Get("/x"));
      EXPECT_FALSE(err) << err.Text();
    }
    {
      ScopedEnv exempt("no_proxy", "127.0.0.1");
      base::Error err = Error(Get("/x"));
      EXPECT_FALSE(err) << err.Text();
    }
  }
  EXPECT_EQ(jira_.Requests().size(), 4u);
}

}  // namespace
}  // namespace zorvo::http
