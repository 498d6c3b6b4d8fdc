// The multiline views' window.
#include "ui/multiline_view_wnd.h"

#include <wx/app.h>
#include <wx/sizer.h>

#include "platform/timer_service.h"
#include "resources/resource.h"
#include "views/dump_view.h"
#include "views/line_view.h"
#include "views/modbus_view.h"

namespace {

// Comes first in the Modbus view below, so that the thread outlives the view,
// which cancels its timers as it goes.
struct ModbusTimerThread {
  platform::CTimerThread m_timers{[](const std::function<void()>& task) {
    if (wxTheApp != nullptr) wxTheApp->CallAfter(task);
  }};
};

// The Modbus view with the thread its gap timers run on.
class CProgramModbusView : private ModbusTimerThread, public CKvxModbusView {
 public:
  CProgramModbusView(ViewDocument& document, ViewShell& shell)
      : CKvxModbusView(document, shell, CurrentSeconds, CurrentFileTime, &m_timers) {}
};

}  // namespace

CMultilineViewWindow::CMultilineViewWindow(wxWindow* parent, ViewDocument& document, ViewFactory makeView)
    : CViewWindow(parent, document) {
  m_view = makeView(document, *this);
  m_list = new CKvxListCtrl(this, res::IDC_VIEW_CONTROL, *m_view, CKvxListCtrl::kMultilineStyle);
  m_list->UseFixedPitchFont();
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_list, 1, wxEXPAND);
  SetSizer(sizer);
  m_view->SetListControl(m_list);
  m_view->CreateControl();

  BindListEvents(*m_list, [this] { m_view->ApplyColumnWidths(); });
  BindViewCommands();
}

CMultilineViewWindow::~CMultilineViewWindow() {
  // The list asks the view for lines until it is gone.
  m_view->SetListControl(nullptr);
  m_list->Destroy();
}

std::unique_ptr<CKvxMultilineView> CMultilineViewWindow::MakeLineView(ViewDocument& document, ViewShell& shell) {
  return std::make_unique<CKvxLineView>(document, shell);
}

std::unique_ptr<CKvxMultilineView> CMultilineViewWindow::MakeDumpView(ViewDocument& document, ViewShell& shell) {
  return std::make_unique<CKvxDataView>(document, shell);
}

std::unique_ptr<CKvxMultilineView> CMultilineViewWindow::MakeModbusView(ViewDocument& document, ViewShell& shell) {
  return std::make_unique<CProgramModbusView>(document, shell);
}
