// The application object: start-up, the session's replacement and the commands
// that need no session.
#include "ui/kestrova_app.h"

#include <algorithm>
#include <clocale>

#include <wx/filedlg.h>
#include <wx/filehistory.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include "app/about.h"
#include "app/command_line.h"
#include "app/document.h"
#include "app/irp_store.h"
#include "app/messages.h"
#include "app/registry_helper.h"
#include "app/settings.h"
#include "platform/device_io_socket.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "ui/about_dlg.h"
#include "ui/command_state.h"
#include "ui/compare_dlg.h"
#include "ui/frame_names.h"
#include "ui/main_frame.h"
#include "ui/play_session_dlg.h"
#include "ui/program_platform.h"
#include "ui/recent_files.h"
#include "ui/redirect_names.h"
#include "ui/session_document.h"
#include "ui/session_view.h"
#include "ui/shutdown_signals.h"
#include "ui/status_event.h"
#include "ui/terminal_bar.h"
#include "ui/toolbar_host.h"
#include "ui/toolkit_log.h"
#include "ui/window_manager_dlg.h"
#include "ui/wizard_dlg.h"
#include "views/file_writer.h"

// The host's notices carry the device-change events the windows take.
static_assert(platform::wire::kNoticePortArrival == DeviceChangeDebounce::kArrival);
static_assert(platform::wire::kNoticePortRemoval == DeviceChangeDebounce::kRemoveComplete);

namespace {

// How soon a retired document whose capture is still ending is tried again.
constexpr int kRetryRetiredMs = 50;
// How often an ended process this one started is looked for.
constexpr int kReapIntervalMs = 1000;

int g_exitStatus = 0;

// The recent-file list holds four files, under the program's own command ids.
class CKestrovaDocManager : public wxDocManager {
 public:
  wxFileHistory* OnCreateFileHistory() override { return new wxFileHistory(kRecentFileCount, res::ID_FILE_MRU_FILE1); }
};

long MessageStyle(MessageButtons buttons, MessageIcon icon) {
  long style = wxOK;
  if (buttons == MessageButtons::YesNo) style = wxYES_NO;
  if (buttons == MessageButtons::YesNoCancel) style = wxYES_NO | wxCANCEL;
  switch (icon) {
    case MessageIcon::Error:
      style |= wxICON_ERROR;
      break;
    case MessageIcon::Warning:
      style |= wxICON_WARNING;
      break;
    case MessageIcon::Information:
      style |= wxICON_INFORMATION;
      break;
    case MessageIcon::None:
      break;
  }
  return style;
}

}  // namespace

// The modal dialogs open now, message boxes included: the main window cannot
// close under one, whose caller is still on the stack.
class CModalDialogCount : public wxModalDialogHook {
 public:
  explicit CModalDialogCount(std::function<void()> allClosed) : m_allClosed(std::move(allClosed)) { Register(); }
  ~CModalDialogCount() override { Unregister(); }
  int Count() const { return m_count; }

 protected:
  int Enter(wxDialog*) override {
    ++m_count;
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {
    if (m_count > 0 && --m_count == 0) m_allClosed();
  }

 private:
  std::function<void()> m_allClosed;
  int m_count = 0;
};

int ProgramExitStatus() { return g_exitStatus; }

CKestrovaApp& KestrovaApp() { return *static_cast<CKestrovaApp*>(wxTheApp); }

CKestrovaApp::CKestrovaApp() : CKestrovaApp(nullptr) {}

CKestrovaApp::CKestrovaApp(std::unique_ptr<AppPlatform> platform) : m_platform(std::move(platform)) {
  m_retireTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { DeleteRetired(); });
  m_reapTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { ReapStartedProcesses(); });
  m_modalDialogs = std::make_unique<CModalDialogCount>([this] {
    // Taken after the dialog's caller has gone on.
    if (m_signalCloseWaiting) CallAfter(&CKestrovaApp::CloseForSignals);
  });
}

