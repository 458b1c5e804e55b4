#include "report/collect.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>

#include "base/log.h"
#include "base/uuid.h"
#include "report/checkpoint.h"

namespace zorvo::report {

namespace {

// A state saved for the period (checkpoint.h) whose rows are still those it
// was made from: the log's lineage is the same and its newest row then
// holds what it held. Its other conditions are Resumable's.
std::optional<Checkpoint> savedState(timer::SqliteRepository& repo,
                                     const timer::SqliteRepository::LogPosition& position,
                                     const CheckpointFile& file, Date from, Date to) {
  Checkpoint saved;
  if (!file.Find(from, to, saved) || saved.basis.lineage != position.lineage) {
    return std::nullopt;
  }
  std::optional<std::uint64_t> hash = position.newest_hash;
  if (saved.row != position.newest_row) {
    base::Error err;
    std::tie(hash, err) = repo.RowHashAt(saved.row);
    // The rows after it are read next, and fail there as they would anyway.
    if (err) return std::nullopt;
  }
  if (hash != saved.row_hash) return std::nullopt;
  return saved;
}

// Saves the state after the rows up to the newest, beside the others.
void save(CheckpointFile& file, CheckpointBasis basis,
          const timer::SqliteRepository::LogPosition& position, const Attribution& attribution,
          const Report& report, const std::string& path) {
  Checkpoint c;
  c.basis = std::move(basis);
  c.row = position.newest_row;
  c.row_hash = position.newest_hash;
  c.unreadable = report.unreadable;
  // Kept rows of later rows (committed after this reading began, named in
  // the journal already) are told again when their rows are read.
  std::erase_if(c.basis.kept, [&](const KeptRow& k) { return k.row > c.row; });
  c.state = attribution.State();
  if (!file.Put(c)) return;
  if (base::Error err = file.Save(path)) {
    base::log::Debug("report: the saved state was not written", {base::log::Err("error", err)});
  }
}

}  // namespace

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

  // Where the log stands, and what was saved for the period, when a state
  // may be taken up and saved.
  std::optional<timer::SqliteRepository::LogPosition> position;
  CheckpointFile file;
  std::optional<Checkpoint> saved;
  if (!options.checkpoint_path.empty() && period.from && options.timers == nullptr) {
    position = repo.Position();
    if (position) {
      file = CheckpointFile::Load(options.checkpoint_path);
      saved = savedState(repo, *position, file, *period.from, period.to);
    }
  }

  std::int64_t period_row = 0;
  if (period.from) {
    if (saved && !saved->basis.day_starts.empty() && saved->basis.day_starts.front() == from) {
      // The rows up to the saved one are those it read, and every later
      // row has a higher number: the first row of the period is the same.
      period_row = saved->basis.period_row;
    } else {
      auto [row, err] = repo.FirstRowFrom(base::FromUnixSeconds(from));
      if (err) return {std::move(report), err};
      period_row = row;
    }
  }
  std::int64_t first_row = period_row;
  auto [marks, marks_err] = repo.WrittenUndoMarks();
  if (marks_err) return {std::move(report), marks_err};
  // A change taken back in the period counts as not made only when its own
  // row is read too: the reading begins early enough for every such change.
  // Newest first, only the marks of rows that are read are checked: the
  // reading's start only moves back, so the first mark before it ends them.
  std::sort(marks.begin(), marks.end(), [](const timer::UndoMark& a, const timer::UndoMark& b) {
    return a.undo_row > b.undo_row;
  });
  std::vector<std::pair<std::int64_t, std::int64_t>> undone;
  for (const timer::UndoMark& m : marks) {
    if (m.undo_row < first_row) break;
    auto [holds, holds_err] = repo.Holds(m);
    if (holds_err) return {std::move(report), holds_err};
    if (!holds) continue;
    first_row = std::min(first_row, m.undone_row);
    attribution.Undone(m.undone_row, m.undo_row);
    undone.emplace_back(m.undone_row, m.undo_row);
  }
  // A saved state stands for rows of the period read from their first one;
  // without any (INT64_MAX) the timers' snapshots alone say everything.
  std::optional<CheckpointBasis> basis;
  if (position && first_row <= position->newest_row) {
    std::sort(undone.begin(), undone.end());
    basis = CheckpointBasis{*period.from,
                            period.to,
                            DayStarts(calendar, *period.from, period.to),
                            position->lineage,
                            period_row,
                            std::move(undone),
                            KeptInForce(options.kept)};
  }
  std::int64_t resumed_at = 0;
  if (basis && saved && Resumable(*saved, *basis)) {
    attribution.Resume(std::move(saved->state));
    report.unreadable = saved->unreadable;
    resumed_at = saved->row;
  }
  std::optional<Date> log_start;
  auto add = [&](std::string_view timer, const timer::Event& event, std::int64_t row) {
    if (!log_start) log_start = calendar.DayOf(base::UnixSeconds(event.Time));
    attribution.Add(timer, event, row);
  };
  // The period's rows, in row order.
  auto each_row = [&](const timer::LogRow& row) {
    if (options.on_row) options.on_row(row);
    if (row.err) {
      ++report.unreadable;
    } else {
      add(row.uuid, row.event, row.id);
    }
    return true;
  };
  base::Error err;
  if (resumed_at > 0) {
    // A timer the state does not hold had no row from the reading's first
    // one to the saved one: its snapshot before them is its newest row up
    // to the saved one, looked up at its first row since (an unreadable one
    // was counted when the state was made).
    std::set<std::string, std::less<>> looked_up;
    base::Error before_err;
    err = repo.EachRowFrom(resumed_at + 1, [&](const timer::LogRow& row) {
      if (!row.err && !attribution.Knows(row.uuid) &&
          looked_up.emplace(std::string(row.uuid)).second) {
        before_err = repo.TimerRowBefore(row.timer, resumed_at + 1, [&](const timer::LogRow& b) {
          if (options.on_row) options.on_row(b);
          if (!b.err) attribution.Before(b.uuid, b.event.Timer, b.id);
          return true;
        });
        if (before_err) return false;
      }
      return each_row(row);
    });
    if (!err) err = before_err;
    if (err) return {std::move(report), err};
  } else if (options.timers == nullptr) {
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
    err = repo.EachRowFrom(first_row, each_row);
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

  // A state taken up and no row since: the file holds it already.
  if (basis && (resumed_at == 0 || resumed_at != position->newest_row)) {
    save(file, std::move(*basis), *position, attribution, report, options.checkpoint_path);
  }
  report.resumed_at = resumed_at;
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
