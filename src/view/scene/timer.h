// The timer screen: the main scene of the terminal interface. It lists the
// timers with their state, elapsed time and label, keeps a cursor on the
// current timer, and acts on it through the timer store: start/stop, reset,
// comment, set the time, assign and create tickets, publish to Jira. It
// refreshes itself once a second while it is the current scene.
//
// A value: Update returns the changed copy. The store and the ticket source
// are shared by every copy; store operations run on the update thread.
#ifndef ZORVO_VIEW_SCENE_TIMER_H_
#define ZORVO_VIEW_SCENE_TIMER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "config/publish_rules.h"
#include "publishing/clockwork.h"
#include "publishing/publication.h"
#include "ticket/manager.h"
#include "timer/archive.h"
#include "timer/repository.h"
#include "tui/cmd.h"
#include "tui/msg.h"
#include "tui/scene.h"

namespace zorvo::scene {

// The screen's once-a-second refresh. `chain` tells which chain of ticks it
// belongs to: only the screen's current chain goes on.
struct tickMsg {
  std::uint64_t chain = 0;
};

struct Timer {
  config::Config Config;
  std::shared_ptr<timer::Repository> TimerRepo;
  std::shared_ptr<ticket::Manager> TicketRepo;
  bool showHistory = false;
  std::vector<timer::Id> all;  // the listed timers, in list order
  timer::Id curr{};            // the timer the keys act on
  base::Error err;             // shown in the error line
  bool submitted = false;      // the current timer was published
  // The tick chain that is alive. Each result that brings the screen back
  // starts a new chain; a tick of an older one (still pending when the
  // screen came back) ends there, so that one chain runs at any time.
  std::uint64_t tickChain = 0;
  // The journal of publications, opened at the first "p"; shared by every
  // copy of the screen.
  std::shared_ptr<publishing::JournalAccess> journal;
  // A publication that ended the program but could not be recorded: the
  // journal's error, for the program to report after the last frame.
  base::Error unrecorded;
  // The timers left out of the list when the screen was made (the archive
  // as read then); a relisting leaves them out too.
  timer::Archive archived;
  // The store's ChangedElsewhere when the list was last compared with it.
  std::int64_t listedAt = -1;

  // The first one-second tick.
  tui::Cmd Init() const;
  std::pair<tui::Scene, tui::Cmd> Update(const tui::Msg& msg) const;
  // The whole screen, read afresh from the store.
  std::string View() const;

  // Publishing is offered while the ticket source setting is exactly "jira";
  // asked afresh on every use.
  bool isPublishEnabled() const;
  // The refusal of "p" on a timer without a ticket: nothing is sent and the
  // timer keeps its time.
  static const base::Error kNoTicket;

  struct Published {
    base::Error err;        // the publisher's error, the refusal, or the read's
    base::Error reset_err;  // the reset's
    base::Error journal_err;
    bool refused = false;  // published before and unchanged since: nothing done
  };
  // Publishes the current timer as a worklog, records the attempt in the
  // journal and then resets the timer, whatever the outcome. A timer that
  // the journal shows published at its current revision is refused: nothing
  // is sent, recorded or reset.
  Published publish() const;
  // The same, one worklog per local day (publishing/days.h): reset only when
  // every day is booked; otherwise the first day not booked is the error,
  // and the timer keeps the time of the days not booked.
  Published publishDays(const timer::Timer& t, std::int64_t revision,
                        const publishing::Clockwork& publisher, const config::PublishRules& rules,
                        publishing::JournalAccess& access,
                        const publishing::PublishingLock& lock) const;

 private:
  using Step = std::pair<tui::Scene, tui::Cmd>;
  // The results of the assignment and creation screens and of the setup
  // wizard; nullopt for any other message.
  std::optional<Step> updateFromScenes(const tui::Msg& msg) const;
  // "a", "n" and ".": open those screens; nullopt for any other key.
  std::optional<Step> openScene(const std::string& key) const;
  // At a tick: when another process changed the store, the timers it made
  // join the list where the store's order puts them among the listed ones
  // (those made with "+" and not yet stored stay at the end); the listed
  // ones keep their order, and the cursor its timer (on an empty list, the
  // first timer listed unless its own timer is listed now). A listing that fails keeps the list.
  void relist();
};

// The screen over the given store and ticket source, listing the store's
// timers but the `archived` ones; the first listed one is current (the
// all-zero identifier when none is listed). A failed listing is returned.
std::pair<Timer, base::Error> NewTimerWith(config::Config cfg,
                                           std::shared_ptr<timer::Repository> store,
                                           std::shared_ptr<ticket::Manager> ticket_source,
                                           const timer::Archive& archived = {});

// Opens the store (ending the program when it cannot be opened), builds the
// ticket source the settings select and lists the timers but the archived
// ones (timer/archive.h, beside the store; an archive that cannot be read
// archives none, and its error is shown in the error line). When listing
// fails, writes the local date and time and the error to standard error and
// ends the program with exit status 1.
Timer NewTimer(const config::Config& cfg);

}  // namespace zorvo::scene

#endif  // ZORVO_VIEW_SCENE_TIMER_H_
