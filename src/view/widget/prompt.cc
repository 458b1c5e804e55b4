/*
 * Two text-entry scenes that edit by copy: each key press yields a changed copy of the scene as
 * the next one, and the current scene stays as it was. Confirming or leaving returns the scene in
 * `Back` together with a command that delivers the result message, so the opener gets its answer
 * through its own Update. With `Back` empty, both keys quit the program instead. The duration
 * scene keeps raw text and parses it afresh for display and on confirmation.
 */
#include "view/widget/prompt.h"

#include <algorithm>
#include <string_view>

#include "base/duration.h"
#include "base/printable.h"
#include "base/utf8.h"

namespace zorvo::widget {
namespace {

constexpr std::string_view kHints =
    "Press 'alt+enter' for new line.\n"
    "Press 'esc' to abort.\n"
    "Press 'enter' to confirm.\n";

// The characters a duration prompt accepts, in one string: a key is accepted
// when its name is found in it as one unbroken part.
constexpr std::string_view kDurationChars = " 0123456789hms-.";

// Removes the last character of UTF-8 text: its last valid sequence, or its
// last byte when it does not end in one.
void popCodePoint(std::string& s) {
  if (s.empty()) return;
  // Tries the longest sequence first and accepts a length only if decoding uses exactly that many
  // bytes. For "aé" (3 bytes), 3 fails because 'a' ends sooner, then 2 matches and leaves "a".
  // Capping at the size keeps the offset from wrapping below zero.
  for (size_t n = std::min<size_t>(4, s.size()); n > 1; --n) {
    char32_t cp;
    if (base::DecodeUtf8(s, s.size() - n, &cp) == n) {
      s.resize(s.size() - n);
      return;
    }
  }
  s.pop_back();
}

std::string title(const std::string& t, const char* fallback) { return t.empty() ? fallback : t; }

}  // namespace

std::pair<tui::Scene, tui::Cmd> Prompt::Update(const tui::Msg& msg) const {
  const auto* key = msg.As<tui::KeyMsg>();
  if (key == nullptr) return {*this, {}};
  if (key->name == "esc" || key->name == "enter") {
    if (!Back) return {*this, tui::Quit()};
    PromptMsg result{key->name == "esc" ? Cancelled : base::Error(), Value};
    return {Back, [result] { return tui::Msg(result); }};
  }
  // Qualified because the member `Prompt` hides the type's name inside this class.
  widget::Prompt next = *this;
  if (key->name == "delete") {
    next.Value.clear();
  } else if (key->name == "alt+enter") {
    next.Value += '\n';
  } else if (key->name == "backspace") {
    popCodePoint(next.Value);
  } else {
    next.Value += key->text;
  }
  return {next, {}};
}

std::string Prompt::View() const {
  std::string text;
  // The value may be pasted, or a stored comment: shown, never obeyed.
  for (char c : base::Printable(Value, base::LineFeed::kKeep)) {
    text += c;
    // Marks each continuation line like the first: "a\nb" shows as "> a" and "> b".
    if (c == '\n') text += "> ";
  }
  return "\n" + title(Prompt, "Enter value") + ":\n> " + text + "\n\n" + std::string(kHints);
}

std::pair<tui::Scene, tui::Cmd> DurationPrompt::Update(const tui::Msg& msg) const {
  const auto* key = msg.As<tui::KeyMsg>();
  if (key == nullptr) return {*this, {}};
  if (key->name == "esc") {
    if (!Back) return {*this, tui::Quit()};
    return {Back, [] { return tui::Msg(DurationPromptMsg{base::Duration{0}, Cancelled}); }};
  }
  if (key->name == "enter") {
    if (!Back) return {*this, tui::Quit()};
    // Copied into the command, which therefore does not depend on this scene still existing when
    // it runs.
    const std::string text = Input;
    return {Back, [text] {
              auto [d, err] = base::ReadDuration(text);
              return tui::Msg(DurationPromptMsg{d, err});
            }};
  }
  DurationPrompt next = *this;
  if (key->name == "delete") {
    next.Input.clear();
  } else if (key->name == "alt+enter") {
    next.Input += '\n';
  } else if (key->name == "backspace") {
    popCodePoint(next.Input);
  } else if (!key->name.empty() && kDurationChars.find(key->name) != std::string_view::npos) {
    next.Input += key->name;
  }
  return {next, {}};
}

std::pair<base::Duration, base::Error> DurationPrompt::Value() const {
  return base::ReadDuration(Input);
}

std::string DurationPrompt::View() const {
  std::string out = "\n" + title(Prompt, "Enter duration") + ":\n> " +
                    base::Printable(Input, base::LineFeed::kKeep) + "\n\n";
  // Parsed on each draw, so the error follows the text as it is edited.
  if (auto [d, err] = Value(); err) out += base::Printable(err.Text()) + "\n\n";
  return out + std::string(kHints);
}

DurationPrompt NewDurationPrompt(std::string title, base::Duration d) {
  DurationPrompt p;
  p.Prompt = std::move(title);
  if (d != base::Duration::zero()) p.Input = base::FormatDuration(d);
  return p;
}

}  // namespace zorvo::widget
