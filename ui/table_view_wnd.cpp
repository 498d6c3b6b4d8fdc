// The table view's window.
#include "ui/table_view_wnd.h"

#include <wx/sizer.h>

#include "resources/resource.h"

CTableViewWindow::CTableViewWindow(wxWindow* parent, ViewDocument& document) : CViewWindow(parent, document) {
  // The view is created first because the list control is built with a reference to it; the list
  // is handed back to the view only once it sits in the sizer.
  m_view = std::make_unique<CKvxTableView>(document, *this);
  m_list = new CKvxListCtrl(this, res::IDC_VIEW_CONTROL, *m_view);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_list, 1, wxEXPAND);
  SetSizer(sizer);
  m_view->SetListControl(m_list);
  m_view->CreateControl();

  // Both callbacks capture this, so the list reaches the view only through this window.
  m_list->m_onEndEdit = [this](long row, int column, const std::optional<std::wstring>& text) {
    m_view->OnEndLabelEdit(row, column, text);
  };
  m_list->m_tooltipText = [this](long row, int) { return m_view->GetTooltipText(row); };
  // The callback given here re-applies the view's column widths.
  BindListEvents(*m_list, [this] { m_view->ApplyColumnWidths(); });
  BindViewCommands();
}

CTableViewWindow::~CTableViewWindow() {
  // The list asks the view for texts until it is gone.
  m_view->SetListControl(nullptr);
  // The callbacks are cleared before Destroy, so the list cannot call into this window while it is
  // being torn down.
  m_list->m_onEndEdit = nullptr;
  m_list->m_tooltipText = nullptr;
  m_list->Destroy();
}

void CTableViewWindow::OnViewCommand(wxCommandEvent& event) {
  if (event.GetId() == res::ID_PAIR) {
    // A pair request is dropped while the view is busy. Every other id goes to the base class.
    if (!m_view->IsBusy()) m_view->OnPair();
    return;
  }
  CViewWindow::OnViewCommand(event);
}

void CTableViewWindow::OnUpdateViewCommand(wxUpdateUIEvent& event) {
  if (event.GetId() == res::ID_PAIR) {
    // Pair is enabled only when the view is idle and reports that it can pair.
    event.Enable(!m_view->IsBusy() && m_view->CanPair());
    return;
  }
  CViewWindow::OnUpdateViewCommand(event);
}