CKestrovaApp::~CKestrovaApp() {
  shutdown_signals::Watch(nullptr);
  StopWatchingDevices();
  updater::SetUpdaterUi(nullptr);
  DeleteAllRetired();
  delete m_docManager;
}

bool CKestrovaApp::OnInit() {
  // Before the first child frame, whoever started the application object (the
  // program's entry or a test in its own process).
  InstallToolkitLogFilter();
  // The framework's own command-line parsing would refuse "/New" and "as_admin".
  const bool started = StartInstance();
  g_exitStatus = m_exitStatus;
  return started;
}

bool CKestrovaApp::StartInstance() {
  std::setlocale(LC_ALL, "C");
  // The arguments as the array holds them: an application object that was not
  // started through the framework's entry (a second one in a test) has an
  // empty array and a count that says nothing.
  std::vector<std::wstring> arguments;
  if (m_commandLine) {
    arguments = *m_commandLine;
  } else {
    for (const wxString& argument : argv.GetArguments()) arguments.push_back(argument.ToStdWstring());
  }
  std::vector<std::wstring> collected;
  bool elevated = false;
  const AppOption option = ParseAppCommandLine(arguments, collected, elevated);

  auto socket = std::make_unique<platform::SocketDeviceIo>(paths::HostSocket());
  // Ports the host announces as arrived or gone reach every port list.
  socket->WatchDeviceChanges([this](std::uint32_t event, const std::wstring&) { PostDeviceChange(event); });
  m_deviceIo = std::move(socket);
  m_hostServices = MakeHostServices();
  if (!m_platform) m_platform = std::make_unique<CProgramPlatform>(*m_hostServices.services, *m_hostServices.setup);
  const StartOutcome outcome = RunDriverStart(option, elevated, *m_platform);
  if (!outcome.goOn) {
    m_exitStatus = outcome.exitStatus;
    return false;
  }

  GetSettings().Load();
  m_docManager = new CKestrovaDocManager;
  LoadRecentFiles();
  RegisterDocTemplates();

  m_mainFrame = new CMainFrame(m_docManager, *m_hostServices.setup, *m_deviceIo);
  if (!m_mainFrame->CreateBars()) {
    m_mainFrame->Destroy();
    m_mainFrame = nullptr;
    m_exitStatus = 1;
    return false;
  }
  if (GetSettings().SaveLayout) m_mainFrame->LoadWindowPlacement();
  SetTopWindow(m_mainFrame);
  m_mainFrame->m_openFile = [this](const std::wstring& path) { OpenDocumentFile(path); };
  m_mainFrame->m_sessionBusy = [this] { return m_session != nullptr && m_session->Doc().IsBusy(); };
  m_mainFrame->m_recentFiles = [this] { return RecentFiles(); };
  m_mainFrame->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
    if (event.GetEventObject() == m_mainFrame) m_mainFrame = nullptr;
    event.Skip();
  });
  BindCommands();
  m_mainFrame->Show();
  m_mainFrame->Update();
  // A second signal while the first one's question is open ends the program
  // there; its export and redirect files still get their closing text.
  shutdown_signals::Watch([this](int signal) { OnShutdownSignal(signal); }, [] { CloseAllFileWriters(); });

  updater::SetUpdaterUi(this);
  if (!updater::BindUpdater(updater::Updater(), m_mainFrame)) {
    m_mainFrame->Destroy();
    m_mainFrame = nullptr;
    return false;
  }

  m_sessionStart = PlanSessionStart(option, collected, arguments, SessionParams());
  // The session opens from the running message loop: loading a file waits
  // while dispatching messages.
  CallAfter(&CKestrovaApp::StartSession);
  return true;
}

