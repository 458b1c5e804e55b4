#include "cmd/status.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/duration.h"
#include "base/printable.h"
#include "cmd/encode.h"
#include "cmd/output.h"
#include "fs/write_all.h"
#include "journal/journal.h"
#include "publishing/days.h"
#include "report/collect.h"
#include "timer/sqlite_repository.h"
#include "timer/state_dir.h"

namespace zorvo::cmd {
namespace {

constexpr std::string_view kNoTitle = "No timer running";

constexpr std::string_view kStatusFields[] = {"icon", "total", "title", "running", "more", "today"};

// Sums up timers given one by one, in the order of ListIds.
class Summing {
 public:
  void Add(const timer::Timer& t) {
    // Byte order of the UTF-8 texts: "⏺" (running) > "⏹" (other) > "⏸" (stopped).
    const std::string_view timer_icon = t.GetStateIcon();
    if (timer_icon > icon_) icon_ = timer_icon;
    const base::Duration elapsed = t.GetElapsed();
    // Elapsed times saturate at the limits; so does their sum.
    total_ = base::AddSaturated(total_, elapsed);
    if (!title_ && elapsed != base::Duration::zero() && !t.Ticket.Title.empty()) {
      title_ = t.Ticket.Title;
    }
    if (t.State == timer::kRunning) ++running_;
  }

  StatusSummary Summary() const {
    StatusSummary summary;
    summary.icon = std::string(icon_);
    summary.total = total_;
    summary.title = title_ ? *title_ : std::string(kNoTitle);
    summary.running = running_;
    if (running_ > 1) summary.more = fmt::format(" (and {} more)", running_ - 1);
    summary.line = fmt::format("[{} {}] {}{}\n", icon_, base::FormatDuration(total_),
                               base::Printable(summary.title), summary.more);
    summary.exit_status = running_ >= 1 ? 0 : total_ != base::Duration::zero() ? 2 : 1;
    return summary;
  }

 private:
  std::string_view icon_;
  base::Duration total_{0};
  std::optional<std::string> title_;
  int running_ = 0;
};

std::int64_t sumOf(const report::Report& r) {
  std::int64_t seconds = 0;
  for (const auto& e : r.entries) seconds += e.seconds;
  return seconds;
}

report::Period today(const report::Calendar& calendar, base::Time now) {
  const report::Date day = calendar.DayOf(base::UnixSeconds(now));
  return report::Period{day, day};
}

// Watches the rows of today for one that may have taken days booked one by
// one off its timer (publishing/days.h): a change of the time that lowered
// it, or a change that is its timer's first row today (what it held before
// is not seen here). Only then is the journal read, which names those rows:
// most days have none, and the status line stays as quick as a read of the
// store.
class KeptWatch {
 public:
  explicit KeptWatch(base::Time from) : from_(from) {}
  void See(const timer::LogRow& row) {
    if (!row.uuid_ok || row.err || row.event.Time < from_) return;
    auto [last, first] = last_.try_emplace(row.timer, row.event.Timer.Duration);
    if (row.event.EventType == timer::kEdit && (first || row.event.Timer.Duration < last->second)) {
      seen_ = true;
    }
    last->second = row.event.Timer.Duration;
  }
  // The journal's rows that took booked days off their timers, when a row
  // of today may be one; none otherwise, or without a journal.
  std::vector<report::KeptRow> Kept(const report::Calendar& calendar, const report::Period& day) {
    if (!seen_) return {};
    auto [j, err] = journal::OpenExistingJournal();
    if (err || !j) return {};
    // A record is written before its row, at most a little before.
    const base::Time since = base::FromUnixSeconds(calendar.StartOf(*day.from) - 86400);
    auto [records, read_err] = j->Between(since, base::Time::max());
    if (read_err) return {};
    return publishing::KeptRows(records);
  }

