/*
 * Runs an HTTPS server on a loopback port in its own thread and sets up the certificates and
 * environment that let clients accept it. Requests go through serve, which records them and takes
 * the first reply on offer: a queued one, then one from worklog keeping, then the handler's.
 * Server threads and the test's own calls share the state in Impl under `mu`, and the helpers that
 * change it expect the caller to hold that lock. Construction prepares files, environment and
 * routes before the thread starts; destruction wakes delayed replies, stops the server and joins
 * the thread.
 */
#include "support/fake_jira.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "support/testing.h"

namespace zorvo::testing {
namespace {

// OpenSSL objects must be released by the library's own functions, so unique_ptr needs these
// deleters rather than plain delete.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Turns a failed OpenSSL step into an exception; `what` is the step's name or, for extensions, the
// value that was being added.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making the test certificate: ") + what);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Values such as "hash" and "keyid:always" are worked out from the subject and issuer given
  // here, so the subject's public key must be set before its extensions are added.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, value);
  check(X509_add_ext(cert, ext, -1) == 1, value);
  // X509_add_ext stores a copy, so this one still has to be freed.
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `common_name`, signed by `issuer_key` (and
// issued by `issuer`, or by itself when null).
Cert makeCert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
              long serial, const std::vector<std::pair<int, const char*>>& extensions) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past keeps the certificate valid for a clock that runs slightly
  // behind. It expires seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate takes its issuer name from its own subject, so the subject entry has
  // to be added before this point.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  for (const auto& [nid, value] : extensions) addExtension(cert.get(), signer, nid, value);
  // Signing comes last because the signature covers all the fields and extensions set above; a
  // change after it would break verification. X509_sign returns the signature's size, so success
  // is a positive number, not just 1.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// The throwaway CA and the server's certificate, made once per process.
struct Material {
  Key ca_key;
  Cert ca_cert;
  Key server_key;
  Cert server_cert;
  // The CA certificate as text, ready for the constructor to write to files.
  std::string ca_pem;
};

// The local static lets the first caller build the material while other threads wait for it. It is
// never deleted, so servers that go away late in the process can still use it.
const Material& material() {
  static const Material* m = [] {
    auto* out = new Material;
    out->ca_key.reset(EVP_EC_gen("P-256"));
    check(out->ca_key != nullptr, "CA key");
    out->ca_cert = makeCert(out->ca_key.get(), "zorvo test CA", nullptr, out->ca_key.get(), 1,
                            {{NID_basic_constraints, "critical,CA:TRUE"},
                             {NID_key_usage, "critical,keyCertSign,cRLSign"},
                             {NID_subject_key_identifier, "hash"}});
    out->server_key.reset(EVP_EC_gen("P-256"));
    check(out->server_key != nullptr, "server key");
    // The CA certificate must be complete by now: "keyid:always" copies its subject key
    // identifier. The alternative names cover both ways to address the server, "localhost" and
    // 127.0.0.1.
    out->server_cert =
        makeCert(out->server_key.get(), "localhost", out->ca_cert.get(), out->ca_key.get(), 2,
                 {{NID_basic_constraints, "critical,CA:FALSE"},
                  {NID_key_usage, "critical,digitalSignature"},
                  {NID_ext_key_usage, "serverAuth"},
                  {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                  {NID_authority_key_identifier, "keyid:always"}});
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio != nullptr && PEM_write_bio_X509(bio, out->ca_cert.get()) == 1, "PEM");
    char* data = nullptr;
    // `data` only points into the BIO's own buffer, so the text is copied out before the BIO is
    // freed.
    const long len = BIO_get_mem_data(bio, &data);
    out->ca_pem.assign(data, static_cast<std::size_t>(len));
    BIO_free(bio);
    return out;
  }();
  return *m;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, and char may be signed, hence
    // the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Pseudo header fields the server library adds to every request.
bool isServerAddedField(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// The issue's segment of a worklog path, or nullopt for any other path.
std::optional<std::string> worklogIssue(const std::string& path) {
  // The optional group allows a prefix before "/rest", and [^/]+ keeps the issue to one segment:
  // "/jira/rest/api/2/issue/AB-1/worklog" gives "AB-1".
  static const std::regex kPath("^(?:/.*)?/rest/api/[23]/issue/([^/]+)/worklog$");
  std::smatch m;
  if (!std::regex_match(path, m, kPath)) return std::nullopt;
  return m[1].str();
}

// The issue, worklog id and property key of a worklog property's path.
struct PropertyPath {
  std::string issue;
  std::string worklog;
  std::string key;
};

// Works on the path as sent, so percent-encoded segments stay encoded and are later compared in
// that form.
std::optional<PropertyPath> worklogProperty(const std::string& path) {
  static const std::regex kPath(
      "^(?:/.*)?/rest/api/[23]/issue/([^/]+)/worklog/([^/]+)/properties/([^/]+)$");
  std::smatch m;
  if (!std::regex_match(path, m, kPath)) return std::nullopt;
  return PropertyPath{m[1].str(), m[2].str(), m[3].str()};
}

// The value of one query parameter, or "".
std::string queryValue(const std::string& query, std::string_view name) {
  std::size_t at = 0;
  // For "a=1&b=2", 7 characters long, `at` goes 0, 4, 8 and the loop ends. When `at` equals the
  // size, after a trailing "&" or for an empty query, one empty pair is looked at and no name with
  // characters matches it.
  while (at <= query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string_view pair(query.data() + at, end - at);
    // The first match wins, its value is returned undecoded, and a name without "=" does not
    // count.
    if (pair.substr(0, pair.find('=')) == name && pair.find('=') != std::string_view::npos) {
      return std::string(pair.substr(pair.find('=') + 1));
    }
    at = end + 1;
  }
  return "";
}

// Only a value made up entirely of digits is used; a missing, empty or signed one gives the
// fallback.
std::size_t queryNumber(const std::string& query, std::string_view name, std::size_t fallback) {
  const std::string text = queryValue(query, name);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return fallback;
  return static_cast<std::size_t>(std::stoull(text));
}

// "2025-05-01T09:30:00.000+0200" as the site shows it back, in UTC:
// "2025-05-01T07:30:00.000+0000". Any other text stays as it is.
std::string utcStarted(const std::string& started) {
  static const std::regex kStarted(
      R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})([+-])(\d{2})(\d{2})$)");
  std::smatch m;
  if (!std::regex_match(started, m, kStarted)) return started;
  // The pattern lets only digits into the groups read through this, so std::stoi has a number to
  // parse.
  auto n = [&](int i) { return std::stoi(m[i].str()); };
  using namespace std::chrono;
  // The variable being declared hides the chrono type of the same name, so `day` needs its full
  // qualification here.
  const sys_days day = year{n(1)} / month{static_cast<unsigned>(n(2))} /
                       std::chrono::day{static_cast<unsigned>(n(3))};
  // Minutes east of UTC: "+0200" gives 120 and "-0330" gives -210.
  const int offset = (m[8].str() == "-" ? -1 : 1) * (n(9) * 60 + n(10));
  // Durations add up even when the minutes are negative. 09:30 at +0200 is 9 h plus 30 - 120 = -90
  // min, so 07:30; 00:30 at +0200 lands at 22:30 on the day before.
  const sys_time<milliseconds> at =
      day + hours{n(4)} + minutes{n(5) - offset} + seconds{n(6)} + milliseconds{n(7)};
  // floor goes to the earlier day even for times before 1970, so the time of day left over is not
  // negative.
  const auto whole = floor<days>(at);
  const year_month_day ymd{whole};
  const hh_mm_ss<milliseconds> clock{at - whole};
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02ld:%02ld:%02lld.%03lld+0000",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<long>(clock.hours().count()),
                static_cast<long>(clock.minutes().count()),
                static_cast<long long>(clock.seconds().count()),
                static_cast<long long>(clock.subseconds().count()));
  return out;
}

FakeReply badWorklog(std::string why) {
  return Answer(400, nlohmann::json{{"errorMessages", {std::move(why)}}, {"errors", {}}}.dump());
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalsIgnoringCase(k, name)) return v;
  }
  return "";
}

