// What counts as worked time, read from the timers' snapshots, per local day,
// timer and stretch of work. Pure: fed the rows of the event log, it reads
// nothing itself.
//
// - A running span counts from its StartedAt for as long as the row that
//   ends it (a stop, a reset of the running timer, a duration change) adds to
//   the timer's time, never past that row, or until now; split at local
//   midnights. A start or stop set to an earlier moment thus falls where it
//   belongs, not where its row was written.
// - A duration change counts its difference (the new time minus what the
//   timer held just before, which may be negative) on the day of the change.
// - A reset takes no time out: it ends a stretch of work. The time between
//   two resets belongs to the ticket and comment the timer holds at the end
//   of the stretch (at the reset, or now), which is what publishing it sends.
// - A start that holds less time than the stopped timer held reopens its
//   last span of work (moving the end of a span writes it: the start at the
//   span's start, holding what the timer held before it): the span's time
//   is taken back from the days it was counted on, and it runs on from its
//   start until the next stop ends it anew.
// - A row that took the time of some days off the timer after those days
//   were booked one worklog per day (Keep) ends the stretch for those days
//   only, as a reset would: they are counted where they were worked, marked
//   published, and the time the row took off counts nowhere.
//
// - A change taken back by a later row (Undone) counts as if neither row had
//   been written: the undo row writes the snapshot from before the change.
//
// Moments are whole seconds since the Unix epoch. Not thread-safe.
#ifndef ZORVO_REPORT_ATTRIBUTION_H_
#define ZORVO_REPORT_ATTRIBUTION_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report/calendar.h"
#include "ticket/ticket.h"
#include "timer/timer.h"

namespace zorvo::report {

// Time of one timer's stretch of work on one day.
struct Entry {
  Date date;
  std::string timer;  // the identifier's text
  ticket::Ticket ticket;
  std::string comment;
  std::int64_t seconds = 0;
  std::int64_t first = 0;  // the earliest moment that counted on the day
  // The row number of the timer's newest row when the stretch ended (the row
  // before its reset, or the newest row): what a publication of the stretch
  // saw as the timer's revision. 0 when the rows were given without numbers.
  std::int64_t end_row = 0;
  // A row number at or before the stretch's first row, in the same stretch
  // (the reset that began it, or the snapshot the rows were given after);
  // 0 when the rows were given from the timer's first one.
  std::int64_t begin_row = 0;
  // Whether the journal holds a confirmed publication of the stretch; set by
  // the caller, who reads the journal.
  bool published = false;
};

// A row of a timer that took the time of days booked one by one off it
// (Attribution::Keep).
struct KeptRow {
  std::string timer;  // the identifier's text
  std::int64_t row = 0;
  std::vector<Date> days;
  std::int64_t worked = 0;  // the seconds it took off
  friend bool operator==(const KeptRow&, const KeptRow&) = default;
};

// What the rows given to an Attribution left in it, apart from the period
// and what it was told (Keep, Undone): with the snapshots of the timers it
// does not hold (Knows), all another Attribution of the same period needs to
// go on from the next row as this one would (report/checkpoint.h saves it).
// A timer stopped before the rows, none of its rows given yet, is not held:
// its snapshot is its newest row still.
struct AttributionState {
  struct Day {
    Date date;
    std::int64_t seconds = 0;
    std::int64_t first = 0;  // INT64_MAX while nothing counted
  };
  // A timer with rows given, or running before them.
  struct Open {
    std::string timer;
    timer::Timer last;  // its newest snapshot
    std::int64_t last_row = 0;
    std::vector<Day> stretch;  // the open stretch's time, by date
    std::int64_t begin_row = 0;
    std::int64_t skip_until = 0;  // the undo row of a change being passed over
  };
  std::vector<Open> open;      // by the timer's text
  std::vector<Entry> entries;  // the stretches ended so far, as they ended
};

class Attribution {
 public:
  // Counts what falls into [from, to); running spans end at `now`.
  Attribution(const Calendar& calendar, std::int64_t from, std::int64_t to, std::int64_t now);

