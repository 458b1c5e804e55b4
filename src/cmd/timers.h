// The timer commands (hidden): `list`, `start`, `stop`, `new`, `comment`,
// `set`, `assign` and `reset`. Each changes timers through the store
// operations the interface's keys use, so that the interface, `status`,
// `report` and the history show the change as if the key had been pressed.
// TIMER is read by timer::ResolveTimer against the interface's list order,
// which leaves the archived timers out (timer/archive.h); `archive` and
// `unarchive` change the archive, nothing of the store.
#ifndef ZORVO_CMD_TIMERS_H_
#define ZORVO_CMD_TIMERS_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "cli/cli.h"
#include "cmd/command.h"
#include "ticket/manager.h"
#include "timer/archive.h"
#include "timer/sqlite_repository.h"

namespace zorvo::cmd {

// WHEN, a local moment (TZ honoured): "HH:MM" (or "H:MM", hours 0 to 23) of
// today, "yesterday HH:MM" or "YYYY-MM-DD HH:MM". In a fold (the clock set
// back) the earlier of the two moments, in a gap (the clock set forward)
// the first moment after it. Fails with a usage message on any other text
// and a date that does not exist; `now` gives today.
std::pair<base::Time, base::Error> ReadWhen(std::string_view text, base::Time now);

// The timers in the interface's order, one line each: position, short
// identifier, state icon, time, ticket key, title and comment, in columns
// aligned by display cells. Outside text goes through base::Printable.
// With `marked` (`list --all`), a column after the time says "archived" of
// each timer it holds; the column is left out when none is.
std::string TimerListText(timer::Repository& repo, const std::vector<timer::Id>& ids,
                          const timer::Archive* marked = nullptr);
// The same as one JSON array with a final line feed; each element holds
// position, id, short_id, state ("stopped", "running" or "other"), seconds,
// time (duration text), ticket, title and comment, and with `marked`
// archived (true or false) after comment.
std::string TimerListJson(timer::Repository& repo, const std::vector<timer::Id>& ids,
                          const timer::Archive* marked = nullptr);

// Makes the ticket source on first use: only `new --ticket` and `assign`
// ask for it.
using TicketSourceFactory = std::function<std::shared_ptr<ticket::Manager>()>;

// What a timer command shares: its words (the first `required` must be
// given, up to `names.size()` may be), --quiet, how it acts on the store and
// how it writes what it did. Each command has its own flags and options.
class TimerCommand : public Command {
 public:
  enum FlagId { kAt, kAgo, kQuiet, kTicket, kComment, kStart, kFormat, kSwitch, kFrom, kTo, kAll };
  static constexpr std::string_view kQuietHelp = "Print nothing on success.";
  static constexpr cli::Flag kQuietFlags[] = {{kQuiet, "quiet", "", kQuietHelp}};

  std::pair<bool, base::Error> TakeWord(std::string_view word) override;
  // A missing word, named as in the command's help.
  base::Error Done() override;

  // Acts on the store and returns what goes to standard output (one line per
  // changed timer, nothing with --quiet; the list for `list`). An unknown or
  // ambiguous TIMER, a ticket key the source does not know, a refused moment
  // and a failed write are errors; nothing is written before the TIMER and
  // the ticket are known.
  virtual std::pair<std::string, base::Error> Apply(timer::SqliteRepository& repo,
                                                    const TicketSourceFactory& tickets) const = 0;

  // Applies the command to the timer store and writes its output.
  base::Error Run(Env& env) override;

  std::vector<std::string> words;  // TIMER, TEXT, DURATION or KEY, as given
  bool quiet = false;

 protected:
  TimerCommand(size_t required, std::vector<std::string_view> names)
      : required_(required), names_(std::move(names)) {}
  // SetFlag of the flags every timer command but `list` has.
  base::Error setQuiet(const cli::Flag& flag);
  // The timers in the interface's order and the one TIMER names, if any.
  struct Chosen {
    std::vector<timer::Id> listed;  // without the archived timers
    std::vector<timer::Id> all;     // with them, in the same order
    timer::Archive archive;
    std::optional<timer::Id> timer;
  };
  // The timers and the archive, without reading TIMER. An archive that
  // cannot be read is the error: the positions would not be the ones
  // `list` shows. Call within a read of the store.
  std::pair<Chosen, base::Error> listing(timer::SqliteRepository& repo) const;
  // listing, and the timer TIMER names among the listed ones, if given.
  std::pair<Chosen, base::Error> choose(timer::SqliteRepository& repo) const;
  // "<what> 1a2b3c4d<when> [⏺ 1h2m3s] <label>" of the timer as it is now,
  // nothing with --quiet.
  std::string line(timer::SqliteRepository& repo, std::string_view what, const timer::Id& id,
                   std::string_view when = "") const;

