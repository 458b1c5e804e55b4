#include "tui/list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/key_testing.h"

namespace zorvo::tui {
namespace {

using testing::Key;

List makeList(std::size_t items, std::size_t per_page) {
  List l;
  std::vector<ListItem> v;
  for (std::size_t i = 0; i < items; ++i)
    v.push_back({"t" + std::to_string(i), "d", "f" + std::to_string(i)});
  l.SetItems(v);
  l.SetPerPage(per_page);
  l.Focus();
  return l;
}

std::size_t press(List l, std::size_t from, const std::vector<std::string>& keys) {
  l.Select(from);
  for (const auto& k : keys) l.Update(Key(k));
  return l.Index();
}

TEST(ListTest, Navigation) {
  struct Case {
    std::size_t items, per_page, from;
    std::vector<std::string> keys;
    std::size_t want;
  } cases[] = {
      {2, 1, 0, {"down"}, 1},
      {2, 1, 1, {"down"}, 1},  // stops at the end
      {2, 1, 0, {"up"}, 0},    // stops at the start
      {2, 1, 0, {"j"}, 1},
      {2, 1, 1, {"k"}, 0},
      // One item per page: every page key moves by one item.
      {2, 1, 0, {"right"}, 1},
      {2, 1, 0, {"l"}, 1},
      {2, 1, 0, {"pgdown"}, 1},
      {2, 1, 0, {"f"}, 1},
      {2, 1, 0, {"d"}, 1},
      {2, 1, 1, {"left"}, 0},
      {2, 1, 1, {"h"}, 0},
      {2, 1, 1, {"pgup"}, 0},
      {2, 1, 1, {"b"}, 0},
      {2, 1, 1, {"u"}, 0},
      {2, 1, 1, {"right"}, 1},  // no page after the last
      {2, 1, 0, {"left"}, 0},
      {5, 1, 2, {"home"}, 0},
      {5, 1, 2, {"g"}, 0},
      {5, 1, 2, {"end"}, 4},
      {5, 1, 2, {"G"}, 4},
      // Bigger pages keep the place on the page, or take the last item.
      {7, 3, 1, {"pgdown"}, 4},
      {7, 3, 4, {"pgdown"}, 6},
      {7, 3, 5, {"pgup"}, 2},
      {7, 3, 6, {"pgdown"}, 6},
      // Keys that are not navigation change nothing ("q" does not quit).
      {3, 1, 1, {"q", "enter", "/", "x"}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(press(makeList(c.items, c.per_page), c.from, c.keys), c.want)
        << c.items << " items, " << c.per_page << " per page, from " << c.from << ", " << c.keys[0];
  }
}

TEST(ListTest, UnfocusedIgnoresKeysAndSelectionIsClamped) {
  List l = makeList(3, 1);
  l.Blur();
  l.Update(Key("down"));
  EXPECT_EQ(l.Index(), 0u);
  l.Select(10);
  EXPECT_EQ(l.Index(), 2u);
  EXPECT_EQ(l.SelectedItem()->filter_value, "f2");
  l.SetItems({{"only", "", "o"}});
  EXPECT_EQ(l.Index(), 0u);
  l.SetItems({});
  EXPECT_EQ(l.SelectedItem(), nullptr);
}

}  // namespace
}  // namespace zorvo::tui
