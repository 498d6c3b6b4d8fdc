// What the masked edit does with keys, mouse, clipboard and focus, as plain C++:
// the mode, the text the window shows, the caret and the selection. The window
// (ui/mask_edit.h) hands each event here and shows the result; in String mode
// it edits natively and only tells the model what it holds. Also the history
// entries of the masked combo box, which carry their mode in a prefix.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/mask_filter.h"

namespace MaskedControls {

// The most the box holds, in bytes of UTF-8: what the toolkit's single-line
// edit keeps of a longer text, which it would cut without a word. A text of
// ASCII characters (every numeric mode's) holds as many characters.
inline constexpr std::size_t kMaxTextLength = 65534;
// The bytes of a text in UTF-8, as the toolkit's edit counts them.
std::size_t Utf8Size(std::wstring_view text);
// How many characters of the head of `text` fit in `room` bytes of UTF-8.
std::size_t Utf8HeadLength(std::wstring_view text, std::size_t room);

// What became of an event.
struct EditResult {
  bool handled = false;              // consumed: the native control must not process it
  std::optional<std::wstring> copy;  // to put on the clipboard
  bool paste = false;                // the window reads the clipboard and calls Paste
};

// Keys the model tells apart on key-down and key-up; the rest is `Other`.
enum class EditKey { Shift, End, Home, Left, Right, Delete, Other };

class MaskEditModel {
 public:
  MaskEditModel();

  // A mode other than the five is String. With `clear`, a change empties the box;
  // without, a numeric mode takes the digits of the text on show.
  void SetMode(int mode, bool clear);
  SendMode Mode() const { return m_mode; }
  bool Numeric() const { return m_mode != kSendString; }

  // Empties the box (the filter too).
  void ClearContent();
  // Replaces the content: String mode takes the text, a numeric mode its digits;
  // only the head of the text that keeps the box within kMaxTextLength is taken
  // (a history entry edited by hand may be longer). Returns how many of its
  // characters that is.
  std::size_t SetContent(const std::wstring& text);
  // The window's text and selection as the user left them (a mouse selection,
  // native String-mode editing); positions are clamped to the text.
  void SyncFromWindow(const std::wstring& text, long selStart, long selEnd);

  EditResult OnChar(wchar_t ch);
  EditResult OnKeyDown(EditKey key);
  EditResult OnKeyUp(EditKey key);
  void OnKillFocus();
  // After the native handling of a button release moved the selection.
  void OnLeftButtonUp();
  EditResult OnRightButtonDown() const { return {Numeric(), {}, false}; }
  // Clipboard text: a numeric mode replaces the content with its digits, String
  // mode inserts it at the caret in place of the selection. Only the head of
  // the text that keeps the box within kMaxTextLength is taken; returns how
  // many of its characters that is.
  std::size_t Paste(const std::wstring& text);
  // Text the toolkit's edit was to insert at `position` by itself (a drop, the
  // middle button's paste): in String mode inserted there, in a numeric mode
  // the digits of the text with it inserted; only what keeps the box within
  // kMaxTextLength is taken. Returns how many of its characters were taken.
  std::size_t Insert(long position, const std::wstring& text);

  void DeleteSelection();
  void PadAndRender();
  void MoveCaretToEnd();

  // The bytes to send in a numeric mode; nothing in String mode.
  void GetBytes(std::vector<std::uint8_t>& bytes) const;

  const std::wstring& Text() const { return m_text; }
  long SelectionStart() const { return m_selStart; }
  long SelectionEnd() const { return m_selEnd; }
  int Caret() const { return m_caret; }
  int Length() const { return m_length; }
  bool ShiftDown() const { return m_shiftDown != 0; }
  CBaseFilter& Filter() { return *m_filters[m_mode]; }
  const CBaseFilter& Filter() const { return *m_filters[m_mode]; }

 private:
  // The filter's text into the window's, the caret (kept inside it) as an empty selection.
  void Render();
  // Numeric modes: the filter holds the digits of the longest head of `text`
  // that the box can show, rendered, the caret at the end; returns the head's length.
  std::size_t TakeDigits(const std::wstring& text);
  void SetCaret(int caret);

  SendMode m_mode = kSendString;
  int m_caret = 0;
  int m_length = 0;
  std::array<std::unique_ptr<CBaseFilter>, 4> m_filters;
  int m_shiftDown = 0;
  std::wstring m_text;  // what the window shows
  long m_selStart = 0;
  long m_selEnd = 0;
};

// --- history entries of the masked combo box ------------------------------------
// "Hex: ", "Oct: ", "Dec: ", "Bin: ", and "Str: " for String and any other value.
std::wstring HistoryPrefix(int mode);
std::wstring HistoryItemText(const std::wstring& text, int mode);
// The entry's text without its five-character prefix (empty when it is no longer).
std::wstring HistoryText(const std::wstring& item);
// The mode an entry's text names by its first character: B, D, H, O, else String.
SendMode HistoryItemMode(const std::wstring& item);
bool HasHistoryPrefix(const std::wstring& text);
// A history entry chosen from the list: its mode (without clearing) and its text.
void ApplySelectedHistoryItem(MaskEditModel& model, const std::wstring& item);
// After the combo box put a chosen entry's full text into its edit: the prefix
// goes again and the caret to the end.
void StripHistoryPrefix(MaskEditModel& model);

}  // namespace MaskedControls
