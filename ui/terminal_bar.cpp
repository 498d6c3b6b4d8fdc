// The send terminal's pane and dialog: controls, their events, and nothing else.
#include "ui/terminal_bar.h"

#include <climits>
#include <filesystem>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/registry_helper.h"
#include "app/settings.h"
#include "platform/text.h"
#include "resources/resource.h"
#include "ui/custom_controls.h"
#include "ui/send_pipeline.h"
#include "ui/terminal_layout.h"
#include "ui/wizard_form.h"

namespace {

// The port box shows this placeholder when enumeration finds nothing. OnDeviceChange compares
// against it so that it is never restored as a port name.
constexpr const wchar_t* kNoPorts = L"no serial ports detected";
constexpr const wchar_t* kFileFilter = L"Text Files (*.txt)|*.txt|All Files (*.*)|*.*";
constexpr const wchar_t* kIntegerPrompt = L"Please enter an integer.";

// The mode buttons in the order of their ids (String, Hex, Oct, Dec, Bin).
constexpr int kModeOfButton[5] = {kSendString, kSendHex, kSendOct, kSendDec, kSendBin};

// Copies a fixed array of wide strings, in order, into the list type that the choice and combo box
// constructors take.
template <std::size_t N>
wxArrayString Items(const std::array<const wchar_t*, N>& items) {
  wxArrayString list;
  for (const wchar_t* item : items) list.Add(item);
  return list;
}

// Content rows below the line boxes: data box, mode buttons, loop and file.
constexpr int kDataRowGap = 6;

}  // namespace

// The timer is created with this window as owner and its id, so its ticks arrive through the
// wxEVT_TIMER binding below. The controls are created and initialised before any handler is bound,
// so none of the handlers see the initial values.
CTerminalBarDlg::CTerminalBarDlg(wxWindow* parent, platform::IDeviceIo& io, Hooks hooks)
    : m_hooks(std::move(hooks)), m_port(io), m_loopTimer(this, res::ID_SEND_LOOP_TIMER) {
  Create(parent, res::IDD_SEND_TERMINAL, wxPoint(1, 1), wxDefaultSize, wxTAB_TRAVERSAL | wxHSCROLL | wxVSCROLL);
  SetScrollRate(kScrollLine, kScrollLine);
  CreateControls();
  InitControls();

  // Every size change re-places the controls. Skip lets the scrolled window handle the size as
  // well.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    LayoutControls();
    event.Skip();
  });
  Bind(wxEVT_CHAR_HOOK, &CTerminalBarDlg::OnCharHook, this);
  // All scroll bar requests go to OnScroll, which does not skip them, so it replaces the default
  // scrolling.
  Bind(wxEVT_SCROLLWIN_LINEUP, &CTerminalBarDlg::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_LINEDOWN, &CTerminalBarDlg::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_PAGEUP, &CTerminalBarDlg::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_PAGEDOWN, &CTerminalBarDlg::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_THUMBTRACK, &CTerminalBarDlg::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_THUMBRELEASE, &CTerminalBarDlg::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_TOP, &CTerminalBarDlg::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_BOTTOM, &CTerminalBarDlg::OnScroll, this);
  Bind(
      wxEVT_TIMER, [this](wxTimerEvent&) { m_loop.OnTimer(); }, res::ID_SEND_LOOP_TIMER);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnOpenClose(); }, res::IDC_SEND_OPEN);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnSend(); }, res::IDC_SEND_SEND);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnLoop(); }, res::IDC_SEND_LOOP);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnSendFile(); }, res::IDC_SEND_FILE);
  // The mode buttons are created with the ids IDC_SEND_MODE_STRING + i, so id minus the first id
  // indexes kModeOfButton. For example, the third button (Oct) gives index 2.
  Bind(
      wxEVT_RADIOBUTTON,
      [this](wxCommandEvent& event) { SetMode(kModeOfButton[event.GetId() - res::IDC_SEND_MODE_STRING]); },
      res::IDC_SEND_MODE_STRING, res::IDC_SEND_MODE_BIN);
  // A history entry chosen (or the list closed) may have switched the edit's
  // mode; the buttons follow once the box has applied the entry.
  m_dataBox->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent& event) {
    event.Skip();
    CallAfter(&CTerminalBarDlg::FollowEditMode);
  });
  m_dataBox->Bind(wxEVT_COMBOBOX_CLOSEUP, [this](wxCommandEvent& event) {
    event.Skip();
    CallAfter(&CTerminalBarDlg::FollowEditMode);
  });
  m_baudBox->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
    event.Skip();
    // Typed text goes to the line as it stands. m_showing keeps ShowBoxes' own writes from coming
    // back as edits.
    if (!m_showing) m_line.BaudEdited(m_baudBox->GetValue().ToStdWstring());
  });
  m_baudBox->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent& event) {
    // The list's chosen string is taken by the event's index, not from the box's text. A negative
    // index leaves the baud that ReadBoxes took from the box. The line may adjust the settings,
    // and ShowBoxes writes them back.
    if (m_showing) return;
    ReadBoxes();
    if (event.GetInt() >= 0)
      m_settings.baud = m_baudBox->GetString(static_cast<unsigned>(event.GetInt())).ToStdWstring();
    m_line.BaudChosen(m_settings);
    ShowBoxes();
  });
  m_baudBox->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
    // Unlike the other handlers, this one runs even while m_showing is set. Skip keeps the default
    // focus handling.
    event.Skip();
    ReadBoxes();
    m_line.BaudLeft(m_settings);
    ShowBoxes();
  });
  // Builds one handler per choice box from a CTerminalLine member pointer. Each handler reads
  // every box, lets that member adjust the settings and shows the result. It does nothing while
  // ShowBoxes is writing.
  const auto onChoice = [this](void (CTerminalLine::*chosen)(TerminalLineSettings&)) {
    return [this, chosen](wxCommandEvent&) {
      if (m_showing) return;
      ReadBoxes();
      (m_line.*chosen)(m_settings);
      ShowBoxes();
    };
  };
  m_dataBitsBox->Bind(wxEVT_CHOICE, onChoice(&CTerminalLine::DataBitsChosen));
  m_parityBox->Bind(wxEVT_CHOICE, onChoice(&CTerminalLine::ParityChosen));
  m_stopBitsBox->Bind(wxEVT_CHOICE, onChoice(&CTerminalLine::StopBitsChosen));
  m_flowBox->Bind(wxEVT_CHOICE, onChoice(&CTerminalLine::FlowChosen));
  // ChangeValue raises no text event, so the edit's handler below does not set the spin back to
  // the value it just gave.
  m_intervalSpin->Bind(wxEVT_SPIN, [this](wxSpinEvent& event) {
    m_intervalEdit->ChangeValue(wxString::Format(L"%d", event.GetPosition()));
  });
  // The spin keeps a value of its own: it steps from the interval typed, as a
  // buddy of the edit does, not from the last value it gave.
  m_intervalEdit->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
    event.Skip();
    // Text that ParseInterval rejects leaves the spin where it was.
    if (const std::optional<int> typed = CLoopController::ParseInterval(m_intervalEdit->GetValue().ToStdWstring()))
      m_intervalSpin->SetValue(*typed);
  });
  // A first placement now that every control exists. Later ones follow size events.
  LayoutControls();
}

