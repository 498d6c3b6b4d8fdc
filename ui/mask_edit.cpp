// The masked edit and combo box windows: events in, the model's text out.
#include "ui/mask_edit.h"

#include <algorithm>
#include <cstdint>

#include <glib-object.h>

#include <cstring>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

namespace MaskedControls {

namespace {

EditKey KeyOf(int code) {
  switch (code) {
    case WXK_SHIFT:
      return EditKey::Shift;
    case WXK_END:
    case WXK_NUMPAD_END:
      return EditKey::End;
    case WXK_HOME:
    case WXK_NUMPAD_HOME:
      return EditKey::Home;
    case WXK_LEFT:
    case WXK_NUMPAD_LEFT:
      return EditKey::Left;
    case WXK_RIGHT:
    case WXK_NUMPAD_RIGHT:
      return EditKey::Right;
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE:
      return EditKey::Delete;
    default:
      return EditKey::Other;
  }
}

void CopyToClipboard(const std::wstring& text) {
  wxClipboardLocker lock;
  if (!lock) return;
  wxTheClipboard->SetData(new wxTextDataObject(text));
}

// The toolkit's edit inserts text (its length in bytes, -1 when it ends with a
// NUL) at *position; a text the box cannot hold does not reach it.
void OnNativeInsertText(GObject* editable, const gchar* text, gint length, gint* position, gpointer edit) {
  if (text == nullptr || position == nullptr) return;
  const std::string inserted(text, length < 0 ? std::strlen(text) : static_cast<std::size_t>(length));
  if (static_cast<CMaskEdit*>(edit)->TakeOverlongInsert(inserted, *position))
    g_signal_stop_emission_by_name(editable, "insert-text");
}

}  // namespace

CMaskEdit::CMaskEdit(wxWindow* parent, wxWindowID id, long style)
    : wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, style) {
  Bind(wxEVT_CHAR, &CMaskEdit::OnChar, this);
  Bind(wxEVT_KEY_DOWN, &CMaskEdit::OnKeyDown, this);
  Bind(wxEVT_KEY_UP, &CMaskEdit::OnKeyUp, this);
  Bind(wxEVT_KILL_FOCUS, &CMaskEdit::OnKillFocus, this);
  Bind(wxEVT_LEFT_UP, &CMaskEdit::OnLeftUp, this);
  Bind(wxEVT_RIGHT_DOWN, &CMaskEdit::OnRightDown, this);
  Bind(wxEVT_TEXT_PASTE, &CMaskEdit::OnPaste, this);
  Bind(wxEVT_TEXT, &CMaskEdit::OnText, this);
  // Text dropped on the box or pasted with the middle button never passes the
  // paste event: the toolkit's edit inserts it itself, and would cut it at
  // its limit without a word.
  auto* entry = reinterpret_cast<GObject*>(GetHandle());
  if (entry != nullptr && g_signal_lookup("insert-text", G_OBJECT_TYPE(entry)) != 0)
    m_insertHandler = g_signal_connect(entry, "insert-text", G_CALLBACK(OnNativeInsertText), this);
}

CMaskEdit::~CMaskEdit() {
  if (m_insertHandler != 0 && GetHandle() != nullptr)
    g_signal_handler_disconnect(reinterpret_cast<GObject*>(GetHandle()), m_insertHandler);
}

bool CMaskEdit::TakeOverlongInsert(const std::string& utf8, long position) {
  if (m_showing) return false;
  if (Utf8Size(GetValue().ToStdWstring()) + utf8.size() <= kMaxTextLength) return false;
  const std::wstring text = wxString::FromUTF8(utf8.data(), utf8.size()).ToStdWstring();
  // Not while the edit is inside its own insertion.
  CallAfter([this, position, text] {
    SyncModel();
    const std::size_t taken = m_model.Insert(position, text);
    ShowModel();
    if (taken < text.size() && m_pasteCut) m_pasteCut(taken, text.size());
  });
  return true;
}

void CMaskEdit::SyncModel() {
  long from = 0;
  long to = 0;
  GetSelection(&from, &to);
  m_model.SyncFromWindow(GetValue().ToStdWstring(), from, to);
}

