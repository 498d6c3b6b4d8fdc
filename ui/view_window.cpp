// The window side of every view: its ViewShell and its commands.
#include "ui/view_window.h"

#include <utility>

#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/time.h>

#include "app/messages.h"
#include "platform/text.h"
#include "resources/resource.h"
#include "resources/strings.h"
#include "ui/command_bars.h"
#include "ui/edit_keys.h"
#include "ui/find_dlg.h"
#include "ui/redirect_dlg.h"
#include "ui/redirect_names.h"

namespace {

// Messages are dispatched at most this often during a replay: often enough for
// a responsive window, rarely enough that 150,000 records do not spend their
// time in the toolkit's main loop.
constexpr long long kPumpIntervalMs = 20;

}  // namespace

// Holds a reference to the document, which therefore must outlive the window.
CViewWindow::CViewWindow(wxWindow* parent, ViewDocument& document) : wxPanel(parent, wxID_ANY), m_document(document) {
  MarkAsViewWindow(this);
}

CViewWindow::~CViewWindow() = default;

// One flag shared by every view window, false until set through the returned reference;
// PumpMessages reads it so that long work can stop.
bool& CViewWindow::QuitRequested() {
  static bool quit = false;
  return quit;
}

// These callbacks may be unset, in which case the call does nothing.
void CViewWindow::StatusText(const std::wstring& text) {
  if (m_statusText) m_statusText(text);
}

void CViewWindow::StatusProgress(int percent, const std::wstring& text) {
  if (m_statusProgress) m_statusProgress(percent, text);
}

// Called again and again during long work. With calls 1 ms apart, about one call in twenty yields
// to the event loop. Returns false once a quit is requested, so the caller can stop.
bool CViewWindow::PumpMessages() {
  const long long now = wxGetLocalTimeMillis().GetValue();
  if (now - m_lastPump >= kPumpIntervalMs) {
    m_lastPump = now;
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    // No yield from inside a yield, so a handler that runs during YieldFor and reaches here again
    // does not nest loops.
    if (loop != nullptr && !loop->IsYielding()) loop->YieldFor(wxEVT_CATEGORY_ALL);
  }
  return !QuitRequested();
}

void CViewWindow::SetClipboardText(const std::wstring& text) {
  if (!wxTheClipboard->Open()) return;
  // wx's clipboard takes ownership of the data object; when the clipboard cannot be opened, the
  // text is silently not copied.
  wxTheClipboard->SetData(new wxTextDataObject(text));
  wxTheClipboard->Close();
}

void CViewWindow::MessageBox(const std::wstring& text, const std::wstring& caption) {
  // An installed callback replaces the modal box entirely.
  if (m_messageBox) {
    m_messageBox(text, caption);
    return;
  }
  wxMessageBox(text, caption, wxOK, this);
}

// A name given as bytes that are no UTF-8 holds values the display cannot take.
void CViewWindow::ShowFileError(const FileError& error) { MessageBox(text::ForDisplay(error.Text()), L"Error"); }

bool CViewWindow::ChooseExportFile(ExportConfig& config, const std::wstring& filter) {
  if (m_chooseExportFile) return m_chooseExportFile(config, filter);
  wxFileDialog dialog(wxTheApp->GetTopWindow(), wxFileSelectorPromptStr, wxEmptyString, config.path,
                      WxFileFilter(filter), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  // writerType counts from 1 and the filter index from 0: writerType 3 selects filter 2, and 0 or
  // less falls back to the first filter.
  dialog.SetFilterIndex(config.writerType > 0 ? config.writerType - 1 : 0);
  if (dialog.ShowModal() != wxID_OK) return false;
  // When no path results, config stays unchanged and false is returned.
  std::optional<std::wstring> path =
      ExportPathFromDialog(dialog.GetPath().ToStdWstring(), [this](const std::wstring& name) {
        std::wstring question = messages::kReplaceFile;
        // The first "%s" of the message is replaced by the file name.
        question.replace(question.find(L"%s"), 2, name);
        return wxMessageBox(text::ForDisplay(question), messages::kApplicationTitle, wxYES_NO | wxICON_WARNING, this) ==
               wxYES;
      });
  if (!path) return false;
  config.writerType = dialog.GetFilterIndex() + 1;
  config.path = *path;
  return true;
}

bool CViewWindow::EditRedirectTarget(RedirectTarget& target, const std::wstring& filter) {
  if (m_editRedirectTarget) return m_editRedirectTarget(target, filter);
  CRedirectDlg dialog(this, target, filter);
  if (dialog.ShowModal() != wxID_OK) return false;
  // target changes only on OK; a cancel leaves it as it was.
  target = dialog.Target();
  return true;
}

bool CViewWindow::RunFindDialog(FindOptions& options) {
  if (m_runFindDialog) return m_runFindDialog(options);
  CFindDlg dialog(this, options);
  return dialog.ShowModal() == wxID_OK;
}

void CViewWindow::SendViewCommand(int id) {
  // Posted rather than processed, so the command runs after the current handler returns; without a
  // parent nothing happens.
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(this);
  // The frame and then the document handle the per-view commands.
  if (GetParent() != nullptr) wxPostEvent(GetParent(), event);
}

std::optional<std::vector<std::uint8_t>> CViewWindow::GetFramePlacement() {
  if (!m_framePlacement) return std::nullopt;
  return m_framePlacement();
}

void CViewWindow::SetFrameTitle(const std::wstring& title) {
  if (m_setFrameTitle) m_setFrameTitle(title);
}

void CViewWindow::SetFramePlacement(const std::vector<std::uint8_t>& placement) {
  if (m_applyFramePlacement) m_applyFramePlacement(placement);
}

void CViewWindow::BindListEvents(wxWindow& list, std::function<void()> applyColumnWidths) {
  list.Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& e) {
    // A context menu from the keyboard arrives with wxDefaultPosition, so it opens at the panel's
    // top-left corner instead.
    ShowContextMenu(e.GetPosition() == wxDefaultPosition ? ClientToScreen(wxPoint(0, 0)) : e.GetPosition());
  });
  // Column widths are reapplied on each idle event while the view is not busy; Skip lets other
  // idle handlers run too.
  Bind(wxEVT_IDLE, [this, apply = std::move(applyColumnWidths)](wxIdleEvent& e) {
    if (!View().IsBusy()) apply();
    e.Skip();
  });
  // Focus given to the panel passes to the list, which is captured by reference and must outlive
  // these bindings.
  Bind(wxEVT_SET_FOCUS, [&list](wxFocusEvent&) { list.SetFocus(); });
}

