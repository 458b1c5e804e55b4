// The worklog publisher: sends one timer's recorded time to the Jira site as
// a worklog on the timer's ticket, marked with the worklog property
// "clockwork" (on a Data Center site set by a second request right after the
// worklog is created, as its create request carries no properties). It only
// sends; what happens to the timer afterwards is the
// caller's business. Thread-safe: it holds only read-only settings.
#ifndef ZORVO_PUBLISHING_CLOCKWORK_H_
#define ZORVO_PUBLISHING_CLOCKWORK_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "config/config.h"
#include "ticket/jira_request.h"
#include "timer/timer.h"

namespace zorvo::publishing {

// One worklog as it is sent, kept whole so that it can be sent again exactly:
// the same ticket, `started` text, seconds and comment.
struct Worklog {
  std::string key;      // the ticket key as the timer holds it; sent upper-cased
  std::string started;  // FormatStarted of the start
  std::int64_t seconds = 0;
  std::string comment;
};

// The worklog of `timer` starting at `start`: its elapsed time in whole
// seconds, its ticket key and its comment.
Worklog WorklogOf(base::Time start, const timer::Timer& timer);

// What one publication gave.
struct Publication {
  base::Error err;  // as Publish(start, timer) returns it
  // The site's id of the created worklog (its answer's "id"); empty when
  // there was none.
  std::string worklog_id;
  // The exchange ended without an answer after the request may have reached
  // the site: the worklog may exist although `err` is set.
  bool unanswered = false;
  // The site answered with a 2xx status: it created the worklog, even when
  // `err` says the answer could not be read (an empty body, say).
  bool created = false;
  // The answer's HTTP status; 0 without an answer.
  long status = 0;
  // For the command line and the journal, beside `err`: what to do about
  // it (for 401, that the token may have expired or be of the wrong kind,
  // and where to make a new one); empty when there is nothing to add. The
  // interface shows `err` alone.
  std::string advice;
  // Data Center only: the worklog was created (`err` empty) but its mark
  // "clockwork" could not be set afterwards; why. The worklog counts as
  // published all the same ("published, but its mark could not be set: "
  // followed by this text); only the lookup of a worklog already sent will
  // not know it as this program's.
  base::Error mark_err;
};

struct Clockwork {
  // The site with the account's e-mail address and API token as user
  // information, and its deployment, as Config::GetJiraCredentials gives it.
  config::Url url;
  std::chrono::milliseconds timeout = ticket::kRequestTimeout;
  // How long answers 429 may be waited out (see JiraRequest); the interface
  // waits none.
  std::chrono::milliseconds rate_limit_budget{0};

  // POSTs the worklog to /rest/api/3/issue/<KEY>/worklog (the upper-cased key
  // as one path segment). `start` is when the work began (the caller passes
  // now minus the elapsed time). No error only when the site answered 201;
  // otherwise the request procedure's error (the site's first error message,
  // an answer that is not JSON, or "Something went wrong"). Blocks until the
  // exchange ends, at the latest after `timeout`.
  //
  // On a Data Center site the worklog goes to /rest/api/2/issue/<KEY>/worklog
  // with its comment as plain text, and once created its mark is PUT to
  // .../worklog/<id>/properties/clockwork (value {}); a failure there is
  // `mark_err` (and the log record "worklog mark not set"), never `err`. An
  // unknown deployment is the error, and nothing is sent.
  base::Error Publish(base::Time start, const timer::Timer& timer) const;
  // The same request for a worklog already described, with what the answer
  // told.
  Publication Publish(const Worklog& worklog) const;
};

// The worklog document, members in the order comment, properties, started,
// timeSpentSeconds. The comment is one paragraph holding one text node, or
// none when the timer's comment is empty.
std::string WorklogBody(base::Time start, const timer::Timer& timer);
std::string WorklogBody(const Worklog& worklog);
// What to tell a user whose token the site did not accept (401).
std::string TokenAdvice(config::Deployment deployment);

// The worklog document for a site of the given deployment: the one above for
// the cloud; for a Data Center the members comment (the text as it is, empty
// or not), started and timeSpentSeconds.
std::string WorklogBody(const Worklog& worklog, config::Deployment deployment);

// `start` in local time with the zone's offset at that instant, milliseconds
// cut: "2025-05-01T09:30:00.000+0200".
std::string FormatStarted(base::Time start);

}  // namespace zorvo::publishing

#endif  // ZORVO_PUBLISHING_CLOCKWORK_H_
