// Messages of the terminal interface: the runtime hands every key press,
// window-size change and finished command to the root model as a Msg.
//
// A Msg is an immutable, type-erased, cheaply copyable box holding a value of
// any copyable type; an empty Msg stands for "no message". Ask for the type
// with Is<T>() / As<T>() (exact type, no conversions). Copies share the value
// and may be used on different threads.
#ifndef ZORVO_TUI_MSG_H_
#define ZORVO_TUI_MSG_H_

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace zorvo::tui {

namespace internal {
// One object per type; its address identifies the type without RTTI.
template <class T>
inline constexpr char kTypeTag = 0;
}  // namespace internal

class Msg {
 public:
  // No message.
  Msg() = default;

  // A message holding a copy of `value`.
  template <class T, class D = std::decay_t<T>>
  requires(!std::is_same_v<D, Msg>)
      Msg(T&& value)  // NOLINT(google-explicit-constructor): any value is a message
      : value_(std::make_shared<const D>(std::forward<T>(value))), type_(&internal::kTypeTag<D>) {}

  explicit operator bool() const { return value_ != nullptr; }

  template <class T>
  bool Is() const {
    return type_ == &internal::kTypeTag<T>;
  }
  // The held value when it is a T, else nullptr.
  template <class T>
  const T* As() const {
    return Is<T>() ? static_cast<const T*>(value_.get()) : nullptr;
  }

 private:
  std::shared_ptr<const void> value_;
  const void* type_ = nullptr;
};

// One key press, or one bracketed paste.
//
// `name` is what programs compare against: a printable key is named by its
// character ("s", "+", " ", "é"), other keys by fixed names ("enter", "esc",
// "tab", "shift+tab", "backspace", "delete", "up", "down", "left", "right",
// "home", "end", "pgup", "pgdown", "insert", "f1".."f12", "ctrl+a".."ctrl+z"),
// with "alt+" in front when alt was held ("alt+enter", "alt+b"). Modified
// cursor keys read like "ctrl+left" or "alt+shift+up". A paste is named by its
// text in square brackets, so it never equals a shortcut.
//
// `text` is the characters the key carries: the typed character (also with
// alt), or the whole pasted text (line breaks as "\n"); empty for keys that
// carry no characters.
struct KeyMsg {
  std::string name;
  std::string text;
  bool alt = false;
  bool paste = false;

  friend bool operator==(const KeyMsg&, const KeyMsg&) = default;
};

// The terminal's size in cells, sent at start and after every resize.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;

  friend bool operator==(const WindowSizeMsg&, const WindowSizeMsg&) = default;
};

}  // namespace zorvo::tui

#endif  // ZORVO_TUI_MSG_H_
