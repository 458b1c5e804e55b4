#include "ticket/jira_request.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"

namespace zorvo::ticket {
namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";
// How much of the body an error text shows, and how much a log record keeps.
constexpr std::size_t kBodyStartBytes = 120;
constexpr std::size_t kMaxLoggedBody = 64 * 1024;
// Deeper JSON is refused before parsing: no Jira answer nests like this, and
// a hostile one must not cost memory out of proportion to its size.
constexpr int kMaxJsonDepth = 256;

// The few libcurl functions the requests use, resolved at run time.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

template <typename F>
bool resolve(void* lib, const char* name, F* out) {
  void* sym = ::dlsym(lib, name);
  if (sym == nullptr) return false;
  *out = reinterpret_cast<F>(sym);
  return true;
}

// Loads the library; on success the handle stays open for the process.
std::pair<CurlApi, base::Error> loadCurl(const char* soname) {
  CurlApi api;
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    return {api, base::Error(fmt::format("cannot load {}, which talking to the Jira site needs: {}",
                                         soname, why != nullptr ? why : "unknown error"))};
  }
  const bool ok = resolve(lib, "curl_global_init", &api.global_init) &&
                  resolve(lib, "curl_easy_init", &api.easy_init) &&
                  resolve(lib, "curl_easy_cleanup", &api.easy_cleanup) &&
                  resolve(lib, "curl_easy_setopt", &api.easy_setopt) &&
                  resolve(lib, "curl_easy_perform", &api.easy_perform) &&
                  resolve(lib, "curl_easy_getinfo", &api.easy_getinfo) &&
                  resolve(lib, "curl_easy_strerror", &api.easy_strerror) &&
                  resolve(lib, "curl_slist_append", &api.slist_append) &&
                  resolve(lib, "curl_slist_free_all", &api.slist_free_all);
  if (!ok) {
    ::dlclose(lib);
    return {CurlApi{}, base::Error(fmt::format("cannot use {}: a needed function is missing", soname))};
  }
  return {api, base::Error()};
}

// The process's one libcurl, loaded and initialised on first use.
std::pair<const CurlApi*, base::Error> curl() {
  static std::once_flag once;
  static CurlApi api;
  static base::Error err;
  std::call_once(once, [] {
    auto [loaded, load_err] = loadCurl(kCurlLibrary);
    if (load_err) {
      err = load_err;
      return;
    }
    if (CURLcode rc = loaded.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      err = base::Error(fmt::format("cannot initialise {}: {}", kCurlLibrary, loaded.easy_strerror(rc)));
      return;
    }
    api = loaded;
  });
  if (err) return {nullptr, err};
  return {&api, base::Error()};
}

// An environment variable's value; unset reads as empty.
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The first of two environment variables that is set and not empty.
std::string envFirst(const char* a, const char* b) {
  std::string v = envValue(a);
  return v.empty() ? envValue(b) : v;
}

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) | static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Every form in which the password could show up in a text we pass on.
class Redactor {
 public:
  explicit Redactor(const config::Url& site) {
    if (site.password.empty()) return;
    add(site.password);
    add(EscapeQueryValue(site.password));
    add(EscapePathSegment(site.password));
    add(base64(site.username + ":" + site.password));
  }

  std::string operator()(std::string text) const {
    for (const std::string& secret : secrets_) {
      for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
      }
    }
    return text;
  }

 private:
  void add(std::string s) {
    for (const std::string& have : secrets_) {
      if (have == s) return;
    }
    secrets_.push_back(std::move(s));
  }
  std::vector<std::string> secrets_;
};