void CViewWindow::BindViewCommands() {
  // ID_PAIR, ID_FILTERS_EDIT and ID_FILTERS_TOGGLE have no case in OnViewCommand and are skipped
  // on, while the update handler enables them.
  for (int id : {res::ID_EDIT_COPY, res::ID_PAIR, res::ID_EXPORT_TO, res::ID_REDIRECT_TO_FILE, res::ID_EDIT_CLEAR,
                 res::ID_FILTER_THIS_ENTRY, res::ID_FILTER_ONLY_THIS, res::ID_MINIMIZE_VIEW, res::ID_CLOSE_VIEW,
                 res::ID_EDIT_FIND, res::ID_EDIT_FIND_NEXT, res::ID_FILTERS_EDIT, res::ID_FILTERS_TOGGLE}) {
    Bind(wxEVT_MENU, &CViewWindow::OnViewCommand, this, id);
    Bind(wxEVT_UPDATE_UI, &CViewWindow::OnUpdateViewCommand, this, id);
  }
}

void CViewWindow::ShowContextMenu(const wxPoint& position) {
  std::unique_ptr<wxMenu> menu(ui::CreateContextMenu(View().GetContextMenuId()));
  // A view whose context menu id yields no menu shows nothing.
  if (!menu) return;
  // The menu's commands act on this view, which takes the focus for them.
  SetFocus();
  PopupMenu(menu.get(), ScreenToClient(position));
}

void CViewWindow::OnViewCommand(wxCommandEvent& event) {
  CKvxView& view = View();
  // A busy view ignores commands, just as OnUpdateViewCommand disables them.
  if (view.IsBusy()) return;
  switch (event.GetId()) {
    case res::ID_EDIT_COPY:
      view.OnEditCopy();
      break;
    case res::ID_EXPORT_TO:
      view.OnExport();
      break;
    case res::ID_REDIRECT_TO_FILE:
      view.OnRedirect();
      break;
    case res::ID_EDIT_CLEAR:
      // Ctrl+X in a text field cuts; the view is cleared only from the view.
      switch (RouteClearCommand(wxWindow::FindFocus(), this)) {
        case ClearRoute::TextEntry:
          ApplyEditKeyToTextEntry(wxWindow::FindFocus(), res::ID_EDIT_CLEAR);
          break;
        case ClearRoute::View:
          view.OnEditClear();
          break;
        case ClearRoute::Nothing:
          // Neither a text field nor this view has the focus: the key was not
          // meant for the view, and clearing it would lose its rows.
          break;
      }
      break;
    case res::ID_FILTER_THIS_ENTRY:
      view.OnFilterThisEntry();
      break;
    case res::ID_FILTER_ONLY_THIS:
      view.OnFilterOnlyThis();
      break;
    case res::ID_MINIMIZE_VIEW:
      view.MinimizeView();
      break;
    case res::ID_CLOSE_VIEW:
      view.CloseView();
      break;
    case res::ID_EDIT_FIND:
      view.OnEditFind();
      break;
    case res::ID_EDIT_FIND_NEXT:
      view.OnEditFindNext();
      break;
    default:
      // The document's commands (filters) go on to the frame.
      event.Skip();
      break;
  }
}

void CViewWindow::OnUpdateViewCommand(wxUpdateUIEvent& event) {
  CKvxView& view = View();
  if (view.IsBusy()) {
    event.Enable(false);
    return;
  }
  switch (event.GetId()) {
    case res::ID_EDIT_COPY:
      event.Enable(view.CanCopy());
      break;
    case res::ID_REDIRECT_TO_FILE:
      // Only the check mark is set here; enabling is left as it was.
      event.Check(view.IsRedirecting());
      break;
    case res::ID_EXPORT_TO:
    case res::ID_FILTER_THIS_ENTRY:
    case res::ID_FILTER_ONLY_THIS:
      event.Enable(view.SessionCommandsEnabled());
      break;
    default:
      // Every other bound id is enabled, including the ones skipped on to the frame.
      event.Enable(true);
      break;
  }
}