 private:
  size_t required_;
  std::vector<std::string_view> names_;
};

// `list`: the timers in the interface's order; with --all the archived ones
// too, marked, numbered among all.
class ListTimers final : public TimerCommand {
 public:
  static constexpr std::string_view kFormats[] = {"text", "json"};
  static constexpr cli::Flag kFlags[] = {
      {kFormat, "format", "FORMAT", "text (default) or json."},
      {kAll, "all", "", "Every timer, the archived ones marked."},
  };
  ListTimers() : TimerCommand(0, {}) {}
  struct Options {
    bool json = false;  // --format json
    bool all = false;   // --all
  } options;
  base::Error SetFlag(const cli::Flag& flag, std::string_view value) override;
  std::pair<std::string, base::Error> Apply(timer::SqliteRepository& repo,
                                            const TicketSourceFactory& tickets) const override;
};

// `start` and `stop`: one timer (start: the first listed by default; stop:
// every running one by default), now or at a moment of the past.
class StartStopTimer final : public TimerCommand {
 public:
  static constexpr cli::Flag kStartFlags[] = {
      {kAt, "at", "WHEN",
       "Start at this moment: HH:MM, \"yesterday HH:MM\" or \"YYYY-MM-DD HH:MM\"; moves the start "
       "of a running timer."},
      {kAgo, "ago", "DURATION", "Start this long ago (20m, 1h30m, 1:30)."},
      {kSwitch, "switch", "", "Stop every other running timer at the same moment."},
      {kQuiet, "quiet", "", kQuietHelp},
  };
  static constexpr cli::Flag kStopFlags[] = {
      {kAt, "at", "WHEN",
       "Stop at this moment: HH:MM, \"yesterday HH:MM\" or \"YYYY-MM-DD HH:MM\"."},
      {kAgo, "ago", "DURATION", "Stop this long ago (20m, 1h30m, 1:30)."},
      {kQuiet, "quiet", "", kQuietHelp},
  };
  explicit StartStopTimer(bool stopping) : TimerCommand(0, {"TIMER"}), stopping_(stopping) {}
  struct Options {
    std::optional<std::string> at;   // --at WHEN
    std::optional<std::string> ago;  // --ago DURATION
  } options;
  std::optional<base::Time> at;  // the moment of --at or --ago, read by Prepare

  base::Error SetFlag(const cli::Flag& flag, std::string_view value) override;
  base::Error Done() override;
  // Reads --at and --ago against now.
  base::Error Prepare() override;
  // `stop` without TIMER stops every running timer and returns the errors of
  // those it could not stop (the others are stopped). `start --switch`
  // stops every other running timer at the same moment before the start,
  // and starts nothing when one of them cannot be stopped.
  std::pair<std::string, base::Error> Apply(timer::SqliteRepository& repo,
                                            const TicketSourceFactory& tickets) const override;

