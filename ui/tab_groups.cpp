// The notebook's tab groups.
#include "ui/tab_groups.h"

#include <string>
#include <utility>
#include <vector>

#include "ui/placement.h"

namespace {

// The tab controls of the notebook, each with its position.
std::vector<std::pair<wxAuiTabCtrl*, GroupOrigin>> TabGroups(wxAuiNotebook& notebook) {
  std::vector<std::pair<wxAuiTabCtrl*, GroupOrigin>> groups;
  for (size_t page = 0; page < notebook.GetPageCount(); ++page) {
    wxAuiTabCtrl* ctrl = nullptr;
    int index = 0;
    if (!notebook.FindTab(notebook.GetPage(page), &ctrl, &index) || ctrl == nullptr) continue;
    bool known = false;
    for (const auto& group : groups) known = known || group.first == ctrl;
    if (known) continue;
    const wxPoint origin = ctrl->GetPosition();
    groups.push_back({ctrl, GroupOrigin{origin.x, origin.y}});
  }
  return groups;
}

}  // namespace

int TabGroupOf(wxAuiNotebook& notebook, wxWindow* page) {
  wxAuiTabCtrl* ctrl = nullptr;
  int index = 0;
  if (!notebook.FindTab(page, &ctrl, &index)) return -1;
  const auto groups = TabGroups(notebook);
  std::vector<GroupOrigin> origins;
  for (const auto& group : groups) origins.push_back(group.second);
  const std::vector<int> numbers = NumberTabGroups(origins);
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].first == ctrl) return numbers[i];
  }
  return -1;
}

int TabGroupCount(wxAuiNotebook& notebook) { return static_cast<int>(TabGroups(notebook).size()); }

namespace {

// The notebook gives a split group a fixed width (half the notebook for the
// first, 180 pixels for each after it) and the first group what is left, so
// that with five groups in a window of 1000 pixels the first had none and
// its page could not be seen. The groups stand in docks to the right of the
// first ("dock_size(2,...)" in the notebook's layout): each of them, and
// with them the first, gets an equal share of the width.
void ShareTabGroupWidths(wxAuiNotebook& notebook) {
  auto& manager = const_cast<wxAuiManager&>(notebook.GetAuiManager());
  const std::wstring layout = manager.SavePerspective().ToStdWstring();
  const std::wstring rightDock = L"dock_size(2,";
  std::vector<std::wstring> parts;
  std::size_t splits = 0;
  for (std::size_t start = 0; start <= layout.size();) {
    std::size_t end = layout.find(L'|', start);
    if (end == std::wstring::npos) end = layout.size();
    parts.push_back(layout.substr(start, end - start));
    if (parts.back().rfind(rightDock, 0) == 0) ++splits;
    start = end + 1;
  }
  const int width = notebook.GetClientSize().x;
  if (splits == 0 || width <= 0) return;
  const int share = width / static_cast<int>(splits + 1);
  std::wstring shared;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::wstring part = parts[i];
    const std::size_t equals = part.find(L'=');
    if (part.rfind(rightDock, 0) == 0 && equals != std::wstring::npos)
      part = part.substr(0, equals + 1) + std::to_wstring(share);
    shared += part;
    if (i + 1 < parts.size()) shared += L'|';
  }
  manager.LoadPerspective(shared, true);
}

}  // namespace

void PlaceInTabGroup(wxAuiNotebook& notebook, wxWindow* page, int group) {
  const int index = notebook.GetPageIndex(page);
  if (group <= 0 || index == wxNOT_FOUND || notebook.GetPageCount() < 2) return;
  if (group < TabGroupCount(notebook)) return;
  notebook.Split(static_cast<size_t>(index), wxRIGHT);
  ShareTabGroupWidths(notebook);
}

void TileTabGroups(wxAuiNotebook& notebook) {
  const size_t count = notebook.GetPageCount();
  // A split group takes the place right of the others, so the pages come in order.
  for (size_t page = 1; page < count; ++page) {
    wxAuiTabCtrl* own = nullptr;
    wxAuiTabCtrl* first = nullptr;
    int index = 0;
    notebook.FindTab(notebook.GetPage(page), &own, &index);
    notebook.FindTab(notebook.GetPage(0), &first, &index);
    // A page already alone in a group of its own stays there.
    if (own != nullptr && own != first && own->GetPageCount() == 1) continue;
    notebook.Split(page, wxRIGHT);
  }
  ShareTabGroupWidths(notebook);
}
