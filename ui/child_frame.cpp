// The frame of one view.
#include "ui/child_frame.h"

#include "ui/session_view.h"

CChildFrame::CChildFrame(wxDocument* document, wxView* view, wxAuiMDIParentFrame* parent, const wxString& caption)
    : CChildFrameBase(document, view, parent, wxID_ANY, caption) {
  // Bound after the framework's close handler, so it runs first.
  Bind(wxEVT_CLOSE_WINDOW, &CChildFrame::OnClose, this);
}

void CChildFrame::OnClose(wxCloseEvent& event) {
  if (auto* view = dynamic_cast<CSessionView*>(GetView()); view != nullptr && view->Operations() != nullptr) {
    view->Operations()->SaveWindowPlacement();
  }
  event.Skip();
}
