// The masked edit and the masked combo box of the send terminal's data box. The
// windows only carry events to MaskEditModel and show what it holds; the combo
// box is a wxComboCtrl with a popup list whose edit is our own CMaskEdit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <wx/odcombo.h>
#include <wx/textctrl.h>

#include "ui/mask_edit_model.h"

namespace MaskedControls {

class CMaskEdit : public wxTextCtrl {
 public:
  CMaskEdit(wxWindow* parent, wxWindowID id, long style = 0);
  ~CMaskEdit() override;

  // With `clear`, a change of mode empties the box.
  void SetMode(int mode, bool clear);
  SendMode GetMode() const { return m_model.Mode(); }
  // Empties the box; wxTextEntry::Clear stays the plain text clear.
  void ClearContent();
  void SetContent(const wxString& text);
  void PadAndRender();
  void MoveCaretToEnd();
  // The bytes typed in a numeric mode; nothing in String mode.
  void GetBytes(std::vector<std::uint8_t>& bytes) const { m_model.GetBytes(bytes); }

  MaskEditModel& Model() { return m_model; }
  // Takes the window's text and selection into the model (before each event).
  void SyncModel();
  // Shows the model's text and selection.
  void ShowModel();

  // A paste cut at the box's limit: characters kept, characters given.
  std::function<void(std::size_t kept, std::size_t given)> m_pasteCut;

  // Text in UTF-8 that the toolkit's edit is about to insert at `position` by
  // itself (a drop, the middle button's paste, typing in String mode). True
  // when it does not fit the box: the edit must not insert it, and this edit
  // inserts what fits, as a paste, and tells what was cut.
  bool TakeOverlongInsert(const std::string& utf8, long position);

 private:
  void Apply(const EditResult& result);
  void PasteFromClipboard();
  void OnChar(wxKeyEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnKeyUp(wxKeyEvent& event);
  void OnKillFocus(wxFocusEvent& event);
  void OnLeftUp(wxMouseEvent& event);
  void OnRightDown(wxMouseEvent& event);
  void OnPaste(wxClipboardTextEvent& event);
  void OnText(wxCommandEvent& event);

  MaskEditModel m_model;
  // The toolkit's "insert-text" handler, and whether the model's text is on its way in.
  unsigned long m_insertHandler = 0;
  bool m_showing = false;
};

class CMaskComboBox : public wxOwnerDrawnComboBox {
 public:
  CMaskComboBox(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);

  // Appends an entry, shown with its mode's prefix.
  void AddHistory(const wxString& text, int mode);
  // Inserts an entry at `index` (clamped to the list) in the edit's current mode.
  void InsertHistory(int index, const wxString& text);
  // An entry's text without its prefix.
  wxString GetHistoryText(int index) const;
  // The mode an entry was stored with.
  int GetHistoryMode(int index) const;
  void GetBytes(std::vector<std::uint8_t>& bytes) const { m_edit->GetBytes(bytes); }
  void ClearEdit() { m_edit->ClearContent(); }
  CMaskEdit& Edit() { return *m_edit; }

 private:
  void OnEditKeyDown(wxKeyEvent& event);
  void OnSelected(wxCommandEvent& event);
  // After a chosen entry: its full text, when the list put it into the edit,
  // loses its prefix.
  void ApplyHistoryItem(const std::wstring& item);

  CMaskEdit* m_edit = nullptr;
};

}  // namespace MaskedControls
