// Where the windows stand between runs: the main frame's placement string and a
// view frame's tab group, with the numbering of tab groups by position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The main window is never smaller.
inline constexpr int kMinFrameWidth = 610;
inline constexpr int kMinFrameHeight = 400;

// The registry key and values of the window layout.
inline constexpr const wchar_t* kLayoutKey = L"Software\\Norvane\\Kestrova\\Layout";
inline constexpr const wchar_t* kMainFrameValue = L"MainFrame";

// The main frame's placement: where it stands, whether it is maximized, and the
// layout of its docked panes (the docking manager's own text).
struct FramePlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  std::wstring panes;
  bool operator==(const FramePlacement&) const = default;
};

// "x=..;y=..;w=..;h=..;max=0|1;panes=<the rest>".
std::wstring FormatFramePlacement(const FramePlacement& placement);
// Nothing for a text that is not a whole placement, or whose size is not
// positive; a size below the minimum is raised to it.
std::optional<FramePlacement> ParseFramePlacement(std::wstring_view text);

// A view frame's placement: the tab group its page sits in, numbered by the
// groups' position (left to right, then top to bottom), stored as text bytes.
std::vector<std::uint8_t> FormatTabPlacement(int group);
std::optional<int> ParseTabPlacement(const std::vector<std::uint8_t>& bytes);

struct GroupOrigin {
  int x = 0;
  int y = 0;
};
// The number of each tab group in position order: left to right, then top to
// bottom, for groups given in any order.
std::vector<int> NumberTabGroups(const std::vector<GroupOrigin>& origins);
