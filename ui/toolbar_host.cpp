// The main frame's toolbars on the display.
#include "ui/toolbar_host.h"

#include <memory>

#include "resources/resource.h"
#include "ui/command_bars.h"
#include "ui/frame_logic.h"
#include "ui/toolbar_customize_dlg.h"

namespace {

// A user's toolbar name as a menu shows it: an ampersand as itself, a tab or a
// line break (which a menu would read as a key) as a blank.
wxString MenuText(const std::wstring& name) {
  // For example, A&B with a tab before C becomes A&&B C.
  wxString text;
  for (wchar_t c : name) {
    if (c == L'&') {
      text += L"&&";
    } else if (c < L' ') {
      text += L' ';
    } else {
      text += c;
    }
  }
  return text;
}

wxString ButtonName(int command) {
  const ToolbarCommand* known = FindToolbarCommand(command);
  return known != nullptr ? wxString(known->name) : wxString();
}

}  // namespace

CToolbarHost::CToolbarHost(wxFrame& frame, wxAuiManager& panes) : m_frame(frame), m_panes(panes) {}

// Detached first, since the dialog may be destroyed later, so its destructor does not call back
// into this host.
CToolbarHost::~CToolbarHost() {
  if (m_customize != nullptr) {
    m_customize->DetachHost();
    m_customize->Destroy();
  }
}

wxString CToolbarHost::PaneName(int toolbarId) {
  if (toolbarId == kStandardToolbarId) return kToolbarPaneName;
  return wxString::Format(L"Toolbar%d", toolbarId);
}

wxAuiToolBar* CToolbarHost::Bar(int toolbarId) const {
  const auto it = m_bars.find(toolbarId);
  return it != m_bars.end() ? it->second : nullptr;
}

// Only a missing standard bar fails, and the frame's commands are bound only after that check.
bool CToolbarHost::Create() {
  m_model = LoadToolbarLayout();
  SyncBars();
  if (Bar(kStandardToolbarId) == nullptr) return false;

  m_frame.Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { ShowCustomizeDialog(); }, res::ID_VIEW_CUSTOMIZE);
  const auto toggle = [this](wxCommandEvent& event) { Toggle(event.GetId()); };
  const auto update = [this](wxUpdateUIEvent& event) {
    const ToggleState state = m_model.ToggleStateOf(event.GetId());
    event.Enable(state.enabled);
    event.Check(state.checked);
  };
  const int firstToggle = res::ID_VIEW_USER_TOOLBAR1;
  // The user toolbar toggles form one id range of res::kUserToolbarCount ids, bound at once for
  // menu and update events.
  const int lastToggle = res::ID_VIEW_USER_TOOLBAR1 + res::kUserToolbarCount - 1;
  m_frame.Bind(wxEVT_MENU, toggle, res::ID_VIEW_TOOLBAR);
  m_frame.Bind(wxEVT_MENU, toggle, firstToggle, lastToggle);
  m_frame.Bind(wxEVT_UPDATE_UI, update, res::ID_VIEW_TOOLBAR);
  m_frame.Bind(wxEVT_UPDATE_UI, update, firstToggle, lastToggle);
  m_frame.Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& event) {
    // Never the list's own submenu while it opens: only the menu above it.
    wxMenuBar* bar = m_frame.GetMenuBar();
    wxMenu* list = nullptr;
    // Any other menu opening rebuilds the list; Skip lets the frame's other handlers see the
    // event.
    if (bar != nullptr && bar->FindItem(res::ID_VIEW_TOOLBAR, &list) != nullptr && event.GetMenu() != list)
      RefreshToolbarList(bar);
    event.Skip();
  });
  return true;
}

// A bar is made and bound once, then cleared and refilled in place on later syncs, so its handlers
// are never bound twice.
void CToolbarHost::BuildBar(const Toolbar& toolbar) {
  const bool standard = toolbar.id == kStandardToolbarId;
  const wxString caption = standard ? wxString(kStandardToolbarCaption) : wxString(toolbar.name);
  wxAuiToolBar* bar = Bar(toolbar.id);
  if (bar == nullptr) {
    bar = ui::CreateEmptyToolBar(&m_frame, caption, standard);
    if (bar == nullptr) return;
    m_bars[toolbar.id] = bar;
    bar->Bind(wxEVT_AUITOOLBAR_TOOL_DROPDOWN, [this, bar](wxAuiToolBarEvent& event) { OnDropDown(*bar, event); });
    bar->Bind(wxEVT_AUITOOLBAR_RIGHT_CLICK,
              [this, bar](wxAuiToolBarEvent& event) { ShowToolbarListPopup(*bar, event.GetClickPoint()); });
    wxAuiPaneInfo pane;
    pane.Name(PaneName(toolbar.id)).Caption(caption).ToolbarPane().Top().Gripper(true);
    // User toolbars dock in a row of their own, below the standard one.
    if (!standard) pane.Row(1).Position(toolbar.id - kUserToolbarFirstId);
    m_panes.AddPane(bar, pane);
  } else {
    bar->ClearTools();
    bar->SetName(caption);
  }
  for (const ToolButton& button : toolbar.buttons)
    ui::AddToolBarButton(bar, button.command, ButtonName(button.command), button.dropDown);
  bar->Realize();
  // Caption, size and visibility are set on every build, after Realize has laid out the tools, so
  // a rename or a new button shows at once.
  wxAuiPaneInfo& pane = m_panes.GetPane(bar);
  pane.Caption(caption).BestSize(bar->GetBestSize()).Show(toolbar.visible);
}

