#include "ticket/jira_request.h"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/utf8.h"
#include "config/settings.h"
#include "http/client.h"

namespace zorvo::ticket {
namespace {

// How much of the body an error text shows, and how much a log record keeps.
constexpr std::size_t kBodyStartBytes = 120;
constexpr std::size_t kMaxLoggedBody = 64 * 1024;
// However short the waits a site asks for, a request is not sent more often.
constexpr int kMaxRateLimitedAttempts = 10;
// Deeper JSON is refused before parsing: no Jira answer nests like this, and
// a hostile one must not cost memory out of proportion to its size.
constexpr int kMaxJsonDepth = 256;

// Every form in which the password could show up in a text we pass on.
class Redactor {
 public:
  explicit Redactor(const config::Url& site) {
    if (site.password.empty()) return;
    add(site.password);
    add(EscapeQueryValue(site.password));
    add(EscapePathSegment(site.password));
    add(http::Base64(site.username + ":" + site.password));
  }

  std::string operator()(std::string text) const {
    for (const std::string& secret : secrets_) {
      for (std::size_t at = text.find(secret); at != std::string::npos;
           at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
      }
    }
    return text;
  }

  // A text of the site's that is shown or logged: besides the token, the user
  // information of every address in it goes.
  std::string Shown(std::string_view text) const { return (*this)(http::WithoutUserInfo(text)); }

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

// ASCII letters and digits and the bytes of `keep` stay, a blank becomes
// `blank` unless that is NUL, every other byte "%XX" (upper-case hexadecimal).
std::string percentEncode(std::string_view text, std::string_view keep, char blank) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isUnreservedAlnum(c) || keep.find(ch) != std::string_view::npos) {
      out += ch;
    } else if (c == ' ' && blank != '\0') {
      out += blank;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

base::Error badHost(std::string_view host) {
  return base::Error(
      fmt::format("invalid Jira site address: the host {} holds characters no host name may hold",
                  base::log::Quote(host)));
}

// Host name (or bracketed IPv6 address), optionally with ":port".
base::Error checkHost(std::string_view host) {
  if (host.empty()) return base::Error("invalid Jira site address: no host name given");
  // A domain typed as "name:token@host": shown without what comes before "@".
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
    return base::Error(fmt::format(
        "invalid Jira site address: user information in front of the host {}; the domain holds "
        "the host name only",
        base::log::Quote(host.substr(at + 1))));
  }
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
    if (!rest.empty() && (rest.front() != ':' || !config::ValidPort(rest.substr(1))))
      return badHost(host);
    return base::Error();
  }
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    if (!config::ValidPort(host.substr(colon + 1))) return badHost(host);
  }
  if (name.empty()) return badHost(host);
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(isUnreservedAlnum(c) || c == '-' || c == '.' || c == '_' || c >= 0x80))
      return badHost(host);
  }
  return base::Error();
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

base::Error notExpectedJson(const http::Response& answer, const Redactor& redact,
                            std::string_view reason) {
  const long status = answer.status;
  if (answer.body.empty()) {
    return base::Error(fmt::format(
        "the answer from the Jira site (HTTP {}) is not the expected JSON: the body is empty",
        status));
  }
  std::string why(reason);
  if (answer.truncated) why = fmt::format("the body is longer than {} bytes", kMaxAnswerBytes);
  // Redacted again once quoted: an escape such as "\xfb" in front of the
  // rest of a secret would spell it out.
  return base::Error(redact(fmt::format(
      "the answer from the Jira site (HTTP {}) is not the expected JSON: {}; it begins {}", status,
      why, quotedStart(redact.Shown(answer.body), kBodyStartBytes))));
}

// The readable form of the answer for the debug record: status, protocol,
// header fields and lengths.
std::string describeResponse(const http::Response& answer, const Redactor& redact) {
  using base::log::QuoteIfNeeded;
  const bool has_line = !answer.protocol.empty();
  const std::string proto = has_line ? answer.protocol : "HTTP";
  const std::string status_text = has_line ? answer.status_text : std::to_string(answer.status);
  std::string header;
  for (const auto& [name, value] : answer.fields) {
    if (!header.empty()) header += ' ';
    header += QuoteIfNeeded(name) + ":" + QuoteIfNeeded(redact.Shown(value));
  }
  return fmt::format(
      "{{Status:{} StatusCode:{} Proto:{} Header:{{{}}} ContentLength:{} BodyLength:{}}}",
      QuoteIfNeeded(redact(status_text)), answer.status, QuoteIfNeeded(proto), header,
      answer.content_length, answer.body.size());
}

