// CTableViewWindow: the table view's window: the virtual list over the table
// view's rows, its context menu, comment editing, pairing and the row tooltip
// (the body of the record as the line view renders it).
#pragma once

#include <memory>

#include "ui/list_ctrl.h"
#include "ui/view_window.h"
#include "views/table_view.h"

class CTableViewWindow : public CViewWindow {
 public:
  CTableViewWindow(wxWindow* parent, ViewDocument& document);
  ~CTableViewWindow() override;

  CKvxView& View() override { return *m_view; }
  CKvxTableView& Table() { return *m_view; }
  CKvxListCtrl& List() { return *m_list; }

 private:
  void OnViewCommand(wxCommandEvent& event) override;
  void OnUpdateViewCommand(wxUpdateUIEvent& event) override;

  std::unique_ptr<CKvxTableView> m_view;
  CKvxListCtrl* m_list = nullptr;
};