// Tells a field sent with an empty value from one not sent at all, which Header reports alike.
bool RecordedRequest::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (equalsIgnoringCase(k, name)) return true;
  }
  return false;
}

// Without a "?" find gives npos, and substr then returns the whole target.
std::string RecordedRequest::Path() const { return target.substr(0, target.find('?')); }

std::string RecordedRequest::Query() const {
  const std::size_t q = target.find('?');
  return q == std::string::npos ? "" : target.substr(q + 1);
}

FakeReply Answer(int status, std::string body) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Binding to port 0 makes the system pick a free port, and getsockname reads the choice back in
// network byte order. The socket never listens, and it is closed before the number is returned.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The content type is kept although the body is empty, so serve still sets an empty text body on
// the response.
FakeReply TooManyRequests(std::string retry_after) {
  FakeReply r = Answer(429, "");
  r.content_type = "text/plain";
  if (!retry_after.empty()) r.headers.emplace_back("Retry-After", std::move(retry_after));
  return r;
}

// Clearing the content type along with the empty body makes serve skip set_content altogether.
FakeReply Redirect(std::string location, int status) {
  FakeReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  r.content_type.clear();
  return r;
}

// Members are destroyed in reverse order, so `dir` goes last, after the environment entry that
// names a file in it. The destructor of FakeJira has joined the thread before any of this happens.
struct FakeJira::Impl {
  TempDir dir;
  // Filled in by the constructor, as its value is a path inside `dir` that must be written first.
  std::optional<ScopedEnv> cert_env;
  // Environment names are case-sensitive, so the upper and lower case spellings each need their
  // own entry.
  ScopedEnv proxy1{"HTTPS_PROXY", std::nullopt};
  ScopedEnv proxy2{"https_proxy", std::nullopt};
  ScopedEnv proxy3{"ALL_PROXY", std::nullopt};
  ScopedEnv proxy4{"all_proxy", std::nullopt};
  ScopedEnv no_proxy1{"NO_PROXY", std::nullopt};
  ScopedEnv no_proxy2{"no_proxy", std::nullopt};
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;

