// The new-session dialog's window: controls laid out with sizers, their values
// taken into the form on every change.
#include "ui/wizard_dlg.h"

#include <wx/bmpbndl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/image.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "resources/resource.h"
#include "ui/command_bars.h"
#include "ui/command_state.h"
#include "ui/custom_controls.h"

namespace {

// The dialog's pictures, drawn on its light grey, which they treat as transparent.
constexpr std::uint32_t kPictureKey = 0xC0C0C0;
// Both the size each SVG is rendered at and the minimum size of the picture controls.
constexpr int kPictureSize = 32;

// Start now: a port with a green start arrow.
constexpr char kStartPictureSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
  <path d="M3 8 H23 L20 22 H6 Z" fill="#e8eef8" stroke="#17396b" stroke-width="2" stroke-linejoin="round"/>
  <g fill="#17396b"><circle cx="8" cy="12" r="1.5"/><circle cx="13" cy="12" r="1.5"/><circle cx="18" cy="12" r="1.5"/>
  <circle cx="10.5" cy="17" r="1.5"/><circle cx="15.5" cy="17" r="1.5"/></g>
  <path d="M19 16 L30 23 L19 30 Z" fill="#2e9d3a" stroke="#1b5e22" stroke-width="1.5" stroke-linejoin="round"/>
</svg>
)";
// A new window: a second window in front of the first.
constexpr char kNewWindowPictureSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
  <rect x="2" y="3" width="19" height="16" fill="#ffffff" stroke="#5a6b80" stroke-width="1.5"/>
  <rect x="2" y="3" width="19" height="4" fill="#8fa3bd"/>
  <rect x="11" y="13" width="19" height="16" fill="#ffffff" stroke="#17396b" stroke-width="1.5"/>
  <rect x="11" y="13" width="19" height="4" fill="#2b5fab"/>
  <path d="M20.5 20 V27 M17 23.5 H24" stroke="#2e9d3a" stroke-width="2.5" stroke-linecap="round"/>
</svg>
)";
// The same window: one window whose contents are replaced.
constexpr char kSameWindowPictureSvg[] =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
  <rect x="4" y="5" width="24" height="22" fill="#ffffff" stroke="#17396b" stroke-width="1.5"/>
  <rect x="4" y="5" width="24" height="5" fill="#2b5fab"/>
  <path d="M9 15 H23 M9 19 H23 M9 23 H18" stroke="#5a6b80" stroke-width="2" stroke-linecap="round"/>
</svg>
)";

// The picture rendered onto the key colour: the picture control keys its
// transparency on a colour, not on an alpha channel.
wxBitmap DrawPicture(const char* svg) {
  const wxSize size(kPictureSize, kPictureSize);
  // The SVG is rendered at 32 by 32; if the render fails, the image is not Ok and an empty bitmap
  // is returned.
  wxImage image = wxBitmapBundle::FromSVG(svg, size).GetBitmap(size).ConvertToImage();
  if (!image.IsOk()) return {};
  if (image.HasAlpha()) {
    // The key's red, green and blue bytes, which each pixel is blended over.
    const unsigned char key[3] = {(kPictureKey >> 16) & 0xFF, (kPictureKey >> 8) & 0xFF, kPictureKey & 0xFF};
    for (int y = 0; y < image.GetHeight(); ++y) {
      for (int x = 0; x < image.GetWidth(); ++x) {
        const unsigned alpha = image.GetAlpha(x, y);
        const auto over = [alpha](unsigned char c, unsigned char back) {
          // Each channel is composited over the key colour, with 127 added before dividing by 255
          // to round. Alpha 0 gives the key exactly, which the control then treats as transparent.
          // Alpha 255 keeps c. Alpha 128 with c 0 over a back of 192 gives (0 + 192 * 127 + 127) /
          // 255 = 96.
          return static_cast<unsigned char>((c * alpha + back * (255 - alpha) + 127) / 255);
        };
        image.SetRGB(x, y, over(image.GetRed(x, y), key[0]), over(image.GetGreen(x, y), key[1]),
                     over(image.GetBlue(x, y), key[2]));
      }
    }
    // With the blend done, alpha is dropped, so only the key colour marks transparency. Edge
    // pixels that were partly transparent become mixes with the key and stay visible.
    image.ClearAlpha();
  }
  return wxBitmap(image);
}

