// CToolbarHost: the main frame's toolbars on the display. It keeps the toolbar
// model (ui/toolbar_model.h), builds a docked bar for the standard toolbar and
// each user toolbar, follows every edit (bars rebuilt, layout stored in the
// hive at once), answers the toolbar toggles, shows the toolbar list popup
// (menu 131) and owns the modeless customisation dialog.
#pragma once

#include <functional>
#include <map>

#include <wx/aui/aui.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include "ui/toolbar_model.h"

class CCustomizeDlg;

class CToolbarHost {
 public:
  CToolbarHost(wxFrame& frame, wxAuiManager& panes);
  ~CToolbarHost();
  CToolbarHost(const CToolbarHost&) = delete;
  CToolbarHost& operator=(const CToolbarHost&) = delete;

  // The toolbars of the stored layout (the default when there is none or it
  // cannot be trusted), docked; their commands bound on the frame. False when
  // a bar could not be made.
  bool Create();

  const ToolbarSet& Model() const { return m_model; }
  // The bar of a toolbar, or null when that toolbar does not exist.
  wxAuiToolBar* Bar(int toolbarId) const;
  // The pane name of a toolbar in the frame's layout string.
  static wxString PaneName(int toolbarId);

  // An edit of the model: when it is taken, the bars follow and the layout is
  // stored. Answers what the edit answered.
  bool Edit(const std::function<bool(ToolbarSet&)>& edit);
  // A toggle command (59392, 32793-32802): shows or hides its toolbar.
  void Toggle(int command);
  // After the frame's layout string was applied: each toolbar shown as the
  // model says.
  void ShowAsModel();

  // Toolbar customisation, modeless; a second request raises the open dialog.
  void ShowCustomizeDialog();
  CCustomizeDlg* CustomizeDialog() const { return m_customize; }
  bool Customizing() const { return m_customize != nullptr; }
  // The dialog is going away.
  void OnCustomizeClosed(CCustomizeDlg* dialog);
  // The dialog's Help button.
  std::function<void()> m_helpManual;

  // Menu 131 as the model has it now.
  void FillToolbarList(wxMenu& menu) const;
  // The toolbar list in place of the placeholder of a menu bar's "&Toolbars"
  // submenu; that submenu is greyed while customising.
  void RefreshToolbarList(wxMenuBar* bar) const;
  // Menu 131 as a popup at a point of a window (a right click on a bar).
  void ShowToolbarListPopup(wxWindow& window, const wxPoint& point);

 private:
  void BuildBar(const Toolbar& toolbar);
  void SyncBars();
  void RefreshToolbarListLater();
  void OnDropDown(wxAuiToolBar& bar, wxAuiToolBarEvent& event);

  wxFrame& m_frame;
  wxAuiManager& m_panes;
  ToolbarSet m_model;
  std::map<int, wxAuiToolBar*> m_bars;
  CCustomizeDlg* m_customize = nullptr;
};
