#include "cmd/status.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/duration.h"
#include "base/printable.h"
#include "fs/write_all.h"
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
      // A title comes from the ticket source: shown, never obeyed, on one line.
      title = base::Printable(t.Ticket.Title);
    }
    if (t.State == timer::kRunning) ++running;
  }

  std::string text = title ? *title : std::string(kNoTitle);
  if (running > 1) text += fmt::format(" (and {} more)", running - 1);
  StatusSummary summary;
  summary.line = fmt::format("[{} {}] {}\n", icon, base::FormatDuration(total), text);
  summary.exit_status = running >= 1 ? 0 : total != base::Duration::zero() ? 2 : 1;
  return summary;
}

base::Error Status::Run(const Context& ctx) {
  StatusSummary summary;
  {
    auto repo = timer::InitTimerRepositoryOrQuit(ctx.Config);
    (void)repo->SetPageCache(kPageCachePages);
    // One read transaction: one consistent state of the file, one lock.
    auto scope = repo->Read();
    summary = StatusLine(*repo);
  }
  (void)fs::WriteAll(STDOUT_FILENO, summary.line);
  std::exit(summary.exit_status);
}

}  // namespace zorvo::cmd