// Builds the document of an answer from the parser's events, leaving out
// what the filter does not keep before it is ever built.
class FilteredBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit FilteredBuilder(const AnswerFilter& keep) : keep_(keep) {}

  nlohmann::json& Root() { return root_; }

  bool null() override { return add(nullptr); }
  bool boolean(bool v) override { return add(v); }
  bool number_integer(number_integer_t v) override { return add(v); }
  bool number_unsigned(number_unsigned_t v) override { return add(v); }
  bool number_float(number_float_t v, const string_t&) override { return add(v); }
  bool string(string_t& v) override { return add(std::move(v)); }
  bool binary(binary_t&) override { return false; }  // JSON text has none
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    open_.back().key = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Container {
    nlohmann::json* node;  // null when left out
    bool list;
    std::size_t next = 0;  // the position of the next element of a list
    std::string key;       // the name of the member being read
  };

  // Whether the value at the parser's place is kept (never when its
  // container is not); `step` is the way to it from its container.
  bool admit(AnswerStep* step) {
    if (open_.empty()) return true;
    Container& parent = open_.back();
    if (parent.node == nullptr) return false;
    step->in_list = parent.list;
    if (parent.list) {
      step->index = parent.next++;
    } else {
      step->key = parent.key;
    }
    path_.push_back(std::move(*step));
    const bool kept = errorMessage() || keep_(path_);
    *step = std::move(path_.back());
    path_.pop_back();
    return kept;
  }

  // Places an admitted value where the parser is.
  nlohmann::json* put(nlohmann::json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Container& parent = open_.back();
    if (parent.list) {
      parent.node->push_back(std::move(v));
      return &parent.node->back();
    }
    return &((*parent.node)[parent.key] = std::move(v));
  }

  // `errorMessages` and its first element, which every answer is read for.
  bool errorMessage() const {
    if (path_.empty() || path_.size() > 2 || path_[0].in_list) return false;
    if (path_[0].key != "errorMessages") return false;
    return path_.size() == 1 || (path_[1].in_list && path_[1].index == 0);
  }

  template <class V>
  bool add(V&& v) {
    AnswerStep step;
    if (admit(&step)) put(nlohmann::json(std::forward<V>(v)));
    return true;
  }

  bool open(bool list) {
    AnswerStep step;
    nlohmann::json* node = nullptr;
    if (admit(&step)) node = put(list ? nlohmann::json::array() : nlohmann::json::object());
    if (!open_.empty()) path_.push_back(std::move(step));
    open_.push_back(Container{node, list});
    return true;
  }

  bool close() {
    open_.pop_back();
    if (!open_.empty()) path_.pop_back();
    return true;
  }

  const AnswerFilter& keep_;
  nlohmann::json root_;
  std::vector<Container> open_;
  std::vector<AnswerStep> path_;  // the way to the innermost open container
};

// Parses the answer into `doc`, keeping what `keep` lets through (everything
// without one). False when it is no JSON document.
bool parseAnswer(const std::string& body, const AnswerFilter& keep, nlohmann::json* doc) {
  if (!keep) {
    *doc = nlohmann::json::parse(body, nullptr, false);
    return !doc->is_discarded();
  }
  FilteredBuilder builder(keep);
  if (!nlohmann::json::sax_parse(body, &builder, nlohmann::json::input_format_t::json, true)) {
    return false;
  }
  *doc = std::move(builder.Root());
  return true;
}

