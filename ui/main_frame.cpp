// The main window.
#include "ui/main_frame.h"

#include <algorithm>
#include <memory>

#include <wx/dnd.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>

#include "app/document.h"
#include "app/messages.h"
#include "app/registry_helper.h"
#include "app/settings.h"
#include "resources/commands.h"
#include "resources/resource.h"
#include "ui/command_bars.h"
#include "ui/frame_names.h"
#include "ui/kestrova_app.h"
#include "ui/placement.h"
#include "ui/prefs_dlg.h"
#include "ui/recent_files.h"
#include "ui/session_document.h"
#include "ui/session_view.h"
#include "ui/tab_groups.h"
#include "ui/terminal_bar.h"
#include "ui/toolbar_host.h"
#include "ui/wizard_form.h"

wxDEFINE_EVENT(EVT_KV_STATUS, CStatusEvent);

namespace {

// How often a close waits for a busy session to stop.
constexpr int kCloseRetryMs = 50;

// Files dropped on the window open after the drop has ended, never inside it:
// opening one may ask to save the previous session.
class CSessionDropTarget : public wxFileDropTarget {
 public:
  explicit CSessionDropTarget(CMainFrame& frame) : m_frame(frame) {}
  bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override {
    std::vector<std::wstring> paths;
    for (const wxString& name : names) paths.push_back(name.ToStdWstring());
    m_frame.CallAfter([frame = &m_frame, paths] { frame->OpenDroppedFiles(paths); });
    return true;
  }

 private:
  CMainFrame& m_frame;
};

}  // namespace

CMainFrame::CMainFrame(wxDocManager* manager, platform::IDeviceSetup& setup, platform::IDeviceIo& io)
    : CMainFrameBase(manager, nullptr, wxID_ANY, kMainFrameCaption, wxDefaultPosition, wxSize(1000, 700)),
      m_setup(setup),
      m_io(io),
      m_drainTimer(this),
      m_closeTimer(this) {
  SetMinSize(wxSize(kMinFrameWidth, kMinFrameHeight));
  // The menus bring their own "&Window" menu; the notebook's automatic one
  // would be a second.
  SetWindowMenu(nullptr);
  Bind(wxEVT_TIMER, &CMainFrame::OnDrainTimer, this, m_drainTimer.GetId());
  Bind(
      wxEVT_TIMER, [this](wxTimerEvent&) { CloseWhenSessionIdle(); }, m_closeTimer.GetId());
  Bind(EVT_KV_STATUS, &CMainFrame::OnStatus, this);
  // Bound after the framework's own close handler, so it runs first.
  Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
  // "Preferences...": the settings of the program, and the session's views rebuilt.
  Bind(
      wxEVT_MENU,
      [this](wxCommandEvent&) {
        CKestrovaApp& app = KestrovaApp();
        if (!RunPreferences(this, GetSettings(), app.Session() != nullptr ? &app.Session()->Doc() : nullptr,
                            app.m_dialogs.showModal)) {
          app.ShowMessage(kPreferencesNotSaved, messages::kApplicationTitle, MessageButtons::Ok, MessageIcon::Warning);
        }
      },
      res::ID_PREFERENCES);
  Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& event) {
    if (m_recentFiles) ShowRecentFiles(m_recentFiles());
    event.Skip();
  });
}

CMainFrame::~CMainFrame() {
  m_drainTimer.Stop();
  m_closeTimer.Stop();
  m_toolbarHost.reset();
  m_panes.UnInit();
}

bool CMainFrame::CreateBars() {
  SetMenuBar(ui::CreateMainMenuBar());
  SetAcceleratorTable(ui::CreateMainAccelerators());

  // The manager takes the notebook as its centre pane ("mdiclient") itself.
  m_panes.SetManagedWindow(this);

  // The standard toolbar and the user toolbars of the stored layout.
  m_toolbarHost = std::make_unique<CToolbarHost>(*this, m_panes);
  if (!m_toolbarHost->Create()) return false;
  m_toolBar = m_toolbarHost->Bar(kStandardToolbarId);

  m_statusBar = new CKvxStatusBar(this);
  SetStatusBar(m_statusBar);

  CTerminalBarDlg::Hooks hooks;
  hooks.enumeratePorts = [this] { return EnumeratePorts(); };
  hooks.statusText = [this](const std::wstring& text) { wxQueueEvent(this, CStatusEvent::Text(text)); };
  m_sendBar = new CTerminalBar(this, m_io, std::move(hooks));
  m_sendBar->SetSize(kSendPaneWidth, kSendPaneHeight);
  m_sendPane = m_sendBar;
  m_panes.AddPane(m_sendPane, wxAuiPaneInfo()
                                  .Name(kSendPaneName)
                                  .Caption(kSendDialogCaption)
                                  .Bottom()
                                  .BestSize(kSendPaneWidth, std::max(kSendPaneHeight, m_sendBar->LeastSize().y))
                                  .MinSize(m_sendBar->LeastSize())
                                  .Gripper(true)
                                  .Dockable(true)
                                  .TopDockable(false)
                                  .LeftDockable(false)
                                  .RightDockable(false));
  m_panes.Update();
  Bind(
      wxEVT_MENU,
      [this](wxCommandEvent&) {
        wxAuiPaneInfo& pane = m_panes.GetPane(m_sendPane);
        pane.Show(!pane.IsShown());
        m_panes.Update();
      },
      res::ID_SEND_DIALOG);
  Bind(
      wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) { event.Check(m_panes.GetPane(m_sendPane).IsShown()); },
      res::ID_SEND_DIALOG);

  RefreshPorts();
  m_drainTimer.Start(kDrainIntervalMs);
  SetDropTarget(new CSessionDropTarget(*this));
  return true;
}

