// CChildFrame: the frame of one view, a tab of the main window's notebook. Its
// caption is the view's name and stays so; closing it (the user's close, not
// the document's) lets the view keep its frame placement and asks the session
// document whether it may close.
#pragma once

#include <wx/aui/aui.h>
#include <wx/docview.h>

using CChildFrameBase = wxDocChildFrameAny<wxAuiMDIChildFrame, wxAuiMDIParentFrame>;

class CChildFrame : public CChildFrameBase {
 public:
  CChildFrame(wxDocument* document, wxView* view, wxAuiMDIParentFrame* parent, const wxString& caption);

 private:
  void OnClose(wxCloseEvent& event);
};
