// The reproduce-session dialog: options, the worker's run, the log pane.
#include "ui/play_session_dlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "app/port_enum.h"
#include "resources/resource.h"
#include "ui/custom_controls.h"
#include "ui/wizard_form.h"

namespace {

constexpr const wchar_t* kCaption = L"Reproduce session";
// Shown as the combo's text when no port is found.
constexpr const wchar_t* kNoPorts = L"no serial ports detected";
// How often the pane takes the worker's lines.
constexpr int kLogIntervalMs = 100;

}  // namespace

// m_sourcePorts is built from m_records after the move, so m_records must be declared before it,
// since members initialise in declaration order.
CPlaySessionDlg::CPlaySessionDlg(std::vector<IrpRecordPtr> records, const std::wstring& portList,
                                 platform::IDeviceIo& io, platform::IDeviceSetup& setup, wxWindow* parent)
    : wxDialog(parent, res::IDD_REPRODUCE, kCaption, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_records(std::move(records)),
      m_sourcePorts(ReplaySourcePorts(portList, m_records)),
      m_io(io),
      m_setup(setup),
      m_timer(this) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* grid = new wxFlexGridSizer(2, wxSize(7, 5));
  grid->AddGrowableCol(1);
  grid->Add(new wxStaticText(this, wxID_ANY, L"Use port"), 0, wxALIGN_CENTER_VERTICAL);
  m_portCombo = new wxComboBox(this, res::IDC_REPRODUCE_PORT, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                               nullptr, wxCB_DROPDOWN | wxCB_SORT);
  grid->Add(m_portCombo, 1, wxEXPAND);
  // A session of several ports replays the records of one of them.
  grid->Add(new wxStaticText(this, wxID_ANY, L"Records of port"), 0, wxALIGN_CENTER_VERTICAL);
  m_source = new wxChoice(this, res::IDC_REPRODUCE_SOURCE);
  for (const std::wstring& port : m_sourcePorts) m_source->Append(port);
  // With no source port nothing is selected, and OnStart then returns early. The choice is enabled
  // only when there is more than one port to pick from.
  if (!m_sourcePorts.empty()) m_source->SetSelection(0);
  m_source->Enable(m_sourcePorts.size() > 1);
  grid->Add(m_source, 1, wxEXPAND);
  top->Add(grid, 0, wxEXPAND | wxALL, 7);

  m_roleHost = new wxRadioButton(this, res::IDC_REPRODUCE_ROLE_HOST, L"Send requests to the port", wxDefaultPosition,
                                 wxDefaultSize, wxRB_GROUP);
  m_roleDevice = new wxRadioButton(this, res::IDC_REPRODUCE_ROLE_DEVICE, L"Respond as a device");
  m_roleHost->SetValue(true);
  top->Add(m_roleHost, 0, wxLEFT | wxRIGHT, 7);
  top->Add(m_roleDevice, 0, wxLEFT | wxRIGHT | wxTOP, 7);

  m_custom = new wxCheckBox(this, res::IDC_REPRODUCE_CUSTOM_TIMEOUTS, L"Custom IO timeout");
  top->Add(m_custom, 0, wxALL, 7);
  auto* timeouts = new wxFlexGridSizer(2, wxSize(7, 5));
  // Both timeout fields accept digits only.
  const wxTextValidator digits(wxFILTER_DIGITS);
  timeouts->Add(new wxStaticText(this, wxID_ANY, L"Read timeout (ms)"), 0, wxALIGN_CENTER_VERTICAL);
  m_readTimeout =
      new wxTextCtrl(this, res::IDC_REPRODUCE_READ_TIMEOUT, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, digits);
  timeouts->Add(m_readTimeout);
  timeouts->Add(new wxStaticText(this, wxID_ANY, L"Write timeout (ms)"), 0, wxALIGN_CENTER_VERTICAL);
  m_writeTimeout = new wxTextCtrl(this, res::IDC_REPRODUCE_WRITE_TIMEOUT, wxEmptyString, wxDefaultPosition,
                                  wxDefaultSize, 0, digits);
  timeouts->Add(m_writeTimeout);
  top->Add(timeouts, 0, wxLEFT | wxRIGHT, 24);
  m_intervals = new wxCheckBox(this, res::IDC_REPRODUCE_INTERVALS, L"Preserve time intervals");
  top->Add(m_intervals, 0, wxALL, 7);

  m_progress = new wxGauge(this, res::IDC_REPRODUCE_PROGRESS, 1, wxDefaultPosition, wxDefaultSize,
                           wxGA_HORIZONTAL | wxGA_SMOOTH);
  top->Add(m_progress, 0, wxEXPAND | wxLEFT | wxRIGHT, 7);
  m_log = new wxTextCtrl(this, res::IDC_REPRODUCE_LOG, wxEmptyString, wxDefaultPosition,
                         ConvertDialogToPixels(wxSize(260, 110)), wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL);
  // Read-only, yet painted as a text to read rather than a disabled field.
  m_log->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
  top->Add(m_log, 1, wxEXPAND | wxALL, 7);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  m_start = new wxButton(this, wxID_OK, L"Start");
  m_start->SetDefault();
  buttons->Add(m_start, 0, wxRIGHT, 7);
  buttons->Add(new wxButton(this, wxID_CANCEL, L"Exit"), 0);
  top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 7);
  SetSizerAndFit(top);
  EnterPressesDefault(*this);
  // The fitted size becomes the minimum, so the resizable dialog can grow but not shrink past its
  // controls.
  SetMinSize(GetSize());

  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnStart(); }, wxID_OK);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnExit(); }, wxID_CANCEL);
  // The handler neither skips the event nor destroys the window. Closing therefore only stops the
  // run and then ends the modal loop or hides the dialog.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnExit(); });
  // The custom-timeout box and both timeout fields re-check whether Start may be enabled.
  Bind(
      wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateStartButton(); }, res::IDC_REPRODUCE_CUSTOM_TIMEOUTS);
  Bind(
      wxEVT_TEXT, [this](wxCommandEvent&) { UpdateStartButton(); }, res::IDC_REPRODUCE_READ_TIMEOUT);
  Bind(
      wxEVT_TEXT, [this](wxCommandEvent&) { UpdateStartButton(); }, res::IDC_REPRODUCE_WRITE_TIMEOUT);
  Bind(wxEVT_TIMER, &CPlaySessionDlg::OnTimer, this);

  // What the dialog shows when it opens.
  FillPortList();
  m_custom->SetValue(true);
  // ChangeValue sends no text event, so the handlers above do not run. The explicit
  // UpdateStartButton below is what accounts for these values.
  m_readTimeout->ChangeValue(L"500");
  m_writeTimeout->ChangeValue(L"500");
  m_intervals->SetValue(true);
  // The range is the record count held between 1 and INT32_MAX, so an empty session still gets a
  // valid range.
  m_progress->SetRange(std::max<int>(1, static_cast<int>(std::min<std::size_t>(m_records.size(), INT32_MAX))));
  UpdateStartButton();
}