// The file sender and the loop stop before the port closes, since both write through m_sendPort.
// StoreSettings runs while the child boxes still exist, because BuildModeString reads them.
CTerminalBarDlg::~CTerminalBarDlg() {
  m_fileSender.Stop();
  m_loop.Stop();
  StoreSettings();
  m_port.Close();
}

void CTerminalBarDlg::OnCharHook(wxKeyEvent& event) {
  // Send is the bar's default button: Enter typed into its boxes presses it
  // while it is enabled, as in a dialog. A focused button takes Enter itself,
  // and an open history list takes it to choose its entry. Escape does nothing.
  const int code = event.GetKeyCode();
  wxWindow* focus = wxWindow::FindFocus();
  // A focused button is recognised by dynamic_cast to wxAnyButton. Enter with a modifier, or with
  // no focused window, is passed on by Skip.
  if ((code == WXK_RETURN || code == WXK_NUMPAD_ENTER) && !event.HasAnyModifiers() && focus != nullptr &&
      dynamic_cast<wxAnyButton*>(focus) == nullptr && !m_dataBox->IsPopupShown()) {
    // Enter is consumed here even when Send is disabled or hidden, so it reaches no other handler.
    if (m_sendButton->IsEnabled() && m_sendButton->IsShown()) OnSend();
    return;
  }
  event.Skip();
}

