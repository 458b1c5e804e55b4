// The ticket assignment screen: a search text on top and below it the tickets
// of the ticket source that match it. Every change of the text searches the
// source in the background, at most kMaxSearchesInFlight at once: a change
// while they all run waits, and when one ends only the latest waiting text is
// sent. Answers are applied in the order they arrive, except that an answer
// older than one already applied (by the order the searches were sent) is
// dropped, so an older text's result never replaces a newer one's. "enter" hands the highlighted
// ticket back to the way back as a TicketAssignmentMsg, "esc" or "q" hand back
// AssignmentAborted. The screen only chooses; storing is the opener's business.
//
// A value: Update returns the changed copy. The ticket source is shared and
// is called from the search commands' threads.
#ifndef ZORVO_VIEW_SCENE_TICKET_ASSIGNMENT_H_
#define ZORVO_VIEW_SCENE_TICKET_ASSIGNMENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ticket/manager.h"
#include "ticket/ticket.h"
#include "tui/cmd.h"
#include "tui/msg.h"
#include "tui/scene.h"
#include "view/widget/prompt.h"

namespace zorvo::scene {

// Sent (this very value) when the screen is left without a choice.
inline const base::Error AssignmentAborted{"Ticket selection aborted by user"};

// Which element of a screen holds the focus; kept, never used, by the
// assignment screen.
using focus = int;

// How many searches of one screen may run at once.
inline constexpr int kMaxSearchesInFlight = 2;

// The result of one search: the tickets, or the error of a failed search. It
// names the screen that sent it and the search's number there, so that the
// screen can free its place and drop an answer older than one it applied.
struct searchMsg {
  std::vector<ticket::Ticket> Tickets;
  base::Error Err;
  std::uint64_t screen = 0;
  std::uint64_t seq = 0;
};

// A number no other assignment screen of this process has.
std::uint64_t NewAssignmentScreenId();

// The screen's result: the highlighted ticket (empty when there was none) and
// no error, or AssignmentAborted.
struct TicketAssignmentMsg {
  ticket::Ticket Ticket;
  base::Error Err;
};

struct TicketAssignment {
  std::shared_ptr<ticket::Manager> TicketRepo;
  tui::Scene Back;  // the way back; empty for none
  int current = 0;  // index of the highlighted ticket
  base::Error err;  // the last error that arrived; never cleared
  scene::focus focus = 0;
  bool loaded = false;  // results for the current search text have arrived
  std::vector<ticket::Ticket> tickets;
  widget::Prompt searchPrompt;  // its Value is the search text

  // The searches of this screen (copies share the id; a new screen gets its
  // own, so the answers of a screen left earlier are not taken for its own).
  // The search that Init returns counts as sent and running from the start.
  std::uint64_t screen = NewAssignmentScreenId();
  std::uint64_t sent = 1;     // number of the last search sent
  std::uint64_t applied = 0;  // number of the newest answer applied
  int in_flight = 1;          // searches sent and not answered yet
  bool waiting = false;       // the text changed while no place was free

  // Sets the way back.
  TicketAssignment& Return(tui::Scene back) {
    Back = std::move(back);
    return *this;
  }

  // The opening search, for the current text (called once, at opening).
  tui::Cmd Init() const;
  // The ticket at `current` and true, or an empty ticket and false.
  std::pair<ticket::Ticket, bool> Selected() const;
  std::pair<tui::Scene, tui::Cmd> Update(const tui::Msg& msg) const;
  std::string View() const;

 private:
  tui::Cmd search(std::uint64_t seq) const;
  // Counts a new search as sent and running and returns it.
  tui::Cmd launch();
  std::pair<tui::Scene, tui::Cmd> leave(const base::Error& err) const;
};

}  // namespace zorvo::scene

#endif  // ZORVO_VIEW_SCENE_TICKET_ASSIGNMENT_H_
