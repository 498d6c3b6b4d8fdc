// The string table: texts by resource id.
#include "resources/strings.h"

#include <algorithm>
#include <array>

#include "resources/resource.h"

namespace res {
namespace {

// Entries must stay in strictly ascending id order because LoadString searches them by halving; a
// new id goes where its value sorts, not at the end.
constexpr std::array<StringEntry, 41> kStrings{{
    {ID_INDICATOR_MESSAGE, L""},
    {IDS_TOOLBAR_STANDARD, L"Standard"},
    {IDS_WINDOWS_MANAGER, L"&Windows..."},
    {IDR_MAINFRAME, L"Kestrova"},
    {ID_MONITORING_PAUSE, L"Pause monitoring"},
    {ID_EXPORT_TO, L"Export to..."},
    {ID_REDIRECT_TO_FILE, L"Redirect to file"},
    {ID_MINIMIZE_VIEW, L"Minimize"},
    {ID_CLOSE_VIEW, L"Close"},
    {ID_FILTER_ONLY_THIS, L"Filter only this"},
    {ID_PAIR, L"&Pair"},
    {ID_INDICATOR_PROGRESS, L""},
    {ID_EDIT_CLEAR_ALL, L"Clear &All\tCtrl+Del"},
    {ID_MODBUS_RTU, L"Modbus RTU"},
    {ID_MODBUS_ASCII, L"Modbus ASCII"},
    {ID_FILTERS_EDIT, L"Edit Filters..."},
    {ID_FILTERS_TOGGLE, L"Switch the filters on/off"},
    {ID_VIEW_CLEAR, L"Clear this log"},
    {ID_VIEW_COPY, L"Copy this log to clipboard"},
    {ID_VIEW_EXPORT, L"Export to..."},
    {ID_VIEW_MINIMIZE, L"Minimize"},
    {ID_VIEW_CLOSE, L"Close"},
    {ID_VIEW_REDIRECT, L"Redirect to file"},
    {ID_VIEW_SHOW, L"Show view"},
    {ID_TERMINAL_EXPORT_RAW, L"Export raw data to..."},
    {ID_TERMINAL_REDIRECT_RAW, L"Redirect raw data to file"},
    {ID_FILTER_THIS_ENTRY, L"Filter this &entry"},
    {ID_INDICATOR_RTS, L"RTS"},
    {ID_INDICATOR_CTS, L"CTS"},
    {ID_INDICATOR_DSR, L"DSR"},
    {ID_INDICATOR_DCD, L"DCD"},
    {ID_INDICATOR_DTR, L"DTR"},
    {ID_INDICATOR_RI, L"RI"},
    {ID_INDICATOR_PORT, L"U-U-U-U"},
    {ID_INDICATOR_IRP, L"IRP: 0"},
    {ID_INDICATOR_READ, L"Read: 0"},
    {ID_INDICATOR_WRITTEN, L"Written: 0"},
    {ID_EDIT_FIND_NEXT, L"Find next"},
    {ID_EDIT_CLEAR, L"Clear &View"},
    {ID_EDIT_COPY, L"&Copy"},
    {ID_EDIT_FIND, L"Find"},
}};

// Compares each neighbouring pair, so a repeated id fails as well as a descending one; the 41
// entries give 40 comparisons at compile time.
constexpr bool Sorted() {
  for (std::size_t i = 1; i < kStrings.size(); ++i) {
    if (kStrings[i - 1].id >= kStrings[i].id) return false;
  }
  return true;
}
// Stops the build, so a misordered table cannot make lookups miss ids it holds.
static_assert(Sorted(), "the string table is looked up by binary search");

}  // namespace

// The span views the static array itself, so it stays valid for the whole run and keeps the
// ascending order.
std::span<const StringEntry> StringTable() { return kStrings; }

const wchar_t* LoadString(int id) {
  // lower_bound yields the first entry whose id is not less than the one asked for; with ids 5, 9,
  // 12 and a request of 7 it lands on 9.
  auto it =
      std::lower_bound(kStrings.begin(), kStrings.end(), id, [](const StringEntry& e, int v) { return e.id < v; });
  // The end check covers ids above the last entry; the equality check turns the 9-for-7 landing
  // above into null.
  return it != kStrings.end() && it->id == id ? it->text : nullptr;
}

}  // namespace res