 private:
  base::Time from_;  // the start of today
  std::map<base::Uuid, base::Duration> last_;
  bool seen_ = false;
};

// Collect of today, with the rows that took booked days off their timers
// counted as the report counts them.
std::pair<report::Report, base::Error> collectToday(timer::SqliteRepository& repo,
                                                    report::CollectOptions options) {
  report::Calendar calendar;
  const base::Time now = base::Now();
  const report::Period day = today(calendar, now);
  KeptWatch watch(base::FromUnixSeconds(calendar.StartOf(*day.from)));
  auto seen = options.on_row;
  options.on_row = [&](const timer::LogRow& row) {
    if (seen) seen(row);
    watch.See(row);
  };
  auto result = report::Collect(repo, calendar, day, now, options);
  if (result.second) return result;
  std::vector<report::KeptRow> kept = watch.Kept(calendar, day);
  if (kept.empty()) return result;
  options.on_row = nullptr;
  options.kept = std::move(kept);
  return report::Collect(repo, calendar, day, now, options);
}

// Time worked today by the rules of `zorvo report`, with the timers' newest
// snapshots from what StatusOf read. Like every other failure of `status`
// while reading, a failure here is not reported: what was read counts.
base::Duration workedToday(timer::SqliteRepository& repo, const std::vector<timer::Id>& ids) {
  report::CollectOptions options;
  options.timers = &ids;
  auto [result, err] = collectToday(repo, options);
  (void)err;
  return base::FromSeconds(sumOf(result));
}

}  // namespace

std::optional<std::pair<StatusSummary, base::Duration>> StatusFromLog(
    timer::SqliteRepository& repo, const timer::Archive& archived) {
  // What summing up needs of each timer's newest row.
  struct Newest {
    std::int64_t id = -1;
    bool readable = false;
    base::Duration duration{0};
    base::Time started_at;
    timer::State state = timer::kStopped;
  };
  std::map<base::Uuid, Newest> newest;
  bool unparsed = false;
  report::CollectOptions options;
  options.on_row = [&](const timer::LogRow& row) {
    if (!row.uuid_ok) {
      unparsed = true;
      return;
    }
    Newest& n = newest[row.timer];
    if (row.id > n.id) {
      const timer::Timer& t = row.event.Timer;
      n = Newest{row.id, !row.err, t.Duration, t.StartedAt, t.State};
    }
  };
  auto [result, err] = collectToday(repo, options);
  if (unparsed) return std::nullopt;
  (void)err;
  Summing sum;
  for (const auto& [id, n] : newest) {
    if (!n.readable || archived.Has(id)) continue;
    timer::Timer t;
    t.Duration = n.duration;
    t.StartedAt = n.started_at;
    t.State = n.state;
    sum.Add(t);
  }
  return std::make_pair(sum.Summary(), base::FromSeconds(sumOf(result)));
}

StatusSummary StatusLine(timer::Repository& repo) {
  // A failed listing is not reported: the identifiers read so far count.
  auto [ids, list_err] = repo.ListIds();
  (void)list_err;
  return StatusOf(repo, ids);
}

StatusSummary StatusOf(timer::Repository& repo, const std::vector<timer::Id>& ids) {
  Summing sum;
  for (const timer::Id& id : ids) {
    auto [t, err] = repo.Get(id);
    if (!err) sum.Add(t);
  }
  return sum.Summary();
}

std::pair<StatusTemplate, base::Error> StatusTemplate::Parse(std::string_view text) {
  StatusTemplate tmpl;
  auto literal = [&](std::string_view piece) {
    if (tmpl.pieces.empty() || tmpl.pieces.back().field) tmpl.pieces.push_back({false, ""});
    tmpl.pieces.back().text += piece;
  };
  for (size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("{{") || rest.starts_with("}}")) {
      literal(rest.substr(0, 1));
      i += 2;
    } else if (rest.front() == '{') {
      const size_t close = rest.find('}');
      if (close == std::string_view::npos) {
        return {StatusTemplate{},
                base::Error("--format: \"{\" without \"}\" in \"" + std::string(text) + "\"")};
      }
      const std::string_view name = rest.substr(1, close - 1);
      if (std::find(std::begin(kStatusFields), std::end(kStatusFields), name) ==
          std::end(kStatusFields)) {
        std::string known;
        for (const auto f : kStatusFields)
          known += (known.empty() ? "{" : ", {") + std::string(f) + "}";
        return {StatusTemplate{}, base::Error("--format: unknown field {" + std::string(name) +
                                              "}, expected one of " + known)};
      }
      tmpl.pieces.push_back({true, std::string(name)});
      i += close + 1;
    } else {
      const size_t next = rest.find_first_of("{}", 1);
      literal(rest.substr(0, next));
      i += next == std::string_view::npos ? rest.size() : next;
    }
  }
  return {tmpl, base::Error()};
}