void CMaskEdit::ShowModel() {
  const wxString text(m_model.Text());
  m_showing = true;
  if (GetValue() != text) ChangeValue(text);
  m_showing = false;
  SetSelection(m_model.SelectionStart(), m_model.SelectionEnd());
  ShowPosition(m_model.Caret());
}

void CMaskEdit::SetMode(int mode, bool clear) {
  SyncModel();
  const SendMode before = m_model.Mode();
  m_model.SetMode(mode, clear);
  if (m_model.Mode() != before) ShowModel();
}

void CMaskEdit::ClearContent() {
  m_model.ClearContent();
  ShowModel();
}

void CMaskEdit::SetContent(const wxString& text) {
  m_model.SetContent(text.ToStdWstring());
  ShowModel();
}

void CMaskEdit::PadAndRender() {
  SyncModel();
  if (!m_model.Numeric()) return;
  m_model.PadAndRender();
  ShowModel();
}

void CMaskEdit::MoveCaretToEnd() {
  SyncModel();
  m_model.MoveCaretToEnd();
  ShowModel();
}

void CMaskEdit::Apply(const EditResult& result) {
  if (result.copy) CopyToClipboard(*result.copy);
  if (result.paste) {
    PasteFromClipboard();
  } else if (result.handled) {
    ShowModel();
  }
}

void CMaskEdit::PasteFromClipboard() {
  wxString text;
  {
    wxClipboardLocker lock;
    if (!lock) return;
    wxTextDataObject data;
    if (!wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || !wxTheClipboard->GetData(data)) return;
    text = data.GetText();
  }
  SyncModel();
  const std::wstring given = text.ToStdWstring();
  const std::size_t taken = m_model.Paste(given);
  ShowModel();
  if (taken < given.size() && m_pasteCut) m_pasteCut(taken, given.size());
}

void CMaskEdit::OnChar(wxKeyEvent& event) {
  const wxChar ch = event.GetUnicodeKey();
  // Navigation and dialog keys never reach an edit as characters on the home
  // platform: they stay with the dialog.
  if (!m_model.Numeric() || ch == WXK_NONE || ch == WXK_TAB || ch == WXK_RETURN || ch == WXK_ESCAPE) {
    event.Skip();
    return;
  }
  SyncModel();
  Apply(m_model.OnChar(static_cast<wchar_t>(ch)));
}

void CMaskEdit::OnKeyDown(wxKeyEvent& event) {
  SyncModel();
  const EditResult result = m_model.OnKeyDown(KeyOf(event.GetKeyCode()));
  if (!result.handled) {
    event.Skip();
    return;
  }
  Apply(result);
}

void CMaskEdit::OnKeyUp(wxKeyEvent& event) {
  m_model.OnKeyUp(KeyOf(event.GetKeyCode()));
  event.Skip();
}

void CMaskEdit::OnKillFocus(wxFocusEvent& event) {
  if (m_model.Numeric()) {
    SyncModel();
    m_model.OnKillFocus();
    ShowModel();
  } else {
    m_model.OnKillFocus();
  }
  event.Skip();
}

void CMaskEdit::OnLeftUp(wxMouseEvent& event) {
  event.Skip();
  // The native release moves the selection after this handler.
  CallAfter([this] {
    SyncModel();
    if (!m_model.Numeric()) return;
    m_model.OnLeftButtonUp();
    ShowModel();
  });
}

void CMaskEdit::OnRightDown(wxMouseEvent& event) {
  if (!m_model.OnRightButtonDown().handled) event.Skip();
}

void CMaskEdit::OnPaste(wxClipboardTextEvent&) { PasteFromClipboard(); }

void CMaskEdit::OnText(wxCommandEvent& event) {
  event.Skip();
  // The model shows its text without this event; in a numeric mode a text it
  // did not show came in past the keys and the clipboard (the selection pasted
  // with the middle button, text dropped on the box), and is taken as a paste,
  // so that the box holds only the digits that Send turns into bytes.
  if (!m_model.Numeric() || GetValue().ToStdWstring() == m_model.Text()) return;
  SyncModel();
  if (HasHistoryPrefix(m_model.Text())) {
    // The combo box's own write of a chosen entry.
    StripHistoryPrefix(m_model);
  } else {
    const std::wstring shown = m_model.Text();
    m_model.Paste(shown);
  }
  ShowModel();
}

