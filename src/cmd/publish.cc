/*
 * Publishes tracked timers as worklogs from the command line and reports one outcome per timer or
 * per day. Run reads the rounding and split rules, picks the timer ids inside one read scope, then
 * hands them to PublishTimers, which takes each timer's journal lock before reading it and, once
 * its time is booked, resets it. One timer's failure is printed and counted, and the loop goes on
 * to the next; bad rules, or a timer that cannot be resolved, end the command before anything is
 * sent.
 */
#include "cmd/publish.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/duration.h"
#include "base/log.h"
#include "base/printable.h"
#include "fs/write_all.h"
#include "publishing/days.h"
#include "timer/designator.h"
#include "timer/sqlite_repository.h"
#include "timer/state_dir.h"

namespace zorvo::cmd {
namespace {

// Whole seconds of an elapsed time, as the worklog sends them.
std::int64_t wholeSeconds(base::Duration d) {
  // The cast truncates toward zero: 90.9 s counts as 90, and 0.9 s as 0, which the callers treat
  // as a timer holding no time.
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// The words for what became of one worklog: refused, failed (`kept` says
// what stayed on the timer), found on the site or published; whether it was
// booked.
std::string sentWords(const publishing::Recorded& r, std::string_view kept, bool* booked) {
  *booked = false;
  // Refusal is tested first and returns with `booked` still false, so the caller leaves the
  // timer's time alone.
  if (r.refused) return "not sent: " + base::Printable(r.err.Text());
  // An error alone does not mean failure: when `created` is set the worklog exists and only the
  // answer was unreadable, so control falls through to the booked cases. Treating that as a
  // failure would keep the time on the timer and invite a second worklog for the same work.
  if (r.err && !r.publication.created) {
    std::string words = "failed: " + base::Printable(r.err.Text());
    if (!r.publication.advice.empty()) words += " (" + r.publication.advice + ")";
    if (r.publication.unanswered) words += " (the worklog may have reached the site)";
    return words + "; the timer keeps " + std::string(kept);
  }
  *booked = true;
  // From here on the time is booked. `found` is tested before `err`, so a worklog located from an
  // earlier record is described that way whatever else is set.
  std::string words;
  if (r.found) {
    words = fmt::format(
        "found on the site as worklog {}, sent by record {} whose answer never came; recorded "
        "as published, not sent again",
        base::Printable(r.publication.worklog_id), r.earlier);
  } else if (r.err) {
    words =
        "published (the site's answer could not be read: " + base::Printable(r.err.Text()) + ")";
  } else {
    words = "published as worklog " + base::Printable(r.publication.worklog_id);
  }
  if (r.publication.mark_err) {
    // The worklog counts; only a later look-up will not know it as ours.
    words += ", but its mark could not be set: " + base::Printable(r.publication.mark_err.Text());
  }
  return words;
}

// The words after a timer's label for what became of it; `failed` counts it.
std::string outcome(const publishing::Recorded& r, timer::Repository& repo, const timer::Id& id,
                    bool* failed) {
  bool booked = false;
  // The words have to come first: they settle `booked`, which decides whether the timer may be
  // reset.
  std::string words = sentWords(r, "its time", &booked);
  if (!booked) *failed = true;
  // Only booked time is cleared; a refused or failed worklog leaves the timer as it was, so it can
  // be published again. A failed reset counts as a failure although the worklog is on the site,
  // because the timer still holds time that has been booked.
  if (booked) {
    if (base::Error reset_err = repo.Reset(id)) {
      words += ", but the timer could not be reset: " + base::Printable(reset_err.Text());
      *failed = true;
    }
  }
  // Independent of the booking: a published and reset timer still counts as failed when its
  // journal entry could not be written.
  if (r.journal_err) {
    words += NotRecorded(r.journal_err);
    *failed = true;
  }
  return words;
}

}  // namespace

// Logs the error as well as wording it, so call it once per failure. The result starts with "; "
// because it is appended to an outcome already begun.
std::string NotRecorded(const base::Error& journal_err) {
  base::log::Error(publishing::kNotRecorded, {base::log::Err("error", journal_err)});
  return fmt::format("; {}: {}", publishing::kNotRecorded, base::Printable(journal_err.Text()));
}

std::string WorklogLabel(std::string_view key, std::string_view title, std::int64_t seconds) {
  // The placeholder does get printed: PublishTimers builds the label before it turns away a timer
  // without a ticket.
  std::string label = key.empty() ? "(no ticket)" : base::Printable(key);
  if (!title.empty()) label += " " + base::Printable(title);
  return label + " (" + base::FormatSeconds(seconds) + ")";
}

std::pair<publishing::Clockwork, base::Error> CommandLinePublisher(const config::Config& cfg) {
  if (cfg.GetTicketManagerValue() != "jira") {
    return {publishing::Clockwork{},
            base::Error("publishing is disabled: the ticket source is not jira; choose Jira in "
                        "the setup wizard (the \".\" key of the interface)")};
  }
  publishing::Clockwork publisher{cfg.GetJiraCredentials()};
  if (publisher.url.host.empty()) {
    return {publishing::Clockwork{},
            base::Error("no Jira site is configured; set it in the setup wizard (the \".\" key "
                        "of the interface)")};
  }
  // A deployment that cannot be read stops the command before anything is
  // sent or recorded.
  if (auto [deployment, err] = config::JiraDeployment(publisher.url); err) {
    // Only the error is used here; the deployment value itself is dropped.
    return {publishing::Clockwork{}, err};
  }
  publisher.rate_limit_budget = ticket::kRateLimitBudget;
  return {publisher, base::Error()};
}

std::pair<std::vector<timer::Id>, base::Error> PublishableTimers(timer::Repository& repo,
                                                                 const timer::Archive& archived) {
  auto [ids, err] = repo.ListIds();
  if (err) return {{}, err};
  std::vector<timer::Id> out;
  // The order of the remaining ids is kept, and a single unreadable timer fails the whole
  // selection rather than being silently left out.
  for (const timer::Id& id : archived.Unarchived(std::move(ids))) {
    auto [t, get_err] = repo.Get(id);
    if (get_err) return {{}, get_err};
    // Running timers are passed over here, under --all. A timer given by name does not go through
    // this test: PublishTimers asks only for a ticket and at least one whole second.
    if (t.State == timer::kStopped && wholeSeconds(t.GetElapsed()) > 0 && !t.Ticket.Key.empty()) {
      out.push_back(id);
    }
  }
  return {out, base::Error()};
}

namespace {

// The lines of a timer published per day: one per day below the timer's
// label; whether any day was not booked.
bool publishDays(timer::Repository& repo, const timer::Id& id, const timer::Timer& t,
                 std::int64_t revision, const publishing::Clockwork& publisher,
                 const config::PublishRules& rules, publishing::JournalAccess& journal,
                 const publishing::PublishingLock& lock, const std::string& label,
                 const LineSink& out) {
  const publishing::ByDay by_day =
      publishing::PublishByDay(repo, id, t, revision, publisher, rules,
                               journal::Origin::kCommandLine, journal, lock, base::Now());
  // An error for the timer as a whole: no day lines follow, and it counts as one failure.
  if (by_day.err) {
    out(label + ": not sent: " + base::Printable(by_day.err.Text()));
    return true;
  }
  out(label + ": " + std::to_string(by_day.days.size()) +
      (by_day.days.size() == 1 ? " day" : " days"));
  bool failed = false;
  for (const publishing::DayOutcome& day : by_day.days) {
    std::string words;
    switch (day.kind) {
      // A day booked earlier is not a failure, so running the command again after a partial
      // success reports only the days still open as failed.
      case publishing::DayOutcome::Kind::kEarlier:
        words = "booked before; not sent again";
        break;
      case publishing::DayOutcome::Kind::kZero:
        words = "not sent: it rounds to nothing (" + rules.Describe() + "); the timer keeps it";
        failed = true;
        break;
      case publishing::DayOutcome::Kind::kSent: {
        const publishing::Recorded& r = day.recorded;
        bool booked = false;
        // Unlike `outcome`, no reset happens per day: the other days' time is on the same timer,
        // so what to clear is decided after the loop.
        words = sentWords(r, "this day's time", &booked);
        if (!booked) failed = true;
        if (r.journal_err) {
          words += NotRecorded(r.journal_err);
          failed = true;
        }
        break;
      }
    }
    out("  " + publishing::DayLabel(day) + ": " + words);
  }
  // The timer is reset only when every day is booked. Otherwise `kept_err` tells that the booked
  // days could not be taken off it, which leaves booked time on the timer and so counts as a
  // failure.
  if (by_day.all_booked) {
    if (base::Error reset_err = repo.Reset(id)) {
      out("  the timer could not be reset: " + base::Printable(reset_err.Text()));
      failed = true;
    }
  } else if (by_day.kept_err) {
    out("  the booked days' time could not be taken off the timer: " +
        base::Printable(by_day.kept_err.Text()));
    failed = true;
  }
  // One flag for the whole timer: three failed days out of five still add 1 to the caller's count,
  // which is in timers.
  return failed;
}

}  // namespace

int PublishTimers(timer::Repository& repo, const std::vector<timer::Id>& ids,
                  const publishing::Clockwork& publisher, publishing::JournalAccess& journal,
                  const LineSink& out, const config::PublishRules& rules) {
  int failures = 0;
  for (const timer::Id& id : ids) {
    // Held from reading the timer to its reset: another publisher of it
    // waits, then finds the time published.
    auto [lock, lock_err] = journal.Lock(id);
    if (lock_err) {
      // The timer has not been read yet, so there is no ticket to build a label from and the short
      // id stands in.
      out(fmt::format("{}: not sent: {}", timer::ShortId(id), base::Printable(lock_err.Text())));
      ++failures;
      continue;
    }
    auto [t, err] = repo.Get(id);
    if (err) {
      out(fmt::format("{}: failed: {}", timer::ShortId(id), base::Printable(err.Text())));
      ++failures;
      continue;
    }
    // Seconds as the interface sends them: the elapsed time up to now.
    const base::Time now = base::Now();
    // Taken once and reused for the label, the checks, the start and the worked time, so that a
    // running timer cannot give them different values.
    const base::Duration elapsed = t.GetElapsed();
    const std::string label = WorklogLabel(t.Ticket.Key, t.Ticket.Title, wholeSeconds(elapsed));
    if (t.Ticket.Key.empty() || wholeSeconds(elapsed) <= 0) {
      out(label + ": not sent: " +
          (t.Ticket.Key.empty() ? "the timer has no ticket" : "the timer holds no time"));
      ++failures;
      continue;
    }
    auto [revision, rev_err] = repo.Revision(id);
    if (rev_err) {
      out(label + ": failed: " + base::Printable(rev_err.Text()));
      ++failures;
      continue;
    }
    // Per-day publishing does its own rounding, reset and reporting, so nothing below applies to
    // it.
    if (rules.split == config::Split::kDay) {
      failures +=
          publishDays(repo, id, t, revision, publisher, rules, journal, lock, label, out) ? 1 : 0;
      continue;
    }
    // Asked only when the timer goes out as one worklog; a blocked timer is reported and keeps its
    // time.
    if (base::Error blocked = publishing::WholeBlocked(repo, id, journal)) {
      out(label + ": not sent: " + base::Printable(blocked.Text()));
      ++failures;
      continue;
    }
    publishing::Attempt attempt;
    attempt.timer = id;
    attempt.revision = revision;
    attempt.ticket_title = t.Ticket.Title;
    // The time passed is now less the whole elapsed seconds: 5400.7 s at 15:00:00 gives 13:30:00.
    attempt.worklog =
        publishing::WorklogOf(now - std::chrono::duration_cast<std::chrono::seconds>(elapsed), t);
    attempt.origin = journal::Origin::kCommandLine;
    attempt.look_first = rules.look_first;
    // Rounding changes only what is booked; `worked` below keeps the unrounded seconds.
    attempt.worklog.seconds = config::BookedSeconds(attempt.worklog.seconds, rules);
    attempt.worked = wholeSeconds(elapsed);
    // Checked again after rounding, since a timer that passed the earlier check can still round to
    // zero.
    if (attempt.worklog.seconds <= 0) {
      out(label + ": not sent: it rounds to nothing (" + rules.Describe() +
          "); the timer keeps its time");
      ++failures;
      continue;
    }
    // Takes the lock acquired at the top of this iteration, which is still held when `outcome`
    // resets the timer.
    const publishing::Recorded recorded =
        publishing::PublishRecorded(attempt, publisher, journal, lock);
    bool failed = false;
    out(label + ": " + outcome(recorded, repo, id, &failed));
    failures += failed ? 1 : 0;
  }
  return failures;
}

base::Error Publish::SetFlag(const cli::Flag& flag, std::string_view) {
  if (flag.id == kAll) options.all = true;
  if (flag.id == kPerDay || flag.id == kWhole) {
    const config::Split split = flag.id == kPerDay ? config::Split::kDay : config::Split::kWhole;
    // Repeating the same flag is harmless; only the opposite one fails. Left unset, `split` lets
    // the configured rule stand.
    if (options.split && *options.split != split) {
      return base::Error("publish: give --per-day or --whole, not both");
    }
    options.split = split;
  }
  return {};
}

std::pair<bool, base::Error> Publish::TakeWord(std::string_view word) {
  // Every word is accepted as a timer; whether it names one is found out in Run, where the store
  // can be read.
  options.timers.emplace_back(word);
  return {true, {}};
}

base::Error Publish::Prepare() {
  // The two checks together leave exactly one way of choosing: --all, or at least one name.
  if (options.all && !options.timers.empty()) {
    return base::Error("publish: name timers or give --all, not both");
  }
  if (!options.all && options.timers.empty()) {
    return base::Error("publish: name at least one TIMER, or give --all");
  }
  return {};
}

base::Error Publish::Run(Env& env) {
  const publishing::Clockwork& publisher = *env.site;
  // Read before anything else: a bad rule sends nothing and writes nothing.
  auto [rules, rules_err] = config::ReadPublishRules(env.ctx.Config);
  if (rules_err) return rules_err;
  // The flag overrides the configured split for this run only, on the local copy of the rules.
  if (options.split) rules.split = *options.split;
  auto& repo = env.store;
  // The timers are chosen in one read of the store: naming one by its ticket
  // reads every timer, and each read outside a scope is a transaction.
  auto [chosen, choose_err] = [&]() -> std::pair<std::vector<timer::Id>, base::Error> {
    // The scope ends when the lambda returns, so it is closed before PublishTimers contacts the
    // site or resets a timer.
    auto scope = repo->Read();
    // The positions of TIMER are those of `list`, which leaves the archived
    // timers out.
    auto [archived, archive_err] = timer::ReadArchive(timer::ArchivePath(repo->Path()));
    if (archive_err) return {{}, archive_err};
    if (options.all) return PublishableTimers(*repo, archived);
    auto [all, list_err] = repo->ListIds();
    if (list_err) return {{}, list_err};
    const std::vector<timer::Id> listed = archived.Unarchived(std::move(all));
    std::vector<timer::Id> named;
    for (const std::string& word : options.timers) {
      auto [id, err] = timer::ResolveTimer(word, listed, *repo);
      // One word that does not resolve stops the command while nothing has been sent, even if the
      // other names are good.
      if (err) return {{}, err};
      // A timer named twice is published once.
      if (std::find(named.begin(), named.end(), id) == named.end()) named.push_back(id);
    }
    return {named, base::Error()};
  }();
  if (choose_err) return choose_err;
  // Finding nothing to publish under --all is a success, with a line to say so.
  if (options.all && chosen.empty()) {
    (void)fs::WriteAll(STDOUT_FILENO, "No stopped timer holds time and a ticket.\n");
    return base::Error();
  }
  const int failures = PublishTimers(
      *repo, chosen, publisher, env.journal,
      [](std::string_view line) { (void)fs::WriteAll(STDOUT_FILENO, std::string(line) + "\n"); },
      rules);
  // Each timer adds at most 1 to the count, so it never exceeds the number chosen: "2 of 5
  // timers".
  if (failures == 0) return base::Error();
  return base::Error(fmt::format("{} of {} {} not published", failures, chosen.size(),
                                 chosen.size() == 1 ? "timer" : "timers"));
}

}  // namespace zorvo::cmd
