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
#include "cmd/command.h"
#include "cmd/period_words.h"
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

class Export final : public Command {
 public:
  enum FlagId { kFrom, kTo, kFormat };
  static constexpr cli::Flag kFlags[] = {
      {kFrom, "from", "YYYY-MM-DD", "Only the rows created on this day or later."},
      {kTo, "to", "YYYY-MM-DD", "Only the rows created on this day or earlier."},
      {kFormat, "format", "FORMAT", "jsonl (default) or csv."},
  };
  static constexpr std::string_view kFormats[] = {"jsonl", "csv"};
  // What the line says: local days, both included.
  struct Options {
    PeriodWords days;  // its dates only: export takes no period word
    std::string format = "jsonl";
  } options;

  base::Error SetFlag(const cli::Flag& flag, std::string_view value) override;
  // Fails when both dates are given and the last comes before the first.
  base::Error Prepare() override;
  // Writes the rows of the days to standard output in one read of the store.
  base::Error Run(Env& env) override;
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_EXPORT_H_
