// CKestrovaApp: the application object. It starts the program (command line,
// the capture driver, settings, document templates, the main frame, the updater,
// the first session), opens and replaces the one session of the process, and
// answers the commands that need no session. The decisions of start-up live in
// app/startup; the machine's answers come through an AppPlatform.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/docview.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "app/app_interfaces.h"
#include "app/startup.h"
#include "app/updater.h"
#include "platform/device_io.h"
#include "ui/host_services.h"

class CMainFrame;
class wxAuiMDIParentFrame;
class CSessionDocument;
class wxDialog;
class CWizardDlg;
class CPlaySessionDlg;
class CModalDialogCount;

// Said when the desktop's opener cannot be started; the address follows.
inline constexpr const wchar_t* kAddressNotOpened =
    L"No browser could be started (opening an address needs xdg-open, of the package xdg-utils). The address is: ";

class CKestrovaApp : public wxApp, public updater::UpdaterUi {
 public:
  // The machine's own platform, through the port host.
  CKestrovaApp();
  // Tests hand in the machine's answers (driver state, rights, the elevated run).
  explicit CKestrovaApp(std::unique_ptr<AppPlatform> platform);
  ~CKestrovaApp() override;

  // The command line as the program's entry decoded it (UTF-8, whatever the
  // locale), program name first; without it the start reads the toolkit's own
  // array, which decodes by the locale and drops what it cannot decode.
  void SetCommandLine(std::vector<std::wstring> arguments) { m_commandLine = std::move(arguments); }

  bool OnInit() override;
  int OnRun() override;
  int OnExit() override;

  // The status the process ends with.
  int ExitStatus() const { return m_exitStatus; }

  // A signal asked the program to end: the main window closes the way File >
  // Exit closes it, asking to save a modified session, once no modal dialog is
  // open. When the user keeps the session, the program goes on and the next
  // signal of that kind asks again.
  void OnShutdownSignal(int signal);

  // The session: replaces the current one (after asking to save it). Null when
  // the user kept the old one or the new one could not be opened.
  CSessionDocument* OpenSession(const std::optional<std::wstring>& path, const SessionParams& params);
  // A session file opened from the menu, the recent-file list or a drop: never
  // starts monitoring.
  CSessionDocument* OpenDocumentFile(const std::wstring& path);
  CSessionDocument* Session() const { return m_session.get(); }
  // The session document has closed: it is deleted once the framework has let go.
  void RetireDocument(CSessionDocument* document);

  void RegisterDocTemplates();
  wxDocTemplate* ViewTemplate(ViewKind kind) const;
  CMainFrame* MainFrame() const { return m_mainFrame; }
  wxAuiMDIParentFrame* MainParentFrame() const;
  wxDocManager* DocManager() const { return m_docManager; }
  platform::IDeviceIo& DeviceIo() { return *m_deviceIo; }

  // Commands that need no session.
  // The new-session dialog, then the session it chose: in this window, or in
  // a new process of the program when one is open and the user asked for it.
  void OnFileNew();
  // The dialog's choice, or nothing when it was cancelled.
  std::optional<SessionParams> RunNewSessionWizard(bool sessionOpen);
  // A device came or went (from any thread): the main frame's port map, an open
  // new-session dialog and an open reproduce dialog follow, on the
  // user-interface thread.
  void PostDeviceChange(std::uint32_t event);
  void OnDeviceChange(std::uint32_t event);
  // The open new-session dialog, if any.
  CWizardDlg* Wizard() const { return m_wizard; }
  // The open reproduce dialog, if any.
  CPlaySessionDlg* ReproduceDialog() const { return m_reproduce; }
  void OnFileOpen();
  void OnFileClose();
  // Two session files, each chosen and loaded into a store of its own, shown
  // side by side in the compare dialog.
  void OnCompareSessions();
  // The session's records replayed against a serial port.
  void OnReproduceSession();
  void OnAppAbout();
  // The address in the desktop's browser; when no opener can be started, a
  // message names the address, so that it can be opened by hand.
  void OnHelpManual();
  void OnHomepage();
  void OnCheckForUpdate();
  // The window manager: the open view windows, modal.
  void OnWindowManager();

  // --- updater::UpdaterUi (may be called from the updater's thread)
  void ShowUpdateError() override;
  void ShowNoUpdates() override;
  void CloseWindow(void* window) override;

  // Stand-ins for the modal parts, so that tests run without a user. Empty: the
  // real dialog.
  struct Dialogs {
    std::function<MessageAnswer(const std::wstring& text, const std::wstring& caption, MessageButtons, MessageIcon)>
        message;
    std::function<bool(const std::wstring& defaultName, const std::wstring& filter, std::wstring& path)> savePath;
    std::function<bool(std::wstring& path)> openPath;
    // Shows a modal dialog (the about box) and returns its result.
    std::function<int(wxDialog& dialog)> showModal;
    // Hands an address to the desktop's opener; false when it could not start.
    std::function<bool(const std::wstring& address)> openAddress;
  } m_dialogs;
  MessageAnswer ShowMessage(const std::wstring& text, const std::wstring& caption, MessageButtons buttons,
                            MessageIcon icon);

 private:
  bool StartInstance();
  void StartSession();
  void BindCommands();
  // The open-file prompt of a session file; false when the user cancelled.
  bool ChooseSessionFile(std::wstring& path);
  void OpenAddress(const std::wstring& address);
  // Deletes the retired documents whose captures have ended; the others are
  // tried again shortly, so that no deletion waits for the driver here.
  void DeleteRetired();
  // At exit: every retired document, waiting (bounded) for its capture.
  void DeleteAllRetired();
  // No device change is posted once this returns.
  void StopWatchingDevices();
  void CloseForSignals();
  void LoadRecentFiles();
  // False when the registry did not take the list.
  bool SaveRecentFiles();
  std::vector<std::wstring> RecentFiles() const;

 public:
  // A session file opened or saved: first in the recent-file list, which is kept at once.
  void AddToRecentFiles(const std::wstring& path);

 private:
  std::unique_ptr<AppPlatform> m_platform;
  std::optional<std::vector<std::wstring>> m_commandLine;
  std::unique_ptr<platform::IDeviceIo> m_deviceIo;
  HostServices m_hostServices;
  wxDocManager* m_docManager = nullptr;
  // Whether the registry took this window's recent-file list when it last changed.
  bool m_recentFilesKept = true;
  std::array<wxDocTemplate*, ViewKindCount> m_docTemplates{};
  CMainFrame* m_mainFrame = nullptr;
  // Cleared when the document is deleted, also by the framework (the main
  // window's close): commands still routed during teardown find no session.
  wxWeakRef<CSessionDocument> m_session;
  CWizardDlg* m_wizard = nullptr;
  CPlaySessionDlg* m_reproduce = nullptr;
  std::vector<CSessionDocument*> m_retired;
  wxTimer m_retireTimer;
  // Collects the processes this one started and does not wait for (a session
  // in a new window, the browser's opener) once they end, while any is left.
  wxTimer m_reapTimer;
  void ReapStartedProcesses();
  SessionStart m_sessionStart;
  int m_exitStatus = 0;
  // The signal kinds whose close is waiting or running.
  std::vector<int> m_signalsTaken;
  bool m_signalCloseRunning = false;
  bool m_signalCloseWaiting = false;
  std::unique_ptr<CModalDialogCount> m_modalDialogs;
};

// The one application object.
CKestrovaApp& KestrovaApp();

// The status the process ends with, kept after the application object has gone.
int ProgramExitStatus();
