// The handling of the Jira site's answers.
//
// The input is an answer body; its last bytes choose the HTTP status and the
// record it is read into: an issue, the issue picker's answer, or anything
// (as the worklog publisher reads it). The answer is judged as a real
// exchange judges it, and:
//   - nothing throws out of the judging (it would show as "reading the answer
//     failed");
//   - the site's first error message, when it has one, is the error exactly;
//   - a body that is not JSON, or not the record, is an error saying so, of
//     bounded length;
//   - an answer that is accepted had the success status, and the record holds
//     what the body says;
//   - the account's token shows in no error and no log line, whatever the
//     site echoes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/log.h"
#include "config/config.h"
#include "fuzz_check.h"
#include "ticket/jira.h"
#include "ticket/jira_request.h"

namespace {

using nlohmann::json;
using zorvo::fuzz::Escaped;
using zorvo::ticket::Ticket;

// Deeper answers are refused before they are parsed.
constexpr int kMaxDepth = 256;

constexpr char kUser[] = "me@example.com";
constexpr char kToken[] = "ATATT3xFuzZT0kEn";
// base64("me@example.com:ATATT3xFuzZT0kEn"), the basic authentication form.
constexpr char kBasic[] = "bWVAZXhhbXBsZS5jb206QVRBVFQzeEZ1elpUMGtFbg==";

std::vector<std::string>& logLines() {
  static std::vector<std::string> lines;
  return lines;
}

bool holdsSecret(std::string_view text) {
  return text.find(kToken) != std::string_view::npos || text.find(kBasic) != std::string_view::npos;
}

const json* member(const json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

std::string textOr(const json& obj, const char* name) {
  const json* v = member(obj, name);
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

// Nesting depth: a scalar is 0, an empty list or object 1.
int depth(const json& v) {
  if (!v.is_structured()) return 0;
  int deepest = 0;
  for (const json& item : v) deepest = std::max(deepest, depth(item));
  return deepest + 1;
}

// Whether a member is missing or of the kind wanted.
bool absentOr(const json& obj, const char* name, bool (json::*kind)() const noexcept) {
  const json* v = member(obj, name);
  return v == nullptr || (v->*kind)();
}

// Whether the body has the shape of the record read from it.
bool fits(int record, const json& doc) {
  if (record == 2) return true;
  if (!doc.is_object()) return false;
  if (record == 0) {
    if (!absentOr(doc, "key", &json::is_string)) return false;
    const json* fields = member(doc, "fields");
    return fields == nullptr ||
           (fields->is_object() && absentOr(*fields, "summary", &json::is_string));
  }
  const json* sections = member(doc, "sections");
  if (sections == nullptr) return true;
  if (!sections->is_array()) return false;
  for (const json& section : *sections) {
    if (!section.is_object()) return false;
    const json* issues = member(section, "issues");
    if (issues == nullptr) continue;
    if (!issues->is_array()) return false;
    for (const json& issue : *issues) {
      if (!issue.is_object()) return false;
      for (const char* name : {"key", "summary", "summaryText"}) {
        if (!absentOr(issue, name, &json::is_string)) return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zorvo::base::log::SetLevel(zorvo::base::log::Level::kDebug);
  zorvo::base::log::SetSink([](std::string_view line) { logLines().emplace_back(line); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int record = in.ConsumeIntegralInRange(0, 2);
  static constexpr long kStatuses[] = {200, 201, 204, 400, 401, 404, 500, 503};
  const long status = in.PickValueInArray(kStatuses);
  const long success = in.ConsumeBool() ? 200 : 201;
  const std::string body = in.ConsumeRemainingBytesAsString();

  zorvo::config::Url site;
  site.scheme = "https";
  site.username = kUser;
  site.password = kToken;
  site.has_user = true;
  site.host = "example.atlassian.net";

  logLines().clear();
  Ticket issue;
  std::vector<Ticket> picked;
  zorvo::ticket::AnswerReader read;
  switch (record) {
    case 0:
      read = [&](const json& doc) { return zorvo::ticket::ReadIssueAnswer(doc, &issue); };
      break;
    case 1:
      read = [&](const json& doc) { return zorvo::ticket::ReadPickerAnswer(doc, &picked); };
      break;
    default:
      read = [](const json&) { return zorvo::base::Error(); };
      break;
  }
  const zorvo::base::Error err = zorvo::ticket::ReadJiraAnswer(site, success, status, body, read);
  const std::string ctx = "--- body (record " + std::to_string(record) + ", HTTP " +
                          std::to_string(status) + "):\n" + Escaped(body) +
                          "\n--- error: " + Escaped(err.Text()) + "\n";

  ZORVO_FUZZ_CHECK(!holdsSecret(err.Text()), ctx + "the error shows the token");
  for (const std::string& line : logLines()) {
    ZORVO_FUZZ_CHECK(!holdsSecret(line), ctx + "a log line shows the token:\n" + Escaped(line));
  }
  ZORVO_FUZZ_CHECK(err.Text().rfind("reading the answer failed", 0) != 0,
                   ctx + "judging the answer threw");

  // An independent reading of the body (JSON text holds no NUL byte).
  const json doc = json::parse(body, nullptr, false);
  const bool not_json =
      body.find('\0') != std::string::npos || doc.is_discarded() || depth(doc) > kMaxDepth;
  if (not_json) {
    const char* why = body.empty() ? "is not the expected JSON: the body is empty"
                                   : "is not the expected JSON: it is not JSON";
    ZORVO_FUZZ_CHECK(err && err.Text().find(why) != std::string::npos, ctx);
    ZORVO_FUZZ_CHECK(err.Text().size() < 1024, ctx + "a long error");
    return 0;
  }
  const json* messages = member(doc, "errorMessages");
  if (messages != nullptr && messages->is_array() && !messages->empty() &&
      messages->front().is_string()) {
    const std::string& first = messages->front().get_ref<const std::string&>();
    // The one deliberate change: the token is starred out.
    if (!holdsSecret(first)) ZORVO_FUZZ_CHECK(err.Text() == first, ctx + "not the site's message");
    ZORVO_FUZZ_CHECK(err, ctx + "the site's message was passed over");
    return 0;
  }
  if (!fits(record, doc)) {
    ZORVO_FUZZ_CHECK(err && err.Text().find("is not the expected JSON") != std::string::npos, ctx);
    ZORVO_FUZZ_CHECK(err.Text().size() < 1024, ctx + "a long error");
    return 0;
  }
  if (status != success) {
    ZORVO_FUZZ_CHECK(err.Text() == "Something went wrong", ctx);
    return 0;
  }
  ZORVO_FUZZ_CHECK(!err, ctx + "a fitting answer with the success status was refused");
  if (record == 0) {
    const json* fields = member(doc, "fields");
    const Ticket want{textOr(doc, "key"), fields != nullptr ? textOr(*fields, "summary") : ""};
    ZORVO_FUZZ_CHECK(issue == want, ctx + "read as key \"" + Escaped(issue.Key) + "\" title \"" +
                                        Escaped(issue.Title) + "\"");
  } else if (record == 1) {
    std::vector<Ticket> want;
    if (const json* sections = member(doc, "sections"); sections != nullptr && !sections->empty()) {
      if (const json* issues = member(sections->front(), "issues")) {
        for (const json& i : *issues)
          want.push_back(Ticket{textOr(i, "key"), textOr(i, "summaryText")});
      }
    }
    ZORVO_FUZZ_CHECK(picked == want, ctx + "picked " + std::to_string(picked.size()) +
                                         " tickets, not " + std::to_string(want.size()));
  }
  return 0;
}
