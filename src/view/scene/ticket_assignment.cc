#include "view/scene/ticket_assignment.h"

#include <atomic>
#include <cstddef>
#include <tuple>

#include "base/printable.h"

namespace zorvo::scene {

std::uint64_t NewAssignmentScreenId() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

tui::Cmd TicketAssignment::Init() const { return search(sent); }

tui::Cmd TicketAssignment::search(std::uint64_t seq) const {
  // The command may outlive this screen: it owns the source and the text.
  return [source = TicketRepo, text = searchPrompt.Value, id = screen, seq]() -> tui::Msg {
    searchMsg answer;
    answer.screen = id;
    answer.seq = seq;
    if (!source) {
      answer.Err = base::Error("no ticket source");
      return answer;
    }
    std::tie(answer.Tickets, answer.Err) = source->Search(text);
    if (answer.Err) answer.Tickets.clear();
    return answer;
  };
}

tui::Cmd TicketAssignment::launch() {
  ++sent;
  ++in_flight;
  waiting = false;
  return search(sent);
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
    // Another screen's answer: that screen is gone, and this one's count
    // does not include it.
    if (found->screen != screen) return {next, {}};
    if (next.in_flight > 0) --next.in_flight;
    if (found->seq > next.applied) {
      next.applied = found->seq;
      if (found->Err) {
        next.err = found->Err;
      } else {
        next.tickets = found->Tickets;
        next.current = 0;
        next.loaded = true;
      }
    }
    // The place is free: the text typed while none was goes now.
    if (next.waiting) return {next, next.launch()};
    return {next, {}};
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
  tui::Cmd query;
  if (next.in_flight < kMaxSearchesInFlight) {
    query = next.launch();
  } else {
    next.waiting = true;
  }
  return {next, tui::Batch({field_cmd, query})};
}

std::string TicketAssignment::View() const {
  // What was typed or pasted, the site's messages and the tickets it found
  // are shown, never obeyed; only the search text may span lines.
  std::string out =
      "Select a ticket: " + base::Printable(searchPrompt.Value, base::LineFeed::kKeep) + "\n";
  if (err) out += "ERROR: " + base::Printable(err.Text()) + "\n";
  out += "\n";
  if (!loaded) return out + "fetching tickets...\n";
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    out += static_cast<std::size_t>(current) == i ? ">" : " ";
    out += " " + base::Printable(tickets[i].Key) + ": " + base::Printable(tickets[i].Title) + "\n";
  }
  return out;
}

}  // namespace zorvo::scene