void CKestrovaApp::StartSession() {
  // The window may have been closed before the loop came to the session.
  if (m_mainFrame == nullptr || m_mainFrame->IsBeingDeleted()) return;
  if (!m_sessionStart.refusal.empty()) {
    ShowMessage(m_sessionStart.refusal, messages::kApplicationTitle, MessageButtons::Ok, MessageIcon::Warning);
    if (m_mainFrame == nullptr || m_mainFrame->IsBeingDeleted()) return;
  }
  bool opened = true;
  switch (m_sessionStart.kind) {
    case SessionStartKind::None:
      return;
    case SessionStartKind::OpenFile:
      OpenDocumentFile(m_sessionStart.path);
      return;
    case SessionStartKind::New:
      opened = OpenSession(std::nullopt, m_sessionStart.params) != nullptr;
      break;
    case SessionStartKind::Open:
      opened = OpenSession(m_sessionStart.path, m_sessionStart.params) != nullptr;
      break;
  }
  if (!opened) {
    // "/New" and "/Open" whose session could not be opened end the program.
    m_exitStatus = 1;
    g_exitStatus = 1;
    if (m_mainFrame != nullptr) m_mainFrame->Close(true);
  }
}

int CKestrovaApp::OnRun() {
  const int status = wxApp::OnRun();
  g_exitStatus = m_exitStatus != 0 ? m_exitStatus : status;
  return g_exitStatus;
}

void CKestrovaApp::OnShutdownSignal(int signal) {
  if (std::find(m_signalsTaken.begin(), m_signalsTaken.end(), signal) == m_signalsTaken.end()) {
    m_signalsTaken.push_back(signal);
  }
  // A close already under way (its question open) answers for this one too.
  if (m_signalCloseRunning) return;
  CloseForSignals();
}

void CKestrovaApp::CloseForSignals() {
  m_signalCloseWaiting = false;
  if (m_signalsTaken.empty() || m_signalCloseRunning) return;
  if (m_modalDialogs->Count() > 0) {
    m_signalCloseWaiting = true;
    return;
  }
  // Without a main window the program is ending already.
  if (m_mainFrame == nullptr || m_mainFrame->IsBeingDeleted()) return;
  m_signalCloseRunning = true;
  const bool closed = m_mainFrame->Close();
  m_signalCloseRunning = false;
  // Closing, or closing once a load or save has stopped: a second signal of
  // the same kind ends the program at once.
  if (closed || ProgramQuitRequested()) return;
  // The user kept the session.
  for (const int signal : m_signalsTaken) shutdown_signals::Rearm(signal);
  m_signalsTaken.clear();
}

void CKestrovaApp::StopWatchingDevices() {
  if (auto* socket = dynamic_cast<platform::SocketDeviceIo*>(m_deviceIo.get())) socket->WatchDeviceChanges(nullptr);
}

int CKestrovaApp::OnExit() {
  shutdown_signals::Watch(nullptr);
  StopWatchingDevices();
  updater::Updater().Update_Close();
  updater::SetUpdaterUi(nullptr);
  m_reapTimer.Stop();
  DeleteAllRetired();
  delete m_docManager;
  m_docManager = nullptr;
  return wxApp::OnExit();
}