// Judges an answer that arrived: the site's own message, then the caller's
// record, then the status.
base::Error judgeOrThrow(const http::Response& answer, long success_status, bool bodiless,
                         const AnswerReader& read, const AnswerFilter& keep,
                         const Redactor& redact) {
  if (bodiless && answer.status >= 200 && answer.status < 300) return base::Error();
  nlohmann::json doc;
  // JSON text never holds a NUL byte, but the parser takes one for the end
  // of the input and would accept whatever came before it.
  const bool parsed = !answer.body.empty() && !answer.truncated &&
                      answer.body.find('\0') == std::string::npos && !tooDeep(answer.body) &&
                      parseAnswer(answer.body, keep, &doc);

  // The site's own error message wins over everything else.
  if (parsed && doc.is_object()) {
    if (auto it = doc.find("errorMessages");
        it != doc.end() && it->is_array() && !it->empty() && it->front().is_string()) {
      // As received, except that a site echoing the token does not get it
      // onto the screen.
      return base::Error(redact(it->front().get<std::string>()));
    }
  }
  if (!parsed) return notExpectedJson(answer, redact, "it is not JSON");
  if (base::Error err = read(doc)) return notExpectedJson(answer, redact, err.Text());
  if (answer.status == success_status) return base::Error();

  std::string body = redact.Shown(answer.body);
  if (body.size() > kMaxLoggedBody) body = body.substr(0, kMaxLoggedBody) + "...";
  base::log::Debug("jira ticket",
                   {base::log::Record("response", redact(describeResponse(answer, redact))),
                    base::log::Record("body", redact(base::log::QuoteIfNeeded(body)))});
  return base::Error("Something went wrong");
}

// judgeOrThrow, with what it throws as an error that begins with `context`.
// Only allocation failures and the like get there: the JSON is parsed without
// exceptions and the readers check every type.
base::Error judgeAnswer(const http::Response& answer, long success_status, bool bodiless,
                        const AnswerReader& read, const AnswerFilter& keep, const Redactor& redact,
                        std::string_view context) {
  try {
    return judgeOrThrow(answer, success_status, bodiless, read, keep, redact);
  } catch (const std::exception& e) {
    return base::Error(fmt::format("{}reading the answer failed: {}", context, redact(e.what())));
  } catch (...) {
    return base::Error(fmt::format("{}reading the answer failed", context));
  }
}

// Unicode case mapping independent of the process's locale; null when the
// system has no C.UTF-8 locale (then only ASCII letters are mapped).
locale_t utf8Locale() {
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// The value of the answer's first field `name` (compared without case).
std::optional<std::string_view> field(const http::Response& answer, std::string_view name) {
  for (const auto& [k, v] : answer.fields) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(k[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return v;
  }
  return std::nullopt;
}

std::optional<int> number(std::string_view text) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The first of the answer's `errorMessages`, when it has one.
std::optional<std::string> firstErrorMessage(const std::string& body) {
  if (body.size() > kMaxLoggedBody || tooDeep(body)) return std::nullopt;
  const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const auto it = doc.find("errorMessages");
  if (it == doc.end() || !it->is_array() || it->empty() || !it->front().is_string()) {
    return std::nullopt;
  }
  return it->front().get<std::string>();
}

// An IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT", the form HTTP dates are
// sent in.
std::optional<base::Time> httpDate(std::string_view text) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  unsigned month = 0;
  while (month < 12 && kMonths[month] != text.substr(8, 3)) ++month;
  const auto d = number(text.substr(5, 2)), y = number(text.substr(12, 4)),
             h = number(text.substr(17, 2)), mi = number(text.substr(20, 2)),
             s = number(text.substr(23, 2));
  if (month == 12 || !d || !y || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{year{*y}, std::chrono::month{month + 1},
                            day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  return base::Time{sys_days{date}} + hours{*h} + minutes{*mi} + seconds{*s};
}

}  // namespace

std::optional<std::chrono::milliseconds> RetryAfter(std::string_view value, base::Time now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos) {
    // Beyond a day nothing is waited for anyway; longer numbers are read as
    // a day rather than overflowing.
    if (value.size() > 6) return std::chrono::hours(24);
    return std::chrono::seconds(*number(value));
  }
  const auto at = httpDate(value);
  if (!at) return std::nullopt;
  if (*at <= now) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(*at - now);
}

std::pair<std::string, base::Error> JiraAddress(const config::Url& site, std::string_view target) {
  std::string scheme = site.scheme.empty() ? "https" : site.scheme;
  for (char c : scheme) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      return {"", base::Error(fmt::format("invalid Jira site address: bad scheme {}",
                                          base::log::Quote(scheme)))};
    }
  }
  if (base::Error err = checkHost(site.host)) return {"", err};
  std::string_view path = site.path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string base_path;
  if (!path.empty()) {
    if (path.front() != '/') {
      return {"", base::Error(fmt::format("invalid Jira site address: bad path {}",
                                          base::log::Quote(site.path)))};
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
    const std::size_t n = base::DecodeUtf8(text, i, &c);
    if (n == 0) {
      out += ch;
      ++i;
      continue;
    }
    if (loc != nullptr) c = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(c), loc));
    base::AppendUtf8(&out, c);
    i += n;
  }
  return out;
}

