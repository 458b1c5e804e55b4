// A fake Jira site for tests: a real HTTPS server on 127.0.0.1 whose
// certificate (for 127.0.0.1 and localhost) is signed by a throwaway CA made
// when the server starts. While the server lives, SSL_CERT_FILE names that
// CA, so the program's requests trust it exactly as they would trust a
// configured corporate CA. The proxy variables are unset for its lifetime so
// that the machine's settings do not take part.
//
// Every request is recorded (method, raw target, header fields, body) and
// answered by a scripted reply: one for all requests, or a function of the
// request.
#ifndef ZORVO_TESTS_SUPPORT_FAKE_JIRA_H_
#define ZORVO_TESTS_SUPPORT_FAKE_JIRA_H_

#include <chrono>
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

  // Every request gets this reply (initially 200 with "{}").
  void Reply(FakeReply reply);
  // Every request gets what `fn` returns for it (called on server threads).
  void Handle(std::function<FakeReply(const RecordedRequest&)> fn);

  // The requests received so far, in order of arrival.
  std::vector<RecordedRequest> Requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorvo::testing

#endif  // ZORVO_TESTS_SUPPORT_FAKE_JIRA_H_
