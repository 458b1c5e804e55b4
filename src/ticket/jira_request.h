// The one way the program talks to the Jira site, shared by the Jira ticket
// source and the worklog publisher: the site's rules on top of the HTTPS
// client (http/client.h).
//
// SendJiraRequest sends one request to the site named by a Url record (its
// user information is the account's e-mail address and API token, sent as
// basic authentication, or on a Data Center site the personal access token
// alone, sent as a bearer token; neither is ever part of the address sent nor
// of any error text or log record), with one limit for the whole exchange (15 s unless the
// caller gives another), and reads the JSON answer. The answer is judged in
// this order: a non-empty `errorMessages` list (its first text is the error,
// exactly as received), then the body read as the caller's record (an empty
// body or one of the wrong shape is an error naming the HTTP status and the
// start of the body), then the status: any other than the expected one gives
// "Something went wrong" and the debug record "jira ticket" with the
// attributes `response` and `body`. Every form of the token is starred out of
// the errors and the record, even when the site echoes it, and no address in
// them shows user information (the site's own message aside, which is kept
// as received but for the token).
//
// A request may wait out answers 429 (Too Many Requests): it is sent again
// after the wait its Retry-After field asks for, as long as all its waits fit
// in the request's budget. One that cannot be waited out (no usable field, a
// wait beyond what is left of the budget) is the failure it is. Without a
// budget (the default) no request is sent twice.
//
// Thread-safe: every call makes its own request and shares nothing.
#ifndef ZORVO_TICKET_JIRA_REQUEST_H_
#define ZORVO_TICKET_JIRA_REQUEST_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "config/config.h"

namespace zorvo::ticket {

// The limit for one whole exchange, from connecting to the end of the body.
inline constexpr std::chrono::milliseconds kRequestTimeout{15000};
// The budget for waiting out answers 429 that the command line gives.
inline constexpr std::chrono::milliseconds kRateLimitBudget{30000};
// Answers longer than this are cut there (and then fail as JSON).
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{16} << 20;

// Fills the caller's record from the parsed answer. Returns an error naming
// the first field of an unexpected kind; must not throw.
using AnswerReader = std::function<base::Error(const nlohmann::json& answer)>;

// One step of the way from the top of an answer to a value in it: the name
// of an object's member, or the position in a list.
struct AnswerStep {
  std::string key;
  std::size_t index = 0;
  bool in_list = false;
};

// Which values of an answer the reader needs, given the way to each (never
// empty: the top value is always read). A value left out is never built, nor
// anything in it, so an answer costs memory in proportion to what is kept: a
// member left out reads as missing, and a list or object whose contents are
// all left out reads as empty, its kind still known. Leave out only the tail
// of a list, so the positions of the elements kept stay true. The first
// element of `errorMessages` is kept whatever the filter says. Must not throw.
using AnswerFilter = std::function<bool(const std::vector<AnswerStep>& path)>;

struct JiraRequest {
  std::string method = "GET";
  // The path and query below the site's address, already encoded, starting
  // with "/" (e.g. "/rest/api/3/issue/ABC-1"; see ApiPath).
  std::string target;
  // The request body; none for nullopt.
  std::optional<std::string> body;
  // Value of the "Content-Type" header field; none when empty.
  std::string content_type;
  long success_status = 200;
  // The answer to the request has no body to read (setting a property): any
  // 2xx status is success whatever the body; other answers are judged as
  // usual.
  bool bodiless = false;
  std::chrono::milliseconds timeout = kRequestTimeout;
  // How long answers 429 may be waited out in all; none when zero.
  std::chrono::milliseconds rate_limit_budget{0};
  // Spends one such wait; sleeps when empty (a seam for tests).
  std::function<void(std::chrono::milliseconds)> wait;
};

// The wait a Retry-After value asks for at `now`: delay-seconds ("120") or
// an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"; one that has passed asks
// for none). nullopt when the value is neither.
std::optional<std::chrono::milliseconds> RetryAfter(std::string_view value, base::Time now);

// What became of one exchange, beside the error, for a caller that must know
// whether a request that failed may still have been acted on.
struct Delivery {
  // No complete answer arrived, but the request may have reached the site
  // (the time ran out while waiting, the connection closed mid-answer).
  bool unanswered = false;
  long status = 0;  // the answer's status; 0 without an answer
};

// Sends the request to `site` and reads the answer with `read`, building
// only the values `keep` lets through (everything without one). Returns no
// error when the answer had the success status and was read. Fills
// `delivery` when given. A site whose deployment is unknown
// (config::JiraDeployment) gets nothing: its error is returned.
base::Error SendJiraRequest(const config::Url& site, const JiraRequest& request,
                            const AnswerReader& read, const AnswerFilter& keep = {},
                            Delivery* delivery = nullptr);

// Judges an answer that has arrived exactly as SendJiraRequest does, without
// sending anything: `status` is its HTTP status, `body` the body as received
// (cut at kMaxAnswerBytes); the token of `site` is kept out of the errors
// and the debug record in the same way.
base::Error ReadJiraAnswer(const config::Url& site, long success_status, long status,
                           std::string_view body, const AnswerReader& read,
                           const AnswerFilter& keep = {});

// The request's address: the site's scheme, host and path followed by
// `target`, without user information. Fails, naming the host, when the host
// is empty or holds characters no host name may hold; a host written with
// user information ("name:token@host") fails naming only what follows "@".
std::pair<std::string, base::Error> JiraAddress(const config::Url& site, std::string_view target);

// The target of a path of the site's REST API: "/rest/api/3" followed by
// `rest` ("/issue/ABC-1"), or "/rest/api/2" on a Data Center site.
std::string ApiPath(const config::Url& site, std::string_view rest);

// Every character in its upper-case form (UTF-8; bytes that are not valid
// UTF-8 are kept as they are).
std::string UpperCase(std::string_view text);

// A query value: ASCII letters, digits and "-._~" stay, a blank becomes "+",
// every other byte "%XX" (upper-case hexadecimal).
std::string EscapeQueryValue(std::string_view text);

// One path segment: ASCII letters, digits, "-" and "_" stay, every other
// byte "%XX" (upper-case hexadecimal), so no text can change the path.
std::string EscapePathSegment(std::string_view text);

}  // namespace zorvo::ticket

#endif  // ZORVO_TICKET_JIRA_REQUEST_H_