// Indexed by view kind: checkbox ids are IDC_WIZARD_VIEW + kind, so this order must follow the
// kinds, as kViewValues in the form does.
const wchar_t* const kViewTexts[ViewKindCount] = {L"&Table view", L"&Line view", L"&Dump view", L"Te&rminal view",
                                                  L"&Modbus view"};
// Index 0, 1 and 2 match m_capture and the createClose, readWrite and deviceControl fields in
// TakeControls.
const wchar_t* const kCaptureTexts[3] = {L"Create/Close", L"Read/Write", L"Device Control"};

}  // namespace

// Holds its wxTimer rather than being one: wxTimer's own Start would stand
// beside the one-shot Start.
class CWizardDlg::RefreshTimer : public OneShotTimer {
 public:
  // The dialog owns the wxTimer, so its events reach the dialog under kPortRefreshTimer, the id
  // bound at the end of the constructor.
  explicit RefreshTimer(CWizardDlg& owner) : m_timer(&owner, kPortRefreshTimer) {}
  // One firing per Start; a Start while it is running begins the delay again, which the debounce
  // relies on.
  void Start(int milliseconds) override { m_timer.StartOnce(milliseconds); }
  void Stop() override { m_timer.Stop(); }
  // A timer id, not a duration.
  static constexpr int kPortRefreshTimer = 1000;

 private:
  wxTimer m_timer;
};

