// One publication, recorded: the step that the interface's "p" and the
// command line share. Under the timer's publishing lock, it refuses to send
// a timer's time again when the journal shows it confirmed and the timer
// unchanged since; when the last attempt at the same time never got its
// answer (its process ended, or the wait timed out), it looks for that
// worklog on the site first and records it as published when it is there;
// otherwise it adds the attempt to the journal with an unknown outcome,
// sends the worklog, and completes the record with the outcome.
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
#include "publishing/lock.h"

namespace zorvo::publishing {

// The journal, opened on first use and then kept, so that a publication
// pays for opening it once per process. A failed opening is tried again at
// the next use. Also the way to the publishing locks kept beside it.
class JournalAccess {
 public:
  using Opener = std::function<std::pair<std::unique_ptr<journal::Journal>, base::Error>()>;
  // The journal beside the timer store, and its locks in publishing.lock
  // there, unless told otherwise.
  explicit JournalAccess(Opener open = journal::OpenDefaultJournal, std::string lock_path = "");

  // The open journal, or the error of opening it.
  std::pair<journal::Journal*, base::Error> Get();

  // The publishing lock of `timer` (PublishingLock::Take).
  std::pair<PublishingLock, base::Error> Lock(const base::Uuid& timer,
                                              std::chrono::milliseconds wait = kPublishingLockWait);

 private:
  Opener open_;
  std::string lock_path_;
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
  // A worklog of one local day of the timer's stretch (days.h): the day
  // ("YYYY-MM-DD"), the stretch (Record::Stretch), and the seconds worked
  // that it books (0: the worklog's seconds). The earlier attempt looked for
  // is then the last one of the same day and stretch, at any revision.
  std::string day;
  std::int64_t stretch = 0;
  std::int64_t worked = 0;
  // The site is first asked for a worklog of this key, start and seconds
  // (one another device sent): found, it is recorded as published and
  // nothing is sent (PublishRules::look_first).
  bool look_first = false;
};

struct Recorded {
  // The publication's error, or the refusal; none when the site confirmed
  // or the worklog was found.
  // An answer with a 2xx status that could not be read is the reading's
  // error, yet the worklog exists (publication.created) and is recorded as
  // published.
  base::Error err;
  // Nothing was sent and nothing recorded: the journal showed the timer
  // published at this revision, or the site could not be asked whether an
  // earlier attempt whose answer never came had created the worklog.
  bool refused = false;
  // That earlier attempt, or with look_first another device, had created
  // the worklog (publication.worklog_id): nothing was sent, and it is
  // recorded as published.
  bool found = false;
  // That earlier attempt's record; 0 when none was looked for.
  std::int64_t earlier = 0;
  Publication publication;  // what the send gave; empty when nothing was sent
  // The journal record that holds the outcome; 0 when none.
  std::int64_t record = 0;
  // The journal could not be opened, read or written; reported after `err`.
  base::Error journal_err;
};

// Sends the worklog through `send` and records the attempt with `site` (an
// address without user information) as the site; `find` looks for an
// earlier attempt's worklog on the site (WorklogLookup::Find of its key,
// started and seconds). `held` is the timer's publishing lock, taken by the
// caller before it read what it publishes. See the top of the file.
using Send = std::function<Publication(const Worklog&)>;
using Find = std::function<std::pair<std::string, base::Error>(const journal::Record& earlier)>;
Recorded PublishRecorded(const Attempt& attempt, const Send& send, const Find& find,
                         std::string_view site, JournalAccess& journal, const PublishingLock& held);

// The same through a Clockwork publisher, recording its site and looking
// on it.
Recorded PublishRecorded(const Attempt& attempt, const Clockwork& publisher, JournalAccess& journal,
                         const PublishingLock& held);

// The site's address as recorded: scheme, host and path, no user information.
std::string SiteAddress(const config::Url& site);

}  // namespace zorvo::publishing

#endif  // ZORVO_PUBLISHING_PUBLICATION_H_
