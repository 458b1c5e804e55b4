/*
 * Turns a key or a query into a request to the Jira site and the answer into tickets. Get and
 * Search hand SendJiraRequest two functions that belong together: a filter that decides, while the
 * answer is parsed, which parts are built at all, and a reader that checks the kinds of those
 * parts and copies the texts. A member the reader looks at but the filter leaves out would seem to
 * be missing, so the two must be changed together.
 */
#include "ticket/jira.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>

namespace zorvo::ticket {
namespace {

using nlohmann::json;

// Applied after upper-casing, so "abc-1" passes as "ABC-1". None of these characters needs
// escaping, which lets Get put the key into the path as it is.
constexpr std::string_view kIssueKeyCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890-";

const char* kindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::object:
      return "an object";
    case json::value_t::array:
      return "a list";
    case json::value_t::string:
      return "a text";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "a number";
    default:
      return "an unknown value";
  }
}

// An empty `where` stands for the whole answer. With "sections[0].issues" and a JSON null the text
// is "sections[0].issues is null, not a list".
base::Error wrongKind(const std::string& where, const json& v, const char* want) {
  return base::Error(
      fmt::format("{} is {}, not {}", where.empty() ? "the answer" : where, kindOf(v), want));
}

// The member `name` of `obj` (an object), or null when it is missing.
const json* member(const json& obj, const char* name) {
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

// A text member; a missing one reads as empty.
base::Error readText(const json& obj, const char* name, const std::string& where,
                     std::string* out) {
  const json* v = member(obj, name);
  if (v == nullptr) {
    out->clear();
    return base::Error();
  }
  // A member present as JSON null does not count as missing: it ends here as an error.
  if (!v->is_string()) return wrongKind(where + name, *v, "a text");
  *out = v->get<std::string>();
  return base::Error();
}

// Whether step `at` of the path is the member `name`.
bool isMember(const std::vector<AnswerStep>& path, std::size_t at, std::string_view name) {
  return !path[at].in_list && path[at].key == name;
}

}  // namespace

// The filter is asked about a container before its contents, so "fields" itself must pass or its
// summary would never be considered.
bool IssueAnswerPart(const std::vector<AnswerStep>& path) {
  switch (path.size()) {
    case 1:
      return isMember(path, 0, "key") || isMember(path, 0, "fields");
    case 2:
      return isMember(path, 0, "fields") && isMember(path, 1, "summary");
    default:
      return false;
  }
}

bool PickerAnswerPart(const std::vector<AnswerStep>& path) {
  // sections[0].issues[i].key (summary, summaryText)
  if (path.size() > 5 || !isMember(path, 0, "sections")) return false;
  if (path.size() > 1 && !(path[1].in_list && path[1].index == 0)) return false;
  if (path.size() > 2 && !isMember(path, 2, "issues")) return false;
  if (path.size() > 3 && !(path[3].in_list && path[3].index < kMaxPickerIssues)) return false;
  // Shorter paths that got this far are the containers on the way and are kept. In the list of
  // issues, index 499 passes and 500 does not.
  return path.size() < 5 || isMember(path, 4, "key") || isMember(path, 4, "summary") ||
         isMember(path, 4, "summaryText");
}

base::Error ReadIssueAnswer(const json& doc, Ticket* out) {
  if (!doc.is_object()) return wrongKind("", doc, "an object");
  if (base::Error err = readText(doc, "key", "", &out->Key)) return err;
  // Cleared here because without `fields` nothing below touches the title.
  out->Title.clear();
  if (const json* fields = member(doc, "fields")) {
    if (!fields->is_object()) return wrongKind("fields", *fields, "an object");
    if (base::Error err = readText(*fields, "summary", "fields.", &out->Title)) return err;
  }
  return base::Error();
}

base::Error ReadPickerAnswer(const json& doc, std::vector<Ticket>* out) {
  out->clear();
  if (!doc.is_object()) return wrongKind("", doc, "an object");
  const json* sections = member(doc, "sections");
  if (sections == nullptr) return base::Error();
  if (!sections->is_array()) return wrongKind("sections", *sections, "a list");
  for (std::size_t s = 0; s < sections->size(); ++s) {
    const json& section = (*sections)[s];
    const std::string at = fmt::format("sections[{}]", s);
    if (!section.is_object()) return wrongKind(at, section, "an object");
    const json* issues = member(section, "issues");
    if (issues == nullptr) continue;
    if (!issues->is_array()) return wrongKind(at + ".issues", *issues, "a list");
    for (std::size_t i = 0; i < issues->size(); ++i) {
      const json& issue = (*issues)[i];
      const std::string where = fmt::format("{}.issues[{}]", at, i);
      if (!issue.is_object()) return wrongKind(where, issue, "an object");
      Ticket t;
      std::string summary;
      if (base::Error err = readText(issue, "key", where + ".", &t.Key)) return err;
      // Only its kind is checked; the title comes from `summaryText`.
      if (base::Error err = readText(issue, "summary", where + ".", &summary)) return err;
      if (base::Error err = readText(issue, "summaryText", where + ".", &t.Title)) return err;
      // Later sections, if the document has them, are still checked for their kinds but add no
      // tickets.
      if (s == 0) out->push_back(std::move(t));
    }
  }
  return base::Error();
}

Jira::Jira(config::Url url, std::chrono::milliseconds timeout)
    : url_(std::move(url)), timeout_(timeout) {}

std::pair<Ticket, base::Error> Jira::Get(std::string_view key) {
  const std::string upper = UpperCase(key);
  if (upper.find_first_not_of(kIssueKeyCharacters) != std::string::npos) {
    return {Ticket{upper, ""}, InvalidIssueKey};
  }
  JiraRequest request;
  request.target = ApiPath(url_, "/issue/" + upper);
  request.timeout = timeout_;
  Ticket found;
  base::Error err = SendJiraRequest(
      url_, request, [&](const json& doc) { return ReadIssueAnswer(doc, &found); },
      IssueAnswerPart);
  // The reader may have filled part of `found` before it failed, so a new ticket is returned.
  if (err) return {Ticket{upper, ""}, err};
  return {found, base::Error()};
}

std::pair<std::vector<Ticket>, base::Error> Jira::Search(std::string_view query) {
  JiraRequest request;
  // Escaped so that the query stays one parameter: "a&b c" is sent as "a%26b+c".
  request.target = ApiPath(url_, "/issue/picker?query=" + EscapeQueryValue(query));
  request.timeout = timeout_;
  std::vector<Ticket> found;
  base::Error err = SendJiraRequest(
      url_, request, [&](const json& doc) { return ReadPickerAnswer(doc, &found); },
      PickerAnswerPart);
  if (err) return {{}, err};
  return {found, base::Error()};
}

}  // namespace zorvo::ticket