// Bars whose toolbar left the model are detached from the manager and destroyed first; then every
// toolbar is built or rebuilt and one Update applies the layout.
void CToolbarHost::SyncBars() {
  for (auto it = m_bars.begin(); it != m_bars.end();) {
    if (m_model.Find(it->first) != nullptr) {
      ++it;
      continue;
    }
    m_panes.DetachPane(it->second);
    it->second->Destroy();
    it = m_bars.erase(it);
  }
  for (const Toolbar& toolbar : m_model.Bars()) BuildBar(toolbar);
  m_panes.Update();
}

// A refused edit changes nothing else; a taken one is followed in order by the bars, the stored
// layout, the toolbar list and the open dialog.
bool CToolbarHost::Edit(const std::function<bool(ToolbarSet&)>& edit) {
  if (!edit(m_model)) return false;
  SyncBars();
  // A hive that refuses the change says so itself; the bars keep it for this run.
  StoreToolbarLayout(m_model);
  // Not at once: the edit may come from an entry of that very menu.
  RefreshToolbarListLater();
  if (m_customize != nullptr) m_customize->Reload();
  return true;
}

void CToolbarHost::Toggle(int command) {
  const int toolbarId = ToolbarOfToggle(command);
  const Toolbar* toolbar = m_model.Find(toolbarId);
  if (toolbar == nullptr) return;
  // The flip goes through Edit so it is stored and the dialog reloaded; an unknown toggle does
  // nothing.
  const bool shown = !toolbar->visible;
  Edit([&](ToolbarSet& set) { return set.SetVisible(toolbarId, shown); });
}

void CToolbarHost::ShowAsModel() {
  for (const Toolbar& toolbar : m_model.Bars()) {
    if (wxAuiToolBar* bar = Bar(toolbar.id)) m_panes.GetPane(bar).Show(toolbar.visible);
  }
  m_panes.Update();
}

void CToolbarHost::ShowCustomizeDialog() {
  // At most one dialog: made on the first request, raised on later ones; the list refresh greys
  // its submenu now.
  if (m_customize == nullptr) {
    m_customize = new CCustomizeDlg(&m_frame, *this);
  }
  m_customize->Show();
  m_customize->Raise();
  RefreshToolbarList(m_frame.GetMenuBar());
}

void CToolbarHost::OnCustomizeClosed(CCustomizeDlg* dialog) {
  // A dialog other than the current one is ignored.
  if (dialog != m_customize) return;
  m_customize = nullptr;
  RefreshToolbarListLater();
}

void CToolbarHost::RefreshToolbarListLater() {
  m_frame.CallAfter([this] { RefreshToolbarList(m_frame.GetMenuBar()); });
}

void CToolbarHost::FillToolbarList(wxMenu& menu) const {
  for (const ToolbarListEntry& entry : m_model.ListEntries()) {
    if (entry.separator) {
      menu.AppendSeparator();
    } else if (entry.checkable) {
      // User toolbar names go through MenuText so their ampersands show; the standard entry's text
      // is used as is.
      const bool standard = entry.command == res::ID_VIEW_TOOLBAR;
      menu.AppendCheckItem(entry.command, standard ? wxString(entry.text) : MenuText(entry.text));
      menu.Check(entry.command, entry.checked);
    } else {
      menu.Append(entry.command, entry.text);
    }
  }
}

void CToolbarHost::RefreshToolbarList(wxMenuBar* bar) const {
  if (bar == nullptr) return;
  wxMenu* list = nullptr;
  // Nothing happens when no submenu holds ID_VIEW_TOOLBAR; otherwise the submenu is emptied from
  // the front and filled again.
  if (bar->FindItem(res::ID_VIEW_TOOLBAR, &list) == nullptr || list == nullptr) return;
  while (list->GetMenuItemCount() > 0) list->Destroy(list->FindItemByPosition(0));
  FillToolbarList(*list);
  // While customising, the "&Toolbars" submenu stays shut.
  if (wxMenu* above = list->GetParent()) {
    for (wxMenuItem* item : above->GetMenuItems()) {
      // The item that opens the list is enabled only while no customise dialog is open.
      if (item->GetSubMenu() == list) item->Enable(!Customizing());
    }
  }
}

void CToolbarHost::ShowToolbarListPopup(wxWindow& window, const wxPoint& point) {
  wxMenu menu;
  FillToolbarList(menu);
  window.PopupMenu(&menu, point);
}

void CToolbarHost::OnDropDown(wxAuiToolBar& bar, wxAuiToolBarEvent& event) {
  // A view button runs Show view and drops its popup from the arrow; About has
  // no command of its own there and drops the Help menu from the whole button.
  const int id = event.GetId();
  // A tool without a drop-down is skipped as well.
  if (!bar.GetToolDropDown(id) || (id != res::ID_APP_ABOUT && !event.IsDropDownClicked())) {
    event.Skip();
    return;
  }
  std::unique_ptr<wxMenu> menu(ui::CreateToolDropDown(id));
  if (!menu) {
    event.Skip();
    return;
  }
  // Sticky keeps the button drawn pressed while the popup is open.
  bar.SetToolSticky(id, true);
  bar.PopupMenu(menu.get(), bar.GetToolRect(id).GetBottomLeft());
  bar.SetToolSticky(id, false);
}
