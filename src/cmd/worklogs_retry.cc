#include "cmd/worklogs_retry.h"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>

#include "base/log.h"
#include "base/printable.h"
#include "base/time_format.h"
#include "fs/write_all.h"

namespace zorvo::cmd {
namespace {

std::string when(base::Time at) {
  return base::FormatTime(at, base::Zone::kLocal, "%Y-%m-%d %H:%M:%S");
}

// Whether the record or one it re-sends (back to the first attempt) ended
// without an answer: the worklog may then exist on the site.
std::pair<bool, base::Error> mayExist(journal::Journal& j, const journal::Record& record) {
  if (record.Unanswered) return {true, base::Error()};
  std::optional<std::int64_t> earlier = record.Resends;
  // A chain is never longer than the journal; the bound only guards a loop.
  for (int steps = 0; earlier && steps < 100000; ++steps) {
    auto [r, err] = j.Get(*earlier);
    if (err) return {false, err};
    if (!r) break;
    if (r->Unanswered) return {true, base::Error()};
    earlier = r->Resends;
  }
  return {false, base::Error()};
}

// Why the record must not be sent again; empty when it may be.
std::pair<std::string, base::Error> refusal(journal::Journal& j, const journal::Record& r,
                                            const std::string& site) {
  if (r.Outcome == journal::Outcome::kPublished) {
    return {fmt::format("was published on {} as worklog {}; it is never sent again", when(r.At),
                        base::Printable(r.WorklogId)),
            base::Error()};
  }
  if (r.Origin == journal::Origin::kCommandLine) {
    return {
        "failed from the command line, so its time is still on the timer: publish the timer "
        "again (zorvo publish)",
        base::Error()};
  }
  auto [published, err] = j.PublishedResend(r.Id);
  if (err) return {"", err};
  if (published) {
    return {fmt::format("was re-sent by record {} and published on {} as worklog {}; it is never "
                        "sent again",
                        published->Id, when(published->At), base::Printable(published->WorklogId)),
            base::Error()};
  }
  if (r.Site != site) {
    return {fmt::format("was sent to {}, not to the site configured now ({}); it is not sent "
                        "there",
                        base::Printable(r.Site), base::Printable(site)),
            base::Error()};
  }
  return {"", base::Error()};
}

}  // namespace

std::pair<int, base::Error> RetryRecords(const std::vector<std::int64_t>& ids,
                                         const publishing::Clockwork& publisher,
                                         const publishing::WorklogLookup& lookup,
                                         publishing::JournalAccess& access, const LineSink& out) {
  auto [j, open_err] = access.Get();
  if (open_err) return {0, base::Error("cannot read the journal: " + open_err.Text())};
  const std::string site = publishing::SiteAddress(publisher.url);
  int failures = 0;
  for (const std::int64_t id : ids) {
    auto [record, get_err] = j->Get(id);
    if (get_err) return {failures, get_err};
    if (!record) {
      out(fmt::format("{}: refused: the journal holds no record {}", id, id));
      ++failures;
      continue;
    }
    const std::string label = fmt::format(
        "{} {}", id, WorklogLabel(record->TicketKey, record->TicketTitle, record->Seconds));
    auto [why, refusal_err] = refusal(*j, *record, site);
    if (refusal_err) return {failures, refusal_err};
    if (!why.empty()) {
      out(label + ": refused: " + why);
      ++failures;
      continue;
    }

    publishing::Attempt attempt;
    attempt.timer = record->Timer;
    // Recorded with the revision whose time it sends, so that the report
    // counts that time published once a re-send succeeds.
    attempt.revision = record->TimerRow;
    attempt.check_revision = false;
    attempt.ticket_title = record->TicketTitle;
    attempt.worklog = {record->TicketKey, record->Started, record->Seconds, record->Comment};
    attempt.origin = journal::Origin::kRetry;
    attempt.resends = record->Id;

    auto [look, chain_err] = mayExist(*j, *record);
    if (chain_err) return {failures, chain_err};
    std::string found;
    if (look) {
      auto [worklog_id, find_err] =
          lookup.Find(record->TicketKey, record->Started, record->Seconds);
      if (find_err) {
        // Sending without knowing could make a second worklog.
        out(label + ": failed: could not look for the worklog on the site, nothing sent: " +
            base::Printable(find_err.Text()));
        ++failures;
        continue;
      }
      found = worklog_id;
    }
    publishing::Recorded recorded;
    if (!found.empty()) {
      // The worklog exists: the attempt is recorded as published with its id.
      recorded = publishing::PublishRecorded(
          attempt,
          [&found](const publishing::Worklog&) {
            publishing::Publication p;
            p.worklog_id = found;
            return p;
          },
          site, access);
    } else {
      recorded = publishing::PublishRecorded(attempt, publisher, access);
    }
    std::string line = label + ": ";
    const bool failed = recorded.err && !recorded.publication.created;
    if (failed) {
      line += "failed: " + base::Printable(recorded.err.Text());
      if (recorded.publication.unanswered) line += " (the worklog may have reached the site)";
      ++failures;
    } else if (!found.empty()) {
      line += "found on the site as worklog " + base::Printable(found) +
              ", recorded as published; not sent again";
    } else if (recorded.err) {
      line += "published (the site's answer could not be read: " +
              base::Printable(recorded.err.Text()) + ")";
    } else {
      line += "published as worklog " + base::Printable(recorded.publication.worklog_id);
    }
    if (recorded.record > 0) line += fmt::format(" (record {})", recorded.record);
    if (recorded.journal_err) {
      line += NotRecorded(recorded.journal_err);
      if (!failed) ++failures;
    }
    out(line);
  }
  return {failures, base::Error()};
}

std::pair<bool, base::Error> WorklogsRetry::TakeWord(std::string_view word) {
  options.ids.emplace_back(word);
  return {true, {}};
}

base::Error WorklogsRetry::Prepare() {
  if (options.ids.empty()) {
    return base::Error("worklogs retry: name at least one journal record ID");
  }
  for (const std::string& word : options.ids) {
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), id);
    if (ec != std::errc() || end != word.data() + word.size() || id <= 0) {
      ids.clear();
      return base::Error(
          fmt::format("worklogs retry: {} is no journal record ID (a positive "
                      "whole number, as zorvo worklogs shows it)",
                      base::log::Quote(word)));
    }
    ids.push_back(id);
  }
  return {};
}

base::Error WorklogsRetry::Run(Env& env) {
  const publishing::Clockwork& publisher = *env.site;
  publishing::WorklogLookup lookup{publisher.url, publisher.timeout, publisher.rate_limit_budget};
  auto [failures, err] = RetryRecords(
      ids, publisher, lookup, env.journal,
      [](std::string_view line) { (void)fs::WriteAll(STDOUT_FILENO, std::string(line) + "\n"); });
  if (err) return err;
  if (failures == 0) return base::Error();
  return base::Error(fmt::format("{} of {} {} not published", failures, ids.size(),
                                 ids.size() == 1 ? "record" : "records"));
}

}  // namespace zorvo::cmd
