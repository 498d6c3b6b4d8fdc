// The placement strings of the main frame and of view frames.
#include "ui/placement.h"

#include <algorithm>
#include <charconv>
#include <numeric>

namespace {

// A view kind has one frame, so there are never more tab groups than kinds.
constexpr int kViewKinds = 5;

std::optional<int> ParseInt(std::wstring_view text) {
  // Accepts at most 11 characters, made only of digits and minus signs. Checking this first keeps
  // every character ASCII, so narrowing each one to char is exact.
  if (text.empty() || text.size() > 11) return std::nullopt;
  std::string narrow;
  for (wchar_t c : text) {
    if (c != L'-' && (c < L'0' || c > L'9')) return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  int value = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  // from_chars must consume the whole text, so "1-2" gives nothing, as does a value out of int's
  // range.
  if (error != std::errc() || end != narrow.data() + narrow.size()) return std::nullopt;
  return value;
}

}  // namespace

// Panes is written last and unescaped. The parser takes everything after "panes=" as it stands,
// semicolons included.
std::wstring FormatFramePlacement(const FramePlacement& p) {
  return L"x=" + std::to_wstring(p.x) + L";y=" + std::to_wstring(p.y) + L";w=" + std::to_wstring(p.width) + L";h=" +
         std::to_wstring(p.height) + L";max=" + (p.maximized ? L"1" : L"0") + L";panes=" + p.panes;
}

std::optional<FramePlacement> ParseFramePlacement(std::wstring_view text) {
  static constexpr std::wstring_view kFields[] = {L"x=", L"y=", L"w=", L"h=", L"max="};
  int values[5] = {};
  std::size_t at = 0;
  // The five numeric fields must come in this order, each ended by a semicolon.
  for (int i = 0; i < 5; ++i) {
    if (text.substr(at, kFields[i].size()) != kFields[i]) return std::nullopt;
    at += kFields[i].size();
    const std::size_t end = text.find(L';', at);
    if (end == std::wstring_view::npos) return std::nullopt;
    const std::optional<int> value = ParseInt(text.substr(at, end - at));
    if (!value) return std::nullopt;
    values[i] = *value;
    at = end + 1;
  }
  static constexpr std::wstring_view kPanes = L"panes=";
  if (text.substr(at, kPanes.size()) != kPanes) return std::nullopt;
  // Width and height must be positive before being raised to the minimum: w=300;h=500 gives 610 by
  // 500, while w=0 rejects the whole text. Negative x and y are accepted.
  if (values[2] <= 0 || values[3] <= 0 || (values[4] != 0 && values[4] != 1)) return std::nullopt;
  FramePlacement placement;
  placement.x = values[0];
  placement.y = values[1];
  placement.width = std::max(values[2], kMinFrameWidth);
  placement.height = std::max(values[3], kMinFrameHeight);
  placement.maximized = values[4] == 1;
  placement.panes = std::wstring(text.substr(at + kPanes.size()));
  return placement;
}

std::vector<std::uint8_t> FormatTabPlacement(int group) {
  const std::string text = "group=" + std::to_string(group);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::optional<int> ParseTabPlacement(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::string_view kPrefix = "group=";
  const std::string text(bytes.begin(), bytes.end());
  if (text.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  std::wstring digits;
  // The bytes are widened one by one so ParseInt can check them.
  for (char c : text.substr(kPrefix.size())) digits.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  const std::optional<int> group = ParseInt(digits);
  // A view kind has one frame: more groups than view kinds is no layout of ours.
  if (!group || *group < 0 || *group >= kViewKinds) return std::nullopt;
  return group;
}

std::vector<int> NumberTabGroups(const std::vector<GroupOrigin>& origins) {
  std::vector<std::size_t> order(origins.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorting indices lets each group keep its own slot in the result. Ties in x are broken by y,
  // and equal origins keep their given order. Origins (300,0), (0,200), (0,0) are numbered 2, 1,
  // 0.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (origins[a].x != origins[b].x) return origins[a].x < origins[b].x;
    return origins[a].y < origins[b].y;
  });
  std::vector<int> numbers(origins.size());
  for (std::size_t rank = 0; rank < order.size(); ++rank) numbers[order[rank]] = static_cast<int>(rank);
  return numbers;
}
