// The framework's session document.
#include "ui/session_document.h"

#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "app/document.h"
#include "app/settings.h"
#include "platform/text.h"
#include "resources/resource.h"
#include "ui/child_frame.h"
#include "ui/command_state.h"
#include "ui/edit_keys.h"
#include "ui/filter_dlg.h"
#include "ui/kestrova_app.h"
#include "ui/main_frame.h"
#include "ui/redirect_names.h"
#include "ui/session_view.h"

// The dynamic class info lets a document template create this document by its class.
wxIMPLEMENT_DYNAMIC_CLASS(CSessionDocument, wxDocument);

CSessionDocument::CSessionDocument() {
  // The document passes itself for three of the session's services, since it implements the host,
  // the status sink and the dispatcher. The bindings then route the menu and update-UI events that
  // reach it to the session.
  CKestrovaDoc::Services services{*this, *this, *this, KestrovaApp().DeviceIo(), GetSettings(), {}};
  m_doc = std::make_unique<CKestrovaDoc>(services);
  Bind(wxEVT_MENU, &CSessionDocument::OnCommand, this);
  Bind(wxEVT_UPDATE_UI, &CSessionDocument::OnUpdateCommand, this);
}

CSessionDocument::~CSessionDocument() = default;

ViewDocument& CSessionDocument::ViewDoc() { return *m_doc; }

void CSessionDocument::ViewDestroyed(ViewKind kind) { m_doc->OnViewDestroyed(kind); }

bool CSessionDocument::CanCloseViewFrame(ViewKind kind) { return m_doc->CanCloseFrame(kind); }

CMainFrame* CSessionDocument::MainFrame() const { return KestrovaApp().MainFrame(); }

// Returns the first view of that kind, or null. CreateViewFrame relies on this to refuse a second
// frame of one kind.
CSessionView* CSessionDocument::FindView(ViewKind kind) const {
  for (wxView* view : GetViewsVector()) {
    auto* session = dynamic_cast<CSessionView*>(view);
    if (session != nullptr && session->Kind() == kind) return session;
  }
  return nullptr;
}

// ---------------------------------------------------------------- wxDocument

bool CSessionDocument::OnCreate(const wxString&, long) {
  // The session opens its views itself, by its parameters.
  return true;
}

bool CSessionDocument::IsModified() const { return m_doc->IsModified(); }

void CSessionDocument::Modify(bool modified) { m_doc->SetModifiedFlag(modified); }

bool CSessionDocument::OnSaveModified() { return m_doc->SaveModified(); }

bool CSessionDocument::Close() {
  if (m_closed) return true;
  if (m_doc->IsBusy()) {
    // A load or save in progress stops at the quit; the main window closes after it.
    ProgramQuitRequested() = true;
    if (CMainFrame* frame = MainFrame()) {
      // Deferred past this event. The lambda looks the main frame up again, because by then the
      // frame may be gone.
      frame->CallAfter([] {
        if (CMainFrame* main = KestrovaApp().MainFrame()) main->CloseWhenSessionIdle();
      });
    }
    // False keeps the framework from deleting the document while the session still works.
    return false;
  }
  // The user may refuse to discard changes; the close is then cancelled.
  if (!m_doc->SaveModified()) return false;
  return OnCloseDocument();
}

bool CSessionDocument::OnCloseDocument() {
  if (m_closed) return true;
  // Set for the session's close, so that CloseDocument, called back during it, leaves the
  // document's deletion to the framework.
  m_frameworkClose = true;
  const bool closed = m_doc->OnCloseDocument();
  m_frameworkClose = false;
  return closed;
}

// ---------------------------------------------------------------- commands

