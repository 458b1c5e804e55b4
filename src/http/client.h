// A small HTTPS client: one request record in, the answer (status, header
// fields, body) or an error out. It knows nothing of what the bodies mean.
//
//   - libcurl is loaded with dlopen on the first request, never at start-up,
//     so programs that send nothing do not pay for it; when it cannot be
//     loaded every request fails with an error saying so;
//   - one limit for the whole exchange, from connecting to the end of the
//     body; a longer body is cut at the request's cap;
//   - certificates always checked: the system's trusted roots, with
//     $SSL_CERT_FILE / $SSL_CERT_DIR in place of the default bundle file /
//     directory when set, as OpenSSL-based tools do;
//   - the proxy from $HTTPS_PROXY / $https_proxy unless $NO_PROXY / $no_proxy
//     exempts the host;
//   - https only, at most ten redirects, basic or bearer authentication sent
//     on only to the same host. A GET follows every redirect; any other method only
//     those that keep the method and the body (307, 308): a 301, 302 or 303
//     ends the exchange with that answer, its body unread, so that no answer
//     to another method is ever taken for the answer to the request;
//   - an error names the method and the address, never the user information
//     of an address.
//
// Thread-safe: every call makes its own exchange and shares nothing but the
// loaded library.
#ifndef ZORVO_HTTP_CLIENT_H_
#define ZORVO_HTTP_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zorvo::http {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct BasicAuth {
  std::string user;
  std::string password;
};

struct Request {
  std::string method = "GET";
  // Absolute https address, path and query already encoded, without user
  // information.
  std::string url;
  // Sent as the "Authorization" field; none for nullopt.
  std::optional<BasicAuth> auth;
  // Sent as the "Authorization" field "Bearer <token>" in place of `auth`;
  // none for nullopt.
  std::optional<std::string> bearer;
  // Fields sent besides those libcurl adds on its own (Host, Accept and,
  // with a body, Content-Length).
  Fields fields;
  // The body; none for nullopt.
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{15000};
  // Longer bodies are cut here and the answer marked `truncated`.
  std::size_t max_body_bytes = std::size_t{16} << 20;
};

struct Response {
  long status = 0;
  // From the last status line, "HTTP/1.1" and "404 Not Found"; both empty
  // when it had no blank.
  std::string protocol;
  std::string status_text;
  // The last answer's fields, in order received.
  Fields fields;
  std::string body;
  bool truncated = false;
  // As announced by the server; -1 when unknown.
  std::int64_t content_length = -1;
  // The connection (TLS included) was made and the request handed to it, so
  // the peer may have acted on it. The one field set when Send fails: false
  // means the request cannot have arrived (no name, no connection, a failed
  // handshake), true that it may have (a time limit reached while waiting for
  // the answer, a connection closed before the answer was whole).
  bool request_sent = false;
};

// Performs one exchange. An error only when no complete answer arrived (no
// connection, TLS failure, time limit, a body cut off by the peer); an
// answer of any status is no error. With an error, the Response holds only
// `request_sent`.
std::pair<Response, base::Error> Send(const Request& request);

// Loads libcurl from `soname` and resolves what requests need; for tests of
// the failure path (requests themselves load "libcurl.so.4" once).
base::Error ProbeLibrary(const char* soname);

// Standard Base64 with padding, as basic authentication sends "user:password".
std::string Base64(std::string_view bytes);

// `text` with the user information ("name:password@") taken out of every
// address in it that names its scheme ("https://me:token@host/x" becomes
// "https://host/x"), so that an address can be shown or logged.
std::string WithoutUserInfo(std::string_view text);

}  // namespace zorvo::http

#endif  // ZORVO_HTTP_CLIENT_H_