void CKestrovaApp::RegisterDocTemplates() {
  // Only the view kinds that have a view class; the file dialogs are the
  // program's own, so no template offers itself to them.
  m_docTemplates.fill(nullptr);
  m_docTemplates[ViewTable] = new wxDocTemplate(
      m_docManager, L"Kestrova Table", wxEmptyString, wxEmptyString, L"kvx", L"Kestrova.Document",
      L"Kestrova Table View", wxCLASSINFO(CSessionDocument), wxCLASSINFO(CTableSessionView), wxTEMPLATE_INVISIBLE);
  m_docTemplates[ViewLine] = new wxDocTemplate(
      m_docManager, L"Kestrova Line", wxEmptyString, wxEmptyString, L"kvx", L"Kestrova.Document", L"Kestrova Line View",
      wxCLASSINFO(CSessionDocument), wxCLASSINFO(CLineSessionView), wxTEMPLATE_INVISIBLE);
  m_docTemplates[ViewDump] = new wxDocTemplate(
      m_docManager, L"Kestrova Data", wxEmptyString, wxEmptyString, L"kvx", L"Kestrova.Document", L"Kestrova Data View",
      wxCLASSINFO(CSessionDocument), wxCLASSINFO(CDumpSessionView), wxTEMPLATE_INVISIBLE);
  m_docTemplates[ViewTerminal] =
      new wxDocTemplate(m_docManager, L"Kestrova Terminal", wxEmptyString, wxEmptyString, L"kvx", L"Kestrova.Document",
                        L"Kestrova Terminal View", wxCLASSINFO(CSessionDocument), wxCLASSINFO(CTerminalSessionView),
                        wxTEMPLATE_INVISIBLE);
  m_docTemplates[ViewModbus] = new wxDocTemplate(
      m_docManager, L"Kestrova Modbus", wxEmptyString, wxEmptyString, L"kvx", L"Kestrova.Document",
      L"Kestrova Modbus View", wxCLASSINFO(CSessionDocument), wxCLASSINFO(CModbusSessionView), wxTEMPLATE_INVISIBLE);
}

wxAuiMDIParentFrame* CKestrovaApp::MainParentFrame() const { return m_mainFrame; }

wxDocTemplate* CKestrovaApp::ViewTemplate(ViewKind kind) const {
  if (kind < 0 || kind >= ViewKindCount || m_docTemplates[kind] == nullptr || m_docManager == nullptr) return nullptr;
  // The manager deletes its templates when the main window closes.
  return m_docManager->GetTemplates().Member(m_docTemplates[kind]) ? m_docTemplates[kind] : nullptr;
}

// ---------------------------------------------------------------- the session

CSessionDocument* CKestrovaApp::OpenSession(const std::optional<std::wstring>& path, const SessionParams& params) {
  wxDocTemplate* sessionTemplate = ViewTemplate(ViewTable);
  if (m_mainFrame == nullptr || m_mainFrame->IsBeingDeleted() || sessionTemplate == nullptr) return nullptr;
  if (m_session != nullptr) {
    CKestrovaDoc& old = m_session->Doc();
    if (old.IsBusy() || !old.SaveModified()) return nullptr;
    if (!old.OnCloseDocument()) return nullptr;
  }
  // The port map is refreshed here, for the new session's title: this system
  // tells the program of no device changes.
  m_mainFrame->RefreshPorts();

  auto* document =
      dynamic_cast<CSessionDocument*>(sessionTemplate->CreateDocument(wxEmptyString, wxDOC_NEW | wxDOC_SILENT));
  if (document == nullptr) return nullptr;
  m_session = document;
  CKestrovaDoc& session = document->Doc();

  SessionParams start = params;
  if (path) {
    const bool loaded = session.OnOpenDocument(FullPathName(*path));
    if (!loaded) {
      // A load stopped by a quit is no fault of the file: the program is
      // ending, as when the main window has gone.
      if (m_mainFrame == nullptr || ProgramQuitRequested()) {
        session.OnCloseDocument();
        return nullptr;
      }
      ShowMessage(kCannotOpenFile, messages::kApplicationTitle, MessageButtons::Ok, MessageIcon::Error);
    }
    // A file that did not load whole never starts monitoring on its ports.
    start = ParamsAfterLoad(start, loaded);
  }
  if (!session.InitSession(start)) {
    session.OnCloseDocument();
    return nullptr;
  }
  if (m_mainFrame == nullptr) return nullptr;
  if (!GetSettings().SaveLayout) m_mainFrame->TileViewFrames();
  m_mainFrame->SetTitle(text::ForDisplay(SessionMainTitle(session.GetTitle())));
  // The send terminal offers the session's first port while its own is closed.
  if (CTerminalBar* bar = m_mainFrame->SendBar()) {
    PortSet ports;
    SplitPortList(session.Store().m_portList, ports);
    if (!ports.empty()) bar->Dlg().SelectSendPort(*ports.begin());
  }
  m_mainFrame->Refresh();
  m_mainFrame->Update();
  return document;
}

