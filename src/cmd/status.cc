#include "cmd/status.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/duration.h"
#include "cmd/encode.h"
#include "fs/write_all.h"
#include "report/collect.h"
#include "timer/sqlite_repository.h"

namespace zorvo::cmd {
namespace {

constexpr std::string_view kNoTitle = "No timer running";
// Each timer is read once: a few pages of cache serve as well as the default
// two megabytes, and cost less to fill.
constexpr int kPageCachePages = 50;

// Elapsed times saturate at the limits; so does their sum.
base::Duration addSaturated(base::Duration a, base::Duration b) {
  base::Duration::rep sum = 0;
  if (__builtin_add_overflow(a.count(), b.count(), &sum)) {
    return b.count() > 0 ? base::Duration::max() : base::Duration::min();
  }
  return base::Duration{sum};
}

constexpr std::string_view kStatusFields[] = {"icon", "total", "title", "running", "more", "today"};

// Time worked today by the rules of `zorvo report`. Like every other failure
// of `status` while reading, a failure here is not reported: what was read
// counts.
base::Duration workedToday(timer::SqliteRepository& repo) {
  report::Calendar calendar;
  const base::Time now = base::Now();
  const report::Date today = calendar.DayOf(base::UnixSeconds(now));
  auto [result, err] = report::Collect(repo, calendar, report::Period{today, today}, now);
  (void)err;
  std::int64_t seconds = 0;
  for (const auto& e : result.entries) seconds += e.seconds;
  return std::chrono::seconds(seconds);
}

}  // namespace

StatusSummary StatusLine(timer::Repository& repo) {
  // A failed listing is not reported: the identifiers read so far count.
  auto [ids, list_err] = repo.ListIds();
  (void)list_err;

  std::string_view icon;
  base::Duration total{0};
  std::optional<std::string> title;
  int running = 0;
  for (const timer::Id& id : ids) {
    auto [t, err] = repo.Get(id);
    if (err) continue;
    // Byte order of the UTF-8 texts: "⏺" (running) > "⏹" (other) > "⏸" (stopped).
    const std::string_view timer_icon = t.GetStateIcon();
    if (timer_icon > icon) icon = timer_icon;
    const base::Duration elapsed = t.GetElapsed();
    total = addSaturated(total, elapsed);
    if (!title && elapsed != base::Duration::zero() && !t.Ticket.Title.empty()) {
      title = t.Ticket.Title;
    }
    if (t.State == timer::kRunning) ++running;
  }

  StatusSummary summary;
  summary.icon = std::string(icon);
  summary.total = total;
  summary.title = title ? *title : std::string(kNoTitle);
  summary.running = running;
  if (running > 1) summary.more = fmt::format(" (and {} more)", running - 1);
  summary.line =
      fmt::format("[{} {}] {}{}\n", icon, base::FormatDuration(total), summary.title, summary.more);
  summary.exit_status = running >= 1 ? 0 : total != base::Duration::zero() ? 2 : 1;
  return summary;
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
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  };
  std::string out = "{\"icon\":";
  AppendJsonString(out, s.icon);
  out += ",\"total\":\"" + base::FormatDuration(s.total) + "\",\"total_seconds\":" + secs(s.total);
  out += ",\"title\":";
  AppendJsonString(out, s.title);
  out += ",\"running\":" + std::to_string(s.running) + ",\"more\":";
  AppendJsonString(out, s.more);
  out += ",\"today\":\"" + base::FormatDuration(today) + "\",\"today_seconds\":" + secs(today);
  const char* state = s.exit_status == 0 ? "running" : s.exit_status == 2 ? "held" : "none";
  out += ",\"exit_status\":" + std::to_string(s.exit_status) + ",\"state\":\"" + state + "\"}\n";
  return out;
}

std::pair<Status, base::Error> Status::FromArgs(const cli::App& app) {
  Status status;
  status.json = app.Json;
  if (app.Format) {
    auto [tmpl, err] = StatusTemplate::Parse(*app.Format);
    if (err) return {Status{}, err};
    status.format = std::move(tmpl);
  }
  return {std::move(status), base::Error()};
}

base::Error Status::Run(const Context& ctx) {
  StatusSummary summary;
  base::Duration today{0};
  {
    auto repo = timer::InitTimerRepositoryOrQuit(ctx.Config);
    (void)repo->SetPageCache(kPageCachePages);
    // One read transaction: one consistent state of the file, one lock.
    auto scope = repo->Read();
    summary = StatusLine(*repo);
    if (json || (format && format->Uses("today"))) today = workedToday(*repo);
  }
  std::string out = summary.line;
  if (json) {
    out = StatusJson(summary, today);
  } else if (format) {
    out = StatusFormatted(*format, summary, today);
  }
  (void)fs::WriteAll(STDOUT_FILENO, out);
  std::exit(summary.exit_status);
}

}  // namespace zorvo::cmd