  // Guards the members below. The server and the port are set before the thread starts and so are
  // read without it.
  mutable std::mutex mu;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::vector<RecordedRequest> requests;
  // Copied under the lock but called outside it.
  std::function<FakeReply(const RecordedRequest&)> handler;
  std::deque<FakeReply> queued;
  bool keeping = false;
  std::size_t page_size = 50;
  // Counts up only for accepted worklogs; a refused one uses up no id.
  int next_id = 10000;
  std::vector<KeptWorklog> worklogs;
  // Worklog POSTs still to be delayed; keep counts it down.
  int stalls = 0;
  std::chrono::milliseconds stall_delay{0};

  // Stores a posted worklog; its id, or the reply refusing it. Holds `mu`.
  std::pair<std::string, std::optional<FakeReply>> store(std::string issue, std::string body) {
    // With exceptions turned off, text that is not JSON parses to a discarded value, which is no
    // object and so gets the same refusal as, say, a list.
    const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (!doc.is_object()) return {"", badWorklog("The worklog is not a JSON object.")};
    const auto started = doc.find("started");
    const auto seconds = doc.find("timeSpentSeconds");
    if (started == doc.end() || !started->is_string()) {
      return {"", badWorklog("Worklog must have a started date.")};
    }
    // A fraction such as 60.0 or a text such as "60" is refused too.
    if (seconds == doc.end() || !seconds->is_number_integer()) {
      return {"", badWorklog("Worklog must have a time spent.")};
    }
    // `doc` holds its own copies of the values, so the body can be moved into the record.
    KeptWorklog w{std::to_string(next_id++), std::move(issue), started->get<std::string>(),
                  seconds->get<std::int64_t>(), std::move(body)};
    // Pushed as a copy because the id is still read from `w` afterwards.
    worklogs.push_back(w);
    return {w.id, std::nullopt};
  }