bool isUnreservedAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void appendHex(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

base::Error badHost(std::string_view host) {
  return base::Error(fmt::format("invalid Jira site address: the host {} holds characters no host name may hold",
                                 base::log::Quote(host)));
}

bool validPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// Host name (or bracketed IPv6 address), optionally with ":port".
base::Error checkHost(std::string_view host) {
  if (host.empty()) return base::Error("invalid Jira site address: no host name given");
  std::string_view name = host;
  std::string_view rest;
  if (host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return badHost(host);
    for (char c : host.substr(1, close - 1)) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == ':' || c == '.';
      if (!ok) return badHost(host);
    }
    rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !validPort(rest.substr(1)))) return badHost(host);
    return base::Error();
  }
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    if (!validPort(host.substr(colon + 1))) return badHost(host);
  }
  if (name.empty()) return badHost(host);
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(isUnreservedAlnum(c) || c == '-' || c == '.' || c == '_' || c >= 0x80)) return badHost(host);
  }
  return base::Error();
}

// What one exchange delivered.
struct Answer {
  std::size_t cap = kMaxAnswerBytes;
  std::string body;
  bool truncated = false;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  const std::size_t n = size * count;
  const std::size_t room = answer->cap - answer->body.size();
  if (n > room) {
    answer->body.append(data, room);
    answer->truncated = true;
    return 0;  // stops the transfer
  }
  answer->body.append(data, n);
  return n;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  const std::size_t n = size * count;
  const std::string_view line = trim(std::string_view(data, n));
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or a proxy's CONNECT answer).
    answer->status_line = std::string(line);
    answer->headers.clear();
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    answer->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
  }
  return n;
}

bool tooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The start of a text, cut at a character boundary, quoted and escaped so
// that it prints safely on one line.
std::string quotedStart(std::string_view text, std::size_t max) {
  if (text.size() <= max) return base::log::Quote(text);
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return base::log::Quote(text.substr(0, cut)) + "...";
}

base::Error notExpectedJson(long status, const Answer& answer, const Redactor& redact, std::string_view reason) {
  if (answer.body.empty()) {
    return base::Error(fmt::format(
        "the answer from the Jira site (HTTP {}) is not the expected JSON: the body is empty", status));
  }
  std::string why(reason);
  if (answer.truncated) why = fmt::format("the body is longer than {} bytes", answer.cap);
  // Redacted again once quoted: an escape such as "\xfb" in front of the
  // rest of a secret would spell it out.
  return base::Error(redact(fmt::format(
      "the answer from the Jira site (HTTP {}) is not the expected JSON: {}; it begins {}", status,
      why, quotedStart(redact(answer.body), kBodyStartBytes))));
}

// The readable form of the answer for the debug record: status, protocol,
// header fields and lengths.
std::string describeResponse(long status, const Answer& answer, curl_off_t content_length,
                             const Redactor& redact) {
  using base::log::QuoteIfNeeded;
  std::string proto = "HTTP";
  std::string status_text = std::to_string(status);
  if (const std::size_t sp = answer.status_line.find(' '); sp != std::string::npos) {
    proto = answer.status_line.substr(0, sp);
    status_text = std::string(trim(std::string_view(answer.status_line).substr(sp + 1)));
  }
  std::string header;
  for (const auto& [name, value] : answer.headers) {
    if (!header.empty()) header += ' ';
    header += QuoteIfNeeded(name) + ":" + QuoteIfNeeded(redact(value));
  }
  return fmt::format("{{Status:{} StatusCode:{} Proto:{} Header:{{{}}} ContentLength:{} BodyLength:{}}}",
                     QuoteIfNeeded(redact(status_text)), status, QuoteIfNeeded(proto), header,
                     content_length, answer.body.size());
}

