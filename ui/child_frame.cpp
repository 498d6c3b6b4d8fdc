// The frame of one view.
#include "ui/child_frame.h"

#include "ui/session_view.h"

CChildFrame::CChildFrame(wxDocument* document, wxView* view, wxAuiMDIParentFrame* parent, const wxString& caption)
    : CChildFrameBase(document, view, parent, wxID_ANY, caption) {
  // Bound after the framework's close handler, so it runs first.
  Bind(wxEVT_CLOSE_WINDOW, &CChildFrame::OnClose, this);
}

void CChildFrame::OnClose(wxCloseEvent& event) {
  // Only a frame the user closes keeps where it stood. When the document
  // closes its frames one after the other, the groups of the frames already
  // gone are gone too: each frame would find itself in the first group and
  // keep that, over the places the main window kept as it closed.
  if (auto* view = dynamic_cast<CSessionView*>(GetView());
      view != nullptr && !view->ClosingByDocument() && view->Operations() != nullptr) {
    view->Operations()->SaveWindowPlacement();
  }
  event.Skip();
}
