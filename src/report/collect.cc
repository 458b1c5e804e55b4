#include "report/collect.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "base/uuid.h"

namespace zorvo::report {

std::pair<Report, base::Error> Collect(timer::SqliteRepository& repo, const Calendar& calendar,
                                       const Period& period, base::Time now,
                                       const CollectOptions& options) {
  Report report;
  report.to = period.to;
  const std::int64_t from = period.from ? calendar.StartOf(*period.from) : INT64_MIN;
  const std::int64_t to = calendar.StartOf(period.to + std::chrono::days{1});
  // Running spans end at the whole second nearest to now, as elapsed times do.
  const std::int64_t now_secs = base::UnixSeconds(now + std::chrono::milliseconds(500));
  Attribution attribution(calendar, from, to, now_secs);
  for (const KeptRow& k : options.kept) attribution.Keep(k.timer, k.row, k.days, k.worked);

  std::int64_t first_row = 0;
  if (period.from) {
    auto [row, err] = repo.FirstRowFrom(base::FromUnixSeconds(from));
    if (err) return {std::move(report), err};
    first_row = row;
  }
  auto [marks, marks_err] = repo.WrittenUndoMarks();
  if (marks_err) return {std::move(report), marks_err};
  // A change taken back in the period counts as not made only when its own
  // row is read too: the reading begins early enough for every such change.
  // Newest first, only the marks of rows that are read are checked: the
  // reading's start only moves back, so the first mark before it ends them.
  std::sort(marks.begin(), marks.end(), [](const timer::UndoMark& a, const timer::UndoMark& b) {
    return a.undo_row > b.undo_row;
  });
  for (const timer::UndoMark& m : marks) {
    if (m.undo_row < first_row) break;
    auto [holds, holds_err] = repo.Holds(m);
    if (holds_err) return {std::move(report), holds_err};
    if (!holds) continue;
    first_row = std::min(first_row, m.undone_row);
    attribution.Undone(m.undone_row, m.undo_row);
  }
  std::optional<Date> log_start;
  auto add = [&](std::string_view timer, const timer::Event& event, std::int64_t row) {
    if (!log_start) log_start = calendar.DayOf(base::UnixSeconds(event.Time));
    attribution.Add(timer, event, row);
  };
  base::Error err;
  if (options.timers == nullptr) {
    err = repo.EachTimerBefore(first_row, [&](const timer::LogRow& row) {
      if (options.on_row) options.on_row(row);
      if (row.err) {
        ++report.unreadable;
      } else {
        attribution.Before(row.uuid, row.event.Timer, row.id);
      }
      return true;
    });
    if (err) return {std::move(report), err};
    err = repo.EachRowFrom(first_row, [&](const timer::LogRow& row) {
      if (options.on_row) options.on_row(row);
      if (row.err) {
        ++report.unreadable;
      } else {
        add(row.uuid, row.event, row.id);
      }
      return true;
    });
    if (err) return {std::move(report), err};
  } else {
    struct Row {
      std::string timer;
      timer::Event event;
      std::int64_t id;
    };
    std::vector<Row> rows;
    std::map<std::string, timer::Id> in_period;
    err = repo.EachRowFrom(first_row, [&](const timer::LogRow& row) {
      if (options.on_row) options.on_row(row);
      if (row.err) {
        ++report.unreadable;
      } else {
        rows.push_back({std::string(row.uuid), row.event, row.id});
        in_period.emplace(std::string(row.uuid), row.timer);
      }
      return true;
    });
    if (err) return {std::move(report), err};
    for (const timer::Id& id : *options.timers) {
      if (in_period.count(base::FormatUuid(id)) > 0) continue;
      auto [t, get_err] = repo.Get(id);
      if (!get_err) attribution.Before(base::FormatUuid(id), t);
    }
    for (const auto& [text, id] : in_period) {
      auto [before, before_err] = repo.GetBefore(id, first_row);
      if (before_err) ++report.unreadable;
      if (before) attribution.Before(text, *before);
    }
    for (const Row& row : rows) add(row.timer, row.event, row.id);
  }

  report.entries = attribution.Finish();
  if (period.from) {
    report.from = *period.from;
  } else {
    report.from = std::min(log_start.value_or(period.to),
                           report.entries.empty() ? period.to : report.entries.front().date);
  }
  return {std::move(report), base::Error()};
}

}  // namespace zorvo::report
