// CMainFrame: the main window: the tab notebook in which the session's view
// frames live (tiled side by side or split), the menu bar, the "Standard"
// toolbar and the docking "Send dialog" pane, the status bar, the 500 ms drain
// tick, the port map for session titles, dropped files and the window layout.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/aui/aui.h>
#include <wx/docview.h>
#include <wx/timer.h>

#include "app/port_enum.h"
#include "platform/device_io.h"
#include "platform/device_setup.h"
#include "ui/status_bar.h"
#include "ui/status_event.h"

class CToolbarHost;

using CMainFrameBase = wxDocParentFrameAny<wxAuiMDIParentFrame>;

class CTerminalBar;

class CMainFrame : public CMainFrameBase {
 public:
  // `io` reaches the send terminal's port.
  CMainFrame(wxDocManager* manager, platform::IDeviceSetup& setup, platform::IDeviceIo& io);
  ~CMainFrame() override;

  // The bars, the pane, the port map, the timer and the drop target; false when
  // a bar could not be made (the program then does not start).
  bool CreateBars();

  CKvxStatusBar& StatusBar() { return *m_statusBar; }
  wxAuiManager& Panes() { return m_panes; }
  wxWindow* SendPane() const { return m_sendPane; }
  CTerminalBar* SendBar() const { return m_sendBar; }
  wxAuiToolBar* ToolBar() const { return m_toolBar; }
  // The standard and user toolbars, their customisation and the toolbar list.
  CToolbarHost& Toolbars() { return *m_toolbarHost; }

  // The port map: port name -> description.
  const PortMap& Ports() const { return m_ports; }
  void RefreshPorts();
  // A device came or went: the port map is filled again for nodes changed,
  // arrival and removal. Always taken (true).
  bool OnDeviceChange(std::uint32_t event);
  // The machine's serial ports, enumerated afresh.
  PortMap EnumeratePorts() const;
  std::wstring PortDescription(const std::wstring& port) const;

  // The view frames side by side, one tab group each.
  void TileViewFrames();
  // The number of the tab group a page sits in (groups numbered left to right,
  // then top to bottom), or -1 when it is no page of the notebook.
  int TabGroupOf(wxWindow* page);
  int TabGroupCount();
  // Moves the page into a group of its own when the group it was in is not
  // there yet; a group that exists keeps the page where it was opened.
  void PlaceInTabGroup(wxWindow* page, int group);

  // The main frame's layout string under "Layout": position, size, whether
  // maximized, and its panes. Nothing is written when the key is not available.
  void SaveWindowPlacement();
  void LoadWindowPlacement();

  // The recent files in the menu bar shown now, in place of the "Recent File"
  // entry (which stays, greyed, while the list is empty).
  void ShowRecentFiles(const std::vector<std::wstring>& files);
  // Asked for the recent files each time a menu opens.
  std::function<std::vector<std::wstring>()> m_recentFiles;

  // Opens the dropped paths that are files, one after the other. While the
  // session is busy (a load or a save) it cannot be replaced: the files wait
  // and open at the first drain tick after it is done.
  void OpenDroppedFiles(const std::vector<std::wstring>& paths);
  // Where dropped session files go (the application's OpenDocumentFile).
  std::function<void(const std::wstring&)> m_openFile;
  // Whether the session is busy now.
  std::function<bool()> m_sessionBusy;
  // Closes the window once the session is no longer busy (a load or save that
  // a quit stops ends first). A close the user declines ends the quit.
  void CloseWhenSessionIdle();

 private:
  // The send pane's least size, and its dock at least that high (a stored
  // layout may hold a lower one).
  void KeepSendPaneTallEnough();

  void OnDrainTimer(wxTimerEvent& event);
  void OnStatus(CStatusEvent& event);
  void OnClose(wxCloseEvent& event);

  platform::IDeviceSetup& m_setup;
  platform::IDeviceIo& m_io;
  wxAuiManager m_panes;
  CKvxStatusBar* m_statusBar = nullptr;
  wxAuiToolBar* m_toolBar = nullptr;
  std::unique_ptr<CToolbarHost> m_toolbarHost;
  wxWindow* m_sendPane = nullptr;
  CTerminalBar* m_sendBar = nullptr;
  wxTimer m_drainTimer;
  wxTimer m_closeTimer;  // retries CloseWhenSessionIdle
  PortMap m_ports;
  std::vector<std::wstring> m_waitingDrops;
};
