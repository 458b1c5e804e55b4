#include "export/clockwork.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/time_format.h"

namespace zorvo::exporter {

std::string FormatStarted(base::Time start) {
  return base::FormatTime(start, base::Zone::kLocal, "%Y-%m-%dT%H:%M:%S.%L%z");
}

std::string WorklogBody(base::Time start, const timer::Timer& timer) {
  using nlohmann::ordered_json;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timer.GetElapsed()).count();
  // A text node's text must not be empty: without a comment the paragraph
  // holds none.
  ordered_json text_nodes = ordered_json::array();
  if (!timer.Comment.empty()) {
    text_nodes.push_back(ordered_json{{"text", timer.Comment}, {"type", "text"}});
  }
  ordered_json paragraph = {{"content", std::move(text_nodes)}, {"type", "paragraph"}};
  ordered_json comment = {
      {"content", ordered_json::array({paragraph})}, {"type", "doc"}, {"version", 1}};
  ordered_json property = {{"key", "clockwork"}, {"value", ordered_json::object()}};
  ordered_json doc = {{"comment", comment},
                      {"properties", ordered_json::array({property})},
                      {"started", FormatStarted(start)},
                      {"timeSpentSeconds", seconds}};
  // A comment that is not valid UTF-8 gets U+FFFD in place of the bad bytes
  // instead of an exception.
  return doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

base::Error Clockwork::Publish(base::Time start, const timer::Timer& timer) const {
  ticket::JiraRequest request;
  request.method = "POST";
  request.target = "/rest/api/3/issue/" +
                   ticket::EscapePathSegment(ticket::UpperCase(timer.Ticket.Key)) + "/worklog";
  request.content_type = "application/json";
  request.success_status = 201;
  request.timeout = timeout;
  try {
    request.body = WorklogBody(start, timer);
  } catch (const std::exception& e) {
    return base::Error(fmt::format("cannot write the worklog: {}", e.what()));
  }
  // The answer is read as any JSON; its content is not used.
  return ticket::SendJiraRequest(url, request, [](const nlohmann::json&) { return base::Error(); });
}

}  // namespace zorvo::exporter
