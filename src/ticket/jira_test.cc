/*
 * Checks ticket lookup and search against a fake Jira site that hands out prepared answers and
 * records what it was asked. A test sets the site's answer, makes the call, then compares the
 * returned value, the error and often the recorded requests. Value and error come back together,
 * so failing cases also pin down the value: Get keeps the upper-cased key, Search gives an empty
 * list. The last test starts this program again as a child process and measures the child's peak
 * memory while the parent plays the site.
 */
#include "ticket/jira.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "http/client.h"
#include "support/fake_jira.h"
#include "support/testing.h"

namespace zorvo::ticket {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using zorvo::testing::FakeJira;
using zorvo::testing::FakeReply;

// The status stays at FakeReply's default, which the tests rely on being 200: the errors about
// unexpected JSON quote HTTP 200. A caller that wants a failure overwrites the status afterwards.
FakeReply ok(std::string body) {
  FakeReply r;
  r.body = std::move(body);
  return r;
}

class JiraTest : public ::testing::Test {
 protected:
  // Must stay declared before jira_, whose initializer calls site_.Site(). Members are built in
  // declaration order and destroyed in reverse, so the site also outlives its client.
  FakeJira site_;
  Jira jira_{site_.Site()};
};

TEST_F(JiraTest, GetUpperCasesTheKey) {
  site_.Reply(
      ok(R"({"id":"10001","key":"ABC-1","fields":{"summary":"Fix the \"login\"","status":{}}})"));
  auto [ticket, err] = jira_.Get("abc-1");
  ASSERT_FALSE(err) << err.Text();
  // The escaped quotes must come back decoded, and the members a ticket has no place for (id,
  // status) must not disturb the reading.
  EXPECT_EQ(ticket, (Ticket{"ABC-1", "Fix the \"login\""}));
  auto requests = site_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/rest/api/3/issue/ABC-1");
}

// The key becomes part of the request path, where a slash, a question mark or ".." would change
// what is asked for. A refused key still comes back upper-cased, and not just its ASCII letters:
// "abé-1" gives "ABÉ-1".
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
  // One check after the loop covers every case, because they all share the fixture's site.
  EXPECT_THAT(site_.Requests(), IsEmpty());
}

TEST_F(JiraTest, GetFailureKeepsTheKey) {
  FakeReply r = ok(
      R"({"errorMessages":["Issue does not exist or you do not have permission to see it."],"errors":{}})");
  r.status = 404;
  site_.Reply(r);
  auto [ticket, err] = jira_.Get("abc-404");
  // The text is the site's own message alone, with no status or prefix around it.
  EXPECT_EQ(err.Text(), "Issue does not exist or you do not have permission to see it.");
  EXPECT_EQ(ticket, (Ticket{"ABC-404", ""}));
}

// A missing member reads as empty, while a member of the wrong type, null included, is an error
// naming its path. A failed answer contributes nothing to the ticket: for key 5 with summary "x"
// the result is the requested key ABC-1 with an empty summary.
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
      // Split into two checks so that the fixed prefix, with its status, is tested for every
      // failing case while the table holds just the part that differs.
      EXPECT_THAT(
          err.Text(),
          StartsWith("the answer from the Jira site (HTTP 200) is not the expected JSON: "));
      EXPECT_THAT(err.Text(), HasSubstr(c.error));
    }
    EXPECT_EQ(ticket, c.want);
  }
}

// Spaces are sent as "+", so a literal plus has to become %2B to stay distinct. Other characters
// are escaped per UTF-8 byte: "ü" is the two bytes C3 BC and becomes %C3%BC. An empty query is
// still sent.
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
    // A fresh site for each case lets the request count below stand for this one search. No reply
    // is set, so the site's default answer must read as an empty result without an error.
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

