// A selectable list: items, one selected item, keyboard navigation.
//
// A plain value; Update changes it in place. It draws nothing itself: its
// owner draws the items and marks the selected one. While focused it takes
// the navigation keys, and the selection stops at both ends:
//
//   up, k / down, j                 the item above / below
//   left, h, pgup, b, u             the previous page
//   right, l, pgdown, f, d          the next page
//   home, g / end, G                the first / last item
//
// A page holds the number of items given to SetPerPage (10 unless set);
// moving by a page keeps the selection's place on the page where the target
// page has that many items, else takes its last. Unfocused it ignores every
// key. There is no filtering and no quit key.
#ifndef ZORVO_TUI_LIST_H_
#define ZORVO_TUI_LIST_H_

#include <cstddef>
#include <string>
#include <vector>

#include "tui/cmd.h"
#include "tui/msg.h"

namespace zorvo::tui {

struct ListItem {
  std::string title;
  std::string description;
  std::string filter_value;
};

class List {
 public:
  void SetItems(std::vector<ListItem> items);
  const std::vector<ListItem>& Items() const { return items_; }

  // The selected item's index; 0 when the list is empty.
  std::size_t Index() const { return index_; }
  // The selected item, or nullptr when the list is empty.
  const ListItem* SelectedItem() const { return items_.empty() ? nullptr : &items_[index_]; }
  // Selects the item at `index`, or the last one when it is beyond the end.
  void Select(std::size_t index);

  void SetPerPage(std::size_t n) { per_page_ = n == 0 ? 1 : n; }

  void SetTitle(std::string title) { title_ = std::move(title); }
  const std::string& Title() const { return title_; }

  bool Focused() const { return focused_; }
  void Focus() { focused_ = true; }
  void Blur() { focused_ = false; }

  // Navigation keys while focused; never returns a command.
  Cmd Update(const Msg& msg);

 private:
  void movePage(int delta);

  std::vector<ListItem> items_;
  std::size_t index_ = 0;
  std::size_t per_page_ = 10;
  std::string title_;
  bool focused_ = false;
};

}  // namespace zorvo::tui

#endif  // ZORVO_TUI_LIST_H_
