// The framework's views of the session.
#include "ui/session_view.h"

#include <wx/sizer.h>

#include "resources/strings.h"
#include "ui/child_frame.h"
#include "ui/command_bars.h"
#include "ui/kestrova_app.h"
#include "ui/main_frame.h"
#include "ui/multiline_view_wnd.h"
#include "ui/placement.h"
#include "ui/session_document.h"
#include "ui/table_view_wnd.h"
#include "ui/terminal_view_wnd.h"
#include "ui/view_window.h"

// Registers each concrete view kind with wx's run-time class information, with wxView as the base,
// so the document/view framework can create the view from its class.
wxIMPLEMENT_DYNAMIC_CLASS(CTableSessionView, wxView);
wxIMPLEMENT_DYNAMIC_CLASS(CLineSessionView, wxView);
wxIMPLEMENT_DYNAMIC_CLASS(CDumpSessionView, wxView);
wxIMPLEMENT_DYNAMIC_CLASS(CModbusSessionView, wxView);
wxIMPLEMENT_DYNAMIC_CLASS(CTerminalSessionView, wxView);

const wchar_t* ViewFrameCaption(ViewKind kind) {
  // The captions are indexed by ViewKind, so their order (table, line, dump, terminal, Modbus)
  // must match the enum's values.
  static const wchar_t* const kCaptions[ViewKindCount] = {res::text::kTableViewTitle, res::text::kLineViewTitle,
                                                          res::text::kDumpViewTitle, res::text::kTerminalViewTitle,
                                                          res::text::kModbusViewTitle};
  // A kind out of range gives an empty caption rather than reading past the array.
  return kind >= 0 && kind < ViewKindCount ? kCaptions[kind] : L"";
}

// Returns a reference to the flag that CViewWindow keeps, so setting it through this function sets
// that same flag.
bool& ProgramQuitRequested() { return CViewWindow::QuitRequested(); }

CSessionView::~CSessionView() {
  // Set first, so that a ForceClose reached while the destructor runs returns without closing the
  // frame a second time.
  m_dying = true;
  // The session forgets the view before its window, which holds the view's
  // logic, goes with it.
  if (m_session != nullptr) m_session->ViewDestroyed(m_kind);
  // m_window is a weak reference, so it is null if the window has already been destroyed, for
  // example along with its frame; Destroy is then not called twice.
  if (m_window) m_window->Destroy();
}

bool CSessionView::OnCreate(wxDocument* document, long) {
  // A document of any other type gives null, and creation fails at the next check.
  m_session = dynamic_cast<CSessionDocument*>(document);
  wxAuiMDIParentFrame* main = KestrovaApp().MainParentFrame();
  if (m_session == nullptr || main == nullptr) return false;
  // Stored for the destructor, where the derived Kind() can no longer be called.
  m_kind = Kind();
  auto* frame = new CChildFrame(document, this, main, ViewFrameCaption(Kind()));
  SetFrame(frame);
  frame->SetMenuBar(ui::CreateSessionMenuBar());

  // Each subclass picks the concrete window, and the window's parent is the new child frame.
  CViewWindow* window = CreateViewWindow(frame, m_session->ViewDoc());
  m_window = window;
  // The lambdas capture these pointers by value, not this view.
  CSessionDocument* session = m_session;
  window->m_statusText = [session](const std::wstring& text) { session->StatusText(text); };
  window->m_statusProgress = [session](int percent, const std::wstring& text) {
    session->StatusProgress(percent, text);
  };
  CMainFrame* mainFrame = KestrovaApp().MainFrame();
  // Finds the tab group that holds the frame and encodes it as bytes; a frame in no group gives
  // nullopt.
  window->m_framePlacement = [mainFrame, frame]() -> std::optional<std::vector<std::uint8_t>> {
    const int group = mainFrame->TabGroupOf(frame);
    if (group < 0) return std::nullopt;
    return FormatTabPlacement(group);
  };
  window->m_setFrameTitle = [frame](const std::wstring& title) { frame->SetTitle(title); };
  // The Modbus view's title tells its mode.
  if (m_kind == ViewModbus) window->View().Reconfigure();
  window->m_applyFramePlacement = [mainFrame, frame](const std::vector<std::uint8_t>& bytes) {
    // Bytes that do not parse leave the frame where it is.
    if (const std::optional<int> group = ParseTabPlacement(bytes)) mainFrame->PlaceInTabGroup(frame, *group);
  };
  // Proportion 1 with wxEXPAND makes the view window fill the frame's whole client area.
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(window, 1, wxEXPAND);
  frame->SetSizer(sizer);
  frame->Layout();
  // Without it the new view never becomes the framework's current view.
  Activate(true);
  return true;
}

bool CSessionView::OnClose(bool) {
  // A forced close, or a view without a session, closes without asking; otherwise the document
  // decides for this view kind.
  if (m_forced || m_session == nullptr) return true;
  return m_session->CanCloseViewFrame(m_kind);
}

void CSessionView::InitialUpdate() {
  if (CChildFrame* frame = Frame()) frame->Layout();
  if (m_window) m_window->Refresh();
}

ViewOperations* CSessionView::Operations() const { return m_window ? &m_window->View() : nullptr; }

CChildFrame* CSessionView::Frame() const { return dynamic_cast<CChildFrame*>(GetFrame()); }

void CSessionView::ForceClose() {
  // A view on its way out is already leaving its frame.
  if (m_dying) return;
  // Set before Close, so that OnClose, reached through the frame's close, sees it and does not ask
  // the document.
  m_forced = true;
  if (CChildFrame* frame = Frame()) frame->Close(true);
}

bool CTableSessionView::GetSelectionRange(IrpRecordPtr& first, IrpRecordPtr& last) const {
  auto* window = dynamic_cast<CTableViewWindow*>(Window());
  if (window == nullptr) return false;
  window->Table().GetSelectionRange(first, last);
  // True only when both records are set; a window that is not a table view gives false.
  return first && last;
}

CViewWindow* CTableSessionView::CreateViewWindow(wxWindow* parent, ViewDocument& document) {
  return new CTableViewWindow(parent, document);
}

CViewWindow* CLineSessionView::CreateViewWindow(wxWindow* parent, ViewDocument& document) {
  return new CMultilineViewWindow(parent, document, &CMultilineViewWindow::MakeLineView);
}

CViewWindow* CDumpSessionView::CreateViewWindow(wxWindow* parent, ViewDocument& document) {
  return new CMultilineViewWindow(parent, document, &CMultilineViewWindow::MakeDumpView);
}

CViewWindow* CModbusSessionView::CreateViewWindow(wxWindow* parent, ViewDocument& document) {
  return new CMultilineViewWindow(parent, document, &CMultilineViewWindow::MakeModbusView);
}

CViewWindow* CTerminalSessionView::CreateViewWindow(wxWindow* parent, ViewDocument& document) {
  return new CTerminalViewWindow(parent, document);
}
