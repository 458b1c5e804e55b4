// A fake Jira site for tests: a real HTTPS server on 127.0.0.1 whose
// certificate (for 127.0.0.1 and localhost) is signed by a throwaway CA made
// when the server starts. While the server lives, SSL_CERT_FILE names that
// CA, so the program's requests trust it exactly as they would trust a
// configured corporate CA. The proxy variables are unset for its lifetime so
// that the machine's settings do not take part.
//
// Every request is recorded (method, raw target, header fields, body) and
// answered by a scripted reply: one for all requests, or a function of the
// request. Replies queued with Queue come first, one per request; with
// worklog keeping on, the worklog requests are then answered as the site
// would (see KeepWorklogs).
#ifndef ZORVO_TESTS_SUPPORT_FAKE_JIRA_H_
#define ZORVO_TESTS_SUPPORT_FAKE_JIRA_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config.h"

namespace zorvo::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query exactly as sent, still encoded
  std::vector<std::pair<std::string, std::string>> headers;  // in order received
  std::string body;

  // The first value of a header field (name compared without case), or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The path part of `target` (before any "?").
  std::string Path() const;
  // The query part of `target` (after the first "?"), or "".
  std::string Query() const;
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Waits this long before answering; cut short when the server stops.
  std::chrono::milliseconds delay{0};
  // Announces the whole body but closes the connection after half of it.
  bool cut_body = false;
};

// A reply with the given status and body (as JSON).
FakeReply Answer(int status, std::string body);
// A redirect to `location` with the given status (302 unless told).
FakeReply Redirect(std::string location, int status = 302);

// A port on 127.0.0.1 where nothing listens.
int ClosedPort();

// A worklog the site keeps, as posted.
struct KeptWorklog {
  std::string id;
  std::string issue;    // the issue's segment of the path, as sent
  std::string started;  // as posted
  std::int64_t seconds = 0;
  std::string body;  // the posted document
  // Keys of the properties set on it through the property resource, in order.
  std::vector<std::string> set_properties;
};

// A reply for 429 (Too Many Requests) with the given Retry-After value (no
// field when empty).
FakeReply TooManyRequests(std::string retry_after);

class FakeJira {
 public:
  FakeJira();
  ~FakeJira();
  FakeJira(const FakeJira&) = delete;
  FakeJira& operator=(const FakeJira&) = delete;

  int Port() const;
  // "name:port", as the domain setting holds it.
  std::string Host(std::string_view name = "127.0.0.1") const;
  // "https://name:port".
  std::string BaseUrl(std::string_view name = "127.0.0.1") const;
  // The site as Config::GetJiraCredentials gives it.
  config::Url Site(std::string user = "me@example.com", std::string token = "tok3n-s3cret",
                   std::string_view name = "127.0.0.1") const;
  // A directory holding the throwaway CA's certificate under its subject
  // hash, for SSL_CERT_DIR (SSL_CERT_FILE names the certificate itself).
  std::string CaDir() const;
  // Makes the program under `config_home` (its XDG_CONFIG_HOME) use this site
  // as its ticket source: zorvo.cfg with `tickets = jira` and auth.cfg
  // (0600) with the site, "me@example.com" and `token`.
  void WriteSettings(const std::string& config_home, std::string_view token = "tok3n") const;

  // Every request gets this reply (initially 200 with "{}").
  void Reply(FakeReply reply);
  // Every request gets what `fn` returns for it (called on server threads).
  void Handle(std::function<FakeReply(const RecordedRequest&)> fn);

  // The next requests get these replies, one each, in the order queued,
  // before worklog keeping or the scripted reply has a say.
  void Queue(FakeReply reply);

  // Worklog keeping, from now on: a POST to /rest/api/3/issue/KEY/worklog
  // (or /rest/api/2/..., as a Data Center site has it; the comment may be a
  // document or a text) stores the posted worklog and answers 201 with it and
  // a fresh "id" (10000, 10001, ...); one without a `started` text or an
  // integer `timeSpentSeconds` gets 400 with `errorMessages`. A GET of that
  // path lists the issue's worklogs in the site's shape (startAt, maxResults,
  // total, worklogs), at most `page_size` per page from the query's
  // `startAt`, each `started` given in UTC ("+0000") as the site gives it,
  // and their `properties` (those posted, then those set) only when the query
  // asks for them with `expand=properties`. A PUT of
  // .../worklog/ID/properties/PROP sets that property on a kept worklog of
  // the issue (201 without a body, 200 when it was set already; 404 with
  // `errorMessages` for an unknown worklog). Other requests get the scripted
  // reply.
  void KeepWorklogs(std::size_t page_size = 50);
  // Stores a worklog as if someone had posted `body` to the issue; its id.
  std::string AddWorklog(std::string issue, std::string body);
  // The next `count` worklog POSTs are stored but answered only after
  // `delay`: the request reached the site and the client gave up waiting.
  void StallAfterStoring(std::chrono::milliseconds delay, int count = 1);
  // The worklogs kept so far, oldest first.
  std::vector<KeptWorklog> Worklogs() const;

  // The requests received so far, in order of arrival.
  std::vector<RecordedRequest> Requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvo::testing

#endif  // ZORVO_TESTS_SUPPORT_FAKE_JIRA_H_