  // The site's view of a kept worklog.
  static nlohmann::json shown(const KeptWorklog& w, bool with_properties) {
    nlohmann::json out = {{"id", w.id},
                          {"issueId", "10042"},
                          {"started", utcStarted(w.started)},
                          {"timeSpentSeconds", w.seconds}};
    // The comment and the posted properties have no fields of their own in KeptWorklog, so they
    // are read again from the stored body.
    const nlohmann::json doc = nlohmann::json::parse(w.body, nullptr, false);
    if (doc.is_object() && doc.contains("comment")) out["comment"] = doc["comment"];
    if (with_properties) {
      out["properties"] = doc.is_object() && doc.contains("properties") ? doc["properties"]
                                                                        : nlohmann::json::array();
      // Properties set later follow the posted ones. Only their keys are kept, so each is shown
      // with an empty object as its value.
      for (const std::string& key : w.set_properties) {
        out["properties"].push_back({{"key", key}, {"value", nlohmann::json::object()}});
      }
    }
    return out;
  }

  // The answer to setting a worklog's property. Holds `mu`.
  FakeReply setProperty(const PropertyPath& at) {
    for (KeptWorklog& w : worklogs) {
      // Both must match: a known id under another issue's path ends in the 404 below.
      if (w.issue != at.issue || w.id != at.worklog) continue;
      const bool had = std::find(w.set_properties.begin(), w.set_properties.end(), at.key) !=
                       w.set_properties.end();
      // A repeated PUT leaves the list as it is, so each key set this way appears once.
      if (!had) w.set_properties.push_back(at.key);
      FakeReply reply = Answer(had ? 200 : 201, "");
      reply.content_type.clear();
      return reply;
    }
    return Answer(404, nlohmann::json{{"errorMessages",
                                       {"Cannot find worklog with id: '" + at.worklog + "'."}},
                                      {"errors", nlohmann::json::object()}}
                           .dump());
  }