// The site's deployment decides the API version and the authentication of
// both lookups: the cloud gets basic authentication with the e-mail address,
// a Data Center the token alone as a bearer token, never its user name.
TEST(JiraDeploymentTest, PathsAndAuthenticationOfBothLookups) {
  const std::string basic = "Basic " + http::Base64("me@example.com:tok3n-s3cret");
  const struct {
    const char* deployment;
    const char* user;
    const char* api;
    std::string authorization;
  } cases[] = {
      {"", "me@example.com", "/rest/api/3", basic},
      {"cloud", "me@example.com", "/rest/api/3", basic},
      {"datacenter", "", "/rest/api/2", "Bearer tok3n-s3cret"},
      {"datacenter", "me@example.com", "/rest/api/2", "Bearer tok3n-s3cret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.deployment) + " " + c.user);
    FakeJira site;
    // Tells the two lookups apart by the end of the path, which is the same under both API
    // versions, so one handler serves all cases.
    site.Handle([](const testing::RecordedRequest& r) {
      if (r.Path().ends_with("/picker")) {
        return ok(R"({"sections":[{"issues":[{"key":"ABC-2","summaryText":"Two"}]}]})");
      }
      return ok(R"({"key":"ABC-1","fields":{"summary":"One"}})");
    });
    config::Url url = site.Site(c.user);
    // Set before the client is built from the url. The empty value in the first case must behave
    // exactly like "cloud".
    url.deployment = c.deployment;
    Jira jira(url);
    auto [ticket, get_err] = jira.Get("abc-1");
    ASSERT_FALSE(get_err) << get_err.Text();
    EXPECT_EQ(ticket, (Ticket{"ABC-1", "One"}));
    auto [tickets, search_err] = jira.Search("two words");
    ASSERT_FALSE(search_err) << search_err.Text();
    EXPECT_THAT(tickets, ElementsAre(Ticket{"ABC-2", "Two"}));

    const auto requests = site.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, std::string(c.api) + "/issue/ABC-1");
    EXPECT_EQ(requests[1].target, std::string(c.api) + "/issue/picker?query=two+words");
    for (const auto& r : requests) {
      EXPECT_EQ(r.Header("Authorization"), c.authorization) << r.target;
      // Comparing the value alone could miss a second Authorization header sent beside the right
      // one, so the headers are counted too.
      EXPECT_EQ(std::count_if(r.headers.begin(), r.headers.end(),
                              [](const auto& h) { return h.first == "Authorization"; }),
                1)
          << r.target;
    }
  }
}

// The personal access token is starred out of what a Data Center site echoes.
TEST(JiraDeploymentTest, TheBearerTokenIsKeptOutOfErrors) {
  // The token occurs twice in the message, once bare and once after "Bearer". Both must be
  // replaced while the words around them stay readable.
  FakeJira site;
  site.Reply(testing::Answer(
      401,
      R"({"errorMessages":["token tok3n-s3cret refused: Authorization: Bearer tok3n-s3cret"]})"));
  config::Url url = site.Site("");
  url.deployment = "datacenter";
  auto [ticket, err] = Jira(url).Get("ABC-1");
  EXPECT_EQ(err.Text(), "token *** refused: Authorization: Bearer ***");
}

// An unknown deployment is an error naming where it is written, and neither
// lookup sends anything.
TEST(JiraDeploymentTest, AnUnknownDeploymentSendsNothing) {
  FakeJira site;
  config::Url url = site.Site();
  url.deployment = "server";
  Jira jira(url);
  // Building the client reports nothing. The error comes from each lookup, with the same text for
  // both.
  const std::string want =
      R"(auth.cfg, section [jira], key deployment: unknown value "server" (cloud or datacenter))";
  auto [ticket, get_err] = jira.Get("ABC-1");
  EXPECT_EQ(get_err.Text(), want);
  EXPECT_EQ(ticket, (Ticket{"ABC-1", ""}));
  auto [tickets, search_err] = jira.Search("x");
  EXPECT_EQ(search_err.Text(), want);
  EXPECT_THAT(site.Requests(), IsEmpty());
}

// Absent sections or issues mean an empty list, not an error. A first section without issues gives
// an empty result even when the second one has some, and the title is taken from summaryText,
// since summary may carry markup such as "<b>Fix</b> it".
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
      {"what follows the first section is not read",
       R"({"sections":[{"issues":[{"key":"A-1","summaryText":"t"}]},7,{"issues":[7]}],
           "other":{"issues":[[]]}})",
       {{"A-1", "t"}}},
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

// One wrong element fails the whole search: with issues [A-1, 7] the error names issues[1], and
// the A-1 already read is not returned. The 503 case has a well-formed body, which shows that the
// status decides before the content does.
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
      {200, R"({"sections":[{"issues":[{"key":"A-1"},7]}]})",
       "sections[0].issues[1] is a number, not an object"},
      {200, R"({"sections":[{"issues":[{"key":{"a":[1]}}]}]})",
       "sections[0].issues[0].key is an object, not a text"},
      {200, R"({"sections":[[{"issues":[]}]]})", "sections[0] is a list, not an object"},
      {200, R"([[],[],{"sections":[]}])", "the answer is a list, not an object"},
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

