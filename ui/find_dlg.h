// CFindDlg: the session's find dialog ("Find"): the text with its history,
// whole word, match case and the direction. The direction takes effect at once,
// also when the dialog is then cancelled.
#pragma once

#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>

#include "app/view_operations.h"
#include "ui/custom_controls.h"

class CFindDlg : public wxDialog {
 public:
  CFindDlg(wxWindow* parent, FindOptions& options);

  CComboCompletion* TextBox() const { return m_combo; }
  // What "Find" does: keep the text in the history, take the fields, close.
  void Accept();

 private:
  FindOptions& m_options;
  CComboCompletion* m_combo;
  wxCheckBox* m_wholeWord;
  wxCheckBox* m_matchCase;
  wxRadioButton* m_up;
  wxRadioButton* m_down;
};
