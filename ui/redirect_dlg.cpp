// The redirect dialog.
#include "ui/redirect_dlg.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/valtext.h>

#include "platform/text.h"
#include "resources/resource.h"
#include "resources/strings.h"
#include "ui/custom_controls.h"
#include "ui/redirect_names.h"
#include "views/redirect.h"

// The dialog works on its own copy of the target, so the caller's target changes only if it reads
// Target() afterwards; the size field starts from InitialSizeField.
CRedirectDlg::CRedirectDlg(wxWindow* parent, const RedirectTarget& target, const std::wstring& filter)
    : wxDialog(parent, res::IDD_REDIRECT, res::text::kRedirectCaption),
      m_target(target),
      m_filter(filter),
      m_sizeValue(InitialSizeField(target)) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticText(this, wxID_ANY, res::text::kRedirectChoose), 0, wxALL, 8);
  auto* fileRow = new wxBoxSizer(wxHORIZONTAL);
  // Read-only: the path changes only through "..." (OnBrowse, then SetFile), never by typing.
  m_fileName =
      new wxTextCtrl(this, res::IDC_REDIRECT_FILE, wxEmptyString, wxDefaultPosition, wxSize(360, -1), wxTE_READONLY);
  auto* browse = new wxButton(this, res::IDC_REDIRECT_BROWSE, L"...", wxDefaultPosition, wxSize(32, -1));
  fileRow->Add(m_fileName, 1, wxRIGHT, 4);
  fileRow->Add(browse);
  top->Add(fileRow, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

  auto* splitRow = new wxBoxSizer(wxHORIZONTAL);
  wxArrayString modes;
  for (const wchar_t* text : res::text::kSplitModeTexts) modes.Add(text);
  m_split = new wxChoice(this, res::IDC_REDIRECT_SPLIT, wxDefaultPosition, wxDefaultSize, modes);
  // The validator admits digits only, and SetMaxLength keeps typed text to four characters;
  // FieldsProblem still checks the text when OK is pressed.
  m_size = new wxTextCtrl(this, res::IDC_REDIRECT_SIZE, wxEmptyString, wxDefaultPosition, wxSize(60, -1), 0,
                          wxTextValidator(wxFILTER_DIGITS));
  m_size->SetMaxLength(4);
  m_spin = new wxSpinButton(this, res::IDC_REDIRECT_SPIN);
  m_spin->SetRange(10, 10000);
  m_spin->SetValue(1000);
  m_kb = new wxStaticText(this, res::IDC_REDIRECT_KB, res::text::kKB);
  m_hours = new wxSpinCtrl(this, res::IDC_REDIRECT_DURATION, wxEmptyString, wxDefaultPosition, wxSize(60, -1),
                           wxSP_ARROW_KEYS, 0, 99999);
  m_minutes = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(50, -1), wxSP_ARROW_KEYS, 0, 59);
  m_seconds = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(50, -1), wxSP_ARROW_KEYS, 0, 59);
  // The stored seconds are split across three fields, for example 3725 s gives 1 h, 2 m, 5 s; the
  // hours are capped at 99999 to stay within their control's range.
  const std::uint64_t duration = InitialDurationSeconds(target);
  m_hours->SetValue(static_cast<int>(std::min<std::uint64_t>(duration / 3600, 99999)));
  m_minutes->SetValue(static_cast<int>(duration / 60 % 60));
  m_seconds->SetValue(static_cast<int>(duration % 60));
  splitRow->Add(m_split, 0, wxRIGHT, 8);
  splitRow->Add(m_size, 0, wxALIGN_CENTER_VERTICAL);
  splitRow->Add(m_spin, 0, wxALIGN_CENTER_VERTICAL);
  splitRow->Add(m_kb, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 4);
  m_durationLabels = {new wxStaticText(this, wxID_ANY, L"h"), new wxStaticText(this, wxID_ANY, L"m"),
                      new wxStaticText(this, wxID_ANY, L"s")};
  splitRow->Add(m_hours, 0, wxALIGN_CENTER_VERTICAL);
  splitRow->Add(m_durationLabels[0], 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 2);
  splitRow->Add(m_minutes, 0, wxALIGN_CENTER_VERTICAL);
  splitRow->Add(m_durationLabels[1], 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 2);
  splitRow->Add(m_seconds, 0, wxALIGN_CENTER_VERTICAL);
  splitRow->Add(m_durationLabels[2], 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2);
  top->Add(splitRow, 0, wxALL, 8);

  auto* buttons = CreateButtonSizer(wxOK | wxCANCEL);
  top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);
  SetSizerAndFit(top);
  EnterPressesDefault(*this);
  // FindWindow can return null, which is why every use of m_ok below is guarded.
  m_ok = FindWindow(wxID_OK);

  browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); });
  m_split->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { SetSplitMode(m_split->GetSelection()); });
  // ChangeValue writes the arrows' position into the edit without raising a text event.
  m_spin->Bind(wxEVT_SPIN, [this](wxSpinEvent& e) { m_size->ChangeValue(std::to_wstring(e.GetPosition())); });
  if (m_ok != nullptr) {
    // The event is not skipped, so the dialog's own OK handling never runs: a field that fails
    // Accept keeps the dialog open.
    m_ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
      if (Accept()) EndModal(wxID_OK);
    });
  }
  // The stored mode is clamped to 0..4 before use; SetSplitMode then shows the matching fields and
  // fills the rest through ShowTarget.
  SetSplitMode(std::clamp(static_cast<int>(m_target.splitMode), 0, 4));
  // The keyboard starts at the first field, not at the default button, so
  // that Tab goes through the fields in the order they are read.
  m_fileName->SetFocus();
}