TEST_F(JiraTest, SearchListsAtMostTheFirstFewHundredIssues) {
  std::string body = R"({"sections":[{"issues":[)";
  for (std::size_t i = 0; i < kMaxPickerIssues + 100; ++i) {
    if (i > 0) body += ",";
    // Past the limit the issues are not read at all, wrong ones included.
    body += i < kMaxPickerIssues ? R"({"key":"K-)" + std::to_string(i) + R"(","summaryText":"t"})"
                                 : "7";
  }
  site_.Reply(ok(body + "]}]}"));
  auto [tickets, err] = jira_.Search("k");
  ASSERT_FALSE(err) << err.Text();
  // The 100 extra elements are the number 7, which is an error in a place that is read. Getting
  // exactly the limit without an error therefore proves that reading stopped there.
  ASSERT_EQ(tickets.size(), kMaxPickerIssues);
  EXPECT_EQ(tickets.front(), (Ticket{"K-0", "t"}));
  EXPECT_EQ(tickets.back(), (Ticket{"K-" + std::to_string(kMaxPickerIssues - 1), "t"}));
}

// The assignment screen runs one search per change of its text, so several
// may be under way at once, the very first ones included.
TEST_F(JiraTest, ConcurrentSearches) {
  // Echoes the query back as the key so that each thread can tell its own answer from another's.
  // substr(6) drops "query=", so "query=K-3" gives "K-3"; these keys need no escaping, so no
  // decoding is needed.
  site_.Handle([](const testing::RecordedRequest& req) {
    return ok(R"({"sections":[{"issues":[{"key":")" + req.Query().substr(6) +
              R"(","summaryText":"t"}]}]})");
  });
  std::vector<std::thread> threads;
  // Sized before any thread starts: each thread writes just its own element and the vectors never
  // reallocate under them.
  std::vector<std::vector<Ticket>> results(8);
  std::vector<base::Error> errors(8);
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes i while the threads run.
    threads.emplace_back(
        [&, i] { std::tie(results[i], errors[i]) = jira_.Search("K-" + std::to_string(i)); });
  }
  // Joining comes before the results are read, so all writes are finished by then.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_FALSE(errors[i]) << errors[i].Text();
    EXPECT_THAT(results[i], ElementsAre(Ticket{"K-" + std::to_string(i), "t"}));
  }
}

// Hostile picker answers of nearly 16 MiB, the most an answer may hold: many
// empty lists where the issues belong, as the whole answer, beside the
// sections, and a plain list of issues far beyond the limit. Each search
// must cost memory in proportion to what it keeps, not to what it got.
struct HugeAnswer {
  // The query doubles as the name of the kind of answer: hugeBody builds the body from it and the
  // site finds the body by it.
  const char* query;
  std::string error;  // a part of the error; empty for none
  std::size_t tickets;
};
// The order matters, as searches pick entries by index modulo four. With two searches just
// "issues" and "list" are used; with 12 each entry is used three times.
const HugeAnswer kHugeAnswers[] = {
    {"issues", "sections[0].issues[0] is a list, not an object", 0},
    {"list", "the answer is a list, not an object", 0},
    {"beside", "", 1},
    {"many", "", kMaxPickerIssues},
};

std::string hugeBody(const std::string& query) {
  // The 1024 bytes held back leave room for the wrapping JSON. With "[]," as the item this makes
  // about 5.6 million empty lists.
  constexpr std::size_t kSize = (std::size_t{16} << 20) - 1024;
  std::string fill;
  const std::string item = query == "many" ? R"({"key":"K-1","summaryText":"t"},)" : "[],";
  fill.reserve(kSize);
  while (fill.size() + item.size() < kSize) fill += item;
  // Each item ends in a comma, so a last element without one is needed to keep the JSON valid. For
  // "many" it is of the wrong kind but lies beyond the limit.
  fill += "[]";
  if (query == "issues") return R"({"sections":[{"issues":[)" + fill + "]}]}";
  if (query == "beside") {
    return R"({"sections":[{"issues":[{"key":"A-1","summaryText":"t"}]}],"x":[)" + fill + "]}";
  }
  if (query == "many") return R"({"sections":[{"issues":[)" + fill + "]}]}";
  return "[" + fill + "]";
}

