/*
 * Keeps the selected index within the items while keys move it or the items are replaced, with
 * Select as the shared clamp for steps that may overshoot.
 */
#include "tui/list.h"

#include <algorithm>

namespace zorvo::tui {

void List::SetItems(std::vector<ListItem> items) {
  items_ = std::move(items);
  Select(index_);
}

void List::Select(std::size_t index) {
  index_ = items_.empty() ? 0 : std::min(index, items_.size() - 1);
}

Cmd List::Update(const Msg& msg) {
  const auto* key = msg.As<KeyMsg>();
  if (!focused_ || !key || items_.empty()) return {};
  const std::string& k = key->name;
  if (k == "up" || k == "k") {
    if (index_ > 0) --index_;
  } else if (k == "down" || k == "j") {
    Select(index_ + 1);
  } else if (k == "left" || k == "h" || k == "pgup" || k == "b" || k == "u") {
    movePage(-1);
  } else if (k == "right" || k == "l" || k == "pgdown" || k == "f" || k == "d") {
    movePage(1);
  } else if (k == "home" || k == "g") {
    index_ = 0;
  } else if (k == "end" || k == "G") {
    index_ = items_.size() - 1;
  }
  return {};
}

void List::movePage(int delta) {
  const std::size_t page = index_ / per_page_;
  // Rounds up to count a partly filled last page: 7 items at 3 per page make 3 pages.
  const std::size_t pages = (items_.size() + per_page_ - 1) / per_page_;
  if ((delta < 0 && page == 0) || (delta > 0 && page + 1 >= pages)) return;
  const std::size_t target = delta < 0 ? page - 1 : page + 1;
  // From index 4 of those 7, paging down gives 2 * 3 + 1 = 7, which Select cuts to 6.
  Select(target * per_page_ + index_ % per_page_);
}

}  // namespace zorvo::tui