void CRedirectDlg::SetSplitMode(int mode) {
  m_target.splitMode = static_cast<SplitMode>(std::clamp(mode, 0, 4));
  // Only SplitBySize and LimitSize use the size fields, and only SplitByTime and SplitByIdle use
  // the duration; any other mode hides both groups.
  const bool size = m_target.splitMode == SplitBySize || m_target.splitMode == LimitSize;
  const bool time = m_target.splitMode == SplitByTime || m_target.splitMode == SplitByIdle;
  for (wxWindow* w : std::initializer_list<wxWindow*>{m_size, m_spin, m_kb}) {
    w->Show(size);
    w->Enable(size);
  }
  // The duration's labels go with its fields: left alone they would stand
  // beside the size, or by themselves.
  for (wxWindow* w : std::initializer_list<wxWindow*>{m_hours, m_minutes, m_seconds, m_durationLabels[0],
                                                      m_durationLabels[1], m_durationLabels[2]}) {
    w->Show(time);
    w->Enable(time);
  }
  // The file name shown depends on the split mode (RedirectFileName), so it is refreshed after
  // every mode change.
  ShowTarget();
}

void CRedirectDlg::ShowTarget() {
  // Without a path the split rule and OK stay disabled, so the dialog cannot be accepted before a
  // file is chosen.
  const bool hasPath = !m_target.path.empty();
  m_split->Enable(hasPath);
  if (m_ok != nullptr) m_ok->Enable(hasPath);
  // A name given as bytes that are no UTF-8 holds values the display cannot take.
  m_fileName->ChangeValue(text::ForDisplay(RedirectFileName(m_target, CurrentSeconds())));
  m_split->SetSelection(m_target.splitMode);
  // m_sizeValue changes only in Accept, so a size typed but not yet accepted is put back to the
  // last accepted value whenever the mode or file changes.
  m_size->ChangeValue(std::to_wstring(m_sizeValue));
  // Layout is needed because fields were shown or hidden.
  Layout();
}

void CRedirectDlg::SetFile(const std::wstring& path, int writerType) {
  m_target.path = path;
  // The writer type is clamped to 0..4, whatever index the caller passes.
  m_target.writerType = static_cast<WriterType>(std::clamp(writerType, 0, 4));
  ShowTarget();
}

void CRedirectDlg::OnBrowse() {
  wxFileDialog dialog(this, wxFileSelectorPromptStr, wxEmptyString, m_target.path, WxFileFilter(m_filter),
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  // Filter index and writer type are one apart (SetFile below adds 1): writer type 3 selects
  // filter 2, which comes back as 3; writer type 0 selects the first filter.
  dialog.SetFilterIndex(m_target.writerType > 0 ? m_target.writerType - 1 : 0);
  if (dialog.ShowModal() != wxID_OK) return;
  SetFile(dialog.GetPath().ToStdWstring(), dialog.GetFilterIndex() + 1);
}

bool CRedirectDlg::Accept() {
  if (std::optional<std::wstring> problem = FieldsProblem()) {
    wxMessageBox(*problem, res::text::kApplicationName, wxOK, this);
    return false;
  }
  // In the duration modes size stays 0, which SplitValueFromFields ignores; in the size modes
  // FieldsProblem has already confirmed 1..15 digits, so ToULong parses it.
  unsigned long size = 0;
  if (m_target.splitMode == SplitBySize || m_target.splitMode == LimitSize) {
    m_size->GetValue().ToULong(&size);
    m_sizeValue = size;
  }
  // In the duration modes the stored value is the total in seconds; in other modes it is 0.
  m_target.splitValue =
      SplitValueFromFields(m_target.splitMode, size, m_hours->GetValue(), m_minutes->GetValue(), m_seconds->GetValue());
  return true;
}

std::optional<std::wstring> CRedirectDlg::FieldsProblem() const {
  // The size is checked as raw text, so an empty or all-zero entry is caught before any parse.
  return SplitFieldsProblem(m_target.splitMode, m_size->GetValue().ToStdWstring(), m_hours->GetValue(),
                            m_minutes->GetValue(), m_seconds->GetValue());
}
