// The timer screen's hand-over to the ticket assignment and creation screens
// and the setup wizard.
#include "base/log.h"
#include "view/scene/setup_wizard.h"
#include "view/scene/ticket_assignment.h"
#include "view/scene/ticket_creation.h"
#include "view/scene/timer.h"
#include "view/scene/timer_tick.h"

namespace zorvo::scene {

// Works on a copy of this screen and returns it with the first command of a new tick chain for
// each result handled here. The new chain number retires ticks still pending from before the other
// screen opened, so two refresh loops cannot run side by side.
std::optional<Timer::Step> Timer::updateFromScenes(const tui::Msg& msg) const {
  Timer next = *this;
  if (const auto* result = msg.As<TicketAssignmentMsg>()) {
    if (!result->Err) {
      // A successful assignment leaves an earlier error standing; a failed write replaces it.
      if (auto e = TimerRepo->Assign(curr, result->Ticket)) next.err = e;
    } else if (result->Err != AssignmentAborted) {
      next.err = result->Err;
      base::log::Error("ticket assignment", {base::log::Err("error", result->Err)});
    }
    tui::Cmd first = internal::newTickChain(next);
    return Step{next, first};
  }
  if (const auto* result = msg.As<TicketCreated>()) {
    // Copied even when empty, so a created ticket clears an old error, while a cancellation is
    // shown as one.
    next.err = result->Err;
    tui::Cmd first = internal::newTickChain(next);
    return Step{next, first};
  }
  if (msg.Is<SetupWizard>()) {
    tui::Cmd first = internal::newTickChain(next);
    return Step{next, first};
  }
  return std::nullopt;
}

std::optional<Timer::Step> Timer::openScene(const std::string& key) const {
  if (key == "a") {
    TicketAssignment assignment;
    assignment.TicketRepo = TicketRepo;
    assignment.Return(*this);
    tui::Cmd first = assignment.Init();
    return Step{assignment, first};
  }
  if (key == "n") {
    // Either capability is enough. With neither, or without a source, nullopt reports the key as
    // not handled here.
    if (!TicketRepo || (TicketRepo->AsAppend() == nullptr && TicketRepo->AsCreate() == nullptr)) {
      return std::nullopt;
    }
    TicketCreation creation = NewTicketCreation(TicketRepo, WithReturn(*this));
    tui::Cmd first = creation.Init();
    return Step{creation, first};
  }
  if (key == ".") {
    SetupWizard wizard = NewSetupWizard(Config, *this);
    tui::Cmd first = wizard.Init();
    return Step{wizard, first};
  }
  return std::nullopt;
}

}  // namespace zorvo::scene
