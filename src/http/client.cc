#include "http/client.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace zorvo::http {
namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";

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
    return {api, base::Error(fmt::format("cannot load {}, which HTTPS requests need: {}", soname,
                                         why != nullptr ? why : "unknown error"))};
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
    return {CurlApi{},
            base::Error(fmt::format("cannot use {}: a needed function is missing", soname))};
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
      err = base::Error(
          fmt::format("cannot initialise {}: {}", kCurlLibrary, loaded.easy_strerror(rc)));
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

// What one exchange delivered so far.
struct Answer {
  std::size_t cap = 0;
  // Only redirects that keep the method and the body are followed.
  bool keep_method = false;
  // Ended at the header fields of a redirect that would change the method.
  bool stopped_at_redirect = false;
  Response response;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  std::string& body = answer->response.body;
  const std::size_t n = size * count;
  const std::size_t room = answer->cap - body.size();
  if (n > room) {
    body.append(data, room);
    answer->response.truncated = true;
    return 0;  // stops the transfer
  }
  body.append(data, n);
  return n;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether libcurl would follow the answer with a GET: 301, 302 and 303 turn a
// POST into one, and only an answer naming a Location is followed at all.
bool redirectsToGet(const Response& response) {
  const std::string_view status(response.status_text);
  const std::string_view code = status.substr(0, 3);
  if (!(code == "301" || code == "302" || code == "303") ||
      (status.size() > 3 && status[3] != ' ')) {
    return false;
  }
  return std::any_of(response.fields.begin(), response.fields.end(),
                     [](const auto& field) { return equalsIgnoringCase(field.first, "Location"); });
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  Response& response = answer->response;
  const std::size_t n = size * count;
  const std::string_view line = trim(std::string_view(data, n));
  if (line.empty() && answer->keep_method && redirectsToGet(response)) {
    // The end of the header fields, before libcurl goes on to the new address.
    answer->stopped_at_redirect = true;
    return 0;  // stops the transfer
  }
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect or a proxy's CONNECT answer).
    const std::size_t sp = line.find(' ');
    response.protocol = sp == std::string_view::npos ? "" : std::string(line.substr(0, sp));
    response.status_text =
        sp == std::string_view::npos ? "" : std::string(trim(line.substr(sp + 1)));
    response.fields.clear();
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    response.fields.emplace_back(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
  }
  return n;
}

// An exchange that ended without an answer, naming the method and the
// address but no user information.
base::Error failed(const Request& request, std::string_view detail) {
  return base::Error(
      WithoutUserInfo(fmt::format("{} \"{}\": {}", request.method, request.url, detail)));
}

std::pair<Response, base::Error> perform(const CurlApi& api, const Request& request) {
  CURL* handle = api.easy_init();
  if (handle == nullptr) return {{}, base::Error("cannot start an HTTPS request: out of memory")};
  curl_slist* fields = nullptr;
  struct Cleanup {
    const CurlApi& api;
    CURL*& handle;
    curl_slist*& fields;
    ~Cleanup() {
      api.easy_cleanup(handle);
      if (fields != nullptr) api.slist_free_all(fields);
    }
  } cleanup{api, handle, fields};

  Answer answer;
  answer.cap = request.max_body_bytes;
  answer.keep_method = request.method != "GET";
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
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_NOSIGNAL, 1L);
  // Zero would mean no limit at all to libcurl.
  set(CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(request.timeout.count())));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  // Never a GET in place of another method, should a 301, 302 or 303 be
  // followed after all.
  if (answer.keep_method) set(CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  set(CURLOPT_UNRESTRICTED_AUTH, 0L);
  if (request.bearer) {
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
    set(CURLOPT_XOAUTH2_BEARER, request.bearer->c_str());
  } else if (request.auth) {
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_USERNAME, request.auth->user.c_str());
    set(CURLOPT_PASSWORD, request.auth->password.c_str());
  }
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
    fields = api.slist_append(fields, "Expect:");
  }
  for (const auto& [name, value] : request.fields) {
    const std::string field = name + ": " + value;
    fields = api.slist_append(fields, field.c_str());
  }
  if (fields != nullptr) set(CURLOPT_HTTPHEADER, fields);
  if (rc != CURLE_OK) {
    return {{},
            failed(request, std::string("cannot set up the request: ") + api.easy_strerror(rc))};
  }

  rc = api.easy_perform(handle);
  // libcurl stamps the moment the transfer begins only once the connection
  // and its handshake are done: from then on the request may be on its way.
  curl_off_t pretransfer_us = 0;
  api.easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
  answer.response.request_sent = pretransfer_us > 0;
  const bool stopped_here =
      rc == CURLE_WRITE_ERROR && (answer.response.truncated || answer.stopped_at_redirect);
  if (rc != CURLE_OK && !stopped_here) {
    const std::string detail =
        error_buffer[0] != '\0' ? std::string(error_buffer) : api.easy_strerror(rc);
    Response sent;
    sent.request_sent = answer.response.request_sent;
    return {std::move(sent), failed(request, detail)};
  }

  api.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.response.status);
  curl_off_t content_length = -1;
  api.easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length);
  answer.response.content_length = content_length;
  return {std::move(answer.response), base::Error()};
}

}  // namespace

std::pair<Response, base::Error> Send(const Request& request) {
  auto [api, load_err] = curl();
  if (load_err) return {{}, load_err};
  try {
    return perform(*api, request);
  } catch (const std::exception& e) {
    // Only allocation failures and the like get here.
    return {{}, failed(request, std::string("reading the answer failed: ") + e.what())};
  } catch (...) {
    return {{}, failed(request, "reading the answer failed")};
  }
}

base::Error ProbeLibrary(const char* soname) { return loadCurl(soname).second; }

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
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
    const unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string WithoutUserInfo(std::string_view text) {
  std::string out;
  std::size_t done = 0;
  for (std::size_t scheme_end = text.find("://"); scheme_end != std::string_view::npos;
       scheme_end = text.find("://", scheme_end + 3)) {
    const std::size_t start = scheme_end + 3;
    // The authority ends where the path, query or fragment begins, or where
    // the address ends in the surrounding text.
    const std::size_t end = std::min(text.find_first_of("/?#\"'<>\\ \t\r\n", start), text.size());
    const std::size_t at = text.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) continue;
    out.append(text.substr(done, start - done));
    done = start + at + 1;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace zorvo::http
