#include "report/attribution.h"

#include <algorithm>
#include <chrono>

#include "base/duration.h"

namespace zorvo::report {

std::int64_t Seconds(base::Duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(base::RoundToSecond(d)).count();
}

Attribution::Attribution(const Calendar& calendar, std::int64_t from, std::int64_t to,
                         std::int64_t now)
    : calendar_(calendar), from_(from), to_(to), now_(now) {}

Attribution::TimerState& Attribution::state(std::string_view timer) {
  auto it = timers_.find(timer);
  if (it == timers_.end()) {
    it = timers_.emplace(std::string(timer), TimerState{}).first;
    if (auto held = held_.find(timer); held != held_.end()) {
      it->second.last.Duration = held->second.duration;
      it->second.last_row = held->second.row;
      it->second.begin_row = held->second.row;
      held_.erase(held);
    }
  }
  return it->second;
}

void Attribution::Before(std::string_view timer, const timer::Timer& snapshot, std::int64_t row) {
  if (snapshot.State == timer::kRunning) {
    TimerState& st = state(timer);
    st.last = snapshot;
    st.last_row = row;
    st.begin_row = row;
  } else {
    // What a stopped timer's next row needs of it; its label comes from that row.
    held_[std::string(timer)] = {snapshot.Duration, row};
  }
}

void Attribution::addSpan(TimerState& st, std::int64_t start, std::int64_t end, int sign) {
  start = std::max(start, from_);
  end = std::min(end, to_);
  while (start < end) {
    const Date day = calendar_.DayOf(start);
    const std::int64_t stop = std::min(end, calendar_.StartOf(day + std::chrono::days{1}));
    Part& part = st.stretch[day];
    part.seconds += sign * (stop - start);
    if (sign > 0) part.first = std::min(part.first, start);
    start = stop;
  }
}

void Attribution::addAt(TimerState& st, std::int64_t at, std::int64_t seconds) {
  if (seconds == 0 || at < from_ || at >= to_) return;
  Part& part = st.stretch[calendar_.DayOf(at)];
  part.seconds += seconds;
  part.first = std::min(part.first, at);
}

void Attribution::endSpan(TimerState& st, std::int64_t start, std::int64_t added, std::int64_t at) {
  if (added > 0 && at > start) {
    const std::int64_t end = start + std::min(added, at - start);
    addSpan(st, start, end);
    added -= end - start;
  }
  // What the row adds beyond its own moment (or takes away) counts there.
  addAt(st, at, added);
}

void Attribution::closeStretch(std::string_view timer, TimerState& st, const timer::Timer& label,
                               std::int64_t end_row) {
  for (const auto& [day, part] : st.stretch) {
    if (part.seconds == 0) continue;
    entries_.push_back(Entry{day, std::string(timer), label.Ticket, label.Comment, part.seconds,
                             part.first, end_row, st.begin_row});
  }
  st.stretch.clear();
}

std::int64_t Attribution::closeDays(std::string_view timer, TimerState& st, const KeptDays& kept,
                                    std::int64_t end_row) {
  std::int64_t seconds = 0;
  for (const Date& day : kept.days) {
    auto part = st.stretch.find(day);
    if (part == st.stretch.end()) continue;
    seconds += part->second.seconds;
    if (part->second.seconds != 0) {
      Entry e{day,
              std::string(timer),
              st.last.Ticket,
              st.last.Comment,
              part->second.seconds,
              part->second.first,
              end_row,
              st.begin_row};
      e.published = true;
      entries_.push_back(std::move(e));
    }
    st.stretch.erase(part);
  }
  return seconds;
}

void Attribution::Keep(std::string_view timer, std::int64_t row, std::vector<Date> days,
                       std::int64_t worked) {
  kept_[{std::string(timer), row}] = KeptDays{std::move(days), worked};
}

void Attribution::Undone(std::int64_t undone_row, std::int64_t undo_row) {
  undone_[undone_row] = undo_row;
}

void Attribution::Add(std::string_view timer, const timer::Event& event, std::int64_t row) {
  if (row != 0 && !undone_.empty()) {
    TimerState& st = state(timer);
    if (st.skip_until != 0 && row < st.skip_until) return;  // inside a change taken back
    if (st.skip_until == row) {
      st.skip_until = 0;
      const timer::Timer& t = event.Timer;
      // What counts of the snapshot: the timer is as it was before the change.
      if (t.State == st.last.State && Seconds(t.Duration) == Seconds(st.last.Duration) &&
          (t.State != timer::kRunning || t.StartedAt == st.last.StartedAt)) {
        st.last = t;
        st.last_row = row;
        return;
      }
    } else if (auto undone = undone_.find(row); undone != undone_.end()) {
      // Everything of the timer up to the undo row: the rows between were
      // taken back by it, or were themselves undos of later changes.
      st.skip_until = undone->second;
      return;
    }
  }
  TimerState& st = state(timer);
  const timer::Timer& prev = st.last;
  const timer::Timer& next = event.Timer;
  const std::int64_t at = base::UnixSeconds(event.Time);
  const bool was_running = prev.State == timer::kRunning;
  const bool runs = next.State == timer::kRunning;
  const std::int64_t start = base::UnixSeconds(prev.StartedAt);
  const std::int64_t held = Seconds(prev.Duration);
  const std::int64_t now_held = Seconds(next.Duration);

  const auto kept = kept_.empty() ? kept_.end() : kept_.find({std::string(timer), row});
  if (kept != kept_.end()) {
    // The span up to the row belongs to the days as they were booked.
    std::int64_t span = 0;
    if (was_running) {
      span = std::max<std::int64_t>(0, at - start);
      addSpan(st, start, start + span);
    }
    closeDays(timer, st, kept->second, st.last_row);
    // What the row changed beyond the kept days' time counts at the row.
    addAt(st, at, now_held - (held + span) + kept->second.worked);
  } else if (event.EventType == timer::kReset) {
    // Without the stop row before it, the span ran until the reset (none,
    // when the clock was set back before its start).
    if (was_running) endSpan(st, start, std::max<std::int64_t>(0, at - start), at);
    // The label is the reset's snapshot (what was published); the revision
    // is the row before it.
    closeStretch(timer, st, next, st.last_row);
    st.begin_row = row;
  } else if (!was_running && runs && now_held < held) {
    // The last span reopened: taken back from the days it was counted on.
    const std::int64_t span_start = base::UnixSeconds(next.StartedAt);
    addSpan(st, span_start, span_start + (held - now_held), -1);
  } else if (!was_running) {
    addAt(st, at, now_held - held);
  } else if (runs && next.StartedAt == prev.StartedAt) {
    // The span goes on (a comment, an assignment).
    addAt(st, at, now_held - held);
  } else if (event.EventType == timer::kEdit) {
    // The span ends where the new one starts (or at the change), and the new
    // time replaces what the timer held at that moment.
    const std::int64_t end = runs ? base::UnixSeconds(next.StartedAt) : at;
    const std::int64_t span = std::max<std::int64_t>(0, end - start);
    endSpan(st, start, span, at);
    addAt(st, at, now_held - (held + span));
  } else {
    endSpan(st, start, now_held - held, at);
  }
  st.last = next;
  st.last_row = row;
}

AttributionState Attribution::State() const {
  AttributionState out;
  out.open.reserve(timers_.size());
  for (const auto& [timer, st] : timers_) {
    AttributionState::Open o{timer, st.last, st.last_row, {}, st.begin_row, st.skip_until};
    o.stretch.reserve(st.stretch.size());
    for (const auto& [day, part] : st.stretch) o.stretch.push_back({day, part.seconds, part.first});
    out.open.push_back(std::move(o));
  }
  std::sort(out.open.begin(), out.open.end(),
            [](const auto& a, const auto& b) { return a.timer < b.timer; });
  out.entries = entries_;
  return out;
}

void Attribution::Resume(AttributionState state) {
  timers_.clear();
  held_.clear();
  for (AttributionState::Open& o : state.open) {
    TimerState st;
    st.last = std::move(o.last);
    st.last_row = o.last_row;
    for (const AttributionState::Day& d : o.stretch) st.stretch[d.date] = {d.seconds, d.first};
    st.begin_row = o.begin_row;
    st.skip_until = o.skip_until;
    timers_.insert_or_assign(std::move(o.timer), std::move(st));
  }
  entries_ = std::move(state.entries);
}

bool Attribution::Knows(std::string_view timer) const {
  return timers_.find(timer) != timers_.end() || held_.find(timer) != held_.end();
}

std::vector<Entry> Attribution::Finish() {
  for (auto& [timer, st] : timers_) {
    if (st.last.State == timer::kRunning) {
      const std::int64_t start = base::UnixSeconds(st.last.StartedAt);
      endSpan(st, start, std::max<std::int64_t>(0, now_ - start), now_);
    }
    closeStretch(timer, st, st.last, st.last_row);
  }
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    if (a.date != b.date) return a.date < b.date;
    if (a.first != b.first) return a.first < b.first;
    return a.timer < b.timer;
  });
  return std::move(entries_);
}

}  // namespace zorvo::report
