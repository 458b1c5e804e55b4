// The ticket assignment screen: a search text on top and below it the tickets
// of the ticket source that match it. Every change of the text starts a search
// of the source in the background; the results are applied in the order they
// arrive, whatever text they were made for. "enter" hands the highlighted
// ticket back to the way back as a TicketAssignmentMsg, "esc" or "q" hand back
// AssignmentAborted. The screen only chooses; storing is the opener's business.
//
// A value: Update returns the changed copy. The ticket source is shared and
// is called from the search commands' threads.
#ifndef ZORVO_VIEW_SCENE_TICKET_ASSIGNMENT_H_
#define ZORVO_VIEW_SCENE_TICKET_ASSIGNMENT_H_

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

// The result of one search. A failed search delivers its error itself (a
// base::Error) as the message instead.
struct searchMsg {
  std::vector<ticket::Ticket> Tickets;
};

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

  // Sets the way back.
  TicketAssignment& Return(tui::Scene back) {
    Back = std::move(back);
    return *this;
  }

  // The search for the current text.
  tui::Cmd Init() const;
  // The ticket at `current` and true, or an empty ticket and false.
  std::pair<ticket::Ticket, bool> Selected() const;
  std::pair<tui::Scene, tui::Cmd> Update(const tui::Msg& msg) const;
  std::string View() const;

 private:
  tui::Cmd search() const;
  std::pair<tui::Scene, tui::Cmd> leave(const base::Error& err) const;
};

}  // namespace zorvo::scene

#endif  // ZORVO_VIEW_SCENE_TICKET_ASSIGNMENT_H_
