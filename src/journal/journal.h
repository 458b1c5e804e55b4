// The journal of publications: every attempt to send a timer's time to the
// Jira site as a worklog, from the interface or the command line, one record
// per attempt. It lives in its own SQLite file, journal.db, beside the timer
// store (zorvo.db, whose file it never touches). An attempt is added before
// its request goes out, with an unknown outcome, and completed once when the
// answer (or its absence) is known; records are never removed. A record
// left unknown tells of a process that ended while the site held its
// request: the worklog may exist.
//
// A Journal is used from one thread at a time; several processes may append
// to one file at once (SQLite's locking, a busy timeout).
#ifndef ZORVO_JOURNAL_JOURNAL_H_
#define ZORVO_JOURNAL_JOURNAL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/uuid.h"

namespace zorvo::journal {

// kUnknown: the request is on its way, or its process ended before the
// answer; the worklog may exist.
enum class Outcome { kPublished, kFailed, kUnknown };

// Who made the attempt. A failure of the interface took the time off the
// timer (the interface resets whatever the outcome); one of the command line
// left it there, so only the former may be re-sent from the journal.
enum class Origin { kInterface, kCommandLine, kRetry };

// The names the journal stores and the commands show: "published",
// "failed", "unknown"; "interface", "command line", "retry".
const char* OutcomeName(Outcome o);
const char* OriginName(Origin o);

struct Record {
  std::int64_t Id = 0;  // given by Append; positive
  // When the attempt ended; while its outcome is unknown, when it began.
  base::Time At = base::kZeroTime;
  base::Uuid Timer = base::kNilUuid;
  // The timer's revision when it was published: the row number of its newest
  // row in the timer store. A timer whose newest row is still this one has
  // not changed since.
  std::int64_t TimerRow = 0;
  std::string TicketKey;
  std::string TicketTitle;
  std::string Started;  // the worklog's `started` text, exactly as sent
  std::int64_t Seconds = 0;
  std::string Comment;
  journal::Outcome Outcome = Outcome::kFailed;
  std::string Error;      // the failure's text; never holds the token
  std::string WorklogId;  // from the site's answer; empty when none
  std::string Site;       // the site's address without user information
  journal::Origin Origin = Origin::kInterface;
  // The exchange ended without an answer after the request may have reached
  // the site (a time-out while waiting): the worklog may exist.
  bool Unanswered = false;
  std::optional<std::int64_t> Resends;  // the failed record this one re-sends
  // A worklog of one local day ("YYYY-MM-DD") of the timer's time; empty
  // when the timer's time was sent whole. Its time stays on the timer until
  // it is confirmed, so such a record is never re-sent from the journal.
  std::string Day;
  // The seconds worked that the worklog books; Seconds is what it books
  // after the rounding rules. Equal without rules; 0 stands for Seconds
  // (WorkedSeconds).
  std::int64_t Worked = 0;
  // The timer's stretch of work the worklog's day belongs to: the row
  // number of the reset that began it; 0 before the timer's first reset.
  std::int64_t Stretch = 0;
  // The row of the timer store that took this confirmed day's time off the
  // timer, when the timer kept other days' time; none while the day's time
  // is still on the timer.
  std::optional<std::int64_t> KeptRow;
  // A worklog created on a site where its mark takes a second request
  // (Data Center) whose mark could not be set: why. Empty otherwise.
  std::string MarkError;

  std::int64_t WorkedSeconds() const { return Worked > 0 ? Worked : Seconds; }
};

class Journal {
 public:
  virtual ~Journal() = default;

  // Adds the record (its Id is ignored; an At of kZeroTime means now) and
  // gives its new Id. A Resends naming no record is an error.
  virtual std::pair<std::int64_t, base::Error> Append(const Record& record) = 0;
  // Gives the unknown record `id` its outcome, once: At (kZeroTime: now),
  // Outcome (not kUnknown), Error, WorklogId, Unanswered and MarkError are
  // taken from
  // `outcome`, the rest stays as added. An error for a record that is not
  // unknown (already completed, or none).
  virtual base::Error Complete(std::int64_t id, const Record& outcome) = 0;
  // The record with this Id; nullopt and no error when there is none.
  virtual std::pair<std::optional<Record>, base::Error> Get(std::int64_t id) = 0;
  // The records whose At lies in [from, to), oldest first.
  virtual std::pair<std::vector<Record>, base::Error> Between(base::Time from, base::Time to) = 0;
  // The records of worklogs per day of the timer's stretch (Record::Stretch),
  // oldest first.
  virtual std::pair<std::vector<Record>, base::Error> Stretch(const base::Uuid& timer,
                                                              std::int64_t stretch) = 0;
  // Notes that the timer's row `row` took the time of these confirmed days
  // off the timer (Record::KeptRow), all or none; an error for a record
  // that is not a confirmed day or already has its row.
  virtual base::Error Keep(const std::vector<std::int64_t>& ids, std::int64_t row) = 0;
  // The timer's newest record, whatever its outcome; nullopt when none.
  virtual std::pair<std::optional<Record>, base::Error> LastAttempt(const base::Uuid& timer) = 0;
  // Failures (and unknown outcomes) of the interface or of a retry that no
  // later attempt re-sent successfully (following re-sends of re-sends),
  // oldest first. A first attempt and everything that re-sends it, directly
  // or through other re-sends, send the same time: such a chain is open
  // while none of it was published, and it is listed once, by its newest
  // attempt. Chains that begin with an attempt of the command line are never
  // listed (its time stayed on the timer).
  virtual std::pair<std::vector<Record>, base::Error> OpenFailures() = 0;
  // The newest published record of the timer; nullopt when none.
  virtual std::pair<std::optional<Record>, base::Error> LastPublished(const base::Uuid& timer) = 0;
  // Whether `id` or a later attempt that re-sends it (directly or through
  // other re-sends) was published; the published record when so. The whole
  // chain `id` belongs to counts (from its first attempt on), so that a
  // failure re-sent twice along different branches is never sent again.
  // Nullopt and no error also for an unknown id.
  virtual std::pair<std::optional<Record>, base::Error> PublishedResend(std::int64_t id) = 0;
};

// Opens (creating when missing, 0600) the journal at `path`.
std::pair<std::unique_ptr<Journal>, base::Error> OpenJournal(std::string_view path);

// The journal's path beside the timer store: journal.db in the same state
// directory (made when missing). Empty when there is no state directory.
std::string DefaultJournalPath();

// OpenJournal of the journal beside the timer store; fails with the reason
// when there is no state directory.
std::pair<std::unique_ptr<Journal>, base::Error> OpenDefaultJournal();

// The journal beside the timer store when its file exists, for commands that
// only read it: null and no error when there is none (nothing was ever
// published), so that reading never makes one.
std::pair<std::unique_ptr<Journal>, base::Error> OpenExistingJournal();

}  // namespace zorvo::journal

#endif  // ZORVO_JOURNAL_JOURNAL_H_