CWizardDlg::CWizardDlg(wxWindow* parent, bool sessionOpen, std::function<PortMap()> enumerate, WizardValueStore store)
    : wxDialog(parent, res::IDD_WIZARD, kWizardCaption),
      m_store(std::move(store)),
      m_enumerate(std::move(enumerate)),
      m_form(SessionParams(m_store.readDword ? SessionParams::DwordReader([this](std::wstring_view name) {
               return m_store.readDword(std::wstring(name));
             })
                                             : SessionParams::DwordReader{}),
             sessionOpen, kRegisteredViewKinds, m_store) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* columns = new wxBoxSizer(wxHORIZONTAL);

  // Ports.
  auto* portColumn = new wxBoxSizer(wxVERTICAL);
  portColumn->Add(new wxStaticText(this, wxID_ANY, L"Choose serial ports for monitoring:"), 0, wxBOTTOM, 4);
  // Extended selection, so several ports can be monitored in one session.
  m_portList = new CHListBox(this, res::IDC_WIZARD_PORTS, wxLB_EXTENDED);
  m_portList->SetMinSize(wxSize(160, 160));
  portColumn->Add(m_portList, 1, wxEXPAND);
  portColumn->Add(new wxStaticText(this, wxID_ANY, L"Note: you can select multiple ports"), 0, wxTOP, 4);
  columns->Add(portColumn, 1, wxEXPAND | wxRIGHT, 10);

  // Views and the Modbus interpretation.
  auto* viewColumn = new wxBoxSizer(wxVERTICAL);
  viewColumn->Add(new wxStaticText(this, wxID_ANY, L"Choose desired vizualizers:"), 0, wxBOTTOM, 4);
  for (int kind = 0; kind < ViewKindCount; ++kind) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // View command ids follow the kinds from ID_VIEW_SHOW; a kind whose command has no icon gets
    // no picture in its row.
    const wxBitmapBundle icon = ui::CommandIcon(res::ID_VIEW_SHOW + kind);
    if (icon.IsOk()) {
      row->Add(new wxStaticBitmap(this, wxID_ANY, icon), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    }
    m_views[kind] = new wxCheckBox(this, res::IDC_WIZARD_VIEW + kind, kViewTexts[kind]);
    row->Add(m_views[kind], 0, wxALIGN_CENTER_VERTICAL);
    viewColumn->Add(row, 0, wxBOTTOM, 3);
  }
  // wxRB_GROUP starts the group, so RTU and ASCII exclude each other.
  m_rtu = new wxRadioButton(this, res::IDC_WIZARD_RTU, L"Modbus RTU", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
  m_ascii = new wxRadioButton(this, res::IDC_WIZARD_ASCII, L"Modbus ASCII");
  m_slave = new wxCheckBox(this, res::IDC_WIZARD_SLAVE, L"Monitor slave device");
  for (wxWindow* window :
       {static_cast<wxWindow*>(m_rtu), static_cast<wxWindow*>(m_ascii), static_cast<wxWindow*>(m_slave)})
    viewColumn->Add(window, 0, wxLEFT | wxBOTTOM, 3);
  columns->Add(viewColumn, 0, wxEXPAND);
  top->Add(columns, 1, wxEXPAND | wxALL, 10);

  // How the session starts, and what is captured.
  auto* options = new wxBoxSizer(wxHORIZONTAL);
  auto* session = new wxStaticBoxSizer(wxVERTICAL, this, L"New session options");
  // The pictures and checkboxes of a static box sizer are made children of its box.
  m_autoStartPicture = new CPicture(session->GetStaticBox(), res::IDC_WIZARD_AUTOSTART_PICTURE);
  m_autoStartPicture->SetMinSize(wxSize(kPictureSize, kPictureSize));
  m_autoStart = new wxCheckBox(session->GetStaticBox(), res::IDC_WIZARD_AUTOSTART, L"Start monitoring now");
  m_newWindowPicture = new CPicture(session->GetStaticBox(), res::IDC_WIZARD_NEW_WINDOW_PICTURE);
  m_newWindowPicture->SetMinSize(wxSize(kPictureSize, kPictureSize));
  m_newWindowCheck = new wxCheckBox(session->GetStaticBox(), res::IDC_WIZARD_NEW_WINDOW, L"Start in new &window");
  for (auto [picture, check] :
       {std::pair<CPicture*, wxCheckBox*>{m_autoStartPicture, m_autoStart}, {m_newWindowPicture, m_newWindowCheck}}) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(picture, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(check, 0, wxALIGN_CENTER_VERTICAL);
    session->Add(row, 0, wxALL, 3);
  }
  options->Add(session, 1, wxEXPAND | wxRIGHT, 10);
  auto* capture = new wxStaticBoxSizer(wxVERTICAL, this, L"Capture options");
  for (int i = 0; i < 3; ++i) {
    m_capture[i] = new wxCheckBox(capture->GetStaticBox(), res::IDC_WIZARD_CAPTURE + i, kCaptureTexts[i]);
    capture->Add(m_capture[i], 0, wxALL, 3);
  }
  options->Add(capture, 0, wxEXPAND);
  top->Add(options, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  m_okButton = new wxButton(this, wxID_OK, L"Start monitoring");
  buttons->Add(m_okButton, 0, wxRIGHT, 6);
  buttons->Add(new wxButton(this, wxID_CANCEL, L"Cancel"));
  top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
  SetSizerAndFit(top);
  EnterPressesDefault(*this);

  // m_debounce is declared after m_timer, so it is destroyed first and never outlives the timer it
  // holds.
  m_timer = std::make_unique<RefreshTimer>(*this);
  m_debounce = std::make_unique<DeviceChangeDebounce>(*m_timer, [this] { FillPortList(); });

  // OnInitDialog: the controls from the form, then the list.
  const SessionParams& p = m_form.params;
  for (int kind = 0; kind < ViewKindCount; ++kind) {
    m_views[kind]->SetValue(p.views[kind].enabled != 0);
    // Views still to come stay unchecked and disabled.
    m_views[kind]->Enable(m_form.ViewAvailable(kind));
  }
  m_capture[0]->SetValue(p.createClose != 0);
  m_capture[1]->SetValue(p.readWrite != 0);
  m_capture[2]->SetValue(p.deviceControl != 0);
  m_autoStart->SetValue(p.autoStart != 0);
  m_newWindowCheck->SetValue(p.newWindow != 0);
  // Start stays off until the filled form has been judged.
  m_okButton->Enable(false);
  // FillPortList also runs UpdateStartButton, which reads every checkbox through TakeControls. The
  // view, capture, start and window checks are already set above, so that read keeps their values.
  FillPortList();
  m_newWindowCheck->Enable(m_form.NewWindowEnabled());
  m_autoStartPicture->SetBitmap(DrawPicture(kStartPictureSvg), kPictureKey);
  // The picture is chosen once here from whether the new-window check may be used; it does not
  // change when the box is ticked.
  m_newWindowPicture->SetBitmap(DrawPicture(m_form.NewWindowEnabled() ? kNewWindowPictureSvg : kSameWindowPictureSvg),
                                kPictureKey);
  // Mode 1 is RTU and 2 is ASCII, as OnOK writes them; any other value leaves both unchecked.
  m_rtu->SetValue(p.modbusMode == 1);
  m_ascii->SetValue(p.modbusMode == 2);
  m_slave->SetValue(p.modbusSlave);
  UpdateStartButton();

  // Only the view and capture boxes and the port list re-judge Start. The start, window and Modbus
  // controls are read at the next TakeControls, and at OK at the latest.
  for (wxCheckBox* box : m_views) box->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateStartButton(); });
  for (wxCheckBox* box : m_capture) box->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateStartButton(); });
  m_portList->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { OnPortSelChange(); });
  // A double-click starts the session at once, but only after Start has been recomputed and found
  // enabled.
  m_portList->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) {
    UpdateStartButton();
    if (m_okButton->IsEnabled()) OnOK();
  });
  // Bound on the button and not skipped, so OnOK, which commits the values, is what ends the
  // dialog, not the dialog's default OK handling.
  m_okButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOK(); });
  Bind(
      wxEVT_TIMER, [this](wxTimerEvent&) { m_debounce->OnTimer(); }, RefreshTimer::kPortRefreshTimer);
}

