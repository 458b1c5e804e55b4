#include "publishing/publication.h"

#include <fmt/format.h>

#include "base/clock.h"
#include "base/path.h"
#include "base/time_format.h"
#include "http/client.h"
#include "publishing/lookup.h"
#include "ticket/jira_request.h"
#include "timer/state_dir.h"

namespace zorvo::publishing {
namespace {

constexpr char kLockFileName[] = "publishing.lock";

base::Error refusal(const journal::Record& published) {
  return base::Error(
      fmt::format("this timer was published on {}; reset or change it before publishing it again",
                  base::FormatTime(published.At, base::Zone::kLocal, "%Y-%m-%d at %H:%M:%S")));
}

bool mayHaveReachedTheSite(const journal::Record& r) {
  return r.Outcome == journal::Outcome::kUnknown ||
         (r.Outcome == journal::Outcome::kFailed && r.Unanswered);
}

// The earlier attempt at the same time whose worklog may exist although no
// answer said so, to be looked for on the site before anything is sent:
// for a re-send, the record it re-sends when it or one of the attempts it
// goes back to ended that way; otherwise the timer's last attempt, when it
// sent this revision's time and ended that way.
std::pair<std::optional<journal::Record>, base::Error> unsettled(journal::Journal& j,
                                                                 const Attempt& attempt) {
  if (attempt.resends) {
    auto [resent, err] = j.Get(*attempt.resends);
    if (err || !resent) return {std::nullopt, err};
    std::optional<journal::Record> r = resent;
    // A chain is never longer than the journal; the bound only guards a loop.
    for (int steps = 0; r && steps < 100000; ++steps) {
      if (mayHaveReachedTheSite(*r)) return {resent, base::Error()};
      if (!r->Resends) break;
      auto [earlier, get_err] = j.Get(*r->Resends);
      if (get_err) return {std::nullopt, get_err};
      r = std::move(earlier);
    }
    return {std::nullopt, base::Error()};
  }
  if (!attempt.day.empty()) {
    auto [records, err] = j.Stretch(attempt.timer, attempt.stretch);
    if (err) return {std::nullopt, err};
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
      if (r->Day != attempt.day) continue;
      if (mayHaveReachedTheSite(*r)) return {*r, base::Error()};
      break;
    }
    return {std::nullopt, base::Error()};
  }
  if (attempt.revision <= 0) return {std::nullopt, base::Error()};
  auto [last, err] = j.LastAttempt(attempt.timer);
  if (err || !last) return {std::nullopt, err};
  if (last->TimerRow != attempt.revision || !mayHaveReachedTheSite(*last)) {
    return {std::nullopt, base::Error()};
  }
  return {last, base::Error()};
}

journal::Record recordOf(const Attempt& attempt, std::string_view site) {
  journal::Record r;
  r.Timer = attempt.timer;
  r.TimerRow = attempt.revision;
  r.TicketKey = attempt.worklog.key;
  r.TicketTitle = attempt.ticket_title;
  r.Started = attempt.worklog.started;
  r.Seconds = attempt.worklog.seconds;
  r.Comment = attempt.worklog.comment;
  r.Site = std::string(site);
  r.Origin = attempt.origin;
  r.Resends = attempt.resends;
  r.Day = attempt.day;
  r.Stretch = attempt.stretch;
  r.Worked = attempt.worked > 0 ? attempt.worked : attempt.worklog.seconds;
  return r;
}

// Records that the earlier attempt's worklog was found on the site: the
// attempt itself when its outcome was still unknown, else a record that
// re-sends it and was published without sending.
std::pair<std::int64_t, base::Error> recordFound(journal::Journal& j,
                                                 const journal::Record& earlier,
                                                 const Attempt& attempt,
                                                 const std::string& worklog_id) {
  if (earlier.Outcome == journal::Outcome::kUnknown) {
    journal::Record done;
    done.Outcome = journal::Outcome::kPublished;
    done.WorklogId = worklog_id;
    done.Unanswered = true;
    base::Error err = j.Complete(earlier.Id, done);
    return {err ? 0 : earlier.Id, err};
  }
  journal::Record r = earlier;
  r.Id = 0;
  r.At = base::kZeroTime;
  r.Outcome = journal::Outcome::kPublished;
  r.Error.clear();
  r.WorklogId = worklog_id;
  r.Origin = attempt.origin;
  r.Unanswered = false;
  r.Resends = earlier.Id;
  return j.Append(r);
}

}  // namespace

JournalAccess::JournalAccess(Opener open, std::string lock_path)
    : open_(std::move(open)), lock_path_(std::move(lock_path)) {}

std::pair<journal::Journal*, base::Error> JournalAccess::Get() {
  if (!journal_) {
    auto [opened, err] = open_();
    if (err) return {nullptr, err};
    journal_ = std::move(opened);
  }
  return {journal_.get(), base::Error()};
}

std::pair<PublishingLock, base::Error> JournalAccess::Lock(const base::Uuid& timer,
                                                           std::chrono::milliseconds wait) {
  if (lock_path_.empty()) {
    auto [dir, err] = timer::StateDirectory();
    if (err) return {PublishingLock(), base::Wrap("publishing lock: ", err)};
    lock_path_ = base::JoinPath(dir, kLockFileName);
  }
  return PublishingLock::Take(lock_path_, timer, wait);
}