  // The answer to a worklog request, or nullopt for any other. Holds `mu`.
  std::optional<FakeReply> keep(const RecordedRequest& rec) {
    // Returning nullopt here and below hands the request on to the handler.
    if (!keeping) return std::nullopt;
    if (rec.method == "PUT") {
      const auto property = worklogProperty(rec.Path());
      if (!property) return std::nullopt;
      return setProperty(*property);
    }
    const auto issue = worklogIssue(rec.Path());
    if (!issue) return std::nullopt;
    if (rec.method == "POST") {
      auto [id, refused] = store(*issue, rec.body);
      if (refused) return refused;
      // `mu` has been held since store appended the worklog, so the last entry is the one just
      // posted.
      FakeReply reply = Answer(201, shown(worklogs.back(), false).dump());
      // The worklog is already stored, and serve does the waiting later, without blocking others.
      // A refused POST has returned by now and uses up no stall.
      if (stalls > 0) {
        --stalls;
        reply.delay = stall_delay;
      }
      return reply;
    }
    if (rec.method != "GET") return std::nullopt;
    const std::string query = rec.Query();
    // A substring search, so "properties" is also found in a list of several expansions.
    const bool with_properties =
        queryValue(query, "expand").find("properties") != std::string::npos;
    // Pointers into `worklogs` stay valid because the lock is held and nothing is appended before
    // the list is built.
    std::vector<const KeptWorklog*> of_issue;
    for (const KeptWorklog& w : worklogs) {
      if (w.issue == *issue) of_issue.push_back(&w);
    }
    const std::size_t start = queryNumber(query, "startAt", 0);
    // The query can make a page smaller but not larger: with a page size of 50, maxResults=20
    // gives 20 and maxResults=200 gives 50.
    const std::size_t max = std::min(queryNumber(query, "maxResults", page_size), page_size);
    nlohmann::json list = nlohmann::json::array();
    // With three worklogs and pages of two, startAt=0 lists the first two and startAt=2 the third,
    // with a total of 3 both times. A start past the end gives an empty list.
    for (std::size_t i = start; i < of_issue.size() && i < start + max; ++i) {
      list.push_back(shown(*of_issue[i], with_properties));
    }
    return Answer(200, nlohmann::json{{"startAt", start},
                                      {"maxResults", max},
                                      {"total", of_issue.size()},
                                      {"worklogs", std::move(list)}}
                           .dump());
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    for (const auto& [k, v] : req.headers) {
      if (!isServerAddedField(k)) rec.headers.emplace_back(k, v);
    }
    rec.body = req.body;
    std::function<FakeReply(const RecordedRequest&)> fn;
    std::optional<FakeReply> decided;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Recorded before the reply is chosen, so Requests shows a request even while its answer is
      // delayed.
      requests.push_back(rec);
      // A queued reply bypasses worklog keeping: a worklog POST answered from the queue is not
      // stored.
      if (!queued.empty()) {
        decided = std::move(queued.front());
        queued.pop_front();
      } else {
        decided = keep(rec);
      }
      fn = handler;
    }
    // Called without the lock, so a handler may use FakeJira's own methods, which lock `mu`, and a
    // slow one does not hold up other requests.
    FakeReply reply = decided ? std::move(*decided) : fn(rec);
    if (reply.delay.count() > 0) {
      std::unique_lock<std::mutex> lock(mu);
      // Waiting releases `mu`, so other requests carry on. The predicate ends the wait at once if
      // stopping was already set and ignores spurious wakeups.
      stopping_cv.wait_for(lock, reply.delay, [this] { return stopping; });
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.cut_body) {
      // The provider runs after serve has returned and `reply` is gone, so the lambda shares
      // ownership of the text.
      auto body = std::make_shared<std::string>(reply.body);
      // The full size is announced, but half is written: for a body of 10 bytes the client is
      // promised 10 and gets 5.
      res.set_content_provider(body->size(), reply.content_type,
                               [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write(body->data(), body->size() / 2);
                                 return false;  // drops the connection
                               });
    } else if (!reply.body.empty() || !reply.content_type.empty()) {
      // Reached for an empty body too if a content type is given; with both empty the response
      // carries neither.
      res.set_content(reply.body, reply.content_type);
    }
  }
};

