/*
 * Turns a timer and its start time into a worklog record, the record into a JSON document, and
 * posts that document to the ticket's worklog address on the Jira site. The deployment read from
 * the site's settings picks the document's shape and decides whether a second request follows. On
 * a Data Center site that second request sets the mark, so it has to wait for the id in the first
 * one's answer. The outcome comes back in a Publication, where a failed mark is kept apart from a
 * failed worklog.
 */
#include "publishing/clockwork.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/time_format.h"

namespace zorvo::publishing {

std::string FormatStarted(base::Time start) {
  return base::FormatTime(start, base::Zone::kLocal, "%Y-%m-%dT%H:%M:%S.%L%z");
}

Worklog WorklogOf(base::Time start, const timer::Timer& timer) {
  // duration_cast drops a fraction toward zero, so rounding to the nearest second has to come from
  // GetElapsed.
  return Worklog{
      .key = timer.Ticket.Key,
      .started = FormatStarted(start),
      .seconds = std::chrono::duration_cast<std::chrono::seconds>(timer.GetElapsed()).count(),
      .comment = timer.Comment,
  };
}

std::string WorklogBody(base::Time start, const timer::Timer& timer) {
  return WorklogBody(WorklogOf(start, timer));
}

std::string WorklogBody(const Worklog& worklog) {
  using nlohmann::ordered_json;
  // A text node's text must not be empty: without a comment the paragraph
  // holds none.
  ordered_json text_nodes = ordered_json::array();
  if (!worklog.comment.empty()) {
    text_nodes.push_back(ordered_json{{"text", worklog.comment}, {"type", "text"}});
  }
  ordered_json paragraph = {{"content", std::move(text_nodes)}, {"type", "paragraph"}};
  ordered_json comment = {
      {"content", ordered_json::array({paragraph})}, {"type", "doc"}, {"version", 1}};
  ordered_json property = {{"key", "clockwork"}, {"value", ordered_json::object()}};
  // Members come out in the order written here; the tests compare the text byte for byte.
  ordered_json doc = {{"comment", comment},
                      {"properties", ordered_json::array({property})},
                      {"started", worklog.started},
                      {"timeSpentSeconds", worklog.seconds}};
  // A comment that is not valid UTF-8 gets U+FFFD in place of the bad bytes
  // instead of an exception.
  return doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string WorklogBody(const Worklog& worklog, config::Deployment deployment) {
  if (deployment == config::Deployment::kCloud) return WorklogBody(worklog);
  using nlohmann::ordered_json;
  // The comment is a plain string here, so an empty one is sent as "". There are no properties:
  // setMark adds the mark afterwards.
  const ordered_json doc = {{"comment", worklog.comment},
                            {"started", worklog.started},
                            {"timeSpentSeconds", worklog.seconds}};
  return doc.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

// Sets the mark "clockwork" on a worklog just created on a Data Center site.
base::Error setMark(const Clockwork& publisher, const std::string& issue, const std::string& id) {
  if (id.empty()) return base::Error("the site's answer gave no worklog id");
  ticket::JiraRequest request;
  request.method = "PUT";
  // `issue` arrives upper-cased and escaped from Publish; escaping it again would turn the %2F of
  // a slash into %252F. The id comes straight from the site's answer, so it is escaped here.
  request.target =
      ticket::ApiPath(publisher.url, "/issue/" + issue + "/worklog/" +
                                         ticket::EscapePathSegment(id) + "/properties/clockwork");
  request.body = "{}";
  request.content_type = "application/json";
  request.bodiless = true;
  request.timeout = publisher.timeout;
  request.rate_limit_budget = publisher.rate_limit_budget;
  return ticket::SendJiraRequest(publisher.url, request,
                                 [](const nlohmann::json&) { return base::Error(); });
}

}  // namespace

base::Error Clockwork::Publish(base::Time start, const timer::Timer& timer) const {
  // A caller that needs the id, the advice or the mark's error has to use the Worklog overload;
  // here a failed mark shows up in the log alone.
  return Publish(WorklogOf(start, timer)).err;
}

Publication Clockwork::Publish(const Worklog& worklog) const {
  Publication out;
  const auto [deployment, deployment_err] = config::JiraDeployment(url);
  if (deployment_err) {
    out.err = deployment_err;
    return out;
  }
  // Escaping keeps the key one path segment: "ab/../c" becomes AB%2F%2E%2E%2FC, so its slashes
  // cannot change the address.
  const std::string issue = ticket::EscapePathSegment(ticket::UpperCase(worklog.key));
  ticket::JiraRequest request;
  request.method = "POST";
  request.target = ticket::ApiPath(url, "/issue/" + issue + "/worklog");
  request.content_type = "application/json";
  request.success_status = 201;
  request.timeout = timeout;
  request.rate_limit_budget = rate_limit_budget;
  try {
    request.body = WorklogBody(worklog, deployment);
  } catch (const std::exception& e) {
    // Nothing has been sent yet, so `status` stays 0 and `created` and `unanswered` stay false.
    out.err = base::Error(fmt::format("cannot write the worklog: {}", e.what()));
    return out;
  }
  // Any JSON is an answer; only the created worklog's id is taken from it,
  // when there is one (the site sends it as a text; a number is taken too).
  std::string id;
  // An array, a missing id or an id of another type is no error: failing here would make a created
  // worklog look unpublished.
  auto read = [&id](const nlohmann::json& answer) {
    if (!answer.is_object()) return base::Error();
    const auto found = answer.find("id");
    if (found == answer.end()) return base::Error();
    if (found->is_string()) {
      id = found->get<std::string>();
    } else if (found->is_number_integer()) {
      id = found->dump();
    }
    return base::Error();
  };
  ticket::Delivery delivery;
  out.err = ticket::SendJiraRequest(url, request, read, {}, &delivery);
  out.unanswered = delivery.unanswered;
  // Taken from the status and not from `err`: a 201 with an empty body sets `err`, yet the worklog
  // exists.
  out.created = delivery.status >= 200 && delivery.status < 300;
  out.status = delivery.status;
  if (delivery.status == 401) out.advice = TokenAdvice(deployment);
  // The body of a refusal can hold an id too, such as a 400 with "id":"1"; it names no created
  // worklog and is dropped.
  if (!out.err) out.worklog_id = std::move(id);
  if (!out.err && deployment == config::Deployment::kDataCenter) {
    // Runs after `worklog_id` is filled, as the mark's address needs it. A failure leaves `err`
    // empty, so the worklog still counts as published.
    out.mark_err = setMark(*this, issue, out.worklog_id);
    if (out.mark_err) {
      base::log::Warn("worklog mark not set", {base::log::Str("worklog", out.worklog_id),
                                               base::log::Err("error", out.mark_err)});
    }
  }
  return out;
}

std::string TokenAdvice(config::Deployment deployment) {
  if (deployment == config::Deployment::kDataCenter) {
    return "the site did not accept the token: a personal access token may have expired or been "
           "revoked, or this may be another kind of token; make a new one in Jira (your profile, "
           "Personal Access Tokens) and put it in auth.cfg as token";
  }
  return "the site did not accept the token: an API token may have expired or been revoked, or "
         "this may be another kind of token; make a new one at "
         "https://id.atlassian.com/manage-profile/security/api-tokens and enter it in the setup "
         "wizard (the \".\" key of the interface)";
}

}  // namespace zorvo::publishing
