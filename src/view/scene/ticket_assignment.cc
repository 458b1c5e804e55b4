#include "view/scene/ticket_assignment.h"

#include <cstddef>

namespace zorvo::scene {

tui::Cmd TicketAssignment::Init() const { return search(); }

tui::Cmd TicketAssignment::search() const {
  // The command may outlive this screen: it owns the source and the text.
  return [source = TicketRepo, text = searchPrompt.Value]() -> tui::Msg {
    if (!source) return base::Error("no ticket source");
    auto [found, err] = source->Search(text);
    if (err) return err;
    return searchMsg{std::move(found)};
  };
}

std::pair<ticket::Ticket, bool> TicketAssignment::Selected() const {
  if (current >= 0 && static_cast<std::size_t>(current) < tickets.size()) {
    return {tickets[static_cast<std::size_t>(current)], true};
  }
  return {ticket::Ticket{}, false};
}

std::pair<tui::Scene, tui::Cmd> TicketAssignment::leave(const base::Error& err) const {
  if (!Back) return {*this, tui::Quit()};
  auto [selected, found] = Selected();
  TicketAssignmentMsg result{selected, err};
  if (!err && !found) result.Err = AssignmentAborted;
  return {Back, [result] { return tui::Msg(result); }};
}

std::pair<tui::Scene, tui::Cmd> TicketAssignment::Update(const tui::Msg& msg) const {
  TicketAssignment next = *this;

  if (const auto* found = msg.As<searchMsg>()) {
    next.tickets = found->Tickets;
    next.current = 0;
    next.loaded = true;
  } else if (const auto* key = msg.As<tui::KeyMsg>()) {
    const std::string& k = key->name;
    if (k == "esc" || k == "q") return leave(AssignmentAborted);
    if (k == "enter") return leave(base::Error());
    if (k == "up" || k == "ctrl+p") {
      if (next.current > 0) --next.current;
      return {next, {}};
    }
    if (k == "down" || k == "ctrl+n") {
      if (static_cast<std::size_t>(next.current) + 1 < next.tickets.size()) ++next.current;
      return {next, {}};
    }
  } else if (const auto* e = msg.As<base::Error>()) {
    if (*e) next.err = *e;
  }

  // The search field edits the text; only a changed text starts a search.
  auto [field, field_cmd] = searchPrompt.Update(msg);
  const auto* edited = field.As<widget::Prompt>();
  if (edited == nullptr || edited->Value == searchPrompt.Value) return {next, {}};
  next.searchPrompt = *edited;
  next.loaded = false;
  return {next, tui::Batch({field_cmd, next.search()})};
}

std::string TicketAssignment::View() const {
  std::string out = "Select a ticket: " + searchPrompt.Value + "\n";
  if (err) out += "ERROR: " + err.Text() + "\n";
  out += "\n";
  if (!loaded) return out + "fetching tickets...\n";
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    out += static_cast<std::size_t>(current) == i ? ">" : " ";
    out += " " + tickets[i].Key + ": " + tickets[i].Title + "\n";
  }
  return out;
}

}  // namespace zorvo::scene