void CMainFrame::RefreshPorts() { m_ports = EnumeratePorts(); }

bool CMainFrame::OnDeviceChange(std::uint32_t event) {
  if (event == DeviceChangeDebounce::kNodesChanged || event == DeviceChangeDebounce::kArrival ||
      event == DeviceChangeDebounce::kRemoveComplete)
    RefreshPorts();
  if (m_sendBar != nullptr) m_sendBar->Dlg().OnDeviceChange(event);
  return true;
}

PortMap CMainFrame::EnumeratePorts() const {
  PortMap ports;
  EnumerateSerialPorts(ports, m_setup);
  return ports;
}

std::wstring CMainFrame::PortDescription(const std::wstring& port) const { return PortDescriptionIn(m_ports, port); }

void CMainFrame::OnDrainTimer(wxTimerEvent&) {
  // Every session drains, whichever frame is active and whether or not it has
  // a view frame: an undrained session would pile its records up unseen.
  wxDocManager* manager = GetDocumentManager();
  if (manager == nullptr) return;
  for (wxDocument* document : manager->GetDocumentsVector()) {
    if (auto* session = dynamic_cast<CSessionDocument*>(document)) session->Doc().OnDrainTimer();
  }
  // Files dropped while the session was busy, once it is done; opened after
  // this tick, since opening one may ask to save the session first.
  if (!m_waitingDrops.empty() && !(m_sessionBusy && m_sessionBusy())) {
    std::vector<std::wstring> waiting;
    waiting.swap(m_waitingDrops);
    CallAfter([this, waiting] { OpenDroppedFiles(waiting); });
  }
}

void CMainFrame::OnStatus(CStatusEvent& event) {
  if (m_statusBar == nullptr) return;
  switch (event.m_kind) {
    case CStatusEvent::Kind::Text:
      m_statusBar->OnStatusText(event.m_text);
      break;
    case CStatusEvent::Kind::Progress:
      m_statusBar->OnStatusProgress(event.m_percent, &event.m_text);
      break;
    case CStatusEvent::Kind::Statistics:
      m_statusBar->OnStatusStatistics(event.m_totals, event.m_portState);
      break;
    case CStatusEvent::Kind::Reset:
      m_statusBar->OnStatusReset();
      break;
  }
}

void CMainFrame::TileViewFrames() {
  if (GetNotebook() != nullptr && IsShown()) TileTabGroups(*GetNotebook());
}

int CMainFrame::TabGroupOf(wxWindow* page) {
  return GetNotebook() != nullptr ? ::TabGroupOf(*GetNotebook(), page) : -1;
}

int CMainFrame::TabGroupCount() { return GetNotebook() != nullptr ? ::TabGroupCount(*GetNotebook()) : 0; }

void CMainFrame::PlaceInTabGroup(wxWindow* page, int group) {
  if (GetNotebook() != nullptr && IsShown()) ::PlaceInTabGroup(*GetNotebook(), page, group);
}

void CMainFrame::SaveWindowPlacement() {
  FramePlacement placement;
  const bool maximized = IsMaximized();
  const wxRect rect = GetRect();
  placement.x = rect.x;
  placement.y = rect.y;
  placement.width = rect.width;
  placement.height = rect.height;
  placement.maximized = maximized;
  placement.panes = m_panes.SavePerspective().ToStdWstring();
  try {
    CRegistry key(win::HKEY_CURRENT_USER, kLayoutKey);
    key.SetString(kMainFrameValue, FormatFramePlacement(placement));
  } catch (const CRegistryException&) {
    // A layout that cannot be kept is only a layout: the window opens as new next time.
  }
}