CSessionDocument* CKestrovaApp::OpenDocumentFile(const std::wstring& path) {
  SessionParams params;
  params.autoStart = 0;
  return OpenSession(path, params);
}

void CKestrovaApp::RetireDocument(CSessionDocument* document) {
  if (document == m_session) m_session = nullptr;
  if (m_docManager != nullptr) m_docManager->RemoveDocument(document);
  // The templates may go before the document does (the manager clears them
  // when the main window closes).
  document->SetDocumentTemplate(nullptr);
  // Stop returns at once; the capture's thread ends on its own.
  document->Doc().Capture().Stop();
  m_retired.push_back(document);
  CallAfter(&CKestrovaApp::DeleteRetired);
}

void CKestrovaApp::LoadRecentFiles() {
  const std::vector<std::wstring> files = ReadRecentFiles();
  // The last first, so that the most recent ends at the top.
  for (auto file = files.rbegin(); file != files.rend(); ++file) m_docManager->AddFileToHistory(*file);
}

bool CKestrovaApp::SaveRecentFiles() {
  const std::vector<std::wstring> files = RecentFiles();
  try {
    CRegistry key(win::HKEY_CURRENT_USER, kRecentFileKey);
    for (int i = 0; i < kRecentFileCount; ++i) {
      const std::wstring name = RecentFileValueName(i);
      if (static_cast<size_t>(i) < files.size()) {
        key.SetString(name, files[static_cast<size_t>(i)]);
      } else if (key.ValueExists(name)) {
        key.DeleteValue(name);
      }
    }
  } catch (const CRegistryException&) {
    // The list is only a convenience; the session itself is saved.
    return false;
  }
  return true;
}

std::vector<std::wstring> CKestrovaApp::RecentFiles() const {
  std::vector<std::wstring> files;
  wxFileHistory* history = m_docManager != nullptr ? m_docManager->GetFileHistory() : nullptr;
  if (history == nullptr) return files;
  for (size_t i = 0; i < history->GetCount(); ++i) files.push_back(history->GetHistoryFile(i).ToStdWstring());
  return files;
}

void CKestrovaApp::AddToRecentFiles(const std::wstring& path) {
  if (m_docManager == nullptr) return;
  // Another program window may have kept files since this one read the list:
  // the list goes on from what is kept now, not from this window's copy,
  // unless this window's own list could not be kept.
  wxFileHistory* history = m_docManager->GetFileHistory();
  if (history != nullptr && m_recentFilesKept) {
    while (history->GetCount() > 0) history->RemoveFileFromHistory(0);
    LoadRecentFiles();
  }
  m_docManager->AddFileToHistory(path);
  m_recentFilesKept = SaveRecentFiles();
}

void CKestrovaApp::DeleteRetired() {
  std::vector<CSessionDocument*> retired;
  retired.swap(m_retired);
  for (CSessionDocument* document : retired) {
    // A capture whose driver still holds its request ends within the cancel
    // allowance; its document waits here rather than the window.
    if (document->Doc().Capture().HasEnded()) {
      delete document;
    } else {
      m_retired.push_back(document);
    }
  }
  if (!m_retired.empty() && !m_retireTimer.IsRunning()) m_retireTimer.StartOnce(kRetryRetiredMs);
}

void CKestrovaApp::ReapStartedProcesses() {
  // A window of its own that the user closed would otherwise stay behind as
  // a defunct process for as long as this one runs.
  if (process::ReapDetached() == 0) {
    m_reapTimer.Stop();
  } else if (!m_reapTimer.IsRunning()) {
    m_reapTimer.Start(kReapIntervalMs);
  }
}

