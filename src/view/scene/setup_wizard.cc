/*
 * Runs the settings form: a ticket source list and three Jira inputs, exactly one of which has the
 * focus. NewSetupWizard() fills them from the configuration and focuses the list. Update() works
 * on a copy of the wizard: enter and esc move the focus, ctrl+s writes the settings, and other
 * messages go to the focused field. After a save the form gives way to a result line, and the next
 * key leaves through exit().
 */
#include "view/scene/setup_wizard.h"

#include <vector>

#include "base/printable.h"

namespace zorvo::scene {
namespace {

// The choices of the ticket source list; each filter value is the stored
// tickets setting.
const std::vector<tui::ListItem>& ticketSources() {
  static const std::vector<tui::ListItem> sources{
      {"File", "Tickets are stored in an .ini file.", "file"},
      {"Jira", "Connect with Jira to fetch issues.", "jira"},
  };
  return sources;
}

std::string trimSpace(const std::string& s) {
  const char* ws = " \t\n\r\v\f";
  const std::size_t b = s.find_first_not_of(ws);
  // A text of blanks only has no first character to start from, and substr() would throw on npos.
  // Otherwise both ends are included: " ab " gives start 1 and length 2 - 1 + 1 = 2.
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

std::size_t ticketIndex(std::string_view value) {
  const auto& sources = ticketSources();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].filter_value == value) return i;
  }
  // An unknown or empty value selects the first source, "file".
  return 0;
}

SetupWizard NewSetupWizard(config::Config cfg, tui::Scene back) {
  SetupWizard w;
  w.Config = std::move(cfg);
  w.back = std::move(back);

  // Two lines per item and a gap in five lines: one item per page, so the
  // page keys move between the two items as well.
  w.ticketRepo.Focus();
  w.ticketRepo.SetItems(ticketSources());
  w.ticketRepo.SetPerPage(1);
  w.ticketRepo.SetTitle("Tickets Storage:");
  w.ticketRepo.Select(ticketIndex(w.Config.GetTicketManagerValue()));

  const config::Url site = w.Config.GetJiraCredentials();
  w.jiraDomain.SetPrompt("Domain: ");
  // As written, not as the site is used: a save puts back what was there.
  w.jiraDomain.SetValue(w.Config.GetJiraDomainAsWritten());
  w.jiraUser.SetPrompt("Email: ");
  w.jiraUser.SetValue(site.username);
  w.jiraToken.SetEcho(tui::TextInput::Echo::kPassword);
  w.jiraToken.SetPrompt("API Token: ");
  w.jiraToken.SetValue(site.password);
  return w;
}

std::pair<tui::Scene, tui::Cmd> SetupWizard::Update(const tui::Msg& msg) const {
  const auto* key = msg.As<tui::KeyMsg>();
  if (key != nullptr) {
    // Comes before the other keys, so after a save even esc or ctrl+s leaves the wizard instead of
    // moving the focus or saving again.
    if (saved) return exit();
    if (key->name == "esc") return focusPrev();
    if (key->name == "enter") return focusNext();
    if (key->name == "ctrl+s") {
      SetupWizard next = *this;
      next.saveErr = save();
      // Set even when the save failed: it switches View() to the result line, where saveErr
      // decides which text is shown.
      next.saved = true;
      return {next, {}};
    }
  }
  // The copied inputs keep their blink ids and tags, so a blink requested by the earlier wizard is
  // still accepted by this one.
  SetupWizard next = *this;
  tui::Cmd cmd;
  if (next.ticketRepo.Focused()) {
    cmd = next.ticketRepo.Update(msg);
  } else if (next.jiraDomain.Focused()) {
    cmd = next.jiraDomain.Update(msg);
  } else if (next.jiraUser.Focused()) {
    cmd = next.jiraUser.Update(msg);
  } else if (next.jiraToken.Focused()) {
    cmd = next.jiraToken.Update(msg);
  }
  return {next, cmd};
}

