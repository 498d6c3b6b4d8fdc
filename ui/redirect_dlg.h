// CRedirectDlg ("Redirect view to file"): the redirect file, its format and the
// split rule with its size or duration, on a copy of a view's redirect target.
#pragma once

#include <array>
#include <optional>
#include <string>

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "views/redirect_target.h"

class CRedirectDlg : public wxDialog {
 public:
  CRedirectDlg(wxWindow* parent, const RedirectTarget& target, const std::wstring& filter);

  const RedirectTarget& Target() const { return m_target; }
  // Choosing a split rule (what the list does).
  void SetSplitMode(int mode);
  // The file chosen with "..." (what the save dialog gives).
  void SetFile(const std::wstring& path, int writerType);
  // What OK does: false (the dialog stays, with a message) when the size is not
  // a whole number above 0 or the duration is zero.
  bool Accept();
  // The message Accept would show, or nothing when the fields are good.
  std::optional<std::wstring> FieldsProblem() const;

  wxTextCtrl* FileName() const { return m_fileName; }
  wxTextCtrl* Size() const { return m_size; }

 private:
  void ShowTarget();
  void OnBrowse();

  RedirectTarget m_target;
  std::wstring m_filter;
  std::uint64_t m_sizeValue;
  wxTextCtrl* m_fileName;
  wxChoice* m_split;
  wxTextCtrl* m_size;
  wxSpinButton* m_spin;
  wxStaticText* m_kb;
  wxSpinCtrl* m_hours;
  wxSpinCtrl* m_minutes;
  wxSpinCtrl* m_seconds;
  std::array<wxStaticText*, 3> m_durationLabels{};  // "h", "m", "s"
  wxWindow* m_ok;
};
