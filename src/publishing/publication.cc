#include "publishing/publication.h"

#include <fmt/format.h>

#include "base/clock.h"
#include "base/time_format.h"
#include "http/client.h"
#include "ticket/jira_request.h"

namespace zorvo::publishing {
namespace {

base::Error refusal(const journal::Record& published) {
  return base::Error(
      fmt::format("this timer was published on {}; reset or change it before publishing it again",
                  base::FormatTime(published.At, base::Zone::kLocal, "%Y-%m-%d at %H:%M:%S")));
}

}  // namespace

JournalAccess::JournalAccess(Opener open) : open_(std::move(open)) {}

std::pair<journal::Journal*, base::Error> JournalAccess::Get() {
  if (!journal_) {
    auto [opened, err] = open_();
    if (err) return {nullptr, err};
    journal_ = std::move(opened);
  }
  return {journal_.get(), base::Error()};
}

Recorded PublishRecorded(const Attempt& attempt, const Send& send, std::string_view site,
                         JournalAccess& access) {
  Recorded out;
  auto [journal, open_err] = access.Get();
  out.journal_err = open_err;
  if (journal != nullptr && attempt.revision > 0 && attempt.check_revision) {
    auto [last, read_err] = journal->LastPublished(attempt.timer);
    if (read_err) {
      out.journal_err = read_err;
    } else if (last && last->TimerRow == attempt.revision) {
      out.refused = true;
      out.err = refusal(*last);
      return out;
    }
  }

  out.publication = send(attempt.worklog);
  out.err = out.publication.err;
  if (journal == nullptr) return out;

  journal::Record r;
  r.At = base::Now();
  r.Timer = attempt.timer;
  r.TimerRow = attempt.revision;
  r.TicketKey = attempt.worklog.key;
  r.TicketTitle = attempt.ticket_title;
  r.Started = attempt.worklog.started;
  r.Seconds = attempt.worklog.seconds;
  r.Comment = attempt.worklog.comment;
  // A 2xx answer means the site created the worklog, however unreadable its
  // body: recorded as a failure, it would invite sending the time again.
  const bool published = !out.err || out.publication.created;
  r.Outcome = published ? journal::Outcome::kPublished : journal::Outcome::kFailed;
  // The publisher's errors name no user information, and the site's own
  // messages have the token starred out.
  r.Error = published ? "" : out.err.Text();
  r.WorklogId = out.publication.worklog_id;
  r.Site = std::string(site);
  r.Origin = attempt.origin;
  r.Unanswered = out.publication.unanswered;
  r.Resends = attempt.resends;
  auto [id, append_err] = journal->Append(r);
  if (append_err) {
    if (!out.journal_err) out.journal_err = append_err;
  } else {
    out.record = id;
  }
  return out;
}

Recorded PublishRecorded(const Attempt& attempt, const Clockwork& publisher,
                         JournalAccess& journal) {
  return PublishRecorded(
      attempt, [&publisher](const Worklog& w) { return publisher.Publish(w); },
      SiteAddress(publisher.url), journal);
}

std::string SiteAddress(const config::Url& site) {
  auto [address, err] = ticket::JiraAddress(site, "");
  if (!err) return address;
  // A host no request could be made to is still worth recording as written.
  return http::WithoutUserInfo(site.scheme + "://" + site.host + site.path);
}

}  // namespace zorvo::publishing