 private:
  bool stopping_;
  bool switching_ = false;  // start --switch
};

// `new`: a timer made as '+' makes it, with a ticket, a comment, started.
class NewTimerCommand final : public TimerCommand {
 public:
  static constexpr cli::Flag kFlags[] = {
      {kTicket, "ticket", "KEY", "Assign this ticket, looked up in the ticket source."},
      {kComment, "comment", "TEXT", "Set this comment."},
      {kStart, "start", "", "Start the new timer."},
      {kAt, "at", "WHEN",
       "With --start: it started at this moment (HH:MM, \"yesterday HH:MM\", \"YYYY-MM-DD "
       "HH:MM\")."},
      {kAgo, "ago", "DURATION", "With --start: it started this long ago."},
      {kQuiet, "quiet", "", kQuietHelp},
  };
  NewTimerCommand() : TimerCommand(0, {}) {}
  struct Options {
    std::optional<std::string> ticket;
    std::optional<std::string> comment;
    bool start = false;
    std::optional<std::string> at;   // --at WHEN
    std::optional<std::string> ago;  // --ago DURATION
  } options;
  std::optional<base::Time> at;  // the moment of --at or --ago, read by Prepare
  base::Error SetFlag(const cli::Flag& flag, std::string_view value) override;
  // Reads --at and --ago against now; they need --start.
  base::Error Prepare() override;
  std::pair<std::string, base::Error> Apply(timer::SqliteRepository& repo,
                                            const TicketSourceFactory& tickets) const override;
};

// `add TIMER --from WHEN --to WHEN`: a finished stretch of work on any day.
class AddStretchCommand final : public TimerCommand {
 public:
  static constexpr cli::Flag kFlags[] = {
      {kFrom, "from", "WHEN",
       "Where the stretch began: HH:MM, \"yesterday HH:MM\" or \"YYYY-MM-DD HH:MM\"."},
      {kTo, "to", "WHEN", "Where it ended."},
      {kQuiet, "quiet", "", kQuietHelp},
  };
  AddStretchCommand() : TimerCommand(1, {"TIMER"}) {}
  struct Options {
    std::optional<std::string> from, to;
  } options;
  base::Time from{}, to{};  // read by Prepare
  base::Error SetFlag(const cli::Flag& flag, std::string_view value) override;
  // Both moments are needed, read against now.
  base::Error Prepare() override;
  std::pair<std::string, base::Error> Apply(timer::SqliteRepository& repo,
                                            const TicketSourceFactory& tickets) const override;
};

// `comment TIMER TEXT`, `set TIMER DURATION`, `assign TIMER KEY` and
// `reset TIMER`: one change of one timer.
class ChangeTimer final : public TimerCommand {
 public:
  enum class Change { kComment, kSet, kAssign, kReset };
  explicit ChangeTimer(Change change);
  base::Error SetFlag(const cli::Flag& flag, std::string_view value) override;
  // `set`: reads DURATION as base::ReadCommandLineDuration reads it: the
  // interface's duration prompt's syntax, with its error texts, and also
  // 1:30, 1h30 and fractions of hours and minutes that come to whole seconds.
  base::Error Prepare() override;
  std::pair<std::string, base::Error> Apply(timer::SqliteRepository& repo,
                                            const TicketSourceFactory& tickets) const override;

  base::Duration duration{0};  // set
  // What `set` takes at most, either way: more than eleven years.
  static constexpr base::Duration kLongestTime = std::chrono::hours(100000);

 private:
  Change change_;
};

// `archive TIMER` and `unarchive TIMER`: a timer taken out of the list (and
// so out of `status` and the positions) or brought back to its place.
// `archive` reads TIMER as the other commands do; a prefix or key that names
// an archived timer only is "already archived". `unarchive` reads it among
// every timer, positions as `list --all` numbers them. Refused with nothing
// written: archiving an archived or a running timer, bringing back one that
// is not archived.
class ArchiveTimer final : public TimerCommand {
 public:
  explicit ArchiveTimer(bool archiving) : TimerCommand(1, {"TIMER"}), archiving_(archiving) {}
  base::Error SetFlag(const cli::Flag& flag, std::string_view value) override;
  std::pair<std::string, base::Error> Apply(timer::SqliteRepository& repo,
                                            const TicketSourceFactory& tickets) const override;

 private:
  // The timer TIMER names, or the refusal.
  std::pair<timer::Id, base::Error> target(timer::SqliteRepository& repo) const;
  bool archiving_;
};

// `undo [TIMER]`: takes back the last change of TIMER, or of any listed
// timer (timer/undo.h); run again, it takes back the change before. Refused
// with nothing written where the change booked time: a reset that followed
// a confirmed publication of its stretch, a change of the time that took
// days booked one by one off the timer (both read from the journal, when
// there is one).
class UndoTimer final : public TimerCommand {
 public:
  UndoTimer() : TimerCommand(0, {"TIMER"}) {}
  base::Error SetFlag(const cli::Flag& flag, std::string_view value) override;
  base::Error Run(Env& env) override;
  std::pair<std::string, base::Error> Apply(timer::SqliteRepository& repo,
                                            const TicketSourceFactory& tickets) const override;
  // The journal to check against (none: nothing was ever published) and the
  // way to its publishing locks; Run sets them.
  journal::Journal* journal = nullptr;
  publishing::JournalAccess* locks = nullptr;
};

}  // namespace zorvo::cmd

#endif  // ZORVO_CMD_TIMERS_H_
