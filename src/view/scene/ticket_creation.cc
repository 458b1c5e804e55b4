/*
 * Runs a small form that ends in adding a ticket. NewTicketCreation picks the first step from what
 * the source can add; after that, Update works on a copy, moves it from step to step and gathers
 * the commands that the inputs and the job ask for. The job built by create() reports by message,
 * which comes back into Update and leaves through quit(), as cancelling does. The steps, the view
 * and the job each ask adding() anew, so they follow the same order of abilities.
 */
#include "view/scene/ticket_creation.h"

#include <vector>

#include "base/log.h"
#include "base/printable.h"
#include "view/widget/prompt.h"

namespace zorvo::scene {
namespace {

enum class Adding { kNone, kAppend, kCreate };

// What the source can add; AppendManager is asked for first.
Adding adding(const std::shared_ptr<ticket::Manager>& source) {
  // A null source counts as one that cannot add, so the screen can still be drawn and left.
  if (!source) return Adding::kNone;
  if (source->AsAppend() != nullptr) return Adding::kAppend;
  if (source->AsCreate() != nullptr) return Adding::kCreate;
  return Adding::kNone;
}

// Yes is drawn on the left and No on the right, hence the arrow names. The comparison is exact:
// "Y" matches neither list.
bool isYes(const std::string& k) { return k == "y" || k == "h" || k == "j" || k == "left"; }
bool isNo(const std::string& k) { return k == "n" || k == "l" || k == "k" || k == "right"; }

}  // namespace

TicketCreationOption WithReturn(tui::Scene back) {
  // Each call copies the captured scene and leaves it in place, so one option can set up several
  // screens.
  return [back = std::move(back)](TicketCreation& c) { c.back = back; };
}

TicketCreation NewTicketCreation(std::shared_ptr<ticket::Manager> source,
                                 std::initializer_list<TicketCreationOption> options) {
  TicketCreation c;
  c.repo = std::move(source);
  c.key.SetPrompt("ID: ");
  c.title.SetPrompt("Title: ");
  // curr already starts at kKeyStep, so only the append case moves it. Focus() changes the input
  // and also yields a command, which is kept for Init().
  switch (adding(c.repo)) {
    case Adding::kAppend:
      c.curr = kTitleStep;
      c.init_ = c.title.Focus();
      break;
    case Adding::kCreate:
      c.init_ = c.key.Focus();
      break;
    case Adding::kNone:
      break;
  }
  for (const auto& option : options) {
    // Calling an empty std::function would throw, so it is skipped.
    if (option) option(c);
  }
  return c;
}

tui::Cmd TicketCreation::create() const {
  // Captures copies instead of this, because the screen may be gone or changed when the job runs;
  // the shared pointer keeps the source alive until then.
  return [source = repo, key = key.Value(), title = title.Value()]() -> tui::Msg {
    switch (adding(source)) {
      case Adding::kAppend: {
        base::log::Debug("Add ticket",
                         {base::log::Str("key", key), base::log::Str("title", title)});
        auto [t, err] = source->AsAppend()->Add(title);
        return TicketCreated{t, err};
      }
      case Adding::kCreate: {
        base::log::Debug("Add ticket",
                         {base::log::Str("key", key), base::log::Str("title", title)});
        auto [t, err] = source->AsCreate()->Add(ticket::Ticket{key, title});
        return TicketCreated{t, err};
      }
      case Adding::kNone:
        break;
    }
    return TicketCreated{ticket::Ticket{key, title}, widget::Cancelled};
  };
}

std::pair<tui::Scene, tui::Cmd> TicketCreation::quit(const ticket::Ticket& t,
                                                     const base::Error& e) const {
  if (!back) return {*this, tui::Quit()};
  TicketCreated result{t, e};
  // The previous scene gets the result as a message in its own Update.
  return {back, [result] { return tui::Msg(result); }};
}

std::pair<tui::Scene, tui::Cmd> TicketCreation::Update(const tui::Msg& msg) const {
  TicketCreation next = *this;
  // The focused input sees every message first, whatever the key does below.
  std::vector<tui::Cmd> cmds{next.key.Update(msg), next.title.Update(msg)};

  // Accepted on whatever step: after esc on the creating step, the earlier job's message still
  // ends the screen.
  if (const auto* created = msg.As<TicketCreated>())
    return next.quit(created->Ticket, created->Err);

  if (const auto* k = msg.As<tui::KeyMsg>()) {
    const std::string& name = k->name;
    const Adding kind = adding(repo);
    if (name == "enter" || name == "tab") {
      switch (curr) {
        case kKeyStep:
          if (!next.key.Value().empty()) {
            next.key.Blur();
            cmds.push_back(next.title.Focus());
            next.curr = kTitleStep;
          }
          break;
        case kTitleStep:
          if (!next.title.Value().empty()) {
            // With both inputs blurred, the letters that answer the question are not typed into a
            // value as well.
            next.title.Blur();
            next.curr = kConfirmStep;
          }
          break;
        case kConfirmStep:
          // submit starts as false, so confirming without choosing an answer cancels.
          if (!submit) return next.quit(ticket::Ticket{}, widget::Cancelled);
          next.curr = kCreatingStep;
          cmds.push_back(next.create());
          break;
        default:
          break;
      }
    } else if (name == "esc" || name == "shift+tab") {
      switch (curr) {
        case kKeyStep:
          return next.quit(ticket::Ticket{}, widget::Cancelled);
        case kTitleStep:
          // Only a source that takes a key has a step before this one.
          if (kind != Adding::kCreate) return next.quit(ticket::Ticket{}, widget::Cancelled);
          next.title.Blur();
          cmds.push_back(next.key.Focus());
          next.curr = kKeyStep;
          break;
        case kConfirmStep:
          cmds.push_back(next.title.Focus());
          next.curr = kTitleStep;
          break;
        case kCreatingStep:
          next.curr = kConfirmStep;
          break;
        default:
          break;
      }
    } else if (curr == kConfirmStep && isYes(name)) {
      // Selects only; the answer takes effect with the next enter or tab.
      next.submit = true;
    } else if (curr == kConfirmStep && isNo(name)) {
      next.submit = false;
    }
  }
  return {next, tui::Batch(std::move(cmds))};
}

std::string TicketCreation::View() const {
  const bool with_key = adding(repo) == Adding::kCreate;
  switch (curr) {
    case kConfirmStep: {
      // Made printable for display only; create() sends the values as typed.
      const std::string shown_title = base::Printable(title.Value());
      std::string out = with_key ? base::Printable(key.Value()) + ": " + shown_title : shown_title;
      out += "\n\nCreate ticket?\n\n";
      out += submit ? "[x] [Y]es    [ ] [N]o\n" : "[ ] [Y]es    [x] [N]o\n";
      return out;
    }
    case kCreatingStep:
      return "Creating ticket...";
    default: {
      std::string out;
      if (with_key) out += key.View() + "\n";
      return out + title.View() + "\n";
    }
  }
}

}  // namespace zorvo::scene
