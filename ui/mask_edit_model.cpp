// The masked edit's behaviour and the history entries of its combo box.
#include "ui/mask_edit_model.h"

#include <algorithm>
#include <array>

namespace MaskedControls {

namespace {

constexpr std::size_t kPrefixLength = 5;
constexpr std::array<const wchar_t*, 5> kPrefixes = {L"Hex: ", L"Oct: ", L"Dec: ", L"Bin: ", L"Str: "};

constexpr wchar_t kCopy = 3;
constexpr wchar_t kBackspace = 8;
constexpr wchar_t kPaste = 22;
constexpr wchar_t kCut = 24;

}  // namespace

MaskEditModel::MaskEditModel() {
  m_filters[kSendHex] = std::make_unique<CHexFilter>();
  m_filters[kSendOct] = std::make_unique<COctFilter>();
  m_filters[kSendDec] = std::make_unique<CDecFilter>();
  m_filters[kSendBin] = std::make_unique<CBinFilter>();
}

void MaskEditModel::SetMode(int mode, bool clear) {
  const SendMode next = mode >= kSendHex && mode <= kSendBin ? static_cast<SendMode>(mode) : kSendString;
  if (next == m_mode) return;
  m_mode = next;
  if (clear) {
    ClearContent();
  } else if (Numeric()) {
    // What is shown is what is sent: the new filter takes the digits on show.
    SetContent(std::wstring(m_text));
  }
}

void MaskEditModel::ClearContent() {
  if (Numeric()) Filter().Clear();
  m_text.clear();
  m_caret = 0;
  m_length = 0;
  m_selStart = m_selEnd = 0;
}

std::size_t MaskEditModel::SetContent(const std::wstring& text) {
  if (!Numeric()) {
    const std::size_t taken = Utf8HeadLength(text, kMaxTextLength);
    m_text = text.substr(0, taken);
    m_length = static_cast<int>(m_text.size());
    SetCaret(m_length);
    return taken;
  }
  return TakeDigits(text);
}

std::size_t MaskEditModel::TakeDigits(const std::wstring& text) {
  // The box shows each full group and its blank: it holds so many groups.
  // The head taken ends after the last digit that fits; the characters
  // that are no digits take no room, wherever they stand.
  CBaseFilter& filter = Filter();
  const std::size_t width = filter.Width();
  const std::size_t room = kMaxTextLength / (width + 1) * width;
  std::size_t taken = text.size();
  std::size_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (filter.CharValue(text[i]) < 0) continue;
    if (digits == room) {
      taken = i;
      break;
    }
    ++digits;
  }
  filter.Clear();
  filter.SetText(taken == text.size() ? text : text.substr(0, taken));
  m_caret = m_length = filter.GetTextLength();
  Render();
  return taken;
}

void MaskEditModel::SyncFromWindow(const std::wstring& text, long selStart, long selEnd) {
  m_text = text;
  const long size = static_cast<long>(m_text.size());
  selStart = std::clamp(selStart, 0L, size);
  selEnd = std::clamp(selEnd, 0L, size);
  m_selStart = std::min(selStart, selEnd);
  m_selEnd = std::max(selStart, selEnd);
  if (!Numeric()) {
    m_length = static_cast<int>(size);
    m_caret = static_cast<int>(m_selEnd);
  }
}

void MaskEditModel::SetCaret(int caret) {
  m_caret = std::clamp(caret, 0, static_cast<int>(m_text.size()));
  m_selStart = m_selEnd = m_caret;
}

void MaskEditModel::Render() {
  m_text = Filter().GetText();
  m_length = Filter().GetTextLength();
  SetCaret(m_caret);
}

void MaskEditModel::PadAndRender() {
  if (!Numeric()) return;
  Filter().PadLastGroup();
  m_length = Filter().GetTextLength();
  Render();
}

void MaskEditModel::MoveCaretToEnd() { SetCaret(static_cast<int>(m_text.size())); }

