// The find dialog.
#include "ui/find_dlg.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "resources/resource.h"
#include "resources/strings.h"
#include "views/find.h"

CFindDlg::CFindDlg(wxWindow* parent, FindOptions& options)
    : wxDialog(parent, res::IDD_FIND, res::text::kFindCaption), m_options(options) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  m_combo = new CComboCompletion(this, res::IDC_FIND_TEXT);
  // History entries are appended in the order LoadFindHistory returns them. ChangeValue then sets
  // the current text without sending a text-changed event.
  for (const std::wstring& text : LoadFindHistory()) m_combo->Append(text);
  m_combo->ChangeValue(options.text);
  top->Add(m_combo, 0, wxEXPAND | wxALL, 8);

  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* checks = new wxBoxSizer(wxVERTICAL);
  m_wholeWord = new wxCheckBox(this, res::IDC_FIND_WHOLE_WORD, res::text::kWholeWord);
  m_matchCase = new wxCheckBox(this, res::IDC_FIND_MATCH_CASE, res::text::kMatchCase);
  m_wholeWord->SetValue(options.wholeWord);
  m_matchCase->SetValue(options.matchCase);
  checks->Add(m_wholeWord, 0, wxBOTTOM, 4);
  checks->Add(m_matchCase);
  row->Add(checks, 1, wxALL, 8);
  auto* direction = new wxStaticBoxSizer(wxHORIZONTAL, this, res::text::kDirection);
  // wxRB_GROUP on m_up starts an exclusive group, and m_down joins it as the next radio button
  // created in the same static box. So exactly one of the two is ever checked.
  m_up = new wxRadioButton(direction->GetStaticBox(), res::IDC_FIND_UP, res::text::kUp, wxDefaultPosition,
                           wxDefaultSize, wxRB_GROUP);
  m_down = new wxRadioButton(direction->GetStaticBox(), res::IDC_FIND_DOWN, res::text::kDown);
  (options.searchUp ? m_up : m_down)->SetValue(true);
  direction->Add(m_up, 0, wxALL, 4);
  direction->Add(m_down, 0, wxALL, 4);
  row->Add(direction, 0, wxALL, 8);
  top->Add(row);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* find = new wxButton(this, wxID_OK, L"Find");
  find->SetDefault();
  buttons->Add(find, 0, wxALL, 4);
  buttons->Add(new wxButton(this, wxID_CANCEL, L"Cancel"), 0, wxALL, 4);
  top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 4);
  SetSizerAndFit(top);
  EnterPressesDefault(*this);

  // The direction is written into m_options here, on each click. Accept never reads the radio
  // buttons, so a later Cancel cannot undo a direction change.
  m_up->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { m_options.searchUp = true; });
  m_down->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { m_options.searchUp = false; });
  find->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Accept(); });
  // The previous search text is selected and focused, so the first key typed replaces it.
  m_combo->SelectAll();
  m_combo->SetFocus();
}

void CFindDlg::Accept() {
  const std::wstring text = m_combo->GetValue().ToStdWstring();
  // A text that cannot be kept in the history is still searched for.
  AddToFindHistory(text);
  m_options.text = text;
  // The check boxes are read only here. Cancel therefore leaves wholeWord and matchCase as they
  // were.
  m_options.wholeWord = m_wholeWord->GetValue();
  m_options.matchCase = m_matchCase->GetValue();
  EndModal(wxID_OK);
}
