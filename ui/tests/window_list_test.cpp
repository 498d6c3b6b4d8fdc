// The window manager's list without a display: which windows are chosen as the
// open windows change, and which buttons apply.
#include <gtest/gtest.h>

#include "ui/window_list.h"

namespace {

const std::vector<WindowEntry> kThree{{11, L"Table view"}, {22, L"Line view"}, {33, L"Dump view"}};

TEST(WindowList, ButtonsFollowTheChoice) {
  struct Case {
    const char* what;
    std::vector<WindowEntry> windows;
    std::vector<std::size_t> chosen;
    WindowButtons buttons;
  } cases[] = {
      {"no window open", {}, {}, {false, false, false, false}},
      {"windows, none chosen", kThree, {}, {false, false, false, true}},
      {"one chosen", kThree, {1}, {true, true, true, true}},
      {"two chosen", kThree, {0, 2}, {false, true, true, true}},
      {"all chosen", kThree, {0, 1, 2}, {false, true, true, true}},
      {"a row past the list", kThree, {7}, {false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowList list;
    list.SetWindows(c.windows, 0);
    list.Select(c.chosen);
    EXPECT_EQ(list.Buttons(), c.buttons);
  }
}

TEST(WindowList, TheActiveWindowFirstThenTheChoiceFollowsTheWindows) {
  WindowList list;
  list.SetWindows(kThree, 22);
  EXPECT_EQ(list.Selection(), std::vector<std::size_t>{1});
  list.Select({0, 2});
  EXPECT_EQ(list.SelectedKeys(), (std::vector<std::uintptr_t>{11, 33}));
  // The table view closed: the dump view stays chosen, now in row 1.
  list.SetWindows({{22, L"Line view"}, {33, L"Dump view"}}, 22);
  EXPECT_EQ(list.Selection(), std::vector<std::size_t>{1});
  // The chosen window closed too: the active one is chosen.
  list.SetWindows({{22, L"Line view"}}, 22);
  EXPECT_EQ(list.Selection(), std::vector<std::size_t>{0});
  // Nothing open, and an active key that is no window of the list.
  list.SetWindows({}, 22);
  EXPECT_TRUE(list.Selection().empty());
  list.SetWindows(kThree, 99);
  EXPECT_TRUE(list.Selection().empty());
  EXPECT_EQ(list.Windows(), kThree);
}

}  // namespace