// The peak resident memory of this process (VmHWM), in KiB.
long peakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind with position 0 tests for a prefix. The offset 6 skips "VmHWM:", and atol passes over
    // the blanks and stops before the unit.
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  // Reached when the file or the line is missing; the parent's check for a peak above 0 then
  // fails.
  return -1;
}

// How many searches the memory test makes: two (one answer of each hostile
// kind at once) unless ZORVO_JIRA_MEMORY_SEARCHES says more (12 for the
// full run: parsing 16 MiB takes long in a sanitized build).
std::size_t memorySearches() {
  const char* text = std::getenv("ZORVO_JIRA_MEMORY_SEARCHES");
  // Text that is not a number counts as 0 and so gives the minimum of two. Parent and child both
  // call this, and must see the same setting for the request count to match.
  const int n = text == nullptr ? 0 : std::atoi(text);
  return n > 2 ? static_cast<std::size_t>(n) : 2;
}

// Such answers, two searches at a time as the assignment screen runs them,
// in a process of their own (this test program again, running only this
// test) so that the peak measured is theirs alone.
TEST(JiraMemoryTest, HugePickerAnswersCostMemoryByWhatIsKept) {
  // This variable marks the child process. The fake site lives in the parent, so the child builds
  // its url by hand from the host it was given.
  if (const char* host = std::getenv("ZORVO_JIRA_MEMORY_SITE")) {
    config::Url site;
    site.scheme = "https";
    site.username = "me@example.com";
    site.password = "tok3n-s3cret";
    site.has_user = true;
    site.host = host;
    site.path = "/";
    Jira jira(site);
    // Walks every second index, so that two calls starting at 0 and 1 share out all searches
    // without overlap.
    auto searches = [&](std::size_t first) {
      for (std::size_t i = first; i < memorySearches(); i += 2) {
        const HugeAnswer& want = kHugeAnswers[i % std::size(kHugeAnswers)];
        auto [tickets, err] = jira.Search(want.query);
        EXPECT_EQ(tickets.size(), want.tickets) << want.query;
        if (want.error.empty()) {
          EXPECT_FALSE(err) << err.Text();
        } else {
          EXPECT_THAT(err.Text(), HasSubstr(want.error)) << want.query;
        }
      }
    };
    std::thread other(searches, 1);
    searches(0);
    // Both halves must be finished before the peak is read, or it could miss part of the work.
    other.join();
    std::printf("VmHWM %ld\n", peakKiB());
    return;
  }
  FakeJira site;
  std::map<std::string, std::string> bodies;
  // All bodies are built before the handler is set. Its lookups then find their keys present and
  // insert nothing into the map, even with two requests at once. The four bodies hold about 64
  // MiB, which must not count towards the measured peak.
  for (const HugeAnswer& a : kHugeAnswers)
    bodies[std::string("query=") + a.query] = hugeBody(a.query);
  site.Handle([&](const testing::RecordedRequest& req) { return ok(bodies[req.Query()]); });
  // Freed memory counts as freed when the program runs under the address
  // sanitizer, as it does without.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  // The filter spells out this test's own name and has to follow any renaming. The sanitizer
  // option is appended to existing ones with a colon, so "a=1" becomes "a=1:quarantine_size_mb=0".
  const auto child = testing::Run(
      "/proc/self/exe", {"--gtest_filter=JiraMemoryTest.HugePickerAnswersCostMemoryByWhatIsKept"},
      {{"ZORVO_JIRA_MEMORY_SITE", site.Host()},
       {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "quarantine_size_mb=0"}});
  // Failed expectations in the child show up here as a nonzero exit status, with its output as the
  // message.
  ASSERT_EQ(child.exit_status, 0) << child.out << child.err;
  EXPECT_EQ(site.Requests().size(), memorySearches());
  const std::size_t at = child.out.find("VmHWM ");
  ASSERT_NE(at, std::string::npos) << child.out;
  const long peak = std::atol(child.out.c_str() + at + 6);
  EXPECT_GT(peak, 0);
  // The bound is 200 MiB for two answers of nearly 16 MiB at a time. A tree spending 40 bytes on
  // each of 5.6 million empty lists would alone take about 213 MiB.
  EXPECT_LT(peak, 200 * 1024) << "peak resident memory in KiB";
}

}  // namespace
}  // namespace zorvo::ticket