void CTerminalBarDlg::CreateControls() {
  using namespace res;
  m_portLabel = new CLabel(this, IDC_SEND_PORT_LABEL, L"Port:");
  // The port box starts empty. FillPortList fills it in InitControls.
  m_portBox = new wxComboBox(this, IDC_SEND_PORT, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr);
  m_parityLabel = new wxStaticText(this, IDC_SEND_PARITY_LABEL, L"Parity:");
  m_parityBox = new wxChoice(this, IDC_SEND_PARITY, wxDefaultPosition, wxDefaultSize, Items(kParityItems));
  m_baudLabel = new wxStaticText(this, IDC_SEND_BAUD_LABEL, L"Baudrate:");
  m_baudBox = new wxComboBox(this, IDC_SEND_BAUD, wxEmptyString, wxDefaultPosition, wxDefaultSize, Items(kBaudItems));
  m_flowLabel = new wxStaticText(this, IDC_SEND_FLOW_LABEL, L"Flow control:");
  m_flowBox = new wxChoice(this, IDC_SEND_FLOW, wxDefaultPosition, wxDefaultSize, Items(kFlowItems));
  m_dataBitsLabel = new wxStaticText(this, IDC_SEND_DATA_BITS_LABEL, L"Databits:");
  m_dataBitsBox = new wxChoice(this, IDC_SEND_DATA_BITS, wxDefaultPosition, wxDefaultSize, Items(kDataBitsItems));
  m_stopBitsLabel = new wxStaticText(this, IDC_SEND_STOP_BITS_LABEL, L"Stopbits:");
  m_stopBitsBox = new wxChoice(this, IDC_SEND_STOP_BITS, wxDefaultPosition, wxDefaultSize, Items(kStopBitsItems));
  m_openButton = new wxButton(this, IDC_SEND_OPEN, L"Open");

  m_dataBox = new MaskedControls::CMaskComboBox(this, IDC_SEND_DATA);
  // A paste that the mask edit shortened reports the kept and given lengths through the status
  // hook.
  m_dataBox->Edit().m_pasteCut = [this](std::size_t kept, std::size_t given) { Status(PasteCutText(kept, given)); };
  // The range is 0 to 100, matching the percent values the file sender reports. The gauge stays
  // hidden until a transfer starts, and then it takes the data box's place (both are laid out at
  // dataTop).
  m_progress = new wxGauge(this, IDC_SEND_PROGRESS, 100);
  m_progress->Hide();
  // Not the window's default button, so that the main window's other edits
  // keep their Enter: the bar gives its own Enter to it (OnCharHook).
  m_sendButton = new wxButton(this, IDC_SEND_SEND, L"Send");

  static const wchar_t* const kModeLabels[5] = {L"String", L"Hex", L"Oct", L"Dec", L"Bin"};
  // Only the first button carries wxRB_GROUP, so the five form one exclusive set. Their ids run on
  // from IDC_SEND_MODE_STRING, which the radio handler relies on.
  for (int i = 0; i < 5; ++i) {
    m_modeButtons[i] = new wxRadioButton(this, IDC_SEND_MODE_STRING + i, kModeLabels[i], wxDefaultPosition,
                                         wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
  }
  m_sendFileButton = new wxButton(this, IDC_SEND_FILE, L"Send file");
  // It stays disabled until a port opens (UpdateControls).
  m_sendFileButton->Disable();
  // The width of its longer caption, so that "Cancel" does not move it.
  m_sendFileWidth = m_sendFileButton->GetBestSize().x;
  m_loopLabel = new wxStaticText(this, IDC_SEND_LOOP_LABEL, L"Loop this command sending every");
  // The edit starts at the same default interval that InitControls gives the spin.
  m_intervalEdit = new wxTextCtrl(this, IDC_SEND_INTERVAL, wxString::Format(L"%d", CLoopController::kDefaultInterval));
  m_intervalSpin = new wxSpinButton(this, IDC_SEND_INTERVAL_SPIN, wxDefaultPosition, wxDefaultSize, wxSP_VERTICAL);
  m_msLabel = new wxStaticText(this, IDC_SEND_MS_LABEL, L"ms");
  m_loopButton = new wxButton(this, IDC_SEND_LOOP, L"Start loop");
}

void CTerminalBarDlg::InitControls() {
  FillPortList();
  m_portLabel->SetBold(true);
  // The settings are reset before the registry is read, so a missing value keeps the defaults.
  m_settings = TerminalLineSettings();
  try {
    // The history is capped at the program's MaxHist setting.
    m_history.Assign(LoadSendHistory(GetSettings().MaxHist));
    CRegistry key(win::HKEY_CURRENT_USER, kSendSettingsKey);
    if (key.ValueExists(kSendDialogValue)) ::ApplyModeString(key.GetString(kSendDialogValue), m_settings);
  } catch (const CRegistryException&) {
    // The defaults and whatever was read stay.
  }
  // m_settings goes into the line boxes, and the loaded history fills the data box's list.
  ShowBoxes();
  ShowHistory();
  // The String button and the edit's mode are set together, so the buttons and the edit agree from
  // the start.
  m_modeButtons[0]->SetValue(true);
  m_dataBox->Edit().SetMode(kSendString, true);
  // The controls start as for a closed port.
  UpdateControls(true);
  m_intervalSpin->SetRange(CLoopController::kMinInterval, INT_MAX);
  m_intervalSpin->SetValue(CLoopController::kDefaultInterval);
}

void CTerminalBarDlg::LayoutControls() {
  // m_loopButton is the last control CreateControls makes. While it is null, nothing is placed.
  if (m_loopButton == nullptr) return;
  TerminalLabelWidths labels;
  labels.port = m_portLabel->GetBestSize().x;
  labels.parity = m_parityLabel->GetBestSize().x;
  labels.baud = m_baudLabel->GetBestSize().x;
  labels.flow = m_flowLabel->GetBestSize().x;
  labels.dataBits = m_dataBitsLabel->GetBestSize().x;
  labels.stopBits = m_stopBitsLabel->GetBestSize().x;
  labels.loopLabel = m_loopLabel->GetBestSize().x;
  labels.intervalSpin = m_intervalSpin->GetBestSize().x;
  labels.msLabel = m_msLabel->GetBestSize().x;
  labels.sendFileButton = m_sendFileWidth;
  const TerminalRows rows = Rows();
  // The layout is computed from the client width, the measured label widths and the row pitch.
  const TerminalLayout layout = ComputeTerminalLayout(GetClientSize().x, labels, rows.pitch);

  // A negative width takes the control's best width; any other width is raised to at least 10. A
  // negative y takes ownTop, so for example the Send button's y of -1 becomes rows.dataTop.
  // Logical positions are turned into scrolled ones, so controls stay on the content when the
  // dialog is scrolled.
  const auto place = [this](wxWindow* window, const ControlPlace& at, int ownTop) {
    const wxSize best = window->GetBestSize();
    const int width = at.width >= 0 ? std::max(at.width, 10) : best.x;
    const wxPoint position = CalcScrolledPosition(wxPoint(at.x, at.y >= 0 ? at.y : ownTop));
    window->SetSize(position.x, position.y, width, best.y);
  };
  // ownTop is used only where the layout's y is negative. The calls passing 0 take their y from
  // the layout.
  place(m_openButton, layout.openButton, 11);
  place(m_sendButton, layout.sendButton, rows.dataTop);
  place(m_loopButton, layout.loopButton, rows.loopTop);
  place(m_dataBox, layout.dataBox, rows.dataTop);
  place(m_progress, layout.progressBar, rows.dataTop);
  place(m_sendFileButton, layout.sendFileButton, 0);
  place(m_portLabel, layout.portLabel, 15);
  place(m_parityLabel, layout.parityLabel, 0);
  place(m_portBox, layout.portBox, 11);
  place(m_parityBox, layout.parityBox, 0);
  place(m_baudLabel, layout.baudLabel, 0);
  place(m_flowLabel, layout.flowLabel, 0);
  place(m_baudBox, layout.baudBox, 0);
  place(m_flowBox, layout.flowBox, 0);
  place(m_dataBitsLabel, layout.dataBitsLabel, 0);
  place(m_stopBitsLabel, layout.stopBitsLabel, 0);
  place(m_dataBitsBox, layout.dataBitsBox, 0);
  place(m_stopBitsBox, layout.stopBitsBox, 0);
  // The loop row's controls stand centred on the row.
  const auto centred = [&rows](wxWindow* window) {
    return rows.loopTop + (rows.loopHeight - window->GetBestSize().y) / 2;
  };
  place(m_intervalEdit, layout.intervalEdit, centred(m_intervalEdit));
  place(m_intervalSpin, layout.intervalSpin, centred(m_intervalSpin));
  place(m_msLabel, layout.msLabel, centred(m_msLabel));
  place(m_loopLabel, layout.loopLabel, centred(m_loopLabel));
  // The mode buttons stand in a row under the data box.
  int x = layout.dataBox.x;
  for (wxRadioButton* button : m_modeButtons) {
    place(button, ControlPlace{x, rows.modeTop, -1}, rows.modeTop);
    x += button->GetBestSize().x + 12;
  }
  // A fixed content width and the computed height make scroll bars appear when the client area is
  // smaller.
  SetVirtualSize(kTerminalContentWidth, rows.contentHeight);
}

CTerminalBarDlg::TerminalRows CTerminalBarDlg::Rows() const {
  TerminalRows rows;
  // The spacing keeps the toolkit's taller boxes from overlapping.
  const int boxHeight = std::max(m_baudBox->GetBestSize().y, m_parityBox->GetBestSize().y);
  // The pitch is kRowPitch or the taller line box plus 4, whichever is larger. For example, a
  // 23-pixel box gives 27 when kRowPitch is less.
  rows.pitch = std::max(kRowPitch, boxHeight + 4);
  // The data row lies below the first top of 11 and two pitches of line boxes, plus the gap. With
  // a pitch of 27 that is 11 + 54 + 6 = 71.
  rows.dataTop = 11 + 2 * rows.pitch + kDataRowGap;
  const int dataHeight = std::max(m_dataBox->GetBestSize().y, m_sendButton->GetBestSize().y);
  // Continuing the example: a data box or Send button 23 high puts the mode row at 71 + 23 + 6 =
  // 100.
  rows.modeTop = rows.dataTop + dataHeight + kDataRowGap;
  const int modeHeight = m_modeButtons[0]->GetBestSize().y;
  rows.loopTop = rows.modeTop + modeHeight + kDataRowGap;
  rows.loopHeight = std::max({m_loopButton->GetBestSize().y, m_intervalEdit->GetBestSize().y,
                              m_intervalSpin->GetBestSize().y, m_loopLabel->GetBestSize().y});
  // The content height ends one gap below the loop row. ContentSize and the virtual size both use
  // it.
  rows.contentHeight = rows.loopTop + rows.loopHeight + kDataRowGap;
  return rows;
}

// CTerminalBar takes this height for the pane's least size.
wxSize CTerminalBarDlg::ContentSize() const { return wxSize(kTerminalContentWidth, Rows().contentHeight); }

void CTerminalBarDlg::OnScroll(wxScrollWinEvent& event) {
  const wxEventType type = event.GetEventType();
  ScrollRequest request = ScrollRequest::Other;
  if (type == wxEVT_SCROLLWIN_LINEUP) request = ScrollRequest::LineUp;
  if (type == wxEVT_SCROLLWIN_LINEDOWN) request = ScrollRequest::LineDown;
  if (type == wxEVT_SCROLLWIN_PAGEUP) request = ScrollRequest::PageUp;
  if (type == wxEVT_SCROLLWIN_PAGEDOWN) request = ScrollRequest::PageDown;
  if (type == wxEVT_SCROLLWIN_THUMBTRACK || type == wxEVT_SCROLLWIN_THUMBRELEASE) request = ScrollRequest::Thumb;
  if (type == wxEVT_SCROLLWIN_TOP) request = ScrollRequest::Top;
  if (type == wxEVT_SCROLLWIN_BOTTOM) request = ScrollRequest::Bottom;
  const bool horizontal = event.GetOrientation() == wxHORIZONTAL;
  int x = 0;
  int y = 0;
  GetViewStart(&x, &y);
  const wxSize client = GetClientSize();
  const wxSize virt = GetVirtualSize();
  // View start is in scroll units, so it is turned into pixels for ScrollPosition, and the result
  // is turned back into units.
  const int position = (horizontal ? x : y) * kScrollLine;
  const int page = horizontal ? client.x : client.y;
  // limit is the virtual extent minus one page plus 1, and at least 1. For example, a virtual
  // height of 300 and a client height of 200 give 101.
  const int limit = std::max((horizontal ? virt.x : virt.y) - page + 1, 1);
  const int next = ScrollPosition(request, position, event.GetPosition() * kScrollLine, page, limit) / kScrollLine;
  // -1 leaves the other axis where it is.
  Scroll(horizontal ? next : -1, horizontal ? -1 : next);
}

// Maps a send mode to its button through kModeOfButton. Any mode not in the table gives nullptr.
wxRadioButton* CTerminalBarDlg::ModeButton(int mode) const {
  for (int i = 0; i < 5; ++i) {
    if (kModeOfButton[i] == mode) return m_modeButtons[i];
  }
  return nullptr;
}

// Selection indices are stored as the choices report them, and wxNOT_FOUND when nothing is
// selected.
void CTerminalBarDlg::ReadBoxes() {
  m_settings.baud = m_baudBox->GetValue().ToStdWstring();
  m_settings.parity = m_parityBox->GetSelection();
  m_settings.dataBits = m_dataBitsBox->GetSelection();
  m_settings.stopBits = m_stopBitsBox->GetSelection();
  m_settings.flow = m_flowBox->GetSelection();
}

void CTerminalBarDlg::ShowBoxes() {
  // Programmatic changes send no requests.
  m_showing = true;
  // The baud text is written only when it differs from the settings.
  if (m_baudBox->GetValue().ToStdWstring() != m_settings.baud) m_baudBox->ChangeValue(m_settings.baud);
  m_parityBox->SetSelection(m_settings.parity);
  m_dataBitsBox->SetSelection(m_settings.dataBits);
  m_stopBitsBox->SetSelection(m_settings.stopBits);
  m_flowBox->SetSelection(m_settings.flow);
  m_showing = false;
}

std::wstring CTerminalBarDlg::BuildModeString() {
  // The boxes are read first, so the string reflects what they show.
  ReadBoxes();
  return ::BuildModeString(m_settings);
}

void CTerminalBarDlg::ApplyModeString(const std::wstring& text) {
  // The text is applied over the boxes' current values and then shown.
  ReadBoxes();
  ::ApplyModeString(text, m_settings);
  ShowBoxes();
}

void CTerminalBarDlg::Status(const std::wstring& text) {
  // Without a status hook, status text is dropped.
  if (m_hooks.statusText) m_hooks.statusText(text);
}

void CTerminalBarDlg::FillPortList() {
  m_portBox->Clear();
  // Without an enumeration hook, the list is empty.
  const PortMap ports = m_hooks.enumeratePorts ? m_hooks.enumeratePorts() : PortMap();
  for (const auto& [name, description] : ports) m_portBox->Append(name);
  // m_portsPresent also drives UpdateControls and OnDeviceChange.
  m_portsPresent = !ports.empty();
  if (m_portsPresent) {
    m_portBox->SetSelection(0);
  } else {
    m_portBox->ChangeValue(kNoPorts);
  }
  // The port box is editable only with ports listed and the port closed. The Open button also
  // stays usable for closing a port that is open.
  m_portBox->Enable(m_portsPresent && !m_port.IsOpen());
  m_openButton->Enable(m_portsPresent || m_port.IsOpen());
}

void CTerminalBarDlg::OnDeviceChange(std::uint32_t event) {
  // Other device events leave the list alone.
  if (event != DeviceChangeDebounce::kNodesChanged && event != DeviceChangeDebounce::kArrival &&
      event != DeviceChangeDebounce::kRemoveComplete)
    return;
  // FillPortList selects the first port or writes the placeholder, so the user's text is saved
  // first.
  const wxString typed = m_portBox->GetValue();
  FillPortList();
  // The placeholder of an empty list is no port name to keep.
  if (typed != kNoPorts && (m_portsPresent || m_port.IsOpen())) m_portBox->ChangeValue(typed);
}

void CTerminalBarDlg::SelectSendPort(const std::wstring& name) {
  // While the port is open, the box keeps showing the port in use.
  if (!m_port.IsOpen()) m_portBox->ChangeValue(name);
}

void CTerminalBarDlg::UpdateControls(bool closed) {
  // closed selects the label and disables every sending control, the mode buttons included.
  m_openButton->SetLabel(closed ? L"Open" : L"Close");
  m_portBox->Enable(closed && m_portsPresent);
  m_openButton->Enable(!closed || m_portsPresent);
  const bool open = !closed;
  for (wxWindow* window : std::initializer_list<wxWindow*>{m_sendButton, m_dataBox, m_sendFileButton, m_loopButton,
                                                           m_loopLabel, m_msLabel, m_intervalEdit, m_intervalSpin})
    window->Enable(open);
  for (wxRadioButton* button : m_modeButtons) button->Enable(open);
}

void CTerminalBarDlg::OnOpenClose() {
  // With m_sendingFile set, OnSendFile only cancels the transfer.
  if (m_sendingFile) OnSendFile();
  std::wstring status = kIdlePrompt;
  if (m_port.IsOpen()) {
    // The loop is stopped before the port closes.
    if (m_loop.Running()) SetLoop(false);
    ShowSendFileState(false);
    m_port.Close();
    UpdateControls(true);
  } else {
    ReadBoxes();
    // The line opens the port named by the box's text. On failure, the boxes keep what the user
    // set and only the status shows the result.
    const CTerminalLine::OpenResult result = m_line.Open(m_portBox->GetValue().ToStdWstring(), m_settings);
    if (result.opened) {
      ShowBoxes();
      UpdateControls(false);
    }
    status = result.status;
  }
  Status(status);
}

void CTerminalBarDlg::OnSend() {
  const std::wstring text = m_dataBox->Edit().GetValue().ToStdWstring();
  // An empty edit sends nothing and leaves the history unchanged.
  if (text.empty()) return;
  const int mode = m_dataBox->Edit().GetMode();
  std::vector<std::uint8_t> bytes;
  if (mode == kSendString) {
    // A string that fails to convert leaves bytes empty. Nothing is written, but the text still
    // goes into the history.
    if (std::optional<std::vector<std::uint8_t>> converted = StringSendBytes(text, SendOptionsFrom(GetSettings())))
      bytes = std::move(*converted);
  } else {
    m_dataBox->GetBytes(bytes);
  }
  const bool looping = m_loop.Running();
  if (!bytes.empty()) {
    const WriteOutcome outcome = WriteAll(m_sendPort, bytes);
    // A port that failed the write (its device went away) fails every later
    // tick the same way: the loop ends, as a file transfer does, and the
    // short write is told once.
    if (looping && outcome.portFailed) SetLoop(false);
    if (!outcome.Complete()) Status(ShortWriteText(outcome));
  }
  // When the loop calls OnSend, the history and the edit are left alone, so every tick sends the
  // same text.
  if (!looping) {
    UpdateHistory(text, mode);
    m_dataBox->ClearEdit();
  }
}

SendHistory::Change CTerminalBarDlg::UpdateHistory(const std::wstring& text, int mode) {
  // The list is rebuilt only when the history changed.
  const SendHistory::Change change = m_history.Update(text, mode, GetSettings().MaxHist);
  if (change != SendHistory::Change::None) ShowHistory();
  return change;
}

void CTerminalBarDlg::ShowHistory() {
  // Items are deleted from the end so the remaining indices stay valid.
  for (unsigned i = m_dataBox->GetCount(); i > 0; --i) m_dataBox->Delete(i - 1);
  for (const HistoryEntry& entry : m_history.Entries()) m_dataBox->AddHistory(entry.text, entry.mode);
}

void CTerminalBarDlg::FollowEditMode() {
  const int mode = m_dataBox->Edit().GetMode();
  // Each button is set to whether its mode matches the edit's. A mode in no button clears all
  // five.
  for (int i = 0; i < 5; ++i) m_modeButtons[i]->SetValue(kModeOfButton[i] == mode);
}

void CTerminalBarDlg::SetMode(int mode) {
  m_dataBox->Edit().SetMode(mode, true);
  FollowEditMode();
}

void CTerminalBarDlg::OnLoop() { SetLoop(!m_loop.Running()); }

void CTerminalBarDlg::SetLoop(bool on) {
  // A start is refused during a transfer, with the port closed, or while already running. A stop
  // always goes ahead.
  if (on && (m_sendingFile || !m_port.IsOpen() || m_loop.Running())) return;
  int interval = m_loop.Interval();
  // Text that does not parse keeps the controller's last interval and brings up the prompt, on
  // stop as well as on start.
  if (const std::optional<int> typed = CLoopController::ParseInterval(m_intervalEdit->GetValue().ToStdWstring())) {
    interval = *typed;
  } else if (m_hooks.prompt) {
    m_hooks.prompt(kIntegerPrompt);
  } else {
    wxMessageBox(kIntegerPrompt, wxTheApp->GetAppDisplayName(), wxOK | wxICON_EXCLAMATION, this);
  }
  // The edit is rewritten with the interval actually used.
  m_intervalEdit->ChangeValue(wxString::Format(L"%d", interval));
  // While looping, the edit, data box, Send and mode buttons are disabled, so the looped text and
  // mode cannot change between ticks.
  for (wxWindow* window : std::initializer_list<wxWindow*>{m_intervalEdit, m_dataBox, m_sendButton})
    window->Enable(!on);
  for (wxRadioButton* button : m_modeButtons) button->Enable(!on);
  if (!on) {
    m_loopButton->SetLabel(L"Start loop");
    m_loop.Stop();
    return;
  }
  m_loopButton->SetLabel(L"Stop loop");
  const std::wstring text = m_dataBox->Edit().GetValue().ToStdWstring();
  const int mode = m_dataBox->Edit().GetMode();
  // The timer calls OnSend on each tick. The text and mode read just before go into the history
  // once here.
  m_loop.Start(interval, [this] { OnSend(); });
  // The looped text goes into the history once, and the box keeps it.
  if (UpdateHistory(text, mode) != SendHistory::Change::None && m_dataBox->GetCount() > 0) {
    // Entry 0 is selected and applied to the edit's model, and the mode buttons then follow the
    // mode that entry gives the edit.
    m_dataBox->SetSelection(0);
    MaskedControls::ApplySelectedHistoryItem(m_dataBox->Edit().Model(), m_dataBox->GetString(0).ToStdWstring());
    m_dataBox->Edit().ShowModel();
    FollowEditMode();
  }
}

void CTerminalBarDlg::ShowSendFileState(bool sending) {
  for (wxWindow* window : std::initializer_list<wxWindow*>{m_intervalEdit, m_dataBox, m_sendButton, m_loopButton})
    window->Enable(!sending && m_port.IsOpen());
  for (wxRadioButton* button : m_modeButtons) button->Enable(!sending && m_port.IsOpen());
  // The data box and the gauge share a place, so exactly one of them shows.
  m_dataBox->Show(!sending);
  m_progress->Show(sending);
  m_sendFileButton->SetLabel(sending ? L"Cancel" : L"Send file");
}

void CTerminalBarDlg::OnSendFile() {
  if (m_sendingFile) {
    // The thread ends after its current write and reports nothing.
    m_fileSender.Stop();
    m_sendingFile = false;
    ShowSendFileState(false);
    return;
  }
  if (!m_port.IsOpen()) return;
  std::wstring path;
  // A chooseFile hook replaces the file dialog, and false from it means nothing is sent.
  if (m_hooks.chooseFile) {
    if (!m_hooks.chooseFile(path)) return;
  } else {
    wxFileDialog dialog(this, wxFileSelectorPromptStr, wxEmptyString, wxEmptyString, kFileFilter,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    path = dialog.GetPath().ToStdWstring();
  }
  // A loop and a file transfer never write at the same time.
  if (m_loop.Running()) SetLoop(false);
  m_sendingFile = true;
  m_progress->SetValue(0);
  ShowSendFileState(true);
  CFileSender::Callbacks callbacks;
  // The sender's thread calls these, and CallAfter moves them to the UI thread. A report from an
  // older transfer id, or one arriving after a cancel, is dropped there.
  callbacks.progress = [this](std::uint64_t id, int percent) {
    CallAfter([this, id, percent] {
      if (m_sendingFile && id == m_fileSender.CurrentId()) m_progress->SetValue(percent);
    });
  };
  // The result is copied into the deferred call.
  callbacks.ended = [this](const FileSendResult& result) { CallAfter([this, result] { OnTransferEnded(result); }); };
  // The name's bytes on disk are its UTF-8: a wide path would be converted by
  // the C locale the program runs in, which holds no character past ASCII.
  m_fileSender.Start(std::filesystem::path(text::ToUtf8(path)), std::move(callbacks));
}

void CTerminalBarDlg::OnTransferEnded(const FileSendResult& result) {
  // The end of a transfer that was cancelled or replaced meanwhile.
  if (!m_sendingFile || result.id != m_fileSender.CurrentId()) return;
  // Stop is called even after the end, so that the sender's thread is joined here.
  m_fileSender.Stop();
  m_sendingFile = false;
  // Only ends that pass the check above are counted, so a cancelled transfer never adds one.
  ++m_transferEnds;
  ShowSendFileState(false);
  // A transfer that the port or the file cut short does not pass for a whole one.
  if (result.opened && result.sent < result.size)
    Status(ShortWriteText(WriteOutcome{static_cast<std::size_t>(result.sent), static_cast<std::size_t>(result.size)}));
}

void CTerminalBarDlg::StoreSettings() {
  // The history is stored outside the try block. BuildModeString reads the boxes, so this needs
  // the controls alive.
  StoreSendHistory(m_history.Entries(), GetSettings().MaxHist);
  try {
    CRegistry key(win::HKEY_CURRENT_USER, kSendSettingsKey);
    key.SetString(kSendDialogValue, BuildModeString());
  } catch (const CRegistryException&) {
    // Settings that cannot be kept start from the defaults next time.
  }
}

// ---------------------------------------------------------------- CTerminalBar

CTerminalBar::CTerminalBar(wxWindow* parent, platform::IDeviceIo& io, CTerminalBarDlg::Hooks hooks)
    : wxPanel(parent, res::ID_SEND_BAR, wxDefaultPosition, wxDefaultSize, wxCLIP_CHILDREN | wxTAB_TRAVERSAL) {
  // The dialog is a child of the pane, and the pane's least size comes from the dialog's content
  // height.
  m_dlg = new CTerminalBarDlg(this, io, std::move(hooks));
  SetMinSize(LeastSize());
  Bind(wxEVT_SIZE, &CTerminalBar::OnSize, this);
  Bind(wxEVT_PAINT, &CTerminalBar::OnPaint, this);
}

wxSize CTerminalBar::LeastSize() const {
  // A docked pane is never lower than its controls: the frame's pixel above and below.
  return wxSize(-1, m_dlg->ContentSize().y + 2);
}

void CTerminalBar::OnSize(wxSizeEvent& event) {
  const wxSize client = GetClientSize();
  // The dialog is inset one pixel on every side, leaving the frame that OnPaint draws. Sizes are
  // clamped at 0 for a pane smaller than 2 pixels.
  m_dlg->SetSize(1, 1, std::max(client.x - 2, 0), std::max(client.y - 2, 0));
  event.Skip();
}

void CTerminalBar::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  const wxRect inner = m_dlg->GetRect();
  // The rectangle lies one pixel outside the dialog's rect in the shadow colour. The transparent
  // brush leaves the inside unpainted.
  dc.DrawRectangle(inner.x - 1, inner.y - 1, inner.width + 2, inner.height + 2);
}
