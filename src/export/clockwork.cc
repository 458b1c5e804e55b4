#include "export/clockwork.h"

#include <time.h>

#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zorvo::exporter {

std::string FormatStarted(base::Time start) {
  const std::int64_t us = start.time_since_epoch().count();
  std::int64_t secs = us / 1000000;
  std::int64_t frac = us % 1000000;
  if (frac < 0) {  // floor, so that times before the epoch keep a positive fraction
    --secs;
    frac += 1000000;
  }
  const time_t t = static_cast<time_t>(secs);
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr) {
    // Out of the range the C library can convert: show it in UTC.
    return fmt::format("{}.{:03d}+0000", secs, frac / 1000);
  }
  const long offset_minutes = local.tm_gmtoff / 60;
  const long abs_minutes = std::labs(offset_minutes);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}{}{:02d}{:02d}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, frac / 1000,
                     offset_minutes < 0 ? '-' : '+', abs_minutes / 60, abs_minutes % 60);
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
  ordered_json comment = {{"content", ordered_json::array({paragraph})}, {"type", "doc"}, {"version", 1}};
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
  request.target = "/rest/api/3/issue/" + ticket::EscapePathSegment(ticket::UpperCase(timer.Ticket.Key)) + "/worklog";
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