// Judges an answer that arrived: the site's own message, then the caller's
// record, then the status.
base::Error judgeAnswer(long status, const Answer& answer, curl_off_t content_length,
                        long success_status, const AnswerReader& read, const Redactor& redact) {
  nlohmann::json doc;
  // JSON text never holds a NUL byte, but the parser takes one for the end
  // of the input and would accept whatever came before it.
  const bool parsed = !answer.body.empty() && !answer.truncated &&
                      answer.body.find('\0') == std::string::npos && !tooDeep(answer.body) &&
                      !(doc = nlohmann::json::parse(answer.body, nullptr, false)).is_discarded();

  // The site's own error message wins over everything else.
  if (parsed && doc.is_object()) {
    if (auto it = doc.find("errorMessages");
        it != doc.end() && it->is_array() && !it->empty() && it->front().is_string()) {
      // As received, except that a site echoing the token does not get it
      // onto the screen.
      return base::Error(redact(it->front().get<std::string>()));
    }
  }
  if (!parsed) return notExpectedJson(status, answer, redact, "it is not JSON");
  if (base::Error err = read(doc)) return notExpectedJson(status, answer, redact, err.Text());
  if (status == success_status) return base::Error();

  std::string body = redact(answer.body);
  if (body.size() > kMaxLoggedBody) body = body.substr(0, kMaxLoggedBody) + "...";
  base::log::Debug("jira ticket",
                   {base::log::Record("response", redact(describeResponse(status, answer,
                                                                          content_length, redact))),
                    base::log::Record("body", redact(base::log::QuoteIfNeeded(body)))});
  return base::Error("Something went wrong");
}

// One request, after the address is known to be usable.
base::Error perform(const CurlApi& api, const config::Url& site, const std::string& address,
                    const JiraRequest& request, const AnswerReader& read, const Redactor& redact) {
  CURL* handle = api.easy_init();
  if (handle == nullptr) return base::Error("cannot start a request to the Jira site: out of memory");
  curl_slist* headers = nullptr;
  struct Cleanup {
    const CurlApi& api;
    CURL*& handle;
    curl_slist*& headers;
    ~Cleanup() {
      api.easy_cleanup(handle);
      if (headers != nullptr) api.slist_free_all(headers);
    }
  } cleanup{api, handle, headers};

  Answer answer;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  const std::string cert_file = envValue("SSL_CERT_FILE");
  const std::string cert_dir = envValue("SSL_CERT_DIR");
  const std::string proxy = envFirst("HTTPS_PROXY", "https_proxy");
  const std::string no_proxy = envFirst("NO_PROXY", "no_proxy");

  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = api.easy_setopt(handle, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_URL, address.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_NOSIGNAL, 1L);
  // Zero would mean no limit at all to libcurl.
  set(CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(request.timeout.count())));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_UNRESTRICTED_AUTH, 0L);
  set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  set(CURLOPT_USERNAME, site.username.c_str());
  set(CURLOPT_PASSWORD, site.password.c_str());
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl does not read these itself. Each replaces only its own default
  // (bundle file or hashed directory), so the system's roots stay trusted
  // through the other.
  if (!cert_file.empty()) set(CURLOPT_CAINFO, cert_file.c_str());
  if (!cert_dir.empty()) set(CURLOPT_CAPATH, cert_dir.c_str());
  // Set explicitly (an empty text means none) so that no other variable
  // libcurl knows of takes part.
  set(CURLOPT_PROXY, proxy.c_str());
  set(CURLOPT_NOPROXY, no_proxy.c_str());
  set(CURLOPT_WRITEFUNCTION, &onBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&answer));
  set(CURLOPT_HEADERFUNCTION, &onHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&answer));
  if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    set(CURLOPT_POST, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    set(CURLOPT_POSTFIELDS, request.body->data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    // Without this libcurl adds "Expect: 100-continue" to large bodies.
    headers = api.slist_append(headers, "Expect:");
  }
  if (!request.content_type.empty()) {
    const std::string field = "Content-Type: " + request.content_type;
    headers = api.slist_append(headers, field.c_str());
  }
  if (headers != nullptr) set(CURLOPT_HTTPHEADER, headers);
  if (rc != CURLE_OK) {
    return base::Error(fmt::format("{} \"{}\": cannot set up the request: {}", request.method, address,
                                   api.easy_strerror(rc)));
  }

  rc = api.easy_perform(handle);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && answer.truncated)) {
    const std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : api.easy_strerror(rc);
    return base::Error(redact(fmt::format("{} \"{}\": {}", request.method, address, detail)));
  }

  long status = 0;
  api.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t content_length = -1;
  api.easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length);
  return judgeAnswer(status, answer, content_length, request.success_status, read, redact);
}

