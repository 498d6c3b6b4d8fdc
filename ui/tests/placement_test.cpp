// The placement strings of the main frame and view frames, and tab group order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/placement.h"

namespace {

TEST(FramePlacement, RoundTripsWithItsPanesWhole) {
  FramePlacement placement{-8, 40, 1280, 720, true, L"layout2|name=SendDialog;caption=Send dialog;dir=3|"};
  const std::wstring text = FormatFramePlacement(placement);
  EXPECT_EQ(text.rfind(L"x=-8;y=40;w=1280;h=720;max=1;panes=", 0), 0u) << text;
  EXPECT_EQ(ParseFramePlacement(text), placement);
}

TEST(FramePlacement, BadTextsGiveNothingAndSmallSizesGrow) {
  const wchar_t* const bad[] = {
      L"",
      L"x=1;y=2;w=3;h=4;max=0",           // no panes
      L"x=1;y=2;w=0;h=400;max=0;panes=",  // no width
      L"x=1;y=2;w=700;h=-5;max=0;panes=",
      L"x=1;y=2;w=700;h=500;max=2;panes=",
      L"x=1;y=2;h=500;w=700;max=0;panes=",  // out of order
      L"x=1e3;y=2;w=700;h=500;max=0;panes=",
      L"x=99999999999;y=2;w=700;h=500;max=0;panes=",
      L"y=2;x=1;w=700;h=500;max=0;panes=",
  };
  for (const wchar_t* text : bad) EXPECT_FALSE(ParseFramePlacement(text).has_value()) << text;
  const std::optional<FramePlacement> small = ParseFramePlacement(L"x=0;y=0;w=100;h=50;max=0;panes=");
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->width, kMinFrameWidth);
  EXPECT_EQ(small->height, kMinFrameHeight);
}

TEST(TabPlacement, GroupRoundTripsAndForeignBytesAreRefused) {
  for (int group = 0; group < 5; ++group) EXPECT_EQ(ParseTabPlacement(FormatTabPlacement(group)), group);
  // A window placement of another program version, or a group no layout of ours has.
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},
      {44, 0, 0, 0, 2, 0},
      FormatTabPlacement(5),
      FormatTabPlacement(-1),
      {'g', 'r', 'o', 'u', 'p', '='},
      {'g', 'r', 'o', 'u', 'p', '=', '1', 'x'},
  };
  for (const auto& bytes : bad) EXPECT_FALSE(ParseTabPlacement(bytes).has_value());
}

TEST(TabGroups, NumberedLeftToRightThenTopToBottom) {
  // Given out of order: a right column split into top and bottom, and a left group.
  const std::vector<GroupOrigin> origins = {{500, 300}, {0, 0}, {500, 0}};
  EXPECT_EQ(NumberTabGroups(origins), (std::vector<int>{2, 0, 1}));
  EXPECT_TRUE(NumberTabGroups({}).empty());
}

}  // namespace
