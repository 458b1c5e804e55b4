// The ticket creation screen: the user types a key and a title (only a title
// for a source that makes its own keys), confirms with a Yes/No question, and
// a background job adds the ticket to the source. The job's TicketCreated
// ends the screen and is handed on unchanged to the way back; leaving early
// hands back an empty ticket and widget::Cancelled.
//
// Which adding ability the source offers decides the steps; AppendManager is
// asked for first, CreateManager second, everywhere.
//
// A value: Update returns the changed copy. The creation job works on a copy
// of the typed values and the shared source, from a background thread.
#ifndef ZORVO_VIEW_SCENE_TICKET_CREATION_H_
#define ZORVO_VIEW_SCENE_TICKET_CREATION_H_

#include <concepts>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "ticket/manager.h"
#include "ticket/ticket.h"
#include "tui/cmd.h"
#include "tui/msg.h"
#include "tui/scene.h"
#include "tui/text_input.h"

namespace zorvo::scene {

// The step of the creation screen.
using focused = int;
inline constexpr focused kKeyStep = 0;
inline constexpr focused kTitleStep = 1;
inline constexpr focused kConfirmStep = 2;
inline constexpr focused kCreatingStep = 3;

// The result of the creation screen: the ticket as the source returned it
// and the source's error; an empty ticket and widget::Cancelled when the user
// cancelled; the typed ticket and widget::Cancelled when the source cannot add.
struct TicketCreated {
  ticket::Ticket Ticket;
  base::Error Err;
};

struct TicketCreation {
  std::shared_ptr<ticket::Manager> repo;
  tui::Scene back;  // the way back; empty for none
  focused curr = kKeyStep;
  base::Error err;       // kept, never set
  bool focus = false;    // kept, never set
  tui::TextInput key;    // "ID: "
  tui::TextInput title;  // "Title: "
  bool submit = false;   // the answer selected: true is Yes

  // The cursor blink of the first step's input; none for a source that
  // cannot add.
  tui::Cmd Init() const { return init_; }
  std::pair<tui::Scene, tui::Cmd> Update(const tui::Msg& msg) const;
  std::string View() const;

  // The creation job on a copy of the typed values.
  tui::Cmd create() const;
  // The way back with a command delivering TicketCreated{t, e}; without a
  // way back, this screen and the quit command.
  std::pair<tui::Scene, tui::Cmd> quit(const ticket::Ticket& t, const base::Error& e) const;

 private:
  friend TicketCreation NewTicketCreation(
      std::shared_ptr<ticket::Manager>,
      std::initializer_list<std::function<void(TicketCreation&)>>);
  tui::Cmd init_;
};

// A setting step for NewTicketCreation.
using TicketCreationOption = std::function<void(TicketCreation&)>;

// Sets the way back.
TicketCreationOption WithReturn(tui::Scene back);

// The screen on the ticket source: on the title step with the title focused for an
// AppendManager, on the key step with the key focused for a CreateManager,
// on the key step with nothing focused otherwise; then the options in order.
TicketCreation NewTicketCreation(std::shared_ptr<ticket::Manager> source,
                                 std::initializer_list<TicketCreationOption> options = {});

template <class... Options>
requires(sizeof...(Options) > 0 &&
         (std::convertible_to<Options, TicketCreationOption> && ...)) TicketCreation
    NewTicketCreation(std::shared_ptr<ticket::Manager> source, Options&&... options) {
  return NewTicketCreation(std::move(source),
                           {TicketCreationOption(std::forward<Options>(options))...});
}

}  // namespace zorvo::scene

#endif  // ZORVO_VIEW_SCENE_TICKET_CREATION_H_