CWizardDlg::~CWizardDlg() = default;

// True only for the device events that start a refill.
bool CWizardDlg::OnDeviceChange(std::uint32_t event) { return m_debounce->OnDeviceChange(event); }

// Copies the checkboxes into m_form.params; ports are taken in OnPortSelChange, and the Modbus
// mode and slave only at OK.
void CWizardDlg::TakeControls() {
  SessionParams& p = m_form.params;
  for (int kind = 0; kind < ViewKindCount; ++kind) p.views[kind].enabled = m_views[kind]->GetValue() ? 1 : 0;
  p.createClose = m_capture[0]->GetValue() ? 1 : 0;
  p.readWrite = m_capture[1]->GetValue() ? 1 : 0;
  p.deviceControl = m_capture[2]->GetValue() ? 1 : 0;
  p.autoStart = m_autoStart->GetValue() ? 1 : 0;
  p.newWindow = m_newWindowCheck->GetValue() ? 1 : 0;
}

void CWizardDlg::FillPortList() {
  // With no enumerator the map is empty, so the list shows only the no-ports text and is disabled.
  const WizardPortList list = m_form.FillPortList(m_enumerate ? m_enumerate() : PortMap{});
  m_portList->ResetContent();
  for (const std::wstring& item : list.items) m_portList->AddString(item);
  // Reselects the rows the form chose: kept ports still present, or else the first port.
  for (int index : list.selected) m_portList->SetSelection(index);
  m_portList->Enable(list.enabled);
  // The whole rule: a refill must not offer a start with no view checked or
  // nothing to capture.
  UpdateStartButton();
}

void CWizardDlg::OnPortSelChange() {
  wxArrayInt selections;
  m_portList->GetSelections(selections);
  std::vector<std::wstring> names;
  // With no ports the only row is the placeholder text, so no name is passed; the port string
  // becomes empty and Start stays disabled.
  if (m_form.hasPorts) {
    for (int index : selections) names.push_back(m_portList->GetString(index).ToStdWstring());
  }
  m_form.SelectPorts(names);
  UpdateStartButton();
}

void CWizardDlg::UpdateStartButton() {
  TakeControls();
  // The Modbus controls follow the form's state after the controls have been taken in.
  const bool modbus = m_form.ModbusOptionsEnabled();
  m_rtu->Enable(modbus);
  m_ascii->Enable(modbus);
  m_slave->Enable(modbus);
  m_okButton->Enable(m_form.StartEnabled());
}

void CWizardDlg::OnOK() {
  TakeControls();
  // RTU unless ASCII is chosen: never a session without a mode.
  m_form.params.modbusMode = m_ascii->GetValue() ? 2 : 1;
  m_form.params.modbusSlave = m_slave->GetValue();
  // A failed Commit still ends the dialog with OK; Committed() reports it, and the session starts
  // anyway.
  m_committed = m_form.Commit(m_store);
  EndModal(wxID_OK);
}
