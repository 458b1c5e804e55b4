#include "publishing/lookup.h"

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

namespace zorvo::publishing {
namespace {

// How many worklogs one page asks for; the site may give fewer.
constexpr int kPageSize = 100;
// A site whose "total" never ends (or lies) is not followed forever: 100
// pages are 10,000 worklogs on one issue.
constexpr int kMaxPages = 100;

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t n) {
  if (at + n > text.size()) return std::nullopt;
  int v = 0;
  const char* first = text.data() + at;
  for (std::size_t i = 0; i < n; ++i) {
    if (first[i] < '0' || first[i] > '9') return std::nullopt;
  }
  std::from_chars(first, first + n, v);
  return v;
}

// What a page of the list holds that the lookup needs.
struct Page {
  std::int64_t total = 0;
  std::size_t count = 0;  // worklogs on this page
  std::string match;      // the id of the worklog looked for, when on it
};

// Keeps, of a page, the numbers of the list and of each worklog its id,
// started, timeSpentSeconds, the keys of its properties and a comment that
// is a text: the comments' documents, authors and property values are never
// built.
bool keepOfPage(const std::vector<ticket::AnswerStep>& path) {
  if (path.size() == 1) {
    return path[0].key == "total" || path[0].key == "worklogs";
  }
  if (path[0].key != "worklogs") return false;
  if (path.size() == 2) return true;
  const std::string& member = path[2].key;
  if (path.size() == 3) {
    // A comment is kept as a text only (a Data Center site's is one); a
    // document's content is never built.
    return member == "id" || member == "started" || member == "timeSpentSeconds" ||
           member == "properties" || member == "comment";
  }
  if (member != "properties") return false;
  return path.size() == 4 || (path.size() == 5 && path[4].key == "key");
}

}  // namespace

std::optional<base::Time> ParseStarted(std::string_view text) {
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2),
             h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                            day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  std::size_t at = 19;
  microseconds fraction{0};
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t first = at;
    std::int64_t scale = 100000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += microseconds{(text[at] - '0') * scale};
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  minutes offset{0};
  const std::string_view zone = text.substr(at);
  if (zone == "Z") {
  } else if (zone.size() == 5 || (zone.size() == 6 && zone[3] == ':')) {
    if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
    const auto oh = digits(zone, 1, 2), om = digits(zone, zone.size() - 2, 2);
    if (!oh || !om || *om > 59) return std::nullopt;
    offset = minutes{(*oh * 60 + *om) * (zone[0] == '-' ? -1 : 1)};
  } else {
    return std::nullopt;
  }
  return base::Time{sys_days{date}} + hours{*h} + minutes{*mi} + seconds{*s} + fraction - offset;
}

std::pair<std::string, base::Error> WorklogLookup::Find(std::string_view key,
                                                        std::string_view started,
                                                        std::int64_t seconds,
                                                        std::string_view comment) const {
  const bool data_center = config::JiraDeployment(url).first == config::Deployment::kDataCenter;
  const auto want = ParseStarted(started);
  if (!want) {
    return {"", base::Error(fmt::format("the worklog's start {} cannot be read", started))};
  }
  const std::string path = ticket::ApiPath(
      url, "/issue/" + ticket::EscapePathSegment(ticket::UpperCase(key)) + "/worklog");
  std::int64_t start_at = 0;
  for (int pages = 0;; ++pages) {
    if (pages == kMaxPages) {
      return {"", base::Error(fmt::format(
                      "the issue's worklogs were not looked through: more than {} pages of them",
                      kMaxPages))};
    }
    ticket::JiraRequest request;
    request.target =
        fmt::format("{}?startAt={}&maxResults={}&expand=properties", path, start_at, kPageSize);
    request.timeout = timeout;
    request.rate_limit_budget = rate_limit_budget;
    Page page;
    base::Error err = ticket::SendJiraRequest(
        url, request,
        [&](const nlohmann::json& doc) -> base::Error {
          if (!doc.is_object()) return base::Error("the answer is not an object");
          const auto total = doc.find("total");
          const auto worklogs = doc.find("worklogs");
          if (worklogs == doc.end() || !worklogs->is_array()) {
            return base::Error("no list of worklogs");
          }
          page.total =
              total != doc.end() && total->is_number_integer() ? total->get<std::int64_t>() : 0;
          page.count = worklogs->size();
          for (const nlohmann::json& w : *worklogs) {
            if (!w.is_object() || !page.match.empty()) continue;
            const auto s = w.find("started");
            const auto spent = w.find("timeSpentSeconds");
            const auto id = w.find("id");
            const auto props = w.find("properties");
            if (s == w.end() || !s->is_string() || spent == w.end() ||
                !spent->is_number_integer() || spent->get<std::int64_t>() != seconds ||
                id == w.end()) {
              continue;
            }
            if (ParseStarted(s->get<std::string>()) != want) continue;
            bool marked = false;
            if (props != w.end() && props->is_array()) {
              for (const nlohmann::json& p : *props) {
                marked =
                    marked || (p.is_object() && p.value("key", nlohmann::json()) == "clockwork");
              }
            }
            if (!marked) {
              // The create of a Data Center site carries no mark; a lost
              // answer left the mark unset.
              const auto text = w.find("comment");
              const bool same_comment = data_center && text != w.end() && text->is_string() &&
                                        text->get<std::string>() == comment;
              if (!same_comment) continue;
            }
            page.match = id->is_string() ? id->get<std::string>() : id->dump();
          }
          return base::Error();
        },
        keepOfPage);
    if (err) return {"", err};
    if (!page.match.empty()) return {page.match, base::Error()};
    start_at += static_cast<std::int64_t>(page.count);
    if (page.count == 0 || start_at >= page.total) return {"", base::Error()};
  }
}

}  // namespace zorvo::publishing
