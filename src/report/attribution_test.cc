/*
 * Checks how rows of timer events turn into worked time per local day, timer and stretch of work.
 * Log stands in for the store: its chained calls work from a timer's newest snapshot and append
 * the whole changed snapshot as a row. The rows then go through a fresh Attribution, and the
 * entries it gives are compared, in order, with those the case states. Local times are read in the
 * zone of TZ, so the zone must be set before any row is built. One table covers the single rules,
 * and a last test checks that the days of a mixed history add up to what the timer holds.
 */
#include "report/attribution.h"

#include <gtest/gtest.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "support/testing.h"

namespace zorvo::report {
namespace {

using std::chrono::seconds;
using zorvo::testing::ScopedEnv;

// A local time "MM-DD hh:mm[:ss]" of 2025 in the zone of TZ, as Unix seconds.
std::int64_t local(const std::string& text) {
  struct tm tm {};
  // "05-01 09:00" has 11 characters and gets ":00" appended; "05-02 10:15:00" has 14 and is taken
  // as it is.
  const std::string full = "2025-" + text + (text.size() == 11 ? ":00" : "");
  EXPECT_NE(strptime(full.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << text;
  // -1 lets mktime work out whether summer time applies. The 0 left by the initializer would claim
  // standard time and put a Berlin summer time one hour late.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(mktime(&tm));
}

base::Time timeOf(const std::string& text) { return base::FromUnixSeconds(local(text)); }

// Rows as the store writes them: each change appends the whole snapshot.
// Backdated starts and stops name the moment they take effect apart from the
// moment their row is written.
class Log {
 public:
  using Rows = std::vector<std::pair<std::string, timer::Event>>;

  // `at` is when the row is written, `from` when the span begins; without `from` they are the
  // same. A start at 05-02 00:30 from 05-01 23:00 gives a row of 00:30 whose StartedAt is 23:00.
  // The Duration already held is kept.
  Log& start(const std::string& id, const std::string& at, const std::string& from = "") {
    timer::Timer t = now_[id];
    t.State = timer::kRunning;
    t.StartedAt = timeOf(from.empty() ? at : from);
    return append(id, at, timer::kStart, t);
  }
  // Expects a running timer, as the span is measured from its StartedAt. A span begun at 23:00 and
  // stopped at 09:00 with `until` 23:45 adds 45 minutes, though its row is written the next
  // morning.
  Log& stop(const std::string& id, const std::string& at, const std::string& until = "") {
    timer::Timer t = now_[id];
    // Has to come before StartedAt is cleared below. The difference is taken between Unix seconds,
    // so an hour skipped or repeated by a change of the clocks is measured as it really passed.
    t.Duration +=
        seconds(local(until.empty() ? at : until)) - seconds(base::UnixSeconds(t.StartedAt));
    t.State = timer::kStopped;
    t.StartedAt = base::kZeroTime;
    return append(id, at, timer::kStop, t);
  }
  // Replaces the time held instead of adding to it.
  Log& set(const std::string& id, const std::string& at, std::int64_t secs) {
    timer::Timer t = now_[id];
    t.Duration = seconds(secs);
    // The new time already stands for everything up to `at`, so a running timer starts afresh
    // there. With the old StartedAt, the next stop would add the earlier part of the span a second
    // time.
    if (t.State == timer::kRunning) t.StartedAt = timeOf(at);
    return append(id, at, timer::kEdit, t);
  }
  // A reset of a running timer writes its stop row first, unless told that
  // the stop could not be written.
  Log& reset(const std::string& id, const std::string& at, bool with_stop = true) {
    // The stop also updates the newest snapshot, but the reset row below drops its Duration, so
    // the worked time can be read only from the rows before the reset.
    if (with_stop && now_[id].State == timer::kRunning) stop(id, at);
    // Begins from an empty timer, which clears the time and the running span; only comment and
    // ticket carry over. A timer reused for other work therefore needs a new assign after its
    // reset.
    timer::Timer t;
    t.Comment = now_[id].Comment;
    t.Ticket = now_[id].Ticket;
    return append(id, at, timer::kReset, t);
  }
  // Copies State and StartedAt with the rest, so an assignment in the middle of a span leaves it
  // running. The title follows the pattern that expectEntries builds from the key.
  Log& assign(const std::string& id, const std::string& at, const std::string& key) {
    timer::Timer t = now_[id];
    t.Ticket = {key, "Title of " + key};
    return append(id, at, timer::kAssign, t);
  }
  Log& comment(const std::string& id, const std::string& at, const std::string& text) {
    timer::Timer t = now_[id];
    t.Comment = text;
    return append(id, at, timer::kComment, t);
  }
  const Rows& rows() const { return rows_; }

 private:
  // Every change ends here. The newest snapshot must be replaced along with adding the row, since
  // the next call for this timer starts from it. Rows of all timers share one list in call order,
  // which is how a case interleaves them.
  Log& append(const std::string& id, const std::string& at, timer::EventType type,
              const timer::Timer& t) {
    now_[id] = t;
    rows_.push_back({id, timer::Event{timeOf(at), type, t}});
    return *this;
  }
  std::map<std::string, timer::Timer> now_;
  Rows rows_;
};

// An entry as the test states it.
struct Want {
  // "MM-DD"; the year 2025 is added when the entry is built.
  std::string date;
  std::string timer;
  std::string key;  // the title is "Title of <key>", or empty without a key
  std::string comment;
  std::int64_t seconds;
};

// One line per entry, so a mismatch shows both whole lists at once, with order and count. The
// ticket's title is not in the text.
std::string describe(const std::vector<Entry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += FormatDate(e.date) + " " + e.timer + " " + e.ticket.Key + " \"" + e.comment + "\" " +
           std::to_string(e.seconds) + "\n";
  }
  return out;
}

std::vector<Entry> attribute(const Log& log, const std::string& from, const std::string& to,
                             const std::string& now) {
  // Built here, after the caller has set TZ, because the constructor reads the zone. It must
  // outlive the Attribution, which keeps only a reference to it.
  Calendar cal;
  Attribution a(cal, local(from), local(to), local(now));
  // Rows are given without numbers and with no snapshot before them, so each timer starts out
  // empty.
  for (const auto& [id, ev] : log.rows()) a.Add(id, ev);
  return a.Finish();
}

// The text comparison covers date, timer, key, comment, seconds and order; the loop after it
// compares whole tickets, and with them the titles.
void expectEntries(const std::vector<Entry>& got, const std::vector<Want>& want,
                   const std::string& name) {
  std::vector<Entry> expected;
  for (const auto& w : want) {
    Entry e;
    const int m = std::stoi(w.date.substr(0, 2)), d = std::stoi(w.date.substr(3, 2));
    e.date = Date{std::chrono::year(2025) / m / d};
    e.timer = w.timer;
    if (!w.key.empty()) e.ticket = {w.key, "Title of " + w.key};
    e.comment = w.comment;
    e.seconds = w.seconds;
    expected.push_back(e);
  }
  EXPECT_EQ(describe(got), describe(expected)) << name;
  // Bounded by both sizes, since a failed EXPECT_EQ above does not stop the function and the lists
  // may differ in length.
  for (size_t i = 0; i < got.size() && i < expected.size(); ++i) {
    EXPECT_EQ(got[i].ticket, expected[i].ticket) << name << " entry " << i;
  }
}

constexpr std::int64_t kHour = 3600, kMinute = 60;

// Each case: a zone, the rows, the period [from, to) and now, the entries.
TEST(AttributionTest, WorkedTimePerDayTimerAndStretch) {
  // The rows are functions, not finished Logs, because their local times can be converted only
  // once the case's zone is set.
  const struct {
    const char* name;
    const char* zone;
    std::function<void(Log&)> rows;
    const char* from;
    const char* to;
    const char* now;
    std::vector<Want> want;
  } cases[] = {
      {"a stretch over midnight is split there",
       "UTC",
       [](Log& l) {
         l.assign("A", "04-30 21:00", "K-1").start("A", "04-30 22:00").stop("A", "05-01 02:30");
       },
       "04-30 00:00",
       "05-02 00:00",
       "05-03 12:00",
       {{"04-30", "A", "K-1", "", 2 * kHour}, {"05-01", "A", "K-1", "", 2 * kHour + 30 * kMinute}}},
      {"a clock set back before a span's start makes no negative time",
       "UTC",
       [](Log& l) {
         // A's span would run from 10:00 back to 09:00, and B's from 11:00 back to now, 10:30.
         // Neither may count as minus an hour or minus half an hour.
         l.start("A", "05-01 10:00").reset("A", "05-01 09:00", false);
         l.start("B", "05-01 11:00");
       },
       "05-01 00:00",
       "05-02 00:00",
       "05-01 10:30",
       {}},
      {"the period cuts a stretch at its first day",
       "UTC",
       [](Log& l) { l.start("A", "04-30 22:00").stop("A", "05-01 02:00"); },
       "05-01 00:00",
       "05-02 00:00",
       "05-03 12:00",
       {{"05-01", "A", "", "", 2 * kHour}}},
      {"a duration change down and up counts on the day of the change",
       "UTC",
       [](Log& l) {
         // Two hours worked and then set to one count -1 hour on 05-01, leaving one. Going from
         // one hour to three adds two on 05-02.
         l.start("A", "05-01 09:00").stop("A", "05-01 11:00").set("A", "05-01 12:00", kHour);
         l.set("A", "05-02 10:00", 3 * kHour);
       },
       "05-01 00:00",
       "05-03 00:00",
       "05-03 12:00",
       {{"05-01", "A", "", "", kHour}, {"05-02", "A", "", "", 2 * kHour}}},
      {"a change down on a day without work is a negative day",
       "UTC",
       [](Log& l) {
         // The timer held 120 minutes and now holds 30, so 05-02 gets -90 while 05-01 keeps its
         // two hours.
         l.start("A", "05-01 09:00").stop("A", "05-01 11:00").set("A", "05-02 08:00", 30 * kMinute);
       },
       "05-01 00:00",
       "05-03 00:00",
       "05-03 12:00",
       {{"05-01", "A", "", "", 2 * kHour}, {"05-02", "A", "", "", -90 * kMinute}}},
      {"a change while running ends the span and replaces what it held",
       "UTC",
       [](Log& l) {
         // 60 minutes up to the change, 30 - 60 = -30 for the change and 60 more until the stop
         // make 90, which is also what the timer holds: 30 + 60.
         l.start("A", "05-01 09:00").set("A", "05-01 10:00", 30 * kMinute).stop("A", "05-01 11:00");
       },
       "05-01 00:00",
       "05-02 00:00",
       "05-03 12:00",
       {{"05-01", "A", "", "", 90 * kMinute}}},
      {"a reset after a publication takes nothing out; the timer is reused for another ticket",
       "UTC",
       [](Log& l) {
         l.assign("A", "05-01 08:00", "K-1").start("A", "05-01 09:00").stop("A", "05-01 10:00");
         l.reset("A", "05-01 10:05").assign("A", "05-01 10:10", "K-2").start("A", "05-01 11:00");
         l.comment("A", "05-01 11:10", "second").stop("A", "05-01 11:30");
       },
       "05-01 00:00",
       "05-02 00:00",
       "05-03 12:00",
       {{"05-01", "A", "K-1", "", kHour}, {"05-01", "A", "K-2", "second", 30 * kMinute}}},
      {"a stretch belongs to the ticket and comment it holds at its reset",
       "UTC",
       [](Log& l) {
         // Ticket and comment arrive the day after the work but before the reset, so they label
         // the hour of 05-01. K-9 comes after the reset and labels a stretch without time, which
         // gives no entry.
         l.start("A", "05-01 09:00").stop("A", "05-01 10:00").assign("A", "05-02 08:00", "K-1");
         l.comment("A", "05-02 08:01", "late").reset("A", "05-02 09:00");
         l.assign("A", "05-02 09:30", "K-9");
       },
       "05-01 00:00",
       "05-03 00:00",
       "05-03 12:00",
       {{"05-01", "A", "K-1", "late", kHour}}},
      {"a running timer counts until now, labelled as it is now",
       "UTC",
       [](Log& l) { l.start("A", "05-01 22:00").comment("A", "05-02 09:00", "still at it"); },
       "05-01 00:00",
       "05-03 00:00",
       "05-02 10:15:00",
       {{"05-01", "A", "", "still at it", 2 * kHour},
        {"05-02", "A", "", "still at it", 10 * kHour + 15 * kMinute}}},
      {"a reset whose stop row is missing ends the span at the reset",
       "UTC",
       [](Log& l) {
         // The reset row itself closes the span from 09:00 to 10:00. The two stretches stay
         // separate entries although day, timer and label are the same.
         l.start("A", "05-01 09:00")
             .reset("A", "05-01 10:00", false)
             .start("A", "05-01 11:00")
             .stop("A", "05-01 11:20");
       },
       "05-01 00:00",
       "05-02 00:00",
       "05-03 12:00",
       {{"05-01", "A", "", "", kHour}, {"05-01", "A", "", "", 20 * kMinute}}},
      {"a backdated start counts from where it was set, over midnight too",
       "UTC",
       [](Log& l) { l.start("A", "05-02 00:30", "05-01 23:00").stop("A", "05-02 01:00"); },
       "05-01 00:00",
       "05-03 00:00",
       "05-03 12:00",
       {{"05-01", "A", "", "", kHour}, {"05-02", "A", "", "", kHour}}},
      {"a backdated stop keeps only the time up to its moment",
       "UTC",
       [](Log& l) { l.start("A", "05-01 23:00").stop("A", "05-02 09:00", "05-01 23:45"); },
       "05-01 00:00",
       "05-03 00:00",
       "05-03 12:00",
       {{"05-01", "A", "", "", 45 * kMinute}}},
      {"a comment and an assignment do not end a running span",
       "UTC",
       [](Log& l) {
         l.start("A", "05-01 09:00")
             .comment("A", "05-01 09:30", "x")
             .assign("A", "05-01 10:00", "K-1");
         l.stop("A", "05-01 11:00");
       },
       "05-01 00:00",
       "05-02 00:00",
       "05-03 12:00",
       {{"05-01", "A", "K-1", "x", 2 * kHour}}},
      {"timers interleave; a day's entries follow their first moment",
       "UTC",
       [](Log& l) {
         // The overlap from 09:00 to 09:30 counts in full for both timers. B is listed before A
         // because it began at 08:00; the names play no part.
         l.start("B", "05-01 08:00").start("A", "05-01 09:00").stop("B", "05-01 09:30");
         l.stop("A", "05-01 10:00").start("B", "05-02 07:00").stop("B", "05-02 07:05");
       },
       "05-01 00:00",
       "05-03 00:00",
       "05-03 12:00",
       {{"05-01", "B", "", "", 90 * kMinute},
        {"05-01", "A", "", "", kHour},
        {"05-02", "B", "", "", 5 * kMinute}}},
      {"a time that adds up to zero on a day is left out",
       "UTC",
       [](Log& l) { l.set("A", "05-01 09:00", kHour).set("A", "05-01 09:05", 0); },
       "05-01 00:00",
       "05-02 00:00",
       "05-03 12:00",
       {}},
      {"the night the clocks go forward: 23 hours, every second counted once",
       "Europe/Berlin",
       [](Log& l) { l.start("A", "03-29 23:00").stop("A", "03-30 04:00"); },
       "03-29 00:00",
       "03-31 00:00",
       "04-01 12:00",
       {{"03-29", "A", "", "", kHour}, {"03-30", "A", "", "", 3 * kHour}}},
      {"the night the clocks go back: 25 hours",
       "Europe/Berlin",
       [](Log& l) { l.start("A", "10-25 22:00").stop("A", "10-26 06:00"); },
       "10-25 00:00",
       "10-27 00:00",
       "10-28 12:00",
       {{"10-25", "A", "", "", 2 * kHour}, {"10-26", "A", "", "", 7 * kHour}}},
      {"a whole day running over the change of the clocks is 23 hours",
       "Europe/Berlin",
       [](Log& l) { l.start("A", "03-29 12:00").stop("A", "03-31 12:00"); },
       "03-29 00:00",
       "04-01 00:00",
       "04-01 12:00",
       {{"03-29", "A", "", "", 12 * kHour},
        {"03-30", "A", "", "", 23 * kHour},
        {"03-31", "A", "", "", 12 * kHour}}},
  };
  for (const auto& c : cases) {
    // Must precede the rows and the Calendar, as both depend on TZ. In Berlin, 00:00 to 04:00 on
    // 03-30 is three hours and 00:00 to 06:00 on 10-26 is seven.
    ScopedEnv tz("TZ", c.zone);
    Log log;
    c.rows(log);
    expectEntries(attribute(log, c.from, c.to, c.now), c.want, c.name);
  }
}

// The time a timer holds is the time the report gives it, whichever rows
// came before: here the whole of a long, mixed history, over a change of the
// clocks, summed over the days.
TEST(AttributionTest, TheDaysAddUpToTheTimersTime) {
  ScopedEnv tz("TZ", "Europe/Berlin");
  Log log;
  log.assign("A", "03-28 08:00", "K-1").start("A", "03-28 09:00").stop("A", "03-29 01:10");
  // The first span held 16:10 hours, so setting 20 adds 3:50. The next one runs from 21:00, an
  // hour before its row.
  log.set("A", "03-29 09:00", 20 * kHour).start("A", "03-29 22:00", "03-29 21:00");
  // From 21:00 to 03:30 only 5.5 hours pass, as 02:00 to 03:00 is skipped. The timer thus held
  // 25.5 hours, and the change to 25 counts -0.5.
  log.comment("A", "03-30 01:00", "night").set("A", "03-30 03:30", 25 * kHour);
  log.stop("A", "03-30 05:00", "03-30 04:45").start("A", "03-30 06:00");
  // The 25 hours set at 03:30, 75 minutes until 04:45, and six hours from 06:00 to now at 12:00.
  const std::int64_t held = 25 * kHour + 75 * kMinute + 6 * kHour;  // stopped, then running
  // The period encloses every row; if it cut any off, the sum could not equal the time held.
  const auto entries = attribute(log, "03-27 00:00", "04-02 00:00", "03-30 12:00");
  std::int64_t sum = 0;
  for (const auto& e : entries) {
    sum += e.seconds;
    // There is no reset, so the whole history is one stretch and the newest comment labels all its
    // days, even those before it was written.
    EXPECT_EQ(e.comment, "night");
  }
  EXPECT_EQ(sum, held) << describe(entries);
}

}  // namespace
}  // namespace zorvo::report
