// The setup wizard: where tickets come from (the ticket file or a Jira site)
// and the Jira site's domain, user e-mail and API token. It starts from the
// stored settings, writes both settings files on "ctrl+s" and leaves without
// writing on "esc" from the list. Leaving hands the wizard value itself to the
// way back as the message.
//
// The token is shown as one "*" per display cell, never as itself.
//
// A value: Update returns the changed copy. Saving runs on the update thread;
// the Config copy refers to the opener's open documents, so every later
// reading of a setting sees what was saved.
#ifndef ZORVO_VIEW_SCENE_SETUP_WIZARD_H_
#define ZORVO_VIEW_SCENE_SETUP_WIZARD_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "config/config.h"
#include "tui/cmd.h"
#include "tui/list.h"
#include "tui/msg.h"
#include "tui/scene.h"
#include "tui/text_input.h"

namespace zorvo::scene {

struct SetupWizard {
  config::Config Config;
  tui::Scene back;  // the way back; empty for none
  bool saved = false;
  tui::List ticketRepo;  // "file" and "jira"; its focus flag is the list's focus
  tui::TextInput jiraDomain;
  tui::TextInput jiraUser;
  tui::TextInput jiraToken;  // password echo
  base::Error saveErr;       // what the last save reported, shown instead of "Settings saved."

  // No command.
  tui::Cmd Init() const { return {}; }
  std::pair<tui::Scene, tui::Cmd> Update(const tui::Msg& msg) const;
  std::string View() const;

  // Moves the focus on: list, domain, user, token, list. The command is the
  // focused input's cursor blink.
  std::pair<tui::Scene, tui::Cmd> focusNext() const;
  // Moves the focus back (token, user, domain, list); from the list, leaves.
  std::pair<tui::Scene, tui::Cmd> focusPrev() const;
  // Stores the selected source and the Jira site, each file saved at once.
  // Both are attempted; returns the failures (empty when both were saved).
  base::Error save() const;
  // The way back with a command delivering a copy of this wizard; without a
  // way back, this wizard and the quit command.
  std::pair<tui::Scene, tui::Cmd> exit() const;
};

// The list position of a tickets setting: "file" 0, "jira" 1, matched
// exactly; 0 for anything else.
std::size_t ticketIndex(std::string_view value);

// The wizard over the stored settings, with the list focused.
SetupWizard NewSetupWizard(config::Config cfg, tui::Scene back);

}  // namespace zorvo::scene

#endif  // ZORVO_VIEW_SCENE_SETUP_WIZARD_H_