void CSessionDocument::OnCommand(wxCommandEvent& event) {
  const int id = event.GetId();
  // Deferred commands are never run here; OnUpdateCommand disables them too.
  if (IsDeferredCommand(id)) return;
  // Ctrl+Delete is an accelerator of the main window, yet in a focused text
  // field (the table's comment editor, the send box) it is an editing key:
  // there it must not wipe the session.
  if (id == res::ID_EDIT_CLEAR_ALL && RouteClearCommand(wxWindow::FindFocus(), nullptr) == ClearRoute::TextEntry) {
    ApplyEditKeyToTextEntry(wxWindow::FindFocus(), id);
    return;
  }
  // A command that shows a view kind with no registered template is swallowed, not passed on.
  if (const int kind = ShowCommandKind(id); kind >= 0 && !IsViewKindRegistered(kind)) return;
  // The session speaks the program's own command numbers.
  if (!m_doc->OnCommand(res::OriginalId(id))) event.Skip();
}

void CSessionDocument::OnUpdateCommand(wxUpdateUIEvent& event) {
  const int id = event.GetId();
  if (IsDeferredCommand(id)) {
    event.Enable(false);
    return;
  }
  if (const int kind = ShowCommandKind(id); kind >= 0 && !IsViewKindRegistered(kind)) {
    event.Enable(false);
    return;
  }
  const std::optional<CKestrovaDoc::CommandState> state = m_doc->GetCommandState(res::OriginalId(id));
  // No state means the session does not know the command; skipping lets another handler enable it.
  if (!state) {
    event.Skip();
    return;
  }
  event.Enable(state->enabled);
  if (event.IsCheckable()) event.Check(state->checked);
}

// ---------------------------------------------------------------- CSessionHost

ViewOperations* CSessionDocument::CreateViewFrame(ViewKind kind) {
  // Null when no template exists for the kind or a frame of that kind is already open. Reconfigure
  // runs before the saved placement is loaded, and the placement only when layouts are saved.
  wxDocTemplate* docTemplate = KestrovaApp().ViewTemplate(kind);
  if (docTemplate == nullptr || FindView(kind) != nullptr) return nullptr;
  auto* view = dynamic_cast<CSessionView*>(docTemplate->CreateView(this, wxDOC_SILENT));
  if (view == nullptr || view->Operations() == nullptr) return nullptr;
  ViewOperations* operations = view->Operations();
  operations->Reconfigure();
  if (GetSettings().SaveLayout) operations->LoadWindowPlacement();
  return operations;
}

void CSessionDocument::InitialUpdateViewFrame(ViewKind kind) {
  if (CSessionView* view = FindView(kind)) view->InitialUpdate();
}

void CSessionDocument::ShowViewFrame(ViewKind kind, FrameShow how) {
  CSessionView* view = FindView(kind);
  if (view == nullptr || view->Frame() == nullptr) return;
  CChildFrame* frame = view->Frame();
  if (how == FrameShow::Minimized) {
    // Tabs cannot be minimized: the next tab comes to the front instead.
    if (wxAuiNotebook* notebook = MainFrame() != nullptr ? MainFrame()->GetNotebook() : nullptr) {
      const int index = notebook->GetPageIndex(frame);
      if (index != wxNOT_FOUND && notebook->GetPageCount() > 1) {
        // The following tab is selected, wrapping round: of three pages, index 2 gives (2 + 1) % 3
        // = 0. A lone tab stays selected.
        notebook->SetSelection((static_cast<size_t>(index) + 1) % notebook->GetPageCount());
      }
    }
    return;
  }
  // The frame is brought forward first, then its view is made active.
  frame->Activate();
  view->Activate(true);
}

void CSessionDocument::DestroyViewFrame(ViewKind kind) {
  if (CSessionView* view = FindView(kind)) view->ForceClose();
}

void CSessionDocument::CloseDocument() {
  if (m_closed) return;
  // Set before the views close, so that a call made again while they close returns at once.
  m_closed = true;
  // Each view leaves the list as it closes.
  for (wxView* view : GetViewsVector()) {
    if (auto* session = dynamic_cast<CSessionView*>(view)) session->ForceClose();
  }
  // Inside the framework's own close, the framework deletes the document.
  if (!m_frameworkClose) KestrovaApp().RetireDocument(this);
}

MessageAnswer CSessionDocument::ShowMessage(const std::wstring& text, const std::wstring& caption,
                                            MessageButtons buttons, MessageIcon icon) {
  return KestrovaApp().ShowMessage(text, caption, buttons, icon);
}

