// Prompt widgets: scenes that ask for one value and hand it back to the scene
// that opened them (their way back, `Back`) as a result message delivered by
// a command. `Prompt` takes free text that may hold several lines;
// `DurationPrompt` a length of time such as "1h30m". Without a way back, a
// widget ends the program when confirmed or left.
#ifndef ZORVO_VIEW_WIDGET_PROMPT_H_
#define ZORVO_VIEW_WIDGET_PROMPT_H_

#include <string>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "tui/cmd.h"
#include "tui/msg.h"
#include "tui/scene.h"

namespace zorvo::widget {

// The error of a widget that the user left with "esc" (this very value).
inline const base::Error Cancelled{"Input cancelled by user."};

// The result of a Prompt: no error when confirmed, Cancelled when left.
struct PromptMsg {
  base::Error Error;
  std::string Input;  // the text when the user confirmed or left
};

// The result of a DurationPrompt: the duration read from the text, or zero
// and the reading error, or zero and Cancelled.
struct DurationPromptMsg {
  base::Duration Duration{0};
  base::Error Error;
};

struct Prompt {
  std::string Prompt;  // the title; "Enter value" when empty
  std::string Value;   // the text so far; may hold line breaks
  tui::Scene Back;     // the way back; empty for none

  tui::Cmd Init() const { return {}; }
  std::pair<tui::Scene, tui::Cmd> Update(const tui::Msg& msg) const;
  std::string View() const;
};

struct DurationPrompt {
  std::string Prompt;  // the title; "Enter duration" when empty
  std::string Input;   // the text so far
  tui::Scene Back;     // the way back; empty for none

  tui::Cmd Init() const { return {}; }
  std::pair<tui::Scene, tui::Cmd> Update(const tui::Msg& msg) const;
  std::string View() const;
  // The current text read as a duration (see base::ReadDuration).
  std::pair<base::Duration, base::Error> Value() const;
};

// A duration prompt with the given title whose text is `d` as duration text,
// or empty for zero. No way back; the opener sets Back.
DurationPrompt NewDurationPrompt(std::string title, base::Duration d);

}  // namespace zorvo::widget

#endif  // ZORVO_VIEW_WIDGET_PROMPT_H_