// Moves from the list through domain, user and token and then back to the list. The old field is
// blurred before the next takes the focus, because Update() and both focus methods pick the first
// focused field they find. The command from Focus() must be returned, or the cursor of that input
// would not blink.
std::pair<tui::Scene, tui::Cmd> SetupWizard::focusNext() const {
  SetupWizard next = *this;
  tui::Cmd cmd;
  if (next.ticketRepo.Focused()) {
    next.ticketRepo.Blur();
    cmd = next.jiraDomain.Focus();
  } else if (next.jiraDomain.Focused()) {
    next.jiraDomain.Blur();
    cmd = next.jiraUser.Focus();
  } else if (next.jiraUser.Focused()) {
    next.jiraUser.Blur();
    cmd = next.jiraToken.Focus();
  } else if (next.jiraToken.Focused()) {
    next.jiraToken.Blur();
    next.ticketRepo.Focus();
  }
  return {next, cmd};
}

std::pair<tui::Scene, tui::Cmd> SetupWizard::focusPrev() const {
  SetupWizard next = *this;
  tui::Cmd cmd;
  if (next.jiraDomain.Focused()) {
    next.jiraDomain.Blur();
    next.ticketRepo.Focus();
  } else if (next.jiraToken.Focused()) {
    next.jiraToken.Blur();
    cmd = next.jiraUser.Focus();
  } else if (next.jiraUser.Focused()) {
    next.jiraUser.Blur();
    cmd = next.jiraDomain.Focus();
  } else {
    // Reached with the list focused: there is no field before it, so going back leaves the wizard
    // without saving.
    return exit();
  }
  return {next, cmd};
}

base::Error SetupWizard::save() const {
  std::string failed;
  const tui::ListItem* selected = ticketRepo.SelectedItem();
  // A failure here does not stop the Jira settings from being written. When both fail, the two
  // texts are joined with "; " into one error.
  if (auto err = Config.SetTicketManagerValue(selected ? selected->filter_value : "")) {
    failed = err.Text();
  }
  config::Url site;
  site.scheme = "https";
  site.username = jiraUser.Value();
  site.password = jiraToken.Value();
  site.has_user = true;
  site.host = jiraDomain.Value();
  site.path = "";
  if (auto err = Config.SetJiraCredentials(site)) {
    if (!failed.empty()) failed += "; ";
    failed += err.Text();
  }
  return failed.empty() ? base::Error() : base::Error(failed);
}

std::pair<tui::Scene, tui::Cmd> SetupWizard::exit() const {
  if (!back) return {*this, tui::Quit()};
  // The finished wizard itself is the message for the opener, which can read from it whether a
  // save took place and how it ended. The command holds its own copy, so it does not depend on
  // this object still existing.
  const tui::Msg result(*this);
  return {back, [result] { return result; }};
}

std::string SetupWizard::View() const {
  if (saved) {
    if (saveErr) return "Settings could not be saved: " + base::Printable(saveErr.Text());
    return "Settings saved.";
  }
  std::string out = "=== General ===\n\n";
  out += ticketRepo.Title() + "\n";
  const auto& items = ticketRepo.Items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The selected item is marked ">" while the list has the focus and "-" when it has not, so the
    // choice stays visible while the inputs are edited.
    const char* marker = i != ticketRepo.Index() ? " " : ticketRepo.Focused() ? ">" : "-";
    out += std::string(marker) + " " + items[i].title + " - " + items[i].description + "\n";
  }
  out += "\n=== Jira ===\n\n";
  out += jiraDomain.View() + "\n";
  out += jiraUser.View() + "\n";
  out += jiraToken.View() + "\n";
  out += "(note: the token will be stored in plain text on your computer.)\n\n";
  out += back ? "Press 'esc' to go back.\n" : "Press 'esc' to quit.\n";
  out += "Press 'ctrl+s' to save.\n";
  // Drops the line break after the last hint.
  return trimSpace(out);
}

}  // namespace zorvo::scene