void CKestrovaApp::DeleteAllRetired() {
  m_retireTimer.Stop();
  std::vector<CSessionDocument*> retired;
  retired.swap(m_retired);
  for (CSessionDocument* document : retired) delete document;
}

MessageAnswer CKestrovaApp::ShowMessage(const std::wstring& text, const std::wstring& caption, MessageButtons buttons,
                                        MessageIcon icon) {
  // A message may name a file whose name is no UTF-8, which the display cannot take.
  const std::wstring shown = text::ForDisplay(text);
  if (m_dialogs.message) return m_dialogs.message(shown, caption, buttons, icon);
  switch (wxMessageBox(shown, caption, MessageStyle(buttons, icon), m_mainFrame)) {
    case wxYES:
      return MessageAnswer::Yes;
    case wxNO:
      return MessageAnswer::No;
    case wxCANCEL:
      return MessageAnswer::Cancel;
    default:
      return MessageAnswer::Ok;
  }
}

// ---------------------------------------------------------------- commands

bool CKestrovaApp::ChooseSessionFile(std::wstring& path) {
  if (m_dialogs.openPath) return m_dialogs.openPath(path);
  wxFileDialog dialog(m_mainFrame, wxFileSelectorPromptStr, wxEmptyString, wxEmptyString,
                      WxFileFilter(messages::kSessionFileFilter), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return false;
  path = dialog.GetPath().ToStdWstring();
  return true;
}

void CKestrovaApp::OnFileOpen() {
  std::wstring path;
  if (!ChooseSessionFile(path)) return;
  OpenDocumentFile(path);
}

void CKestrovaApp::OnCompareSessions() {
  std::wstring pathA;
  std::wstring pathB;
  if (!ChooseSessionFile(pathA) || !ChooseSessionFile(pathB)) return;
  // Each file in a store of its own, unbounded; a file that does not load
  // whole is compared with the records read from it, as an opened session
  // goes on with them, and the user is told which file it was: otherwise a
  // file that is no session at all would show as a session without records.
  IrpStore storeA;
  IrpStore storeB;
  for (auto [store, path] : {std::pair{&storeA, &pathA}, std::pair{&storeB, &pathB}}) {
    if (store->Load(*path)) continue;
    ShowMessage(std::wstring(kCannotOpenFile) + L"\n" + *path, messages::kApplicationTitle, MessageButtons::Ok,
                MessageIcon::Error);
    if (m_mainFrame == nullptr) return;
  }
  {
    CCompareDlg dialog(storeA.Snapshot(), storeB.Snapshot(), pathA, pathB, m_mainFrame);
    dialog.m_statusText = [this](const std::wstring& text) {
      if (m_mainFrame != nullptr) wxQueueEvent(m_mainFrame, CStatusEvent::Text(text));
    };
    if (m_dialogs.showModal) {
      m_dialogs.showModal(dialog);
    } else {
      dialog.ShowModal();
    }
  }
  storeA.Clear();
  storeB.Clear();
}

void CKestrovaApp::OnReproduceSession() {
  // A load's worker fills the store meanwhile: no snapshot can be taken of it.
  if (m_session == nullptr || m_session->Doc().IsBusy()) return;
  const IrpStore& store = m_session->Doc().Store();
  CPlaySessionDlg dialog(store.Snapshot(), store.m_portList, *m_deviceIo, *m_hostServices.setup, m_mainFrame);
  m_reproduce = &dialog;
  if (m_dialogs.showModal) {
    m_dialogs.showModal(dialog);
  } else {
    dialog.ShowModal();
  }
  m_reproduce = nullptr;
}

void CKestrovaApp::OnFileClose() {
  if (m_session == nullptr) return;
  CKestrovaDoc& session = m_session->Doc();
  if (session.IsBusy() || !session.SaveModified()) return;
  session.OnCloseDocument();
}

std::optional<SessionParams> CKestrovaApp::RunNewSessionWizard(bool sessionOpen) {
  if (m_mainFrame == nullptr) return std::nullopt;
  CWizardDlg dialog(m_mainFrame, sessionOpen, [frame = m_mainFrame] { return frame->EnumeratePorts(); });
  m_wizard = &dialog;
  const int result = m_dialogs.showModal ? m_dialogs.showModal(dialog) : dialog.ShowModal();
  m_wizard = nullptr;
  if (result != wxID_OK) return std::nullopt;
  if (!dialog.Committed()) {
    ShowMessage(kWizardNotSaved, messages::kApplicationTitle, MessageButtons::Ok, MessageIcon::Warning);
  }
  return dialog.Result();
}

void CKestrovaApp::PostDeviceChange(std::uint32_t event) {
  CallAfter([this, event] { OnDeviceChange(event); });
}

void CKestrovaApp::OnDeviceChange(std::uint32_t event) {
  if (m_mainFrame != nullptr) m_mainFrame->OnDeviceChange(event);
  if (m_wizard != nullptr) m_wizard->OnDeviceChange(event);
  if (m_reproduce != nullptr) m_reproduce->OnDeviceChange(event);
}

void CKestrovaApp::OnFileNew() {
  const bool sessionOpen = m_session != nullptr;
  const std::optional<SessionParams> params = RunNewSessionWizard(sessionOpen);
  if (!params) return;
  if (sessionOpen && params->newWindow) {
    const std::wstring failure = SpawnSessionProcess(*params, *m_platform);
    ReapStartedProcesses();
    if (!failure.empty()) ShowMessage(failure, messages::kApplicationTitle, MessageButtons::Ok, MessageIcon::Error);
    return;
  }
  OpenSession(std::nullopt, *params);
}

void CKestrovaApp::OnAppAbout() {
  CAboutDlg dialog(m_mainFrame, [this](const std::wstring& address) { OpenAddress(address); });
  if (m_dialogs.showModal) {
    m_dialogs.showModal(dialog);
  } else {
    dialog.ShowModal();
  }
}

void CKestrovaApp::OpenAddress(const std::wstring& address) {
  const bool opened = m_dialogs.openAddress ? m_dialogs.openAddress(address) : process::OpenAddress(address);
  ReapStartedProcesses();
  if (!opened) {
    ShowMessage(std::wstring(kAddressNotOpened) + address, messages::kApplicationTitle, MessageButtons::Ok,
                MessageIcon::Warning);
  }
}

void CKestrovaApp::OnHelpManual() { OpenAddress(kHelpManualAddress); }

void CKestrovaApp::OnHomepage() { OpenAddress(kWebAddress); }

void CKestrovaApp::OnWindowManager() {
  if (m_mainFrame == nullptr) return;
  CWindowManagerDlg dialog(m_mainFrame);
  if (m_dialogs.showModal) {
    m_dialogs.showModal(dialog);
  } else {
    dialog.ShowModal();
  }
}

void CKestrovaApp::OnCheckForUpdate() { updater::CheckForUpdatesNow(updater::Updater()); }

void CKestrovaApp::ShowUpdateError() {
  CallAfter([this] {
    ShowMessage(updater::UpdateErrorText(), messages::kApplicationTitle, MessageButtons::Ok, MessageIcon::None);
  });
}

void CKestrovaApp::ShowNoUpdates() {
  CallAfter([this] {
    ShowMessage(updater::kNoUpdatesText, messages::kApplicationTitle, MessageButtons::Ok, MessageIcon::Information);
  });
}

void CKestrovaApp::CloseWindow(void* window) {
  CallAfter([this, window] {
    if (m_mainFrame != nullptr && window == m_mainFrame) m_mainFrame->Close();
  });
}

void CKestrovaApp::BindCommands() {
  using namespace res;
  CMainFrame& frame = *m_mainFrame;
  const auto on = [&frame](int id, std::function<void()> action) {
    frame.Bind(
        wxEVT_MENU, [action = std::move(action)](wxCommandEvent&) { action(); }, id);
  };
  on(ID_FILE_NEW, [this] { OnFileNew(); });
  on(ID_FILE_OPEN, [this] { OnFileOpen(); });
  on(ID_FILE_CLOSE, [this] { OnFileClose(); });
  on(ID_SESSION_COMPARE, [this] { OnCompareSessions(); });
  on(ID_SESSION_REPRODUCE, [this] { OnReproduceSession(); });
  on(ID_APP_ABOUT, [this] { OnAppAbout(); });
  on(ID_HELP_MANUAL, [this] { OnHelpManual(); });
  on(ID_HELP_HOMEPAGE, [this] { OnHomepage(); });
  on(ID_HELP_CHECK_UPDATE, [this] { OnCheckForUpdate(); });
  on(ID_WINDOW_MANAGER, [this] { OnWindowManager(); });
  frame.Toolbars().m_helpManual = [this] { OnHelpManual(); };
  on(ID_APP_EXIT, [this] {
    if (m_mainFrame != nullptr) m_mainFrame->Close();
  });
  on(ID_WINDOW_TILE_HORZ, [this] {
    if (m_mainFrame != nullptr) m_mainFrame->TileViewFrames();
  });
  on(ID_VIEW_STATUS_BAR, [this] {
    if (m_mainFrame == nullptr) return;
    m_mainFrame->StatusBar().Show(!m_mainFrame->StatusBar().IsShown());
    m_mainFrame->SendSizeEvent();
  });
  // A session command no view frame took (the session has none active) goes
  // to the session itself.
  frame.Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
    if (!IsSessionCommand(event.GetId()) || m_session == nullptr || !m_session->ProcessEvent(event)) event.Skip();
  });
  frame.Bind(
      wxEVT_MENU,
      [this](wxCommandEvent& event) {
        wxFileHistory* history = m_docManager != nullptr ? m_docManager->GetFileHistory() : nullptr;
        const size_t index = static_cast<size_t>(event.GetId() - ID_FILE_MRU_FILE1);
        if (history == nullptr || index >= history->GetCount()) return;
        const wxString path = history->GetHistoryFile(index);
        OpenDocumentFile(path.ToStdWstring());
      },
      ID_FILE_MRU_FILE1, ID_FILE_MRU_FILE1 + kRecentFileCount - 1);

  frame.Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) {
    const int id = event.GetId();
    const bool busy = m_session != nullptr && m_session->Doc().IsBusy();
    if (IsDeferredCommand(id) || id == ID_WINDOW_CASCADE) {
      // Tabs cannot overlap, so there is nothing to cascade.
      event.Enable(false);
    } else if (id == ID_FILE_OPEN || id == ID_FILE_NEW) {
      // Either replaces the session, which cannot close while it loads or saves.
      event.Enable(!busy);
    } else if (id == ID_SESSION_REPRODUCE) {
      // Replays a snapshot of the session, which cannot be taken while it loads.
      event.Enable(m_session != nullptr && !busy);
    } else if (id == ID_FILE_CLOSE) {
      event.Enable(m_session != nullptr && !busy);
    } else if (id == ID_VIEW_STATUS_BAR) {
      event.Check(m_mainFrame != nullptr && m_mainFrame->StatusBar().IsShown());
    } else if (IsSessionCommand(id)) {
      // Reached here only while no view frame of a session is active: the
      // session still answers, so that it can be stopped and saved.
      if (m_session == nullptr || !m_session->ProcessEvent(event)) event.Enable(false);
    } else if (IsViewCommand(id) && m_session == nullptr) {
      // The toolbar's Copy and Find would otherwise stay on, doing nothing.
      event.Enable(false);
    } else {
      event.Skip();
    }
  });
}
