// The main window's decisions and layout strings.
#include "ui/frame_logic.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <numeric>

#include "platform/text.h"

namespace {

// Bounds the view kinds: the bits tested in kRegisteredViewKinds, the span of Show command ids,
// and the highest tab group ParseTabPlacement accepts (4).
constexpr int kViewKinds = 5;

std::optional<int> ParseInt(std::wstring_view text) {
  // Eleven characters fit "-2147483648". Longer text is refused before conversion, and a value
  // that still overflows int fails from_chars with result_out_of_range.
  if (text.empty() || text.size() > 11) return std::nullopt;
  std::string narrow;
  for (wchar_t c : text) {
    // A '-' passes this loop anywhere, but from_chars only accepts it first. "1-2" stops at the
    // '-', leaves end short, and returns nothing. '+' and spaces are refused here.
    if (c != L'-' && (c < L'0' || c > L'9')) return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  int value = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  if (error != std::errc() || end != narrow.data() + narrow.size()) return std::nullopt;
  return value;
}

}  // namespace

bool IsDeferredCommand(int) {
  // Every command of the menus and toolbars has its dialog or bar now.
  return false;
}

bool IsViewKindRegistered(int kind) {
  // Kinds outside 0..4 are refused before the shift, so the shift amount is never negative. Kind
  // 3: (0x1F >> 3) & 1 = 1, registered.
  return kind >= 0 && kind < kViewKinds && ((kRegisteredViewKinds >> kind) & 1) != 0;
}

int ShowCommandKind(int id) {
  // ID_VIEW_SHOW + 2 gives kind 2; ids below ID_VIEW_SHOW or from ID_VIEW_SHOW + 5 give -1.
  const int kind = id - res::ID_VIEW_SHOW;
  return kind >= 0 && kind < kViewKinds ? kind : -1;
}

bool IsSessionCommand(int id) {
  static constexpr int kSingle[] = {res::ID_FILE_SAVE,         res::ID_FILE_SAVE_AS,      res::ID_MONITORING_START,
                                    res::ID_MONITORING_STOP,   res::ID_MONITORING_PAUSE,  res::ID_FILTERS_EDIT,
                                    res::ID_FILTERS_TOGGLE,    res::ID_EDIT_CLEAR_ALL,    res::ID_TERMINAL_EXPORT_RAW,
                                    res::ID_TERMINAL_REDIRECT_RAW, res::ID_MODBUS_RTU,    res::ID_MODBUS_ASCII,
                                    res::ID_MODBUS_SLAVE};
  if (std::find(std::begin(kSingle), std::end(kSingle), id) != std::end(kSingle)) return true;
  // The per-view ranges: clear, copy, export, minimize, close, redirect, show.
  return id >= res::ID_VIEW_CLEAR && id < res::ID_VIEW_SHOW + kViewKinds;
}

std::wstring RecentFileValueName(int index) { return L"File" + std::to_wstring(index + 1); }

std::wstring RecentFileLabel(int index, const std::wstring& path) {
  // Index 0 and path "a&b" give "&1 a&&b". The leading ampersand makes the digit the menu
  // accelerator, and each doubled one shows as a single ampersand.
  std::wstring label = L"&" + std::to_wstring(index + 1) + L" ";
  for (wchar_t c : path) {
    if (c == L'&') label += L'&';
    label += c;
  }
  return label;
}

std::wstring SessionMainTitle(const std::wstring& documentTitle) {
  return documentTitle + kMainTitleSuffix;
}

std::wstring FormatFramePlacement(const FramePlacement& p) {
  // Panes goes last and is not escaped, so it may hold ';' freely. Example:
  // "x=10;y=20;w=800;h=600;max=1;panes=P".
  return L"x=" + std::to_wstring(p.x) + L";y=" + std::to_wstring(p.y) + L";w=" + std::to_wstring(p.width) +
         L";h=" + std::to_wstring(p.height) + L";max=" + (p.maximized ? L"1" : L"0") + L";panes=" + p.panes;
}

std::optional<FramePlacement> ParseFramePlacement(std::wstring_view text) {
  static constexpr std::wstring_view kFields[] = {L"x=", L"y=", L"w=", L"h=", L"max="};
  int values[5] = {};
  std::size_t at = 0;
  // The five fields must come in exactly this order, each ended by ';'. A missing, reordered or
  // non-numeric field refuses the whole text.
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
  // Checked only once all fields are parsed: width and height must be positive, and max must be 0
  // or 1.
  if (values[2] <= 0 || values[3] <= 0 || (values[4] != 0 && values[4] != 1)) return std::nullopt;
  FramePlacement placement;
  placement.x = values[0];
  placement.y = values[1];
  // A stored width of 300 comes back as kMinFrameWidth (610).
  placement.width = std::max(values[2], kMinFrameWidth);
  placement.height = std::max(values[3], kMinFrameHeight);
  placement.maximized = values[4] == 1;
  // The rest of the text is kept as it stands, even when empty.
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
  // Text shorter than the prefix compares unequal here and is refused.
  if (text.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  std::wstring digits;
  // Each byte is widened through unsigned char, so bytes of 0x80 and above become non-digit
  // characters that ParseInt refuses, never negative values.
  for (char c : text.substr(kPrefix.size())) digits.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  const std::optional<int> group = ParseInt(digits);
  // A view kind has one frame: more groups than view kinds is no layout of ours.
  if (!group || *group < 0 || *group >= kViewKinds) return std::nullopt;
  return group;
}

std::vector<int> NumberTabGroups(const std::vector<GroupOrigin>& origins) {
  std::vector<std::size_t> order(origins.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts by x, then by y, and stable_sort keeps input order on equal origins. Example: origins
  // (100,0), (0,50), (0,0) sort to indices 2, 1, 0.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (origins[a].x != origins[b].x) return origins[a].x < origins[b].x;
    return origins[a].y < origins[b].y;
  });
  std::vector<int> numbers(origins.size());
  // Each input position gets its rank, so the example yields [2, 1, 0].
  for (std::size_t rank = 0; rank < order.size(); ++rank) numbers[order[rank]] = static_cast<int>(rank);
  return numbers;
}

std::vector<std::wstring> SessionFilesOf(const std::vector<std::wstring>& dropped) {
  std::vector<std::wstring> files;
  for (const std::wstring& path : dropped) {
    if (path.empty()) continue;
    std::error_code error;
    // The error_code overload does not throw: an unreadable or missing path counts as not regular.
    // The check follows links, and the path is tested in UTF-8 but kept as the original wide
    // string.
    if (std::filesystem::is_regular_file(std::filesystem::path(text::ToUtf8(path)), error)) files.push_back(path);
  }
  return files;
}