bool StatusTemplate::Uses(std::string_view field) const {
  return std::any_of(pieces.begin(), pieces.end(),
                     [&](const Piece& p) { return p.field && p.text == field; });
}

std::string StatusFormatted(const StatusTemplate& tmpl, const StatusSummary& s,
                            base::Duration today) {
  std::string out;
  for (const auto& p : tmpl.pieces) {
    if (!p.field) {
      out += p.text;
    } else if (p.text == "icon") {
      out += s.icon;
    } else if (p.text == "total") {
      out += base::FormatDuration(s.total);
    } else if (p.text == "title") {
      out += Visible(s.title);
    } else if (p.text == "running") {
      out += std::to_string(s.running);
    } else if (p.text == "more") {
      out += s.more;
    } else if (p.text == "today") {
      out += base::FormatDuration(today);
    }
  }
  return out + "\n";
}

std::string StatusJson(const StatusSummary& s, base::Duration today) {
  auto secs = [](base::Duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
  };
  std::string out;
  RecordWriter w(out, DataFormat::kJson);
  w.BeginObject();
  w.String("icon", s.icon);
  w.String("total", base::FormatDuration(s.total));
  w.Int("total_seconds", secs(s.total));
  w.String("title", s.title);
  w.Int("running", s.running);
  w.String("more", s.more);
  w.String("today", base::FormatDuration(today));
  w.Int("today_seconds", secs(today));
  w.Int("exit_status", s.exit_status);
  w.String("state", s.exit_status == 0 ? "running" : s.exit_status == 2 ? "held" : "none");
  w.EndObject();
  w.EndLine();
  return out;
}

base::Error Status::SetFlag(const cli::Flag& flag, std::string_view value) {
  switch (flag.id) {
    case kFormat:
      options.format = std::string(value);
      break;
    case kJson:
      options.json = true;
      break;
  }
  return {};
}

base::Error Status::Done() {
  if (options.json && options.format) {
    return base::Error("--json and --format cannot be combined");
  }
  return {};
}

base::Error Status::Prepare() {
  if (options.format) {
    auto [tmpl, err] = StatusTemplate::Parse(*options.format);
    if (err) return err;
    format = std::move(tmpl);
  }
  return {};
}

base::Error Status::Run(Env& env) {
  StatusSummary summary;
  base::Duration today{0};
  {
    auto& repo = env.store;
    (void)repo->SetPageCache(timer::kOnePassCachePages);
    // One read transaction: one consistent state of the file, one lock.
    auto scope = repo->Read();
    // Like a failed listing, an archive that cannot be read is not
    // reported: no timer counts as archived. Missing, as it is for most
    // users, it costs one failed open.
    auto [archived, archive_err] = timer::ReadArchive(timer::ArchivePath(repo->Path()));
    (void)archive_err;
    std::optional<std::pair<StatusSummary, base::Duration>> quick;
    if (format && !format->Uses("title")) quick = StatusFromLog(*repo, archived);
    if (quick) {
      std::tie(summary, today) = *quick;
    } else {
      // A failed listing is not reported: the identifiers read so far count.
      auto [ids, list_err] = repo->ListIds();
      (void)list_err;
      summary = StatusOf(*repo, archived.Unarchived(ids));
      // Worked time counts every timer, as `report` does.
      if (options.json || (format && format->Uses("today"))) today = workedToday(*repo, ids);
    }
  }
  env.store.reset();  // closed before the line goes out, as nothing more is read
  std::string out = summary.line;
  if (options.json) {
    out = StatusJson(summary, today);
  } else if (format) {
    out = StatusFormatted(*format, summary, today);
  }
  (void)fs::WriteAll(STDOUT_FILENO, out);
  std::exit(summary.exit_status);
}

}  // namespace zorvo::cmd
