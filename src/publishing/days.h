// A timer's time booked one worklog per local day on which it was worked:
// each `started` at that day's first worked moment, with that day's worked
// time, counted by the report's rules (report/attribution.h) over the
// timer's present stretch of work (the rows after its newest reset).
//
// The journal keeps each day's worklog (Record::Day, ::Stretch). A day once
// confirmed is never sent again: while other days of the stretch are not
// booked, a row of the timer store takes the confirmed days' worked time
// off the timer (SetDuration; the journal notes it as Record::KeptRow) so
// that the timer keeps exactly the time of the days not booked, and the
// report still counts every day where it was worked. When every day is
// booked the caller resets the timer, as after a whole publication.
#ifndef ZORVO_PUBLISHING_DAYS_H_
#define ZORVO_PUBLISHING_DAYS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "config/publish_rules.h"
#include "journal/journal.h"
#include "publishing/publication.h"
#include "report/attribution.h"
#include "report/calendar.h"
#include "timer/repository.h"

namespace zorvo::publishing {

// One local day's share of a timer's time.
struct WorkedDay {
  report::Date date;
  std::int64_t first = 0;   // the day's first worked moment, Unix seconds
  std::int64_t worked = 0;  // seconds
};

// The days of the stretch not yet taken off the timer, by date, each with
// time: the report's attribution of the stretch's rows, where the rows
// that `records` name as KeptRow close their days. A day whose changes took
// more than it held takes the rest from the days before it (the latest
// first), then from the days after it; the days then add up to exactly
// `target` (the timer's whole seconds now): a difference (rows that cannot
// be read, a clock set back) goes to the last day, or comes from the last
// days. None is left with zero or negative seconds.
std::vector<WorkedDay> OpenDays(const timer::Stretch& stretch,
                                const std::vector<journal::Record>& records,
                                const report::Calendar& calendar, std::int64_t now,
                                std::int64_t target);

// The rows that the journal's `records` name as having taken confirmed
// days' time off their timers (Record::KeptRow), for the report's
// attribution.
std::vector<report::KeptRow> KeptRows(const std::vector<journal::Record>& records);

// The balancing of OpenDays, on days by date.
std::vector<WorkedDay> Balance(std::vector<WorkedDay> days, std::int64_t target,
                               const report::Calendar& calendar, std::int64_t now);

// What became of one day.
struct DayOutcome {
  report::Date date;
  std::int64_t worked = 0;
  std::int64_t booked = 0;  // after the rounding rules
  enum class Kind {
    kSent,     // sent (or found on the site, or refused): see `recorded`
    kZero,     // rounds to nothing: not sent, its time stays on the timer
    kEarlier,  // confirmed by an earlier publication: not sent again
  } kind = Kind::kSent;
  Recorded recorded;
  // Whether the day is booked: confirmed now or before.
  bool Booked() const;
};

struct ByDay {
  // Why nothing was sent (the stretch or the journal could not be read, or
  // a day's earlier attempt awaits its answer elsewhere); no days then.
  base::Error err;
  std::vector<DayOutcome> days;  // by date
  // Every day of the stretch is booked: the caller resets the timer.
  bool all_booked = false;
  // The confirmed days' time could not be taken off the timer, or the
  // journal could not note it; the days stay confirmed all the same.
  base::Error kept_err;
};

// What PublishByDay needs beside the timer.
struct DayPublisher {
  Send send;
  Find find;
  std::string site;
  config::PublishRules rules;
  journal::Origin origin = journal::Origin::kCommandLine;
};

// Publishes the timer's time one worklog per day, under the timer's
// publishing lock `held`, as the top of the file says. `t` and `revision`
// are the timer and its revision read under the lock. Needs a store that
// gives a timer's rows (TraceableRepository) and sets its time
// (EditableRepository), and the journal: without them nothing is sent.
ByDay PublishByDay(timer::Repository& repo, const timer::Id& id, const timer::Timer& t,
                   std::int64_t revision, const DayPublisher& publisher, JournalAccess& journal,
                   const PublishingLock& held, base::Time now);

// The same through a Clockwork publisher.
ByDay PublishByDay(timer::Repository& repo, const timer::Id& id, const timer::Timer& t,
                   std::int64_t revision, const Clockwork& publisher,
                   const config::PublishRules& rules, journal::Origin origin,
                   JournalAccess& journal, const PublishingLock& held, base::Time now);

// Why the timer's time must not be sent whole now: some of its days were
// booked one worklog per day and are still on the timer, or a day's
// worklog awaits its answer. None when it may (also for a store without
// rows or a journal that cannot be read: nothing per day can be known).
base::Error WholeBlocked(timer::Repository& repo, const timer::Id& id, JournalAccess& journal);

// The first line of a day's result: "2025-05-01 (1h30m0s)", with the booked
// time after an arrow when the rules changed it: "(1h23m0s → 1h30m0s)".
std::string DayLabel(const DayOutcome& day);

}  // namespace zorvo::publishing

#endif  // ZORVO_PUBLISHING_DAYS_H_
