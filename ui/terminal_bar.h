// The send terminal: the docked "Send dialog" pane (CTerminalBar) and its
// dialog (CTerminalBarDlg) with the line boxes, the data box with its history,
// the Open, Send, loop and Send-file buttons and the port of its own. The
// dialog binds events only: line settings, sending, history, the loop and the
// file sender are the plain classes it holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/timer.h>

#include "app/port_enum.h"
#include "platform/device_io.h"
#include "ui/com_port.h"
#include "ui/mask_edit.h"
#include "ui/send_history.h"
#include "ui/send_loop.h"
#include "ui/send_port.h"
#include "ui/terminal_settings.h"

class wxButton;
class wxChoice;
class wxComboBox;
class wxGauge;
class wxRadioButton;
class wxSpinButton;
class wxStaticText;
class wxTextCtrl;
class CLabel;

class CTerminalBarDlg : public wxScrolled<wxPanel> {
 public:
  // What the dialog asks of the program. Empty members: the real dialogs.
  struct Hooks {
    std::function<PortMap()> enumeratePorts;
    std::function<void(const std::wstring&)> statusText;
    // The file to send; false when the user cancelled.
    std::function<bool(std::wstring& path)> chooseFile;
    // The prompt for an interval that is not a whole number.
    std::function<void(const std::wstring&)> prompt;
  };

  CTerminalBarDlg(wxWindow* parent, platform::IDeviceIo& io, Hooks hooks);
  // Stops a file transfer (joining its thread) and the loop, and keeps the
  // history and the line settings.
  ~CTerminalBarDlg() override;

  // A session opened on `name`: the port box shows it while the port is closed.
  void SelectSendPort(const std::wstring& name);
  bool IsPortOpen() const { return m_port.IsOpen(); }
  std::wstring BuildModeString();
  void ApplyModeString(const std::wstring& text);
  void UpdateControls(bool closed);
  void FillPortList();
  // A device came or went: the port list is filled again, the port box keeps its text.
  void OnDeviceChange(std::uint32_t event);

  // The buttons.
  void OnOpenClose();
  void OnSend();
  void SetMode(int mode);
  void OnLoop();
  void SetLoop(bool on);
  void OnSendFile();

  // The history and the line settings into the registry.
  void StoreSettings();
  // What the controls need: the dialog shows them all without scrolling at this size.
  wxSize ContentSize() const;

  // The program's hooks; tests put stand-ins for the dialogs here.
  Hooks& GetHooks() { return m_hooks; }

  // For the program's own tests: the controls and the state.
  wxComboBox* PortBox() const { return m_portBox; }
  wxComboBox* BaudBox() const { return m_baudBox; }
  wxChoice* ParityBox() const { return m_parityBox; }
  wxChoice* DataBitsBox() const { return m_dataBitsBox; }
  wxChoice* StopBitsBox() const { return m_stopBitsBox; }
  wxChoice* FlowBox() const { return m_flowBox; }
  MaskedControls::CMaskComboBox* DataBox() const { return m_dataBox; }
  wxButton* OpenButton() const { return m_openButton; }
  wxButton* SendButton() const { return m_sendButton; }
  wxButton* LoopButton() const { return m_loopButton; }
  wxButton* SendFileButton() const { return m_sendFileButton; }
  wxGauge* Progress() const { return m_progress; }
  wxTextCtrl* IntervalEdit() const { return m_intervalEdit; }
  wxSpinButton* IntervalSpin() const { return m_intervalSpin; }
  wxRadioButton* ModeButton(int mode) const;
  bool SendingFile() const { return m_sendingFile; }
  bool Looping() const { return m_loop.Running(); }
  // Transfers whose end was handled here (a cancelled one never counts).
  int TransferEnds() const { return m_transferEnds; }
  const SendHistory& History() const { return m_history; }

 private:
  class CLoopTimer : public ILoopTimer {
   public:
    explicit CLoopTimer(wxTimer& timer) : m_timer(timer) {}
    void Start(int milliseconds) override { m_timer.Start(milliseconds); }
    void Stop() override { m_timer.Stop(); }

   private:
    wxTimer& m_timer;
  };

  // The tops of the rows below the line boxes, and the content's height.
  struct TerminalRows {
    int pitch = 0;
    int dataTop = 0;
    int modeTop = 0;
    int loopTop = 0;
    int loopHeight = 0;
    int contentHeight = 0;
  };

  void CreateControls();
  void InitControls();
  void LayoutControls();
  TerminalRows Rows() const;
  // The boxes into m_settings, and m_settings back into the boxes (without events).
  void ReadBoxes();
  void ShowBoxes();
  void Status(const std::wstring& text);
  SendHistory::Change UpdateHistory(const std::wstring& text, int mode);
  void ShowHistory();
  void FollowEditMode();
  void ShowSendFileState(bool sending);
  void OnTransferEnded(const FileSendResult& result);
  void OnScroll(wxScrollWinEvent& event);
  void OnCharHook(wxKeyEvent& event);

  Hooks m_hooks;
  wxComboBox* m_portBox = nullptr;
  wxComboBox* m_baudBox = nullptr;
  wxChoice* m_parityBox = nullptr;
  wxChoice* m_dataBitsBox = nullptr;
  wxChoice* m_stopBitsBox = nullptr;
  wxChoice* m_flowBox = nullptr;
  MaskedControls::CMaskComboBox* m_dataBox = nullptr;
  wxButton* m_sendButton = nullptr;
  wxButton* m_openButton = nullptr;
  wxButton* m_loopButton = nullptr;
  wxButton* m_sendFileButton = nullptr;
  CLabel* m_portLabel = nullptr;
  wxStaticText* m_parityLabel = nullptr;
  wxStaticText* m_baudLabel = nullptr;
  wxStaticText* m_flowLabel = nullptr;
  wxStaticText* m_dataBitsLabel = nullptr;
  wxStaticText* m_stopBitsLabel = nullptr;
  wxStaticText* m_loopLabel = nullptr;
  wxStaticText* m_msLabel = nullptr;
  wxTextCtrl* m_intervalEdit = nullptr;
  wxSpinButton* m_intervalSpin = nullptr;
  wxGauge* m_progress = nullptr;
  wxRadioButton* m_modeButtons[5] = {};

  // Members that use the port come after it, so they go before it does.
  CComPort m_port;
  CComSendPort m_sendPort{m_port};
  CTerminalLine m_line{m_sendPort};
  TerminalLineSettings m_settings;
  SendHistory m_history;
  wxTimer m_loopTimer;
  CLoopTimer m_loopTimerAdapter{m_loopTimer};
  CLoopController m_loop{m_loopTimerAdapter};
  CFileSender m_fileSender{m_sendPort};
  bool m_sendingFile = false;
  bool m_portsPresent = true;
  bool m_showing = false;
  int m_transferEnds = 0;
  int m_sendFileWidth = 0;
};

// The pane: the dialog inside a one-pixel frame.
class CTerminalBar : public wxPanel {
 public:
  CTerminalBar(wxWindow* parent, platform::IDeviceIo& io, CTerminalBarDlg::Hooks hooks);
  CTerminalBarDlg& Dlg() { return *m_dlg; }
  // The least size of the pane: its dialog's controls in the one-pixel frame.
  // The docking manager may set the window's own least size as it lays out.
  wxSize LeastSize() const;

 private:
  void OnSize(wxSizeEvent& event);
  void OnPaint(wxPaintEvent& event);

  CTerminalBarDlg* m_dlg = nullptr;
};