// Decodes one UTF-8 character at `i`; returns its length, 0 when invalid.
std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t* out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  }
  std::size_t len;
  char32_t c;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *out = c;
  return len;
}

void encodeUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Unicode case mapping independent of the process's locale; null when the
// system has no C.UTF-8 locale (then only ASCII letters are mapped).
locale_t utf8Locale() {
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::pair<std::string, base::Error> JiraAddress(const config::Url& site, std::string_view target) {
  std::string scheme = site.scheme.empty() ? "https" : site.scheme;
  for (char c : scheme) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      return {"", base::Error(fmt::format("invalid Jira site address: bad scheme {}", base::log::Quote(scheme)))};
    }
  }
  if (base::Error err = checkHost(site.host)) return {"", err};
  std::string_view path = site.path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string base_path;
  if (!path.empty()) {
    if (path.front() != '/') {
      return {"", base::Error(fmt::format("invalid Jira site address: bad path {}", base::log::Quote(site.path)))};
    }
    // Each segment of the site's own path is kept as one segment.
    std::size_t start = 1;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      base_path += '/';
      base_path += EscapePathSegment(path.substr(start, end - start));
      start = end + 1;
    }
  }
  return {scheme + "://" + site.host + base_path + std::string(target), base::Error()};
}

std::string UpperCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const locale_t loc = utf8Locale();
  for (std::size_t i = 0; i < text.size();) {
    const char ch = text[i];
    if (static_cast<unsigned char>(ch) < 0x80) {
      out += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
      ++i;
      continue;
    }
    char32_t c;
    const std::size_t n = decodeUtf8(text, i, &c);
    if (n == 0) {
      out += ch;
      ++i;
      continue;
    }
    if (loc != nullptr) c = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), loc));
    encodeUtf8(out, c);
    i += n;
  }
  return out;
}

std::string EscapeQueryValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreservedAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      appendHex(out, c);
    }
  }
  return out;
}

std::string EscapePathSegment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreservedAlnum(c) || c == '-' || c == '_') {
      out += ch;
    } else {
      appendHex(out, c);
    }
  }
  return out;
}

base::Error ProbeCurlLibrary(const char* soname) { return loadCurl(soname).second; }

base::Error ReadJiraAnswer(const config::Url& site, long success_status, long status,
                           std::string_view body, const AnswerReader& read) {
  Answer answer;
  answer.truncated = body.size() > answer.cap;
  answer.body.assign(body.substr(0, answer.cap));
  const Redactor redact(site);
  try {
    return judgeAnswer(status, answer, static_cast<curl_off_t>(body.size()), success_status, read,
                       redact);
  } catch (const std::exception& e) {
    return base::Error(fmt::format("reading the answer failed: {}", redact(e.what())));
  } catch (...) {
    return base::Error("reading the answer failed");
  }
}

base::Error SendJiraRequest(const config::Url& site, const JiraRequest& request, const AnswerReader& read) {
  auto [address, addr_err] = JiraAddress(site, request.target);
  if (addr_err) return addr_err;
  auto [api, load_err] = curl();
  if (load_err) return load_err;
  const Redactor redact(site);
  try {
    return perform(*api, site, address, request, read, redact);
  } catch (const std::exception& e) {
    // Only allocation failures and the like get here; the JSON is parsed
    // without exceptions and the readers check every type.
    return base::Error(fmt::format("{} \"{}\": reading the answer failed: {}", request.method, address,
                                   redact(e.what())));
  } catch (...) {
    return base::Error(fmt::format("{} \"{}\": reading the answer failed", request.method, address));
  }
}

}  // namespace zorvo::ticket
