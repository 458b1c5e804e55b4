/*
 * Takes journal record ids from the command line and sends each failed worklog again, reporting
 * one line per record. TakeWord collects the words, Prepare turns them into numbers, and Run hands
 * those to RetryRecords with the configured site and a sink for standard output. For each id,
 * RetryRecords reads the record, takes its timer's lock, reads it again, asks refusal whether it
 * may go out, and passes it to PublishRecorded. The count of records that did not go through
 * decides the command's final error.
 */
#include "cmd/worklogs_retry.h"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>

#include "base/log.h"
#include "base/printable.h"
#include "base/time_format.h"
#include "config/publish_rules.h"
#include "fs/write_all.h"

namespace zorvo::cmd {
namespace {

std::string when(base::Time at) {
  return base::FormatTime(at, base::Zone::kLocal, "%Y-%m-%d %H:%M:%S");
}

// Why the record must not be sent again; empty when it may be.
std::pair<std::string, base::Error> refusal(journal::Journal& j, const journal::Record& r,
                                            const std::string& site) {
  // The first reason that applies wins. The checks on the record itself come before the journal is
  // queried, so a journal error can only arise for a record that passed them.
  if (r.Outcome == journal::Outcome::kPublished) {
    return {fmt::format("was published on {} as worklog {}; it is never sent again", when(r.At),
                        base::Printable(r.WorklogId)),
            base::Error()};
  }
  // Tested ahead of the origin, so a one-day worklog that failed from the command line gets the
  // advice with --per-day, not the general one.
  if (!r.Day.empty()) {
    return {
        "a worklog of one day, whose time is still on the timer until it is booked: publish "
        "the timer again (zorvo publish --per-day)",
        base::Error()};
  }
  if (r.Origin == journal::Origin::kCommandLine) {
    return {
        "failed from the command line, so its time is still on the timer: publish the timer "
        "again (zorvo publish)",
        base::Error()};
  }
  // The record itself still reads as failed after a successful re-send, so its own outcome is not
  // enough to go by.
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

// A refusal or failed send is counted and the loop goes on; a journal read error ends the run with
// the count so far, leaving later ids untried. An id given twice is judged afresh each time: once
// the first pass is recorded as published, the second is refused and counted.
std::pair<int, base::Error> RetryRecords(const std::vector<std::int64_t>& ids,
                                         const publishing::Clockwork& publisher,
                                         publishing::JournalAccess& access, const LineSink& out,
                                         bool look_first) {
  auto [j, open_err] = access.Get();
  if (open_err) return {0, base::Error("cannot read the journal: " + open_err.Text())};
  const std::string site = publishing::SiteAddress(publisher.url);
  int failures = 0;
  for (const std::int64_t id : ids) {
    // This first read supplies the timer to lock and the label; the decision to send rests on the
    // second read.
    auto [seen, seen_err] = j->Get(id);
    if (seen_err) return {failures, seen_err};
    if (!seen) {
      out(fmt::format("{}: refused: the journal holds no record {}", id, id));
      ++failures;
      continue;
    }
    const std::string label =
        fmt::format("{} {}", id, WorklogLabel(seen->TicketKey, seen->TicketTitle, seen->Seconds));
    // Held from the journal's check to the record: another publisher of the
    // timer waits, and the record is read again once it has finished.
    auto [lock, lock_err] = access.Lock(seen->Timer);
    if (lock_err) {
      out(label + ": refused: " + base::Printable(lock_err.Text()));
      ++failures;
      continue;
    }
    auto [record, get_err] = j->Get(id);
    if (get_err) return {failures, get_err};
    // Unlike an unknown id, a record that vanishes between the two reads ends the whole run.
    if (!record) return {failures, base::Error(fmt::format("journal record {} is gone", id))};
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
    // Names the direct predecessor, not the start of the chain: if 9 was a failed retry of 7,
    // retrying 9 stores 9 here.
    attempt.resends = record->Id;
    // Another device may have sent it again already (its journal travels).
    attempt.look_first = look_first;

    // A re-send whose earlier attempt went unanswered looks for the worklog
    // on the site first.
    const publishing::Recorded recorded =
        publishing::PublishRecorded(attempt, publisher, access, lock);
    std::string line = label + ": ";
    // An error alone is no failure: with `created` set the worklog exists on the site, and only
    // its answer was lost.
    const bool failed = recorded.refused || (recorded.err && !recorded.publication.created);
    if (recorded.refused) {
      line += "failed: " + base::Printable(recorded.err.Text());
      ++failures;
    } else if (failed) {
      line += "failed: " + base::Printable(recorded.err.Text());
      if (!recorded.publication.advice.empty()) line += " (" + recorded.publication.advice + ")";
      if (recorded.publication.unanswered) line += " (the worklog may have reached the site)";
      ++failures;
    } else if (recorded.found) {
      line += "found on the site as worklog " + base::Printable(recorded.publication.worklog_id) +
              ", recorded as published; not sent again";
    } else if (recorded.err) {
      line += "published (the site's answer could not be read: " +
              base::Printable(recorded.err.Text()) + ")";
    } else {
      line += "published as worklog " + base::Printable(recorded.publication.worklog_id);
    }
    // A missing mark is reported but leaves the failure count alone.
    if (!failed && recorded.publication.mark_err) {
      line += ", but its mark could not be set: " +
              base::Printable(recorded.publication.mark_err.Text());
    }
    if (recorded.record > 0) line += fmt::format(" (record {})", recorded.record);
    if (recorded.journal_err) {
      line += NotRecorded(recorded.journal_err);
      // Adds only when the send itself was not counted, so each id adds at most one and the total
      // cannot exceed the number of ids.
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

// One bad word rejects the whole list, and the ids already parsed are dropped.
base::Error WorklogsRetry::Prepare() {
  if (options.ids.empty()) {
    return base::Error("worklogs retry: name at least one journal record ID");
  }
  for (const std::string& word : options.ids) {
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), id);
    // The end check catches "12x", where parsing stops at the x; `ec` catches an empty word or a
    // number too large for 64 bits; the last test catches "0" and "-3".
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
  // The result of writing a line is ignored, so a closed output does not stop the re-sending.
  auto [failures, err] = RetryRecords(
      ids, publisher, env.journal,
      [](std::string_view line) { (void)fs::WriteAll(STDOUT_FILENO, std::string(line) + "\n"); },
      config::SyncFolderSet(env.ctx.Config));
  if (err) return err;
  if (failures == 0) return base::Error();
  // The noun follows the number of ids, not of failures: one refusal among three gives "1 of 3
  // records not published".
  return base::Error(fmt::format("{} of {} {} not published", failures, ids.size(),
                                 ids.size() == 1 ? "record" : "records"));
}

}  // namespace zorvo::cmd