CMaskComboBox::CMaskComboBox(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxOwnerDrawnComboBox(parent, id, wxEmptyString, pos, size, 0, nullptr) {
  // The combo control made a plain text control; ours takes its place.
  wxTextCtrl* builtIn = m_text;
  m_edit = new CMaskEdit(this, wxID_ANY, wxNO_BORDER);
  // The combo control reaches its edit through both (the main window is the
  // edit when there is one).
  m_text = m_edit;
  if (m_mainWindow == builtIn) m_mainWindow = m_edit;
  if (builtIn != nullptr) builtIn->Destroy();
  m_edit->SetMode(kSendString, true);
  OnResize();
  m_edit->Bind(wxEVT_KEY_DOWN, &CMaskComboBox::OnEditKeyDown, this);
  Bind(wxEVT_COMBOBOX, &CMaskComboBox::OnSelected, this);
}

void CMaskComboBox::OnEditKeyDown(wxKeyEvent& event) {
  // The keys the combo control's own edit gives to the list: F4 and Alt+Down
  // open it, Up and Down step through the entries while it is closed.
  if (IsKeyPopupToggle(event)) {
    Popup();
    return;
  }
  const int code = event.GetKeyCode();
  if (!IsPopupShown() && GetPopupControl() != nullptr &&
      (code == WXK_UP || code == WXK_DOWN || code == WXK_NUMPAD_UP || code == WXK_NUMPAD_DOWN)) {
    GetPopupControl()->OnComboKeyEvent(event);
    return;
  }
  event.Skip();
}

void CMaskComboBox::AddHistory(const wxString& text, int mode) {
  Append(HistoryItemText(text.ToStdWstring(), mode), reinterpret_cast<void*>(static_cast<std::intptr_t>(mode)));
}

void CMaskComboBox::InsertHistory(int index, const wxString& text) {
  const int mode = m_edit->GetMode();
  index = std::clamp(index, 0, static_cast<int>(GetCount()));
  Insert(HistoryItemText(text.ToStdWstring(), mode), static_cast<unsigned>(index),
         reinterpret_cast<void*>(static_cast<std::intptr_t>(mode)));
}

wxString CMaskComboBox::GetHistoryText(int index) const {
  if (index < 0 || static_cast<unsigned>(index) >= GetCount()) return {};
  return HistoryText(GetString(static_cast<unsigned>(index)).ToStdWstring());
}

int CMaskComboBox::GetHistoryMode(int index) const {
  if (index < 0 || static_cast<unsigned>(index) >= GetCount()) return kSendString;
  return static_cast<int>(reinterpret_cast<std::intptr_t>(GetClientData(static_cast<unsigned>(index))));
}

void CMaskComboBox::OnSelected(wxCommandEvent& event) {
  event.Skip();
  const int index = event.GetInt();
  // Only an entry chosen from the list is applied: a typed text that merely
  // begins like a prefix stays as it is.
  if (index < 0 || static_cast<unsigned>(index) >= GetCount()) return;
  const std::wstring item = GetString(static_cast<unsigned>(index)).ToStdWstring();
  ApplySelectedHistoryItem(m_edit->Model(), item);
  m_edit->ShowModel();
  // The list may put the entry's full text into the edit after this event.
  CallAfter([this, item] { ApplyHistoryItem(item); });
}

void CMaskComboBox::ApplyHistoryItem(const std::wstring& item) {
  m_edit->SyncModel();
  // Only the entry's full text loses its prefix: the entry's own text may
  // begin like a prefix ("Hex: 41" sent as a string) and stays whole.
  if (m_edit->Model().Text() != item) return;
  StripHistoryPrefix(m_edit->Model());
  m_edit->ShowModel();
}

}  // namespace MaskedControls