Recorded PublishRecorded(const Attempt& attempt, const Send& send, const Find& find,
                         std::string_view site, JournalAccess& access, const PublishingLock&) {
  Recorded out;
  auto [journal, open_err] = access.Get();
  out.journal_err = open_err;
  std::optional<journal::Record> earlier;
  if (journal != nullptr) {
    if (attempt.revision > 0 && attempt.check_revision) {
      auto [last, read_err] = journal->LastPublished(attempt.timer);
      if (read_err) {
        out.journal_err = read_err;
      } else if (last && last->TimerRow == attempt.revision) {
        out.refused = true;
        out.err = refusal(*last);
        return out;
      }
    }
    auto [found_earlier, read_err] = unsettled(*journal, attempt);
    if (read_err && !out.journal_err) out.journal_err = read_err;
    earlier = std::move(found_earlier);
  }

  if (earlier) {
    out.earlier = earlier->Id;
    auto [worklog_id, find_err] = find(*earlier);
    if (find_err) {
      // Sending without knowing could make a second worklog.
      out.refused = true;
      out.err = base::Error(fmt::format(
          "could not look on the site for the worklog of record {}, whose answer never came, so "
          "nothing was sent: {}",
          earlier->Id, find_err.Text()));
      return out;
    }
    if (!worklog_id.empty()) {
      out.found = true;
      out.publication.created = true;
      out.publication.worklog_id = worklog_id;
      auto [id, err] = recordFound(*journal, *earlier, attempt, worklog_id);
      if (err) {
        out.journal_err = err;
      } else {
        out.record = id;
      }
      return out;
    }
    if (earlier->Outcome == journal::Outcome::kUnknown) {
      journal::Record done;
      done.Outcome = journal::Outcome::kFailed;
      done.Error =
          "no answer came (the program ended while the site held the request), and the "
          "site holds no such worklog";
      done.Unanswered = true;
      if (base::Error err = journal->Complete(earlier->Id, done); err && !out.journal_err) {
        out.journal_err = err;
      }
    }
  }

  journal::Record r = recordOf(attempt, site);
  if (attempt.look_first && journal != nullptr) {
    // Another device may have booked this very worklog while the two were
    // apart: the site holds it then, with the same start and seconds.
    auto [worklog_id, find_err] = find(r);
    if (find_err) {
      out.refused = true;
      out.err = base::Error(fmt::format(
          "could not look on the site for the same worklog sent from another device, so nothing "
          "was sent: {}",
          find_err.Text()));
      return out;
    }
    if (!worklog_id.empty()) {
      out.found = true;
      out.publication.created = true;
      out.publication.worklog_id = worklog_id;
      r.Outcome = journal::Outcome::kPublished;
      r.WorklogId = worklog_id;
      if (!r.Resends && earlier) r.Resends = earlier->Id;
      auto [id, err] = journal->Append(r);
      if (err) {
        out.journal_err = err;
      } else {
        out.record = id;
      }
      return out;
    }
  }
  if (!r.Resends && earlier) r.Resends = earlier->Id;
  // Written before the request, so that a process that ends while the site
  // holds it leaves a record whose worklog is looked for before the time is
  // sent again.
  std::int64_t pending = 0;
  if (journal != nullptr) {
    r.Outcome = journal::Outcome::kUnknown;
    auto [id, append_err] = journal->Append(r);
    if (append_err) {
      if (!out.journal_err) out.journal_err = append_err;
    } else {
      pending = id;
    }
  }

  out.publication = send(attempt.worklog);
  out.err = out.publication.err;
  if (journal == nullptr) return out;

  r.At = base::Now();
  // A 2xx answer means the site created the worklog, however unreadable its
  // body: recorded as a failure, it would invite sending the time again.
  const bool published = !out.err || out.publication.created;
  r.Outcome = published ? journal::Outcome::kPublished : journal::Outcome::kFailed;
  // The publisher's errors name no user information, and the site's own
  // messages have the token starred out.
  r.Error = published ? "" : out.err.Text();
  if (!published && !out.publication.advice.empty()) r.Error += " (" + out.publication.advice + ")";
  r.WorklogId = out.publication.worklog_id;
  r.Unanswered = out.publication.unanswered;
  if (published && out.publication.mark_err) r.MarkError = out.publication.mark_err.Text();
  if (pending > 0) {
    if (base::Error err = journal->Complete(pending, r)) {
      if (!out.journal_err) out.journal_err = err;
    } else {
      out.record = pending;
    }
    return out;
  }
  // The journal could not take the record before the request (busy, say):
  // it may take it now.
  auto [id, append_err] = journal->Append(r);
  if (append_err) {
    if (!out.journal_err) out.journal_err = append_err;
  } else {
    out.record = id;
  }
  return out;
}

Recorded PublishRecorded(const Attempt& attempt, const Clockwork& publisher, JournalAccess& journal,
                         const PublishingLock& held) {
  const WorklogLookup lookup{publisher.url, publisher.timeout, publisher.rate_limit_budget};
  return PublishRecorded(
      attempt, [&publisher](const Worklog& w) { return publisher.Publish(w); },
      [&lookup](const journal::Record& r) {
        return lookup.Find(r.TicketKey, r.Started, r.Seconds, r.Comment);
      },
      SiteAddress(publisher.url), journal, held);
}

std::string SiteAddress(const config::Url& site) {
  auto [address, err] = ticket::JiraAddress(site, "");
  if (!err) return address;
  // A host no request could be made to is still worth recording as written.
  return http::WithoutUserInfo(site.scheme + "://" + site.host + site.path);
}

}  // namespace zorvo::publishing