void MaskEditModel::DeleteSelection() {
  if (!Numeric()) return;
  long start = m_selStart;
  const long end = m_selEnd;
  if (start < static_cast<long>(m_text.size()) && m_text[static_cast<std::size_t>(start)] == L' ' &&
      start < m_length - 1) {
    ++start;
  }
  int digits = 0;
  for (long i = start; i < end; ++i) {
    if (m_text[static_cast<std::size_t>(i)] != L' ') ++digits;
  }
  m_caret = static_cast<int>(start);
  Filter().DeleteDigits(m_caret, digits);
  m_length = Filter().GetTextLength();
  m_caret = std::min(m_caret, m_length);
  Render();
}

EditResult MaskEditModel::OnChar(wchar_t ch) {
  if (!Numeric()) return {};
  CBaseFilter& filter = Filter();
  switch (ch) {
    case kCopy:
      // The whole text, not only the selection: the box holds one message.
      return {true, m_text, false};
    case kBackspace:
      if (m_selStart != m_selEnd) {
        DeleteSelection();
      } else if (m_caret > 0) {
        filter.DeleteDigit(m_caret - 1);
        m_length = filter.GetTextLength();
        m_caret = std::min(m_caret - 1, m_length);
        Render();
      }
      return {true, {}, false};
    case kPaste:
      return {true, {}, true};
    case kCut: {
      // Like a cut anywhere else, the text reaches the clipboard before it goes.
      EditResult result{true, m_text, false};
      ClearContent();
      return result;
    }
    case L' ':
      PadAndRender();
      if (filter.IsInLastGroup(m_caret)) {
        m_caret = m_length;
        Render();
      }
      return {true, {}, false};
    default:
      break;
  }
  if (filter.CharValue(ch) < 0) return {true, {}, false};
  DeleteSelection();
  const int width = filter.Width();
  // A digit whose group, once full, would not fit the box is refused, as a
  // paste is cut: the toolkit's edit would cut the text and Send would write
  // bytes that the box does not show.
  const std::size_t groups = (filter.DigitCount() + 1 + static_cast<std::size_t>(width) - 1) / width;
  if (groups * (static_cast<std::size_t>(width) + 1) > kMaxTextLength) return {true, {}, false};
  if (m_caret >= m_length) {
    filter.AppendDigit(ch);
    m_caret = filter.GetTextLength();
  } else {
    // A digit typed on a blank starts the next group; the caret follows the
    // digit, past a blank that follows it.
    int at = m_caret % (width + 1) == width ? m_caret + 1 : m_caret;
    filter.InsertDigit(m_caret, ch);
    m_caret = at + 1;
    if (m_caret % (width + 1) == width && m_caret < filter.GetTextLength()) ++m_caret;
  }
  m_length = filter.GetTextLength();
  Render();
  return {true, {}, false};
}

EditResult MaskEditModel::OnKeyDown(EditKey key) {
  if (key == EditKey::Shift) m_shiftDown = 1;
  if (!Numeric()) return {};
  switch (key) {
    case EditKey::End:
      SetCaret(m_length);
      return {true, {}, false};
    case EditKey::Home:
      SetCaret(0);
      return {true, {}, false};
    case EditKey::Left:
      if (m_caret > 0) --m_caret;
      PadAndRender();
      return {true, {}, false};
    case EditKey::Right:
      if (m_caret < m_length) ++m_caret;
      PadAndRender();
      return {true, {}, false};
    case EditKey::Delete:
      if (m_shiftDown != 0) {
        ClearContent();
      } else if (m_selStart == m_selEnd) {
        Filter().DeleteDigit(m_caret);
        m_length = Filter().GetTextLength();
        m_caret = std::min(m_caret, m_length);
        Render();
      } else {
        DeleteSelection();
      }
      return {true, {}, false};
    default:
      return {};
  }
}

EditResult MaskEditModel::OnKeyUp(EditKey key) {
  if (key == EditKey::Shift) m_shiftDown = 0;
  return {};
}

void MaskEditModel::OnKillFocus() {
  // The key-up of a Shift held while leaving goes to another window.
  m_shiftDown = 0;
  PadAndRender();
}

void MaskEditModel::OnLeftButtonUp() {
  if (!Numeric() || m_text.empty()) return;
  if (m_selEnd > m_length) {
    SetCaret(m_length);
  } else {
    m_caret = static_cast<int>(m_selEnd);
  }
}