bool CSessionDocument::AskSavePath(const std::wstring& defaultName, const std::wstring& filter, std::wstring& path) {
  CKestrovaApp& app = KestrovaApp();
  // A savePath hook, when set, replaces the file dialog. `path` is written only when the user
  // confirms.
  if (app.m_dialogs.savePath) return app.m_dialogs.savePath(defaultName, filter, path);
  wxFileDialog dialog(MainFrame(), wxFileSelectorPromptStr, wxEmptyString, defaultName, WxFileFilter(filter),
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return false;
  path = dialog.GetPath().ToStdWstring();
  return true;
}

bool CSessionDocument::RunFilterDialog(FilterSet& filter) {
  CFilterDlg dialog(nullptr, filter);
  CKestrovaApp& app = KestrovaApp();
  // A showModal hook, when set, runs the dialog in place of ShowModal.
  if (app.m_dialogs.showModal) {
    app.m_dialogs.showModal(dialog);
  } else {
    dialog.ShowModal();
  }
  // Also after "Cancel": what a "Save" wrote before is the filter now.
  return dialog.Model().Applied();
}

void CSessionDocument::PostCommand(int id) {
  // Queued, so the command runs later from the main frame's event queue, not during this call.
  if (CMainFrame* frame = MainFrame()) wxQueueEvent(frame, new wxCommandEvent(wxEVT_MENU, id));
}

bool CSessionDocument::GetTableSelectionRange(IrpRecordPtr& first, IrpRecordPtr& last) {
  CSessionView* view = FindView(ViewTable);
  // True only when the table view exists, reports a range and gives two non-null records.
  return view != nullptr && view->GetSelectionRange(first, last) && first && last;
}

std::wstring CSessionDocument::GetPortDescription(const std::wstring& port) {
  CMainFrame* frame = MainFrame();
  return frame != nullptr ? frame->PortDescription(port) : std::wstring();
}

// Titles name the ports, which a session file may spell with lone surrogates.
void CSessionDocument::SetDocumentTitle(const std::wstring& title) { SetTitle(text::ForDisplay(title)); }

void CSessionDocument::SetMainTitle(const std::wstring& title) {
  if (CMainFrame* frame = MainFrame()) frame->SetTitle(text::ForDisplay(title));
}

void CSessionDocument::AddToRecentFiles(const std::wstring& path) { KestrovaApp().AddToRecentFiles(path); }

// ---------------------------------------------------------------- StatusSink

void CSessionDocument::StatusText(const std::wstring& text) {
  // wxQueueEvent takes ownership of the event and may be called from another thread; each status
  // call below posts the same way and does nothing without a main frame.
  if (CMainFrame* frame = MainFrame()) wxQueueEvent(frame, CStatusEvent::Text(text));
}

void CSessionDocument::StatusProgress(int percent, const std::wstring& text) {
  if (CMainFrame* frame = MainFrame()) wxQueueEvent(frame, CStatusEvent::Progress(percent, text));
}

void CSessionDocument::StatusStatistics(const SessionTotals& totals, const PortState& state) {
  if (CMainFrame* frame = MainFrame()) wxQueueEvent(frame, CStatusEvent::Statistics(totals, state));
}

void CSessionDocument::StatusReset() {
  if (CMainFrame* frame = MainFrame()) wxQueueEvent(frame, CStatusEvent::Reset());
}

// ---------------------------------------------------------------- MessageDispatcher

MessageDispatcher::Result CSessionDocument::DispatchOne() {
  // The quit flag is checked before any event, so a waiting loop stops at once. Otherwise one
  // pending event of the active loop is dispatched, or else the application's pending events are
  // processed; Idle means neither had work.
  if (ProgramQuitRequested()) return Result::Quit;
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  if (loop != nullptr && loop->Pending()) {
    loop->Dispatch();
    return Result::Dispatched;
  }
  if (wxTheApp != nullptr && wxTheApp->HasPendingEvents()) {
    wxTheApp->ProcessPendingEvents();
    return Result::Dispatched;
  }
  return Result::Idle;
}
