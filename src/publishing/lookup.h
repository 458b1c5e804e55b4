// Finding a worklog this program sent, when the answer to sending it never
// arrived: the worklogs are read with their properties, and the one
// marked "clockwork" with the same start and seconds is taken for it (on a
// Data Center site, also one without the mark and with the same comment).
// Thread-safe: it holds only read-only settings.
#ifndef ZORVO_PUBLISHING_LOOKUP_H_
#define ZORVO_PUBLISHING_LOOKUP_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "config/config.h"
#include "ticket/jira_request.h"

namespace zorvo::publishing {

struct WorklogLookup {
  // The site with the account's e-mail address and API token as user
  // information, and its deployment (REST API 3, or 2 on a Data Center
  // site), as Config::GetJiraCredentials gives it.
  config::Url url;
  std::chrono::milliseconds timeout = ticket::kRequestTimeout;  // per page
  std::chrono::milliseconds rate_limit_budget{0};               // per page

  // The id of a worklog on the issue `key` (upper-cased, one path segment)
  // that carries the property "clockwork", whose `started` is the same
  // instant as `started` (compared as instants: the site gives it back in
  // its own zone) and whose timeSpentSeconds is `seconds`. Empty and no
  // error when the issue has none; the request procedure's error when a
  // page cannot be read. Reads the list page by page (startAt, maxResults),
  // at most 100 pages: beyond them it is an error, not a "none".
  // On a Data Center site the mark is set by a second request after the
  // create, which a create whose answer was lost never made: there a
  // worklog without the mark also counts when its comment is exactly
  // `comment` (the plain text it was sent with).
  std::pair<std::string, base::Error> Find(std::string_view key, std::string_view started,
                                           std::int64_t seconds,
                                           std::string_view comment = {}) const;
};

// The instant a worklog's `started` names: "2025-05-01T09:30:00.000+0200",
// the offset also as "+02:00" or "Z", the fraction of any length or none.
// nullopt for any other text.
std::optional<base::Time> ParseStarted(std::string_view text);

}  // namespace zorvo::publishing

#endif  // ZORVO_PUBLISHING_LOOKUP_H_