  // The timer's snapshot before the rows given to Add (without it, the rows
  // start from the empty timer). Give it before the timer's first row.
  // `row` is the snapshot's row number (0: unknown).
  void Before(std::string_view timer, const timer::Timer& snapshot, std::int64_t row = 0);
  // Says that the timer's row `row` took the time of `days` off the timer,
  // `worked` seconds in all, after they were booked. Give it before the row.
  void Keep(std::string_view timer, std::int64_t row, std::vector<Date> days, std::int64_t worked);
  // Says that the row `undo_row` took back the change of row `undone_row`
  // of the same timer (timer/undo.h). Give it before the rows; both must be
  // given to Add for the pair to count as neither. The timer's rows between
  // them (undos of later changes, and the changes they took back) are passed
  // over with them. An undo row whose change was not given, or that does not
  // write what the timer held before it, counts as the change it writes.
  void Undone(std::int64_t undone_row, std::int64_t undo_row);
  // The timer's next row, numbered `row` (0: unknown); the rows of one timer
  // in row order, those of several timers in any interleaving.
  void Add(std::string_view timer, const timer::Event& event, std::int64_t row = 0);

  // What the rows given so far left; before Finish.
  AttributionState State() const;
  // Takes up `state` as if the rows that left it had been given (and the
  // Before of each timer it holds), to go on with the next rows. Give it
  // before any row; Keep and Undone are told as ever, and Before of a timer
  // not held before its first row.
  void Resume(AttributionState state);
  // Whether the timer has had a Before or a row.
  bool Knows(std::string_view timer) const;

  // Ends every stretch still open (running spans at now, labelled with the
  // newest snapshot) and gives the entries with time by date, then by the
  // first moment that counted. Entries whose time adds up to zero are left
  // out.
  std::vector<Entry> Finish();

 private:
  struct Part {
    std::int64_t seconds = 0;
    std::int64_t first = INT64_MAX;
  };
  struct TimerState {
    timer::Timer last;             // the newest snapshot seen
    std::int64_t last_row = 0;     // its row number
    std::map<Date, Part> stretch;  // the open stretch's time by day
    std::int64_t begin_row = 0;    // Entry::begin_row of the open stretch
    // While a change taken back is being passed over: its undo row.
    std::int64_t skip_until = 0;
  };
  struct KeptDays {
    std::vector<Date> days;
    std::int64_t worked = 0;
  };

  TimerState& state(std::string_view timer);
  // The span [start, end) of the open stretch, clipped to the period; with
  // a `sign` of -1 taken back instead.
  void addSpan(TimerState& st, std::int64_t start, std::int64_t end, int sign = 1);
  // `seconds` at the moment `at`, when it lies in the period.
  void addAt(TimerState& st, std::int64_t at, std::int64_t seconds);
  // A running span from `start` that added `added` seconds, ended by a row at `at`.
  void endSpan(TimerState& st, std::int64_t start, std::int64_t added, std::int64_t at);
  void closeStretch(std::string_view timer, TimerState& st, const timer::Timer& label,
                    std::int64_t end_row);
  // Ends the stretch for the kept days only, marked published; their time.
  std::int64_t closeDays(std::string_view timer, TimerState& st, const KeptDays& kept,
                         std::int64_t end_row);

  // Looks up a timer by its text without making a string of it.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  const Calendar& calendar_;
  std::int64_t from_, to_, now_;
  std::unordered_map<std::string, TimerState, TextHash, std::equal_to<>> timers_;
  // The time (and its row) held by timers that did not run before their
  // rows: most timers of a short period have no rows in it, and for them
  // nothing else counts.
  struct Held {
    base::Duration duration;
    std::int64_t row;
  };
  std::unordered_map<std::string, Held, TextHash, std::equal_to<>> held_;
  std::vector<Entry> entries_;
  // Undone's pairs: the undo row of each undone row.
  std::unordered_map<std::int64_t, std::int64_t> undone_;
  // Keep's rows, by the timer's text and the row.
  std::map<std::pair<std::string, std::int64_t>, KeptDays> kept_;
};

// Whole seconds of a duration, rounded as the store rounds.
std::int64_t Seconds(base::Duration d);

}  // namespace zorvo::report

#endif  // ZORVO_REPORT_ATTRIBUTION_H_