CPlaySessionDlg::~CPlaySessionDlg() {
  // The worker's callbacks write m_logLines and m_done of this dialog, so the worker must be
  // stopped and joined before the members are destroyed.
  m_timer.Stop();
  StopWorker();
}

void CPlaySessionDlg::FillPortList() {
  m_portCombo->Clear();
  PortMap ports;
  EnumerateSerialPorts(ports, m_setup);
  for (const auto& [name, description] : ports) m_portCombo->Append(name);
  // The count is what UpdateStartButton and EnableOptions use to decide whether a port can be
  // chosen.
  m_portCount = ports.size();
  if (m_portCount > 0) {
    m_portCombo->SetSelection(0);
    // During a run the refilled combo stays disabled.
    m_portCombo->Enable(!IsReplaying());
  } else {
    m_portCombo->SetValue(kNoPorts);
    m_portCombo->Disable();
  }
  UpdateStartButton();
}

bool CPlaySessionDlg::OnDeviceChange(std::uint32_t event) {
  // Only events that can change the port list refill it; every event is reported as handled.
  if (event != DeviceChangeDebounce::kNodesChanged && event != DeviceChangeDebounce::kArrival &&
      event != DeviceChangeDebounce::kRemoveComplete) {
    return true;
  }
  const wxString shown = m_portCombo->GetValue();
  FillPortList();
  // The name shown before the refill is reselected if it is still listed (case-sensitive match).
  // Otherwise the first port stays selected.
  const int kept = m_portCount > 0 ? m_portCombo->FindString(shown, true) : wxNOT_FOUND;
  if (kept != wxNOT_FOUND) m_portCombo->SetSelection(kept);
  return true;
}

void CPlaySessionDlg::UpdateStartButton() {
  // During a run, text and checkbox events must not re-enable the controls EnableOptions turned
  // off.
  if (IsReplaying()) return;
  const bool custom = m_custom->GetValue();
  m_readTimeout->Enable(custom);
  m_writeTimeout->Enable(custom);
  // Start also needs at least one source port; the rest of the decision belongs to
  // ReplayStartEnabled.
  m_start->Enable(!m_sourcePorts.empty() &&
                  ReplayStartEnabled(m_portCount, custom, m_readTimeout->GetValue().ToStdWstring(),
                                     m_writeTimeout->GetValue().ToStdWstring()));
}

