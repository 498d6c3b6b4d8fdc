// CWindowManagerDlg: the window manager ("&Windows..."): the open view windows of
// the main frame's notebook, in tab order, with Activate, Save, Close and Tile.
// The tabbed frame has no overlapping or minimised windows, so there is no
// Cascade and no Minimize. What is chosen and allowed is ui/window_list.h.
#pragma once

#include <wx/dialog.h>
#include <wx/listbox.h>

#include "ui/window_list.h"

class CMainFrame;
class wxAuiMDIChildFrame;

class CWindowManagerDlg : public wxDialog {
 public:
  explicit CWindowManagerDlg(CMainFrame* frame);

  // The open windows read again from the notebook.
  void Reload();
  const WindowList& List() const { return m_list; }

 private:
  std::vector<wxAuiMDIChildFrame*> ChosenFrames() const;
  void ShowList();
  void OnActivate();
  void OnSave();
  void OnClose();

  CMainFrame* m_frame;
  wxListBox* m_windows = nullptr;
  WindowList m_list;
};
