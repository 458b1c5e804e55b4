/*
 * Books a timer's time as one worklog per local day and keeps timer and journal in step when only
 * some days get through. PublishByDay reads the stretch's rows and the journal's records, lets
 * OpenDays split the time still on the timer into days that Balance makes add up to the elapsed
 * time, and sends the days not yet confirmed. If a day stays unbooked, it shortens the timer first
 * and then notes that row in the journal. A run cut short between these two steps is picked up by
 * the next one through unnotedKeep. WholeBlocked reads the same records to refuse a whole
 * publication that would clash with per-day ones.
 */
#include "publishing/days.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "base/duration.h"
#include "base/uuid.h"
#include "publishing/lookup.h"
#include "report/attribution.h"

namespace zorvo::publishing {
namespace {

bool awaitsAnswer(const journal::Record& r) {
  // A failed attempt counts only when it is also marked Unanswered; one that failed with an answer
  // leaves nothing open.
  return r.Outcome == journal::Outcome::kUnknown ||
         (r.Outcome == journal::Outcome::kFailed && r.Unanswered);
}

// Confirmed days whose time is still on the timer: their records by day.
std::map<std::string, std::vector<const journal::Record*>> confirmedOnTimer(
    const std::vector<journal::Record>& records) {
  // The pointers lead into `records`, so the map must be rebuilt whenever that vector is replaced.
  std::map<std::string, std::vector<const journal::Record*>> out;
  for (const journal::Record& r : records) {
    if (r.Outcome == journal::Outcome::kPublished && !r.KeptRow) out[r.Day].push_back(&r);
  }
  return out;
}

std::int64_t wholeSeconds(base::Duration d) {
  // Rounding comes first because duration_cast alone would cut the fraction off.
  return std::chrono::duration_cast<std::chrono::seconds>(base::RoundToSecond(d)).count();
}

// The row that took `worked` seconds off the timer right after `after` and
// was never noted in the journal (the process ended between the two): the
// stretch's first row after `after`, when it is a change of the time that
// lowered it by `worked` (give or take the second the running span's end
// was rounded to). 0 when there is none.
std::int64_t unnotedKeep(const timer::Stretch& stretch, std::int64_t after, std::int64_t worked) {
  const timer::Timer* before = nullptr;
  for (const timer::Stretch::Row& row : stretch.rows) {
    // Rows are expected in rising id order: `before` ends as the timer's state at the last row up
    // to `after`, the base for measuring the change.
    if (row.id <= after) {
      before = &row.event.Timer;
      continue;
    }
    // Only the very first later row is judged. Once anything else has happened to the timer, the
    // drop can no longer be told apart from the user's own changes.
    if (before == nullptr || row.event.EventType != timer::kEdit) return 0;
    std::int64_t held = report::Seconds(before->Duration);
    // A running timer's Duration leaves out the open span, so the time from StartedAt to this row
    // is added to get what it held.
    if (before->State == timer::kRunning) {
      held += base::UnixSeconds(row.event.Time) - base::UnixSeconds(before->StartedAt);
    }
    // For example, 5400 held and 1800 after the edit give 3600 lowered, which matches a `worked`
    // of 3599 to 3601.
    const std::int64_t lowered = held - report::Seconds(row.event.Timer.Duration);
    return std::abs(lowered - worked) <= 1 ? row.id : 0;
  }
  return 0;
}

}  // namespace

bool DayOutcome::Booked() const {
  if (kind == Kind::kEarlier) return true;
  if (kind == Kind::kZero) return false;
  // An error does not undo a worklog that was created: such a day counts as booked, or its time
  // would be sent again.
  return !recorded.refused && (!recorded.err || recorded.publication.created);
}

// Works in two passes: negative days are first evened out against their neighbours, then the sum
// is fitted to the target. With 100, -30, 50 and target 100, the first pass gives 70, 0, 50 and
// the second takes 20 from the last day, leaving 70 and 30.
std::vector<WorkedDay> Balance(std::vector<WorkedDay> days, std::int64_t target,
                               const report::Calendar& calendar, std::int64_t now) {
  std::int64_t debt = 0;
  for (std::size_t i = 0; i < days.size(); ++i) {
    days[i].worked -= debt;
    debt = 0;
    if (days[i].worked >= 0) continue;
    std::int64_t need = -days[i].worked;
    days[i].worked = 0;
    // Walks back from the day before i. Those days are already zero or more, so `take` is never
    // negative.
    for (std::size_t j = i; j-- > 0 && need > 0;) {
      const std::int64_t take = std::min(need, days[j].worked);
      days[j].worked -= take;
      need -= take;
    }
    // What the earlier days could not cover is charged to the next day: 10, -30, 50 becomes 0, 0,
    // 30.
    debt = need;
  }
  std::int64_t sum = 0;
  for (const WorkedDay& d : days) sum += d.worked;
  std::int64_t diff = std::max<std::int64_t>(0, target) - sum;
  if (diff > 0) {
    // With no day to carry the time, one is made up as if the work had just ended: 600 missing
    // seconds start 600 seconds before now.
    if (days.empty()) days.push_back(WorkedDay{calendar.DayOf(now - diff), now - diff, 0});
    days.back().worked += diff;
  }
  for (std::size_t j = days.size(); j-- > 0 && diff < 0;) {
    const std::int64_t take = std::min(-diff, days[j].worked);
    days[j].worked -= take;
    diff += take;
  }
  // Zero days are dropped only now, since the last day may have been at zero and still received
  // the difference above.
  std::erase_if(days, [](const WorkedDay& d) { return d.worked <= 0; });
  return days;
}

std::vector<report::KeptRow> KeptRows(const std::vector<journal::Record>& records) {
  // One row can take several days off at once, so records are grouped by timer and row: two days
  // of 3600 and 1800 seconds naming the same row become one entry with both dates and 5400
  // seconds.
  std::map<std::pair<std::string, std::int64_t>, report::KeptRow> by_row;
  for (const journal::Record& r : records) {
    if (!r.KeptRow || r.Outcome != journal::Outcome::kPublished) continue;
    const std::optional<report::Date> date = report::ParseDate(r.Day);
    if (!date) continue;
    const std::string timer = base::FormatUuid(r.Timer);
    report::KeptRow& k = by_row[{timer, *r.KeptRow}];
    k.timer = timer;
    k.row = *r.KeptRow;
    k.days.push_back(*date);
    k.worked += r.WorkedSeconds();
  }
  std::vector<report::KeptRow> out;
  out.reserve(by_row.size());
  for (auto& [key, k] : by_row) out.push_back(std::move(k));
  return out;
}

std::vector<WorkedDay> OpenDays(const timer::Stretch& stretch,
                                const std::vector<journal::Record>& records,
                                const report::Calendar& calendar, std::int64_t now,
                                std::int64_t target) {
  // A single timer is attributed here, so any label does, as long as Keep and Add are given the
  // same one.
  constexpr std::string_view kTimer = "t";
  report::Attribution attribution(calendar, INT64_MIN, INT64_MAX, now);
  // The records are the timer's own.
  for (const report::KeptRow& k : KeptRows(records)) {
    attribution.Keep(kTimer, k.row, k.days, k.worked);
  }
  for (const auto& [undone, undo] : stretch.undone) attribution.Undone(undone, undo);
  for (const timer::Stretch::Row& row : stretch.rows) attribution.Add(kTimer, row.event, row.id);
  std::vector<WorkedDay> days;
  for (const report::Entry& e : attribution.Finish()) {
    if (e.published) continue;  // closed by a kept row
    // Only neighbouring entries are merged, which relies on Finish giving the entries of one date
    // side by side.
    if (!days.empty() && days.back().date == e.date) {
      days.back().worked += e.seconds;
      days.back().first = std::min(days.back().first, e.first);
    } else {
      days.push_back(WorkedDay{e.date, e.first, e.seconds});
    }
  }
  return Balance(std::move(days), target, calendar, now);
}

ByDay PublishByDay(timer::Repository& repo, const timer::Id& id, const timer::Timer& t,
                   std::int64_t revision, const DayPublisher& publisher, JournalAccess& access,
                   const PublishingLock& held, base::Time now) {
  ByDay out;
  timer::TraceableRepository* rows = repo.AsTraceable();
  timer::EditableRepository* editable = repo.AsEditable();
  if (rows == nullptr || editable == nullptr) {
    out.err = base::Error("this timer store cannot publish per day");
    return out;
  }
  auto [stretch, stretch_err] = rows->CurrentStretch(id);
  if (stretch_err) {
    out.err = stretch_err;
    return out;
  }
  // Without the journal a day could be sent twice.
  auto [journal, open_err] = access.Get();
  if (open_err) {
    out.err = base::Wrap("the journal is needed to publish per day: ", open_err);
    return out;
  }
  auto [records, read_err] = journal->Stretch(id, stretch.begin);
  if (read_err) {
    out.err = base::Wrap("the journal is needed to publish per day: ", read_err);
    return out;
  }

  // A confirmed day whose time a row took off without the journal noting it
  // (the process ended in between) is noted first, so that its time is not
  // taken off twice.
  auto on_timer = confirmedOnTimer(records);
  // The records' worked seconds are summed because one row takes all confirmed days off together;
  // the newest TimerRow among them marks where to look for that row.
  if (!on_timer.empty()) {
    std::int64_t after = 0, worked = 0;
    std::vector<std::int64_t> ids;
    for (const auto& [day, list] : on_timer) {
      for (const journal::Record* r : list) {
        after = std::max(after, r->TimerRow);
        worked += r->WorkedSeconds();
        ids.push_back(r->Id);
      }
    }
    if (const std::int64_t row = unnotedKeep(stretch, after, worked); row > 0) {
      if (base::Error err = journal->Keep(ids, row)) {
        out.err = err;
        return out;
      }
      // Read again so that the records carry the row just noted. This replaces the vector
      // `on_timer` points into, so the map is rebuilt before its next use.
      std::tie(records, read_err) = journal->Stretch(id, stretch.begin);
      if (read_err) {
        out.err = read_err;
        return out;
      }
      on_timer = confirmedOnTimer(records);
    }
  }

  report::Calendar calendar;
  const std::int64_t now_secs = base::UnixSeconds(now + std::chrono::milliseconds(500));
  const std::vector<WorkedDay> days =
      OpenDays(stretch, records, calendar, now_secs, wholeSeconds(t.GetElapsedAt(now)));

  std::vector<std::int64_t> confirmed_ids;
  std::int64_t confirmed_worked = 0;
  bool all = true;
  for (const WorkedDay& day : days) {
    DayOutcome d;
    d.date = day.date;
    d.worked = day.worked;
    const std::string date = report::FormatDate(day.date);
    if (auto earlier = on_timer.find(date); earlier != on_timer.end()) {
      d.kind = DayOutcome::Kind::kEarlier;
      d.booked = earlier->second.back()->Seconds;
      // Counts the seconds the records say were worked, which may differ from the day's present
      // figure.
      for (const journal::Record* r : earlier->second) {
        confirmed_ids.push_back(r->Id);
        confirmed_worked += r->WorkedSeconds();
      }
      // Leaves in `on_timer` just the confirmed days without open time, which are handled after
      // the loop.
      on_timer.erase(earlier);
      out.days.push_back(std::move(d));
      continue;
    }
    d.booked = config::BookedSeconds(day.worked, publisher.rules);
    if (d.booked <= 0) {
      d.kind = DayOutcome::Kind::kZero;
      // An unsent day must keep the caller from resetting the timer, or its time would be lost.
      all = false;
      out.days.push_back(std::move(d));
      continue;
    }
    Attempt attempt;
    attempt.timer = id;
    attempt.revision = revision;
    attempt.check_revision = false;
    attempt.ticket_title = t.Ticket.Title;
    attempt.worklog.key = t.Ticket.Key;
    attempt.worklog.started = FormatStarted(base::FromUnixSeconds(day.first));
    // The site gets the rounded seconds, while `worked` below stays unrounded. A day of 4980
    // seconds booked as 5400 takes only 4980 off the timer.
    attempt.worklog.seconds = d.booked;
    attempt.worklog.comment = t.Comment;
    attempt.origin = publisher.origin;
    attempt.day = date;
    attempt.stretch = stretch.begin;
    attempt.worked = day.worked;
    attempt.look_first = publisher.rules.look_first;
    d.recorded =
        PublishRecorded(attempt, publisher.send, publisher.find, publisher.site, access, held);
    if (d.Booked()) {
      if (d.recorded.record > 0) {
        confirmed_ids.push_back(d.recorded.record);
      } else {
        // Sent, but the journal did not take it: the time must stay off
        // the timer all the same; it cannot be noted.
        out.kept_err = d.recorded.journal_err;
      }
      confirmed_worked += day.worked;
    } else {
      // The loop goes on after a failed day, so one refusal does not hold back the others.
      all = false;
    }
    out.days.push_back(std::move(d));
  }
  // Confirmed days that no longer hold time of their own (a change took it
  // back) leave the timer with the others.
  for (const auto& [day, list] : on_timer) {
    // Only the ids are added, not the seconds: these days have no share in the present time, and
    // counting them would take time from other days.
    for (const journal::Record* r : list) confirmed_ids.push_back(r->Id);
  }
  out.all_booked = all;
  if (all || confirmed_ids.empty()) return out;

  // Some days are booked and others not: the timer keeps exactly the time
  // of the latter.
  auto [now_t, get_err] = repo.Get(id);
  if (get_err) {
    out.kept_err = get_err;
    return out;
  }
  // With 9000 seconds elapsed and 3600 confirmed, 5400 stay. The cap covers a timer that now holds
  // less than was confirmed.
  const base::Duration left =
      now_t.GetElapsed() -
      std::chrono::seconds(std::min(confirmed_worked, wholeSeconds(now_t.GetElapsed())));
  if (base::Error err = editable->SetDuration(id, std::max(base::Duration::zero(), left))) {
    out.kept_err = err;
    return out;
  }
  // Must follow SetDuration at once: the revision read here is taken as the id of the row that
  // lowered the time.
  auto [row, rev_err] = repo.Revision(id);
  if (rev_err) {
    out.kept_err = rev_err;
    return out;
  }
  if (base::Error err = journal->Keep(confirmed_ids, row)) out.kept_err = err;
  return out;
}

ByDay PublishByDay(timer::Repository& repo, const timer::Id& id, const timer::Timer& t,
                   std::int64_t revision, const Clockwork& publisher,
                   const config::PublishRules& rules, journal::Origin origin,
                   JournalAccess& journal, const PublishingLock& held, base::Time now) {
  const WorklogLookup lookup{publisher.url, publisher.timeout, publisher.rate_limit_budget};
  DayPublisher p;
  // The lambdas hold references to `publisher` and the local `lookup`, so `p` must not outlive
  // this call.
  p.send = [&publisher](const Worklog& w) { return publisher.Publish(w); };
  p.find = [&lookup](const journal::Record& r) {
    return lookup.Find(r.TicketKey, r.Started, r.Seconds, r.Comment);
  };
  p.site = SiteAddress(publisher.url);
  p.rules = rules;
  p.origin = origin;
  return PublishByDay(repo, id, t, revision, p, journal, held, now);
}

base::Error WholeBlocked(timer::Repository& repo, const timer::Id& id, JournalAccess& access) {
  timer::TraceableRepository* rows = repo.AsTraceable();
  if (rows == nullptr) return base::Error();
  auto [journal, open_err] = access.Get();
  if (open_err) return base::Error();
  auto [stretch, stretch_err] = rows->CurrentStretch(id);
  if (stretch_err) return base::Error();
  auto [records, read_err] = journal->Stretch(id, stretch.begin);
  if (read_err) return base::Error();
  std::map<std::string, const journal::Record*> last_of_day;
  for (const journal::Record& r : records) {
    if (r.Outcome == journal::Outcome::kPublished && !r.KeptRow) {
      return base::Error(fmt::format(
          "{} was booked on its own and is still on the timer; publish it per day (--per-day)",
          r.Day));
    }
    // A later record of the same day replaces the earlier one, so an unanswered attempt followed
    // by a settled one no longer blocks.
    last_of_day[r.Day] = &r;
  }
  for (const auto& [day, last] : last_of_day) {
    const journal::Record& r = *last;
    if (awaitsAnswer(r)) {
      return base::Error(fmt::format(
          "the worklog of {} (record {}) never got its answer; publish it per day (--per-day)",
          r.Day, r.Id));
    }
  }
  return base::Error();
}

std::string DayLabel(const DayOutcome& day) {
  std::string label = report::FormatDate(day.date) + " (" + base::FormatSeconds(day.worked);
  // A day rounded to nothing shows no arrow, just its worked time.
  if (day.booked != day.worked && day.booked > 0) label += " → " + base::FormatSeconds(day.booked);
  return label + ")";
}

}  // namespace zorvo::publishing
