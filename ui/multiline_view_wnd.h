// CMultilineViewWindow: the window of a multiline view (line, dump): a virtual
// list without header, one column, a fixed-pitch font and one colour per line
// from the line's style. The view's logic renders the lines; this only shows them.
#pragma once

#include <memory>

#include "ui/list_ctrl.h"
#include "ui/view_window.h"
#include "views/multiline_view.h"

class CMultilineViewWindow : public CViewWindow {
 public:
  using ViewFactory = std::unique_ptr<CKvxMultilineView> (*)(ViewDocument& document, ViewShell& shell);

  CMultilineViewWindow(wxWindow* parent, ViewDocument& document, ViewFactory makeView);
  ~CMultilineViewWindow() override;

  CKvxView& View() override { return *m_view; }
  CKvxMultilineView& Multiline() { return *m_view; }
  CKvxListCtrl& List() { return *m_list; }

  static std::unique_ptr<CKvxMultilineView> MakeLineView(ViewDocument& document, ViewShell& shell);
  static std::unique_ptr<CKvxMultilineView> MakeDumpView(ViewDocument& document, ViewShell& shell);
  static std::unique_ptr<CKvxMultilineView> MakeModbusView(ViewDocument& document, ViewShell& shell);

 private:
  std::unique_ptr<CKvxMultilineView> m_view;
  CKvxListCtrl* m_list = nullptr;
};
