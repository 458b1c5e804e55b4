// One publication, recorded: the step that the interface's "p" and the
// command line share. It refuses to send a timer's time again when the
// journal shows it confirmed and the timer unchanged since, sends the
// worklog, and adds the attempt to the journal, whatever its outcome.
//
// The journal never stops a publication: when it cannot be opened, read or
// written, the worklog is sent all the same and the journal's failure is
// given beside the publication's own result, for the caller to report after
// it. Used from one thread at a time.
#ifndef ZORVO_PUBLISHING_PUBLICATION_H_
#define ZORVO_PUBLISHING_PUBLICATION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/uuid.h"
#include "config/config.h"
#include "journal/journal.h"
#include "publishing/clockwork.h"

namespace zorvo::publishing {

// The journal, opened on first use and then kept, so that a publication
// pays for opening it once per process. A failed opening is tried again at
// the next use.
class JournalAccess {
 public:
  using Opener = std::function<std::pair<std::unique_ptr<journal::Journal>, base::Error>()>;
  // The journal beside the timer store unless told otherwise.
  explicit JournalAccess(Opener open = journal::OpenDefaultJournal);

  // The open journal, or the error of opening it.
  std::pair<journal::Journal*, base::Error> Get();

 private:
  Opener open_;
  std::unique_ptr<journal::Journal> journal_;
};

// The message of a log record, or the words of an error line, for an attempt
// the journal could not record.
inline constexpr std::string_view kNotRecorded = "not recorded in the journal";

// What is published, and how it is recorded.
struct Attempt {
  base::Uuid timer = base::kNilUuid;
  // The timer's revision whose time is sent (Repository::Revision), recorded
  // so that the report knows that time published. A positive one is checked
  // against the journal unless `check_revision` is off.
  std::int64_t revision = 0;
  // Off for a re-send of a journal record: its time is no longer on the
  // timer, and its revision is the one the first attempt recorded.
  bool check_revision = true;
  std::string ticket_title;
  Worklog worklog;
  journal::Origin origin = journal::Origin::kInterface;
  std::optional<std::int64_t> resends;  // the failed record this re-sends
};

struct Recorded {
  // The publication's error, or the refusal; none when the site confirmed.
  // An answer with a 2xx status that could not be read is the reading's
  // error, yet the worklog exists (publication.created) and is recorded as
  // published.
  base::Error err;
  // The journal showed the timer published at this revision: nothing was
  // sent and nothing recorded.
  bool refused = false;
  Publication publication;  // what the send gave; empty when nothing was sent
  std::int64_t record = 0;  // the journal record's id; 0 when none was added
  // The journal could not be opened, read or written; reported after `err`.
  base::Error journal_err;
};

// Sends the worklog through `send` and records the attempt with `site` (an
// address without user information) as the site. See the top of the file.
using Send = std::function<Publication(const Worklog&)>;
Recorded PublishRecorded(const Attempt& attempt, const Send& send, std::string_view site,
                         JournalAccess& journal);

// The same through a Clockwork publisher, recording its site.
Recorded PublishRecorded(const Attempt& attempt, const Clockwork& publisher,
                         JournalAccess& journal);

// The site's address as recorded: scheme, host and path, no user information.
std::string SiteAddress(const config::Url& site);

}  // namespace zorvo::publishing

#endif  // ZORVO_PUBLISHING_PUBLICATION_H_