void CPlaySessionDlg::EnableOptions(bool enable) {
  for (wxWindow* control : std::initializer_list<wxWindow*>{m_portCombo, m_roleHost, m_roleDevice, m_custom,
                                                            m_readTimeout, m_writeTimeout, m_intervals, m_start}) {
    control->Enable(enable);
  }
  // As at construction, the source choice opens only when there is more than one port.
  m_source->Enable(enable && m_sourcePorts.size() > 1);
  // The blanket enable above turns on an empty port list, the timeout fields and Start alike.
  // These calls narrow them again.
  if (enable) {
    m_portCombo->Enable(m_portCount > 0);
    UpdateStartButton();
  }
}

void CPlaySessionDlg::OnStart() {
  // Guards against Enter pressing Start while it is disabled, and against a second start during a
  // run.
  if (IsReplaying() || !m_start->IsEnabled()) return;
  ReplayOptions options;
  options.port = m_portCombo->GetValue().ToStdWstring();
  options.role = m_roleDevice->GetValue() ? REPLAY_DEVICE : REPLAY_HOST;
  options.customTimeouts = m_custom->GetValue();
  options.readTimeout = ParseReplayTimeout(m_readTimeout->GetValue().ToStdWstring());
  options.writeTimeout = ParseReplayTimeout(m_writeTimeout->GetValue().ToStdWstring());
  options.preserveIntervals = m_intervals->GetValue();
  const int source = m_source->GetSelection();
  // Without a selected source no run starts and the options stay enabled.
  if (source == wxNOT_FOUND) return;
  options.sourcePort = m_sourcePorts[static_cast<std::size_t>(source)];
  // Only the chosen source port's records are replayed, and the gauge range follows their count.
  std::vector<IrpRecordPtr> records = ReplayRecordsOf(m_records, options.sourcePort);

  EnableOptions(false);
  m_progress->SetRange(std::max<int>(1, static_cast<int>(std::min<std::size_t>(records.size(), INT32_MAX))));
  m_progress->SetValue(0);
  // The signal and counters are reset before the thread starts. Otherwise a finished flag left
  // over from the previous run would make the first tick join at once.
  m_stop.Reset();
  m_done = 0;
  m_finished = false;
  // The records are moved into the thread and the options copied. The engine's callbacks run on
  // the worker, handing lines to m_logLines and the done count to m_done for the timer to collect.
  m_worker = std::thread([this, records = std::move(records), options] {
    DeviceIoReplayPort port(m_io);
    SteadyReplayTimer timer;
    ReplayEngine engine(
        records, options, port, timer, m_stop, [this](const std::wstring& line) { m_logLines.Add(line); },
        [this](std::size_t count) { m_done = count; });
    engine.Run();
    // Set only after Run returns, so a tick that sees it can join without waiting on the replay.
    m_finished = true;
  });
  // From here the timer polls the worker's output every kLogIntervalMs.
  m_timer.Start(kLogIntervalMs);
}

void CPlaySessionDlg::OnTimer(wxTimerEvent&) { TakeWorkerOutput(); }

void CPlaySessionDlg::TakeWorkerOutput() {
  // Read before the lines: a run seen ended has left all of its lines and its
  // progress, so this batch holds them. A run that ends after the lines were
  // taken is ended at the next tick, with the lines it added meanwhile.
  const bool finished = m_finished.load();
  const ReplayLog::Batch batch = m_logLines.Take();
  if (!batch.append.empty()) {
    m_log->AppendText(batch.append);
    // After appending, old text is dropped from the front as the batch asks, and the view scrolls
    // to the end.
    if (batch.removeChars > 0) m_log->Remove(0, static_cast<long>(batch.removeChars));
    m_log->ShowPosition(m_log->GetLastPosition());
  }
  // The done count is clamped to the gauge range.
  m_progress->SetValue(static_cast<int>(std::min<std::size_t>(m_done.load(), m_progress->GetRange())));
  // joinable keeps a later tick from joining twice. Once joined, the timer stops and the options
  // come back.
  if (finished && m_worker.joinable()) {
    m_worker.join();
    m_timer.Stop();
    EnableOptions(true);
  }
}

void CPlaySessionDlg::StopWorker() {
  // Signals before joining so the worker leaves its run.
  m_stop.Signal();
  // Every wait of the worker looks at the signal: this returns at once.
  if (m_worker.joinable()) m_worker.join();
}

void CPlaySessionDlg::OnExit() {
  // The run is stopped and waited for before the dialog ends or hides, so no replay goes on behind
  // a closed dialog.
  m_timer.Stop();
  StopWorker();
  // Shown modally, it ends the modal loop with cancel; shown modeless, it is only hidden.
  if (IsModal()) {
    EndModal(wxID_CANCEL);
  } else {
    Hide();
  }
}