void CMainFrame::KeepSendPaneTallEnough() {
  wxAuiPaneInfo& pane = m_panes.GetPane(m_sendPane);
  pane.MinSize(m_sendBar->LeastSize());
  wxAuiDockArt* art = m_panes.GetArtProvider();
  if (!pane.IsOk() || !pane.IsDocked() || art == nullptr) {
    m_panes.Update();
    return;
  }
  // The dock's height holds the pane's caption and border besides the pane.
  const int least = m_sendBar->LeastSize().y + art->GetMetric(wxAUI_DOCKART_CAPTION_SIZE) +
                    2 * art->GetMetric(wxAUI_DOCKART_PANE_BORDER_SIZE);
  std::wstring layout = m_panes.SavePerspective().ToStdWstring();
  const std::wstring key = L"dock_size(" + std::to_wstring(pane.dock_direction) + L"," +
                           std::to_wstring(pane.dock_layer) + L"," + std::to_wstring(pane.dock_row) + L")=";
  const std::size_t at = layout.find(key);
  if (at == std::wstring::npos) {
    m_panes.Update();
    return;
  }
  const std::size_t start = at + key.size();
  const std::size_t end = std::min(layout.find(L'|', start), layout.size());
  int size = 0;
  for (std::size_t i = start; i < end && size < least; ++i) {
    if (layout[i] < L'0' || layout[i] > L'9') break;
    size = size * 10 + (layout[i] - L'0');
  }
  if (size >= least) {
    m_panes.Update();
    return;
  }
  layout.replace(start, end - start, std::to_wstring(least));
  m_panes.LoadPerspective(layout, true);
}

void CMainFrame::LoadWindowPlacement() {
  std::wstring text;
  try {
    CRegistry key(win::HKEY_CURRENT_USER, kLayoutKey);
    if (!key.ValueExists(kMainFrameValue)) return;
    text = key.GetString(kMainFrameValue);
  } catch (const CRegistryException&) {
    return;
  }
  const std::optional<FramePlacement> placement = ParseFramePlacement(text);
  if (!placement) return;
  SetSize(placement->x, placement->y, placement->width, placement->height);
  if (placement->maximized) Maximize(true);
  // A layout of panes this build does not have is dropped whole.
  if (!placement->panes.empty()) {
    m_panes.LoadPerspective(placement->panes, true);
    // A stored layout keeps the least size of its day: the send pane's is its controls'.
    KeepSendPaneTallEnough();
  }
  // The toolbars are shown as their own layout says, whatever the panes kept.
  if (m_toolbarHost) m_toolbarHost->ShowAsModel();
}

void CMainFrame::ShowRecentFiles(const std::vector<std::wstring>& files) {
  wxMenuBar* bar = GetMenuBar();
  if (bar == nullptr) return;
  wxMenu* menu = nullptr;
  wxMenuItem* first = bar->FindItem(res::ID_FILE_MRU_FILE1, &menu);
  if (first == nullptr || menu == nullptr) return;
  size_t position = 0;
  menu->FindChildItem(res::ID_FILE_MRU_FILE1, &position);
  for (int i = 0; i < kRecentFileCount; ++i) {
    if (menu->FindChildItem(res::ID_FILE_MRU_FILE1 + i) != nullptr) menu->Destroy(res::ID_FILE_MRU_FILE1 + i);
  }
  if (files.empty()) {
    menu->Insert(position, res::ID_FILE_MRU_FILE1, L"Recent File");
    menu->Enable(res::ID_FILE_MRU_FILE1, false);
    return;
  }
  for (size_t i = 0; i < files.size() && i < static_cast<size_t>(kRecentFileCount); ++i) {
    menu->Insert(position + i, res::ID_FILE_MRU_FILE1 + static_cast<int>(i),
                 RecentFileLabel(static_cast<int>(i), files[i]));
  }
}

void CMainFrame::OpenDroppedFiles(const std::vector<std::wstring>& paths) {
  for (const std::wstring& path : SessionFilesOf(paths)) {
    if (m_sessionBusy && m_sessionBusy()) {
      m_waitingDrops.push_back(path);
    } else if (m_openFile) {
      m_openFile(path);
    }
  }
}

void CMainFrame::CloseWhenSessionIdle() {
  if (IsBeingDeleted()) return;
  // Tried again from a timer while the session is busy: a retry queued as a
  // pending event would be taken by the same pass over pending events that
  // the busy session's wait makes, again and again, and that pass would never
  // end. After the quit the wait dispatches nothing, so the timer fires once
  // the load or save has stopped.
  if (m_sessionBusy && m_sessionBusy()) {
    if (!m_closeTimer.IsRunning()) m_closeTimer.StartOnce(kCloseRetryMs);
    return;
  }
  // The user kept the session (Cancel when asked to save): the program goes
  // on, and its next load or save must not stop at once as if quitting.
  if (!Close()) ProgramQuitRequested() = false;
}

void CMainFrame::OnClose(wxCloseEvent& event) {
  if (GetSettings().SaveLayout) {
    if (wxAuiNotebook* notebook = GetNotebook()) {
      for (size_t page = 0; page < notebook->GetPageCount(); ++page) {
        auto* frame = wxDynamicCast(notebook->GetPage(page), wxAuiMDIChildFrame);
        auto* child = dynamic_cast<wxDocChildFrameAnyBase*>(frame);
        auto* view = child != nullptr ? dynamic_cast<CSessionView*>(child->GetView()) : nullptr;
        if (view != nullptr && view->Operations() != nullptr) view->Operations()->SaveWindowPlacement();
      }
    }
    SaveWindowPlacement();
  }
  // The framework's close asks the session to save and closes it.
  event.Skip();
}
