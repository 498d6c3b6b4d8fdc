// CPlaySessionDlg: "Reproduce session", a captured session replayed against a
// serial port. The dialog gathers the options and shows the log; the replay
// (ui/replay.h) runs on a worker thread, which never touches a window: its log
// lines and progress are taken up by the dialog's timer.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "app/irp_record.h"
#include "platform/device_io.h"
#include "platform/device_setup.h"
#include "ui/replay.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxGauge;
class wxRadioButton;
class wxTextCtrl;

class CPlaySessionDlg : public wxDialog {
 public:
  // `records` is the session's snapshot (shared, not copied), `portList` its
  // ports; ports are opened through `io` and listed through `setup`.
  CPlaySessionDlg(std::vector<IrpRecordPtr> records, const std::wstring& portList, platform::IDeviceIo& io,
                  platform::IDeviceSetup& setup, wxWindow* parent);
  ~CPlaySessionDlg() override;

  // The machine's ports into the combo; the first is selected.
  void FillPortList();
  // A device came or went (nodes changed, arrival, removal complete; other
  // events change nothing): the list is filled again and keeps the port it
  // showed when that port is still there, else the first is selected. Always true.
  bool OnDeviceChange(std::uint32_t event);
  void UpdateStartButton();
  // "Start": runs the replay with the options the controls hold.
  void OnStart();
  // "Exit" and the close box: stops a running replay and closes.
  void OnExit();
  bool IsReplaying() const { return m_worker.joinable(); }
  // The worker's run is over; its last lines may still wait for the pane.
  bool RunEnded() const { return m_finished.load(); }

  wxComboBox& PortCombo() const { return *m_portCombo; }
  wxChoice& SourceChoice() const { return *m_source; }
  wxRadioButton& HostRole() const { return *m_roleHost; }
  wxRadioButton& DeviceRole() const { return *m_roleDevice; }
  wxCheckBox& CustomTimeouts() const { return *m_custom; }
  wxTextCtrl& ReadTimeout() const { return *m_readTimeout; }
  wxTextCtrl& WriteTimeout() const { return *m_writeTimeout; }
  wxCheckBox& PreserveIntervals() const { return *m_intervals; }
  wxGauge& Progress() const { return *m_progress; }
  wxTextCtrl& Log() const { return *m_log; }
  wxButton& StartButton() const { return *m_start; }

 private:
  void EnableOptions(bool enable);
  void OnTimer(wxTimerEvent& event);
  // The log lines and progress the worker left; ends a finished run.
  void TakeWorkerOutput();
  void StopWorker();

  std::vector<IrpRecordPtr> m_records;
  std::vector<std::wstring> m_sourcePorts;
  platform::IDeviceIo& m_io;
  platform::IDeviceSetup& m_setup;
  std::size_t m_portCount = 0;

  wxComboBox* m_portCombo = nullptr;
  wxChoice* m_source = nullptr;
  wxRadioButton* m_roleHost = nullptr;
  wxRadioButton* m_roleDevice = nullptr;
  wxCheckBox* m_custom = nullptr;
  wxTextCtrl* m_readTimeout = nullptr;
  wxTextCtrl* m_writeTimeout = nullptr;
  wxCheckBox* m_intervals = nullptr;
  wxGauge* m_progress = nullptr;
  wxTextCtrl* m_log = nullptr;
  wxButton* m_start = nullptr;
  wxTimer m_timer;

  // Shared with the worker.
  ReplayCancel m_stop;
  ReplayLog m_logLines;
  std::atomic<std::size_t> m_done{0};
  std::atomic<bool> m_finished{false};
  std::thread m_worker;
};
