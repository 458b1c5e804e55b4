// `zorvo worklogs retry` (hidden): failed publications of the journal sent
// again, with the same ticket, `started`, seconds and comment, each recorded
// as a new attempt that names the one it re-sends. Only failures whose time
// was taken off the timer (those of the interface, and failed retries of
// them) are re-sent; nothing that was confirmed is ever sent again.
#ifndef ZORVO_CMD_WORKLOGS_RETRY_H_
#define ZORVO_CMD_WORKLOGS_RETRY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"
#include "cmd/command.h"
#include "cmd/publish.h"
#include "publishing/clockwork.h"
#include "publishing/publication.h"

namespace zorvo::cmd {

// Re-sends the journal records `ids`, one at a time, in the order given,
// writing one line per record: its id and label, and "published as worklog
// ID" or why it was refused or failed. Refused, nothing sent: an unknown id;
// a published record; a failure that a later attempt re-sent successfully;
// a failure of the command line (its time is still on the timer); a record
// sent to another site than `publisher`'s. Each record is checked and sent
// under its timer's publishing lock. A record whose chain of attempts holds
// one that ended without an answer is first looked for on the issue: when
// found, it is recorded as published with that worklog's id instead of
// sending. Returns the number of records not published,
// or the journal's error when it cannot be read at all.
std::pair<int, base::Error> RetryRecords(const std::vector<std::int64_t>& ids,
                                         const publishing::Clockwork& publisher,
                                         publishing::JournalAccess& journal, const LineSink& out,
                                         bool look_first = false);

class WorklogsRetry final : public Command {
 public:
  // What the line says: the ID words, as given.
  struct Options {
    std::vector<std::string> ids;
  } options;

  std::vector<std::int64_t> ids;  // read by Prepare

  // Every word is an ID.
  std::pair<bool, base::Error> TakeWord(std::string_view word) override;
  // Fails without an ID or with one that is not a positive whole number.
  base::Error Prepare() override;
  // Re-sends the records to the configured site (Env::site).
  base::Error Run(Env& env) override;
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_WORKLOGS_RETRY_H_