std::string ApiPath(const config::Url& site, std::string_view rest) {
  const bool data_center = config::JiraDeployment(site).first == config::Deployment::kDataCenter;
  return (data_center ? "/rest/api/2" : "/rest/api/3") + std::string(rest);
}

std::string EscapeQueryValue(std::string_view text) { return percentEncode(text, "-._~", '+'); }

std::string EscapePathSegment(std::string_view text) { return percentEncode(text, "-_", '\0'); }

base::Error ReadJiraAnswer(const config::Url& site, long success_status, long status,
                           std::string_view body, const AnswerReader& read,
                           const AnswerFilter& keep) {
  http::Response answer;
  answer.status = status;
  answer.truncated = body.size() > kMaxAnswerBytes;
  answer.body.assign(body.substr(0, kMaxAnswerBytes));
  answer.content_length = static_cast<std::int64_t>(body.size());
  return judgeAnswer(answer, success_status, false, read, keep, Redactor(site), "");
}

base::Error SendJiraRequest(const config::Url& site, const JiraRequest& request,
                            const AnswerReader& read, const AnswerFilter& keep,
                            Delivery* delivery) {
  if (delivery != nullptr) *delivery = Delivery{};
  const Redactor redact(site);
  const auto [deployment, deployment_err] = config::JiraDeployment(site);
  if (deployment_err) return deployment_err;
  auto [address, addr_err] = JiraAddress(site, request.target);
  if (addr_err) return base::Error(redact(addr_err.Text()));
  http::Request exchange;
  exchange.method = request.method;
  exchange.url = address;
  if (deployment == config::Deployment::kDataCenter) {
    // A personal access token stands for the account on its own: no user
    // name goes with it.
    exchange.bearer = site.password;
  } else {
    exchange.auth = http::BasicAuth{site.username, site.password};
  }
  if (!request.content_type.empty()) {
    exchange.fields.emplace_back("Content-Type", request.content_type);
  }
  exchange.body = request.body;
  exchange.timeout = request.timeout;
  exchange.max_body_bytes = kMaxAnswerBytes;
  const std::string context = fmt::format("{} \"{}\": ", request.method, address);
  std::chrono::milliseconds waited{0};
  for (int attempt = 1;; ++attempt) {
    auto [answer, err] = http::Send(exchange);
    if (delivery != nullptr) {
      delivery->unanswered = err && answer.request_sent;
      delivery->status = err ? 0 : answer.status;
    }
    if (err) return base::Error(redact(err.Text()));
    if (answer.status != 429 || request.rate_limit_budget.count() <= 0) {
      return judgeAnswer(answer, request.success_status, request.bodiless, read, keep, redact,
                         context);
    }
    const auto asked = field(answer, "Retry-After");
    const auto wait = asked ? RetryAfter(*asked, base::Now()) : std::nullopt;
    if (!wait || waited + *wait > request.rate_limit_budget || attempt == kMaxRateLimitedAttempts) {
      std::string why = "the Jira site refused the request as one too many (HTTP 429)";
      if (wait) {
        why += fmt::format(" and asks to wait {} s more",
                           (*wait + std::chrono::milliseconds(999)) / std::chrono::seconds(1));
      }
      if (waited.count() > 0) {
        why += fmt::format(" after {} s of waiting",
                           (waited + std::chrono::milliseconds(999)) / std::chrono::seconds(1));
      }
      if (auto message = firstErrorMessage(answer.body)) why += ": " + redact(*message);
      return base::Error(why);
    }
    base::log::Info("jira rate limit", {base::log::Int("wait_ms", wait->count())});
    if (request.wait) {
      request.wait(*wait);
    } else {
      std::this_thread::sleep_for(*wait);
    }
    waited += *wait;
  }
}

}  // namespace zorvo::ticket
