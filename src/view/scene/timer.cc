#include "view/scene/timer.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>

#include "base/clock.h"
#include "base/duration.h"
#include "base/log.h"
#include "base/printable.h"
#include "base/time_format.h"
#include "base/uuid.h"
#include "config/publish_rules.h"
#include "fs/write_all.h"
#include "publishing/clockwork.h"
#include "publishing/days.h"
#include "report/calendar.h"
#include "ticket/jira.h"
#include "timer/sqlite_repository.h"
#include "timer/state_dir.h"
#include "view/scene/timer_tick.h"
#include "view/widget/prompt.h"

namespace zorvo::scene {
namespace {

using internal::tick;

void logError(std::string_view msg, const base::Error& err) {
  base::log::Error(msg, {base::log::Err("error", err)});
}

// "2006-01-02 15:04:05" in UTC.
std::string eventTime(base::Time t) {
  return base::FormatTime(t, base::Zone::kUtc, "%Y-%m-%d %H:%M:%S");
}

std::string historyLine(const timer::Event& event) {
  const std::string at = eventTime(event.Time);
  const timer::Timer& t = event.Timer;
  switch (event.EventType) {
    case timer::kStart:
      // The duration in the event tells a first start from a later one: zero reads as "started",
      // anything more as "resumed at" that duration.
      if (t.Duration == base::Duration::zero()) return at + ": started\n";
      return at + ": resumed at " + base::FormatDuration(t.Duration) + "\n";
    case timer::kStop:
      return at + ": stopped at " + base::FormatDuration(t.Duration) + "\n";
    case timer::kEdit:
      return at + ": changed to " + base::FormatDuration(t.Duration) + "\n";
    case timer::kReset:
      return at + ": reset to 0m\n";
    case timer::kAssign:
      return at + ": assigned to " + base::Printable(t.Ticket.Key) + ": " +
             base::Printable(t.Ticket.Title) + "\n";
    case timer::kComment:
      return at + ": comment: " + base::Printable(t.Comment, base::LineFeed::kKeep) + "\n";
    // Each text carries its own line break, so an event type not listed here leaves no blank line
    // behind.
    default:
      return "";
  }
}

// The journal's failure goes after the publication's own result.
base::Error withJournalError(const base::Error& err, const base::Error& journal_err) {
  // With both errors A and B the text becomes "A; ", the not-recorded notice, ": B". err must be
  // set whenever journal_err is, or the text would begin with the semicolon; Update calls this
  // only with a real error first.
  if (!journal_err) return err;
  return base::Error(err.Text() + "; " + std::string(publishing::kNotRecorded) + ": " +
                     journal_err.Text());
}

std::string trimSpace(const std::string& s) {
  const char* ws = " \t\n\r\v\f";
  // For "  ab " b is 2 and e is 3, so e - b + 1 keeps two characters. A text of blanks only has no
  // first character to keep and must return early, because substr would throw on npos.
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

const base::Error Timer::kNoTicket{
    "not published: the timer has no ticket (press 'a' to assign one)"};

// Starts the ticks under the chain number this screen holds; Update goes on only with ticks that
// carry the same number.
tui::Cmd Timer::Init() const { return tick(tickChain); }

// Publishing uses the Jira credentials, so with another ticket manager both the 'p' key and its
// help line are off.
bool Timer::isPublishEnabled() const { return Config.GetTicketManagerValue() == "jira"; }

Timer::Published Timer::publish() const {
  publishing::Clockwork publisher{Config.GetJiraCredentials()};
  // A deployment or a rule that cannot be read sends nothing and records
  // nothing.
  if (auto [deployment, err] = config::JiraDeployment(publisher.url); err) {
    return {.err = err, .refused = true};
  }
  auto [rules, rules_err] = config::ReadPublishRules(Config);
  if (rules_err) return {.err = rules_err, .refused = true};
  std::optional<publishing::JournalAccess> own;
  publishing::JournalAccess& access = journal ? *journal : own.emplace();
  // Held from reading the timer to its reset: another publisher of it
  // waits, then finds the time published.
  auto [lock, lock_err] = access.Lock(curr);
  if (lock_err) return {.err = lock_err, .refused = true};
  auto [t, err] = TimerRepo->Get(curr);
  if (err) return {.err = err};
  // Without a key the worklog could only go to an address that names no
  // issue, and the reset after it would throw the time away.
  if (t.Ticket.Key.empty()) return {.err = kNoTicket, .refused = true};
  auto [revision, rev_err] = TimerRepo->Revision(curr);
  if (rev_err) return {.err = rev_err};
  if (rules.split == config::Split::kDay)
    return publishDays(t, revision, publisher, rules, access, lock);
  if (base::Error blocked = publishing::WholeBlocked(*TimerRepo, curr, access)) {
    return {.err = blocked, .refused = true};
  }
  const base::Duration elapsed = t.GetElapsed();
  const base::Time start =
      base::Now() - std::chrono::duration_cast<std::chrono::microseconds>(elapsed);
  publishing::Attempt attempt{.timer = curr,
                              .revision = revision,
                              .ticket_title = t.Ticket.Title,
                              .worklog = publishing::WorklogOf(start, t),
                              .origin = journal::Origin::kInterface};
  attempt.worked = attempt.worklog.seconds;
  attempt.look_first = rules.look_first;
  attempt.worklog.seconds = config::BookedSeconds(attempt.worklog.seconds, rules);
  if (attempt.worklog.seconds <= 0) {
    return {
        .err = base::Error("not published: the time rounds to nothing (" + rules.Describe() + ")"),
        .refused = true};
  }
  // Recorded before the reset, so that a reset that cannot be written
  // leaves the journal knowing the time was sent.
  const publishing::Recorded r = publishing::PublishRecorded(attempt, publisher, access, lock);
  if (r.refused) return {.err = r.err, .refused = true};
  return {.err = r.err, .reset_err = TimerRepo->Reset(curr), .journal_err = r.journal_err};
}

// Books the days one by one through PublishByDay and resets the timer only when all of them are
// booked. It runs under the lock that publish() took and passes in.
Timer::Published Timer::publishDays(const timer::Timer& t, std::int64_t revision,
                                    const publishing::Clockwork& publisher,
                                    const config::PublishRules& rules,
                                    publishing::JournalAccess& access,
                                    const publishing::PublishingLock& lock) const {
  const publishing::ByDay by_day =
      publishing::PublishByDay(*TimerRepo, curr, t, revision, publisher, rules,
                               journal::Origin::kInterface, access, lock, base::Now());
  if (by_day.err) return {.err = by_day.err, .refused = true};
  base::Error journal_err;
  for (const publishing::DayOutcome& day : by_day.days) {
    // Keeps the first journal failure only; the returns below all carry it beside their own
    // result.
    if (!journal_err) journal_err = day.recorded.journal_err;
  }
  if (by_day.all_booked) {
    return {.reset_err = TimerRepo->Reset(curr), .journal_err = journal_err};
  }
  // The first day that was not booked says why; the timer keeps the time of
  // those days.
  for (const publishing::DayOutcome& day : by_day.days) {
    // If the first day is booked, the second rounds to nothing and the third fails, the message is
    // about the second.
    if (day.Booked()) continue;
    const std::string date = report::FormatDate(day.date);
    if (day.kind == publishing::DayOutcome::Kind::kZero) {
      return {.err = base::Error("not published: the time of " + date + " rounds to nothing (" +
                                 rules.Describe() + ")"),
              .journal_err = journal_err};
    }
    return {.err = base::Wrap(date + ": ", day.recorded.err), .journal_err = journal_err};
  }
  // Reached when no listed day is left unbooked but all_booked is false; kept_err then tells why
  // the time stays.
  return {.err = by_day.kept_err, .journal_err = journal_err};
}

std::pair<tui::Scene, tui::Cmd> Timer::Update(const tui::Msg& msg) const {
  Timer next = *this;

  if (const auto* t = msg.As<tickMsg>()) {
    // A tick of a chain that a newer one replaced ends its chain here.
    if (t->chain != tickChain) return {next, {}};
    next.relist();
    return {next, tick(tickChain)};
  }

  if (const auto* result = msg.As<widget::PromptMsg>()) {
    if (!result->Error) {
      if (auto e = TimerRepo->Comment(curr, result->Input)) next.err = e;
    } else if (result->Error != widget::Cancelled) {
      next.err = result->Error;
      logError("comment", result->Error);
    }
    tui::Cmd first = internal::newTickChain(next);
    return {next, first};
  }

  if (const auto* result = msg.As<widget::DurationPromptMsg>()) {
    if (!result->Error) {
      if (auto* editable = TimerRepo->AsEditable()) {
        if (auto e = editable->SetDuration(curr, result->Duration)) next.err = e;
      } else {
        next.err = base::Error("Timer cannot be edited");
      }
    } else if (result->Error != widget::Cancelled) {
      next.err = result->Error;
      logError("duration assignment", result->Error);
    }
    tui::Cmd first = internal::newTickChain(next);
    return {next, first};
  }

  if (auto handled = updateFromScenes(msg)) return *handled;

  const auto* key = msg.As<tui::KeyMsg>();
  if (key == nullptr) return {next, {}};
  const std::string& k = key->name;

  if (k == "s") {
    if (auto e = TimerRepo->Toggle(curr)) {
      next.err = e;
      logError("timer toggle", e);
    }
  } else if (k == "r") {
    if (auto e = TimerRepo->Reset(curr)) {
      next.err = e;
      logError("timer reset", e);
    }
  } else if (k == "h") {
    next.showHistory = !showHistory;
  } else if (k == "+") {
    next.all.push_back(base::NewRandomUuid());
  } else if (k == "down" || k == "j" || k == "up" || k == "k") {
    const bool down = k == "down" || k == "j";
    const auto it = std::find(all.begin(), all.end(), curr);
    if (it != all.end()) {
      const auto pos = it - all.begin();
      const auto target = down ? pos + 1 : pos - 1;
      if (target >= 0 && target < static_cast<std::ptrdiff_t>(all.size())) {
        next.curr = all[static_cast<size_t>(target)];
        next.err = base::Error();
        next.submitted = false;
      }
    }
  } else if (k == "q") {
    return {next, tui::Quit()};
  } else if (k == "c") {
    widget::Prompt prompt{"Comment", TimerRepo->GetComment(curr), tui::Scene(*this)};
    return {prompt, {}};
  } else if (k == "e") {
    if (TimerRepo->AsEditable() != nullptr) {
      auto [d, e] = TimerRepo->GetDuration(curr);
      if (e) {
        next.err = e;
      } else {
        widget::DurationPrompt prompt = widget::NewDurationPrompt("Duration", d);
        prompt.Back = tui::Scene(*this);
        return {prompt, {}};
      }
    }
  } else if (k == "p") {
    if (isPublishEnabled()) {
      const Published p = publish();
      // A program that ends reports it after its last frame (see unrecorded).
      if (p.journal_err && (p.err || p.reset_err)) {
        logError(publishing::kNotRecorded, p.journal_err);
      }
      if (p.err) {
        next.err = withJournalError(p.err, p.journal_err);
      } else if (p.reset_err) {
        // The worklog exists but its time is still on the timer: ending here
        // as "submitted" would invite booking the same time again.
        next.err = withJournalError(
            base::Error("published, but the timer could not be reset: " + p.reset_err.Text()),
            p.journal_err);
        logError("published, but the timer could not be reset", p.reset_err);
      } else {
        next.submitted = true;
        next.unrecorded = p.journal_err;
        return {next, tui::Quit()};
      }
    }
  } else if (auto opened = openScene(k)) {
    return *opened;
  }
  return {next, {}};
}

void Timer::relist() {
  const std::int64_t version = TimerRepo->ChangedElsewhere();
  if (version == listedAt || version < 0) return;
  auto [ids, err] = TimerRepo->ListIds();
  if (err) return;
  listedAt = version;
  std::vector<timer::Id> stored = archived.Unarchived(std::move(ids));
  std::map<timer::Id, size_t> place;
  for (size_t i = 0; i < stored.size(); ++i) place.emplace(stored[i], i);
  auto placeOf = [&](const timer::Id& id) {
    const auto it = place.find(id);
    return it == place.end() ? SIZE_MAX : it->second;
  };
  std::set<timer::Id> shown(all.begin(), all.end());
  const bool had_none = all.empty();
  for (const timer::Id& id : stored) {
    if (shown.count(id) > 0) continue;
    // Before the first listed timer that the store's order puts after it.
    const size_t at = placeOf(id);
    auto before = std::find_if(all.begin(), all.end(),
                               [&](const timer::Id& other) { return placeOf(other) > at; });
    all.insert(before, id);
    shown.insert(id);
  }
  // On a list that was empty the cursor stood on a timer not listed: it
  // stays there when that timer is now listed (its first change was made
  // here), and goes to the first timer otherwise.
  if (had_none && !all.empty() && shown.count(curr) == 0) curr = all.front();
}

std::string Timer::View() const {
  // One consistent state of the store for the whole screen.
  const auto hold = TimerRepo->HoldRead();
  // While another process keeps the store locked the timers show as last
  // read, and the error line says why (a held error goes first).
  const base::Error shown = err ? err : TimerRepo->Busy();
  std::string out;
  // Titles, keys and errors (a site's message) come from outside: shown on
  // their line, never obeyed; a comment continues on the next lines.
  if (shown) out += "Error: " + base::Printable(shown.Text()) + "\n";
  out += "\n";

  const timer::State state = TimerRepo->GetState(curr);

  if (showHistory) {
    // 'h' flips showHistory whatever the store can do, so the ability is checked again before
    // drawing.
    if (auto* traceable = TimerRepo->AsTraceable()) {
      auto [events, e] = traceable->GetEvents(curr);
      if (!e) {
        for (const auto& event : events) out += historyLine(event);
      }
      out += "\n";
    }
  }

  out += "Available Timers:\n";
  for (const auto& id : all) {
    auto [t, e] = TimerRepo->Get(id);
    // An id added with '+' may have nothing in the store yet. A timer that cannot be read is drawn
    // as an empty one and keeps its row, so the rows match the order in which up and down move.
    if (e) t = timer::Timer{};
    std::string label =
        t.Ticket.Title.empty() ? "Unasigned Ticket" : base::Printable(t.Ticket.Title);
    if (!t.Comment.empty()) label += ": " + base::Printable(t.Comment, base::LineFeed::kKeep);
    // The marker fills one column on every row, so the brackets line up whichever timer is
    // selected.
    out += fmt::format("{} [{} {}] {}\n", id == curr ? ">" : " ", t.GetStateIcon(),
                       base::FormatDuration(t.GetElapsed()), label);
  }

  if (submitted) out += "\nTimer submitted\n";

  out += "\n";
  out += "Press 'a' to assign a ticket.\n";
  out += "Press 'c' to add a comment.\n";
  // The help names only keys that the store, the ticket source and the configuration support.
  if (TimerRepo->AsEditable() != nullptr) out += "Press 'e' to edit/set the duration.\n";
  if (TimerRepo->AsTraceable() != nullptr) out += "Press 'h' to toggle timer history.\n";
  if (TicketRepo && (TicketRepo->AsAppend() != nullptr || TicketRepo->AsCreate() != nullptr)) {
    out += "Press 'n' to create new ticket.\n";
  }
  if (isPublishEnabled()) out += "Press 'p' to publish and reset the timer.\n";
  out += "Press 'r' to reset the timer.\n";
  out += state == timer::kRunning ? "Press 's' to stop the timer.\n"
                                  : "Press 's' to start the timer.\n";
  out += "Press 'q' to quit.\n";
  // Removes the blank line at the top when there is no error, and the last line break. The space
  // before an unselected row lies inside the text and stays.
  return trimSpace(out);
}

std::pair<Timer, base::Error> NewTimerWith(config::Config cfg,
                                           std::shared_ptr<timer::Repository> store,
                                           std::shared_ptr<ticket::Manager> ticket_source,
                                           const timer::Archive& archived) {
  Timer screen;
  screen.Config = std::move(cfg);
  screen.TimerRepo = std::move(store);
  screen.TicketRepo = std::move(ticket_source);
  screen.journal = std::make_shared<publishing::JournalAccess>();
  screen.archived = archived;
  // Asked first: a change committed before the listing is then seen again
  // at the next tick, never missed.
  screen.listedAt = screen.TimerRepo->ChangedElsewhere();
  auto [ids, err] = screen.TimerRepo->ListIds();
  if (err) return {screen, err};
  screen.all = archived.Unarchived(std::move(ids));
  screen.curr = screen.all.empty() ? base::kNilUuid : screen.all.front();
  return {screen, base::Error()};
}

Timer NewTimer(const config::Config& cfg) {
  // The store comes first because the archive's path is derived from the store's.
  auto store = timer::InitTimerRepositoryOrQuit(cfg);
  // An archive that cannot be read archives nothing; the error line says why.
  auto [archived, archive_err] = timer::ReadArchive(timer::ArchivePath(store->Path()));
  auto [screen, err] = NewTimerWith(cfg, store, ticket::NewTicketManager(cfg), archived);
  // Only set when the timers could be listed; a listing error is the more serious one and ends the
  // program below.
  if (!err) screen.err = archive_err;
  if (err) {
    // There is no screen to show the error on, so it goes to standard error with a local time
    // stamp in the log's layout. A failed write is ignored, as the program ends with status 1
    // either way.
    const std::string stamp =
        base::FormatTime(base::Now(), base::Zone::kLocal, base::log::kTimeLayout);
    (void)fs::WriteAll(STDERR_FILENO, stamp + " " + base::Printable(err.Text()) + "\n");
    std::exit(1);
  }
  return screen;
}

}  // namespace zorvo::scene