FakeJira::FakeJira() : impl_(std::make_unique<Impl>()) {
  const Material& m = material();
  const std::string ca_path = impl_->dir.Sub("ca.pem");
  WriteFile(ca_path, m.ca_pem);
  // The file is written before the variable names it, so a client never finds the path missing.
  impl_->cert_env.emplace("SSL_CERT_FILE", ca_path);
  // The same certificate as OpenSSL's hashed directories hold it.
  std::filesystem::create_directory(impl_->dir.Sub("certs"));
  char hashed[32];
  // OpenSSL looks a certificate up in a directory by its subject name hash in eight hex digits,
  // with ".0" for the first one having that hash.
  std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(m.ca_cert.get()));
  WriteFile(impl_->dir.Sub("certs") + "/" + hashed, m.ca_pem);
  impl_->handler = [](const RecordedRequest&) {
    FakeReply r;
    r.body = "{}";
    return r;
  };
  // The certificate and key belong to the process-wide material, which outlives every server.
  impl_->server = std::make_unique<httplib::SSLServer>(m.server_cert.get(), m.server_key.get());
  if (!impl_->server->is_valid()) throw std::runtime_error("fake Jira: TLS setup failed");
  // One request per connection: nothing waits on an idle connection when
  // the server stops.
  impl_->server->set_keep_alive_max_count(1);
  // Captures the Impl itself, which stays at its heap address until the destructor has joined the
  // thread.
  auto serve = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->serve(req, res);
  };
  // Matches any path, even one with a line break, which "." would not. Routing by path is thus
  // left to serve and keep.
  const char* any = R"([\s\S]*)";
  impl_->server->Get(any, serve);
  impl_->server->Post(any, serve);
  impl_->server->Put(any, serve);
  impl_->server->Patch(any, serve);
  impl_->server->Delete(any, serve);
  // The system picks the port, so several fake sites can run side by side; a failed bind gives a
  // number that is not positive.
  impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fake Jira: cannot bind 127.0.0.1");
  // The socket listens from here on; connections wait in its queue until the
  // thread accepts them.
  impl_->thread = std::thread([impl = impl_.get()] { impl->server->listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  for (int i = 0; i < 5000 && !impl_->server->is_running(); ++i) {
    // At most 5000 naps of a millisecond, so about five seconds, after which construction goes on
    // regardless.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeJira::~FakeJira() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Set under the lock so that a delayed reply cannot check the flag, miss the change and then
    // sleep through the notification.
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  // Comes after the wakeup, so replies in mid-delay do not hold up the shutdown for their full
  // time.
  impl_->server->stop();
  // The server thread uses Impl, so it has to end before impl_ is destroyed.
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeJira::Port() const { return impl_->port; }

std::string FakeJira::Host(std::string_view name) const {
  return std::string(name) + ":" + std::to_string(impl_->port);
}

std::string FakeJira::BaseUrl(std::string_view name) const { return "https://" + Host(name); }

config::Url FakeJira::Site(std::string user, std::string token, std::string_view name) const {
  config::Url url;
  url.scheme = "https";
  url.username = std::move(user);
  url.password = std::move(token);
  url.has_user = true;
  // The host field carries the port as well.
  url.host = Host(name);
  url.path = "/";
  return url;
}

std::string FakeJira::CaDir() const { return impl_->dir.Sub("certs"); }

void FakeJira::WriteSettings(const std::string& config_home, std::string_view token) const {
  const std::string dir = config_home + "/zulvizorvo";
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  WriteFile(dir + "/zorvo.cfg", "[settings]\ntickets = jira\n");
  WriteFile(dir + "/auth.cfg", "[jira]\ndomain = " + Host() +
                                   "\nuser = me@example.com\ntoken = " + std::string(token) + "\n");
  // permissions needs an existing file, so the access is narrowed after writing. Only the owner
  // may read or write the token.
  std::filesystem::permissions(
      dir + "/auth.cfg", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Wrapped as a handler that returns a copy each time, so it replaces an earlier handler and is
// replaced by a later one.
void FakeJira::Reply(FakeReply reply) {
  Handle([reply](const RecordedRequest&) { return reply; });
}

void FakeJira::Handle(std::function<FakeReply(const RecordedRequest&)> fn) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->handler = std::move(fn);
}

void FakeJira::Queue(FakeReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->queued.push_back(std::move(reply));
}

void FakeJira::KeepWorklogs(std::size_t page_size) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->keeping = true;
  // A page size of 0 would list nothing, and a client paging through the results would never
  // advance.
  impl_->page_size = std::max<std::size_t>(page_size, 1);
}

// Goes through the same store as a POST, so ids share one sequence and the same rules apply, but
// no request is recorded. A refusal is a mistake in the test and throws.
std::string FakeJira::AddWorklog(std::string issue, std::string body) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto [id, refused] = impl_->store(std::move(issue), std::move(body));
  if (refused) throw std::runtime_error("fake Jira: AddWorklog of a worklog the site refuses");
  return id;
}

void FakeJira::StallAfterStoring(std::chrono::milliseconds delay, int count) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->stall_delay = delay;
  // Replaces what is left of an earlier call's count rather than adding to it.
  impl_->stalls = count;
}

// Returns a copy made under the lock, so the caller can go through it while the server keeps
// storing.
std::vector<KeptWorklog> FakeJira::Worklogs() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->worklogs;
}

std::vector<RecordedRequest> FakeJira::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

}  // namespace zorvo::testing
