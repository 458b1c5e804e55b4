// `zorvo export` (hidden): the event log itself, one record per row in row
// order, as JSON Lines or CSV, for other tools. Streams: memory stays flat
// however many rows there are.
#ifndef ZORVO_CMD_EXPORT_H_
#define ZORVO_CMD_EXPORT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "cli/cli.h"
#include "cmd/context.h"
#include "timer/sqlite_repository.h"

namespace zorvo::cmd {

// Rows created in [from, to), Unix seconds; a missing bound does not limit.
struct ExportWindow {
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
};

// Writes every row of the window through `sink`, in pieces of some tens of
// kilobytes, stopping at the first error the sink returns. Each row has the
// fields id, timer, event (the kind's name, or its number when this program
// does not write that kind), created_at and started_at (ISO 8601 in UTC),
// duration (seconds), state, comment, ticket, title, converted as the store
// reads them. A row the store cannot read is written all the same, with its
// raw value in each field that does not convert and the reason in `error`;
// with a bound, one whose creation time cannot be read is left out.
// `format` is "jsonl" (one JSON object per line, `error` only when set) or
// "csv" (RFC 4180, a header row, `error` always, lines ending in CR LF).
base::Error ExportLog(timer::SqliteRepository& repo, const ExportWindow& window,
                      std::string_view format,
                      const std::function<base::Error(std::string_view)>& sink);

struct Export {
  std::optional<std::chrono::year_month_day> from, to;  // local days, both included
  std::string format = "jsonl";

  // Fails (a usage error) when --from is after --to.
  static std::pair<Export, base::Error> FromArgs(const cli::App& app);

  // Opens the timer store (ending the process with an error record and
  // status 1 when it cannot) and writes the rows to standard output in one
  // read of the store. Changes nothing in the store.
  base::Error Run(const Context& ctx);
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_EXPORT_H_
