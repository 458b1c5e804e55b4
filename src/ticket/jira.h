// The Jira ticket source: looks issues up on the Jira site (REST API 3, or 2
// on a Data Center site), one by key and a search through the issue picker. It offers Manager only.
// Nothing is sent while it is built; its first request reports wrong or
// missing credentials. Thread-safe: it holds only its read-only address.
#ifndef ZORVO_TICKET_JIRA_H_
#define ZORVO_TICKET_JIRA_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "ticket/jira_request.h"
#include "ticket/manager.h"

namespace zorvo::ticket {

// Returned by Jira::Get for a key with characters an issue key never has.
inline const base::Error InvalidIssueKey{"Invalid issue key given."};

class Jira : public Manager {
 public:
  // `url`: the site with the account's e-mail address and API token as user
  // information, and its deployment, as Config::GetJiraCredentials gives it.
  explicit Jira(config::Url url, std::chrono::milliseconds timeout = kRequestTimeout);

  // Upper-cases the key; a key with anything but A-Z, 0-9 and "-" gives the
  // upper-cased key, an empty title and InvalidIssueKey without a request.
  // On a failed request: the upper-cased key, an empty title and the error.
  std::pair<Ticket, base::Error> Get(std::string_view key) override;
  // The first section of the issue picker's answer, in the site's order,
  // titled with the plain-text summary (at most kMaxPickerIssues of them; the
  // rest of the answer is not read); no sections gives an empty list.
  std::pair<std::vector<Ticket>, base::Error> Search(std::string_view query) override;

 private:
  config::Url url_;
  std::chrono::milliseconds timeout_;
};

// The readers of the site's two answers, as the Jira source hands them to
// SendJiraRequest. An issue (jiraIssueResponse): `key` and `fields.summary`.
// The issue picker's answer (jiraIssuePickerResponse): the tickets of its
// first section, `key` and `summaryText` of each issue, in order; no
// sections is an empty list. Missing texts read as empty; a member of
// another kind is an error naming it ("fields.summary is a list, not a
// text"). Never throw.
base::Error ReadIssueAnswer(const nlohmann::json& answer, Ticket* out);
base::Error ReadPickerAnswer(const nlohmann::json& answer, std::vector<Ticket>* out);

// The most issues a search lists; the picker lists far fewer.
inline constexpr std::size_t kMaxPickerIssues = 500;

// The parts of the two answers that their readers look at (AnswerFilter):
// `key` and `fields.summary` of an issue; of the picker's answer, the first
// section's first kMaxPickerIssues issues with their `key`, `summary` and
// `summaryText`. The texts are kept whatever they hold, so that a value of
// another kind is still told apart, but nothing inside them is.
bool IssueAnswerPart(const std::vector<AnswerStep>& path);
bool PickerAnswerPart(const std::vector<AnswerStep>& path);

// The ticket source the settings select: the Jira source when `tickets` of
// `settings` is exactly "jira", otherwise the ticket file over the
// configuration's open settings document.
std::shared_ptr<Manager> NewTicketManager(const config::Config& cfg);

}  // namespace zorvo::ticket

#endif  // ZORVO_TICKET_JIRA_H_
