// The notebook's tab groups.
#include "ui/tab_groups.h"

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

void PlaceInTabGroup(wxAuiNotebook& notebook, wxWindow* page, int group) {
  const int index = notebook.GetPageIndex(page);
  if (group <= 0 || index == wxNOT_FOUND || notebook.GetPageCount() < 2) return;
  if (group < TabGroupCount(notebook)) return;
  notebook.Split(static_cast<size_t>(index), wxRIGHT);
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
}