std::size_t MaskEditModel::Paste(const std::wstring& text) {
  if (Numeric()) return TakeDigits(text);
  const auto start = static_cast<std::size_t>(m_selStart);
  const auto selected = static_cast<std::size_t>(m_selEnd - m_selStart);
  const std::size_t kept = Utf8Size(m_text) - Utf8Size(std::wstring_view(m_text).substr(start, selected));
  const std::size_t taken = Utf8HeadLength(text, kMaxTextLength - std::min(kept, kMaxTextLength));
  m_text.replace(start, selected, text, 0, taken);
  m_length = static_cast<int>(m_text.size());
  SetCaret(static_cast<int>(start + taken));
  return taken;
}

std::size_t MaskEditModel::Insert(long position, const std::wstring& text) {
  const auto at = static_cast<std::size_t>(std::clamp(position, 0L, static_cast<long>(m_text.size())));
  if (!Numeric()) {
    m_selStart = m_selEnd = static_cast<long>(at);
    return Paste(text);
  }
  // The digits of the whole text as it would read, as a paste takes them; the
  // digits already there stay, and of the inserted text the longest head that
  // fits with them is taken.
  const std::wstring before = m_text.substr(0, at);
  const std::wstring after = m_text.substr(at);
  const auto fits = [&](std::size_t count) {
    Filter().Clear();
    Filter().SetText(before + text.substr(0, count) + after);
    return static_cast<std::size_t>(Filter().GetTextLength()) <= kMaxTextLength;
  };
  std::size_t taken = text.size();
  if (!fits(taken)) {
    std::size_t low = 0;
    std::size_t high = taken;  // low fits, high does not
    while (high - low > 1) {
      const std::size_t middle = low + (high - low) / 2;
      (fits(middle) ? low : high) = middle;
    }
    taken = low;
  }
  SetContent(before + text.substr(0, taken) + after);
  return taken;
}

void MaskEditModel::GetBytes(std::vector<std::uint8_t>& bytes) const {
  if (Numeric()) Filter().GetBytes(bytes);
}

std::size_t Utf8Size(std::wstring_view text) {
  std::size_t size = 0;
  for (const wchar_t ch : text) {
    const auto code = static_cast<std::uint32_t>(ch);
    size += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  }
  return size;
}

std::size_t Utf8HeadLength(std::wstring_view text, std::size_t room) {
  std::size_t taken = 0;
  for (; taken < text.size(); ++taken) {
    const std::size_t size = Utf8Size(text.substr(taken, 1));
    if (size > room) break;
    room -= size;
  }
  return taken;
}

std::wstring HistoryPrefix(int mode) {
  return kPrefixes[mode >= kSendHex && mode <= kSendBin ? static_cast<std::size_t>(mode) : std::size_t{kSendString}];
}

std::wstring HistoryItemText(const std::wstring& text, int mode) { return HistoryPrefix(mode) + text; }

std::wstring HistoryText(const std::wstring& item) {
  return item.size() > kPrefixLength ? item.substr(kPrefixLength) : std::wstring();
}

SendMode HistoryItemMode(const std::wstring& item) {
  switch (item.empty() ? L'\0' : item[0]) {
    case L'B':
      return kSendBin;
    case L'D':
      return kSendDec;
    case L'H':
      return kSendHex;
    case L'O':
      return kSendOct;
    default:
      return kSendString;
  }
}

bool HasHistoryPrefix(const std::wstring& text) {
  return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                     [&](const wchar_t* prefix) { return text.compare(0, kPrefixLength, prefix) == 0; });
}

void ApplySelectedHistoryItem(MaskEditModel& model, const std::wstring& item) {
  model.SetMode(HistoryItemMode(item), false);
  model.SetContent(HistoryText(item));
}

void StripHistoryPrefix(MaskEditModel& model) {
  if (!HasHistoryPrefix(model.Text())) return;
  model.SetContent(model.Text().substr(kPrefixLength));
  model.MoveCaretToEnd();
}

}  // namespace MaskedControls
