// CCustomizeDlg: the modeless toolbar customisation dialog. The commands of the
// menus by category on the left; on the right the buttons of the chosen
// toolbar, added to, removed from and moved; user toolbars made, renamed and
// deleted; the standard toolbar reset. Every change goes through the toolbar
// host, which rebuilds the bars and keeps the layout.
#pragma once

#include <functional>
#include <vector>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>

class CToolbarHost;
class ToolbarSet;

class CCustomizeDlg : public wxDialog {
 public:
  CCustomizeDlg(wxWindow* parent, CToolbarHost& host);
  ~CCustomizeDlg() override;

  // The toolbars and their buttons read again from the host's model.
  void Reload();
  // The host is going away: the dialog no longer reaches it.
  void DetachHost() { m_host = nullptr; }
  // The toolbar whose buttons the dialog shows.
  int ChosenToolbar() const;

 private:
  void FillCommands();
  void FillButtons();
  void UpdateButtons();
  int ChosenCommand() const;
  bool Edit(const std::function<bool(ToolbarSet&)>& edit);

  void OnAdd();
  void OnSeparator();
  void OnRemove();
  void OnMove(int step);
  void OnNew();
  void OnRename();
  void OnDelete();
  void OnReset();

  CToolbarHost* m_host;
  wxListBox* m_categories = nullptr;
  wxListBox* m_commands = nullptr;
  wxChoice* m_toolbars = nullptr;
  wxListBox* m_buttons = nullptr;
  wxTextCtrl* m_name = nullptr;
  std::vector<int> m_commandIds;
  std::vector<int> m_toolbarIds;
};
