// Digit groups and the four filters of the masked edit.
#include "ui/mask_filter.h"

#include <algorithm>

namespace MaskedControls {

// Returns false without storing only when the group is full, a case AppendDigit never reaches
// because it opens a new group first.
bool DigitGroup::Append(wchar_t ch) {
  if (Full()) return false;
  digits[count++] = ch;
  return true;
}

// The result reports whether a digit was pushed out of the group. False also covers a group with
// no slots at all, which can hold nothing and so has no carry.
bool DigitGroup::InsertAt(wchar_t ch, std::size_t pos) {
  const std::size_t width = digits.size();
  if (width == 0) return false;
  // In a full group the last slot's digit moves into carry, and the caller must pass it on. With
  // width 3 holding 1 2 3, inserting 9 at 1 gives 1 9 2 with carry 3. A position past the end puts
  // the new digit in the last slot and carries the old one.
  if (Full()) {
    pos = std::min(pos, width - 1);
    carry = digits[width - 1];
    std::copy_backward(digits.begin() + static_cast<std::ptrdiff_t>(pos), digits.end() - 1, digits.end());
    digits[pos] = ch;
    return true;
  }
  // A position past the digits held would leave a hole in the group.
  pos = std::min<std::size_t>(pos, count);
  // Moves the digits in [pos, count) one slot right into the free slot at count. With 1 2 and one
  // free slot, inserting 9 at 0 gives 9 1 2.
  std::copy_backward(digits.begin() + static_cast<std::ptrdiff_t>(pos), digits.begin() + count,
                     digits.begin() + count + 1);
  digits[pos] = ch;
  ++count;
  return false;
}

wchar_t DigitGroup::RemoveAt(std::size_t pos) {
  if (count == 0) return 0;
  // A position beyond the held digits is clamped, so the last digit is the one removed.
  pos = std::min<std::size_t>(pos, count - 1u);
  const wchar_t removed = digits[pos];
  std::copy(digits.begin() + static_cast<std::ptrdiff_t>(pos) + 1, digits.begin() + count,
            digits.begin() + static_cast<std::ptrdiff_t>(pos));
  --count;
  // The freed slot goes back to the null character the constructor fills slots with.
  digits[count] = 0;
  return removed;
}

// Each insert at 0 shifts the held digits right, so hex A becomes 0A. A group that is already full
// is left as it is.
void DigitGroup::PadLeft() {
  while (!Full()) InsertAt(L'0', 0);
}

// Opening a group only when the last is full keeps every group but the last full. GetTextLength,
// DigitCount and the position arithmetic all rely on that.
void CBaseFilter::AppendDigit(wchar_t ch) {
  m_textDirty = true;
  if (m_groups.empty() || m_groups.back().Full()) {
    m_groups.emplace_back(m_width);
  }
  m_groups.back().Append(ch);
}

void CBaseFilter::InsertDigit(int pos, wchar_t ch) {
  if (pos < 0) pos = 0;
  if (pos >= GetTextLength()) {
    // At or past the end (also the blank after a full last group).
    AppendDigit(ch);
    return;
  }
  // Each full group takes width + 1 characters of text: its digits and a blank. For hex (width 2),
  // position 4 of "AB CD E" gives index 1 and offset 1, which is the D.
  std::size_t index = static_cast<std::size_t>(pos) / (m_width + 1u);
  std::size_t offset = static_cast<std::size_t>(pos) % (m_width + 1u);
  // An offset equal to width is the blank after a group. The digit goes to the front of the next
  // group, or appends when no group follows (pos 5 of "AB CD ").
  if (offset == m_width) {
    ++index;
    offset = 0;
    if (index == m_groups.size()) {
      AppendDigit(ch);
      return;
    }
  }
  m_textDirty = true;
  // True means the group overflowed, and InsertChar passes the pushed-out digit along the
  // following groups.
  if (m_groups[index].InsertAt(ch, offset)) InsertChar(index);
}

// Each full following group takes the carry at its front and hands on its own last digit. The
// first group with room ends the chain, and if every group was full a new group takes the final
// carry: hex AB CD with X inserted at 0 becomes XA BC D.
void CBaseFilter::InsertChar(std::size_t index) {
  wchar_t carry = m_groups[index].carry;
  for (std::size_t next = index + 1; next < m_groups.size(); ++next) {
    if (!m_groups[next].InsertAt(carry, 0)) return;
    carry = m_groups[next].carry;
  }
  m_groups.emplace_back(m_width);
  m_groups.back().Append(carry);
}

void CBaseFilter::DeleteDigit(int pos) {
  if (m_groups.empty() || pos < 0) return;
  const std::size_t index = static_cast<std::size_t>(pos) / (m_width + 1u);
  if (index >= m_groups.size()) return;
  std::size_t offset = static_cast<std::size_t>(pos) % (m_width + 1u);
  if (offset == m_width) offset = m_width - 1u;
  m_textDirty = true;
  m_groups[index].RemoveAt(offset);
  // Pulls one digit forward from every later group to close the gap.
  DeleteChar(index);
}

void CBaseFilter::DeleteDigits(int pos, int count) {
  if (m_groups.empty() || pos < 0 || count <= 0) return;
  const std::size_t width = m_width;
  const std::size_t index = static_cast<std::size_t>(pos) / (width + 1);
  if (index >= m_groups.size()) return;
  std::size_t offset = static_cast<std::size_t>(pos) % (width + 1);
  if (offset == width) offset = width - 1;
  std::vector<wchar_t> digits;
  for (const DigitGroup& group : m_groups)
    digits.insert(digits.end(), group.digits.begin(), group.digits.begin() + group.count);
  // One DeleteDigit removes the digit at `first` while there is one; past the
  // digits it takes the last digit of the group at `pos`, until that group is gone.
  const std::size_t base = index * width;
  // first is the digit's index in the flat list of all digits, which holds because every earlier
  // group is full.
  const std::size_t first = base + offset;
  auto left = static_cast<std::size_t>(count);
  // Erases from first as far as count reaches or the digits run out. With hex AB CD E, pos 4 and
  // count 3, this removes D and E and leaves one deletion.
  if (digits.size() > first) {
    const std::size_t here = std::min(left, digits.size() - first);
    digits.erase(digits.begin() + static_cast<std::ptrdiff_t>(first),
                 digits.begin() + static_cast<std::ptrdiff_t>(first + here));
    left -= here;
  }
  // The leftover deletions take digits from the end but never below base, the start of the group
  // at pos. In the example C goes, leaving AB.
  if (left > 0 && digits.size() > base) digits.resize(digits.size() - std::min(left, digits.size() - base));
  m_groups.clear();
  // Rebuilding through AppendDigit restores full groups, with only the last one partial.
  for (wchar_t digit : digits) AppendDigit(digit);
  m_textDirty = true;
}

void CBaseFilter::DeleteChar(std::size_t index) {
  // Moving each later group's first digit to the end of the group before keeps every group but the
  // last full. Hex A_ CD E becomes AC DE, and the emptied last group is then dropped.
  for (std::size_t i = index; i + 1 < m_groups.size(); ++i) {
    m_groups[i].Append(m_groups[i + 1].RemoveAt(0));
  }
  if (!m_groups.empty() && m_groups.back().count == 0) m_groups.pop_back();
}

void CBaseFilter::Clear() {
  m_groups.clear();
  m_textDirty = true;
}

void CBaseFilter::PadLastGroup() {
  if (m_groups.empty()) return;
  m_groups.back().PadLeft();
  m_textDirty = true;
}

const std::wstring& CBaseFilter::GetText() {
  // The text is rebuilt only after an edit has set the flag. A full last group also gets its
  // trailing blank.
  if (m_textDirty) {
    m_text.clear();
    for (const DigitGroup& group : m_groups) {
      m_text.append(group.digits.begin(), group.digits.begin() + group.count);
      if (group.Full()) m_text += L' ';
    }
    m_textDirty = false;
  }
  return m_text;
}

int CBaseFilter::GetTextLength() const {
  if (m_groups.empty()) return 0;
  // Counts width + 1 per group, then takes off the blank and the empty slots of a partial last
  // group: hex AB CD E gives 9 − 2 = 7.
  int length = (m_width + 1) * static_cast<int>(m_groups.size());
  if (!m_groups.back().Full()) length -= m_width + 1 - m_groups.back().count;
  return length;
}

std::size_t CBaseFilter::DigitCount() const {
  if (m_groups.empty()) return 0;
  // Correct only because every group but the last is full.
  return (m_groups.size() - 1) * m_width + m_groups.back().count;
}

bool CBaseFilter::IsInLastGroup(int pos) const {
  // The trailing blank of a full last group divides to the same index, so it counts as inside that
  // group.
  return !m_groups.empty() && pos >= 0 && static_cast<std::size_t>(pos) / (m_width + 1u) == m_groups.size() - 1;
}

int CBaseFilter::SetText(const std::wstring& text) {
  int taken = 0;
  for (wchar_t ch : text) {
    // Characters that are not digits of this base, blanks included, are skipped; hex "1 2 3" takes
    // three digits.
    if (CharValue(ch) < 0) continue;
    AppendDigit(ch);
    ++taken;
  }
  // With no digit taken nothing is padded; otherwise hex 12 3 becomes 12 03.
  if (taken > 0) PadLastGroup();
  return taken;
}

void CBaseFilter::GetBytes(std::vector<std::uint8_t>& bytes) const {
  for (const DigitGroup& group : m_groups) {
    // Bytes go after whatever the vector already holds. Decimal 999 is clamped to 255, while a
    // two-digit hex group never exceeds 255.
    const std::uint16_t value = GroupValue(group.digits, group.count);
    bytes.push_back(static_cast<std::uint8_t>(std::min<std::uint16_t>(value, 255)));
  }
}

namespace {

// The value of the first `count` digits in `base`, each digit's value from `filter`.
std::uint16_t Positional(const CBaseFilter& filter, const std::vector<wchar_t>& digits, std::uint8_t count,
                         unsigned base) {
  unsigned value = 0;
  for (std::size_t i = 0; i < count && i < digits.size(); ++i) {
    // Horner's scheme: hex A then 3 gives 10·16 + 3 = 163. A character the filter rejects counts
    // as 0, and reading stops at the end of the vector.
    value = value * base + static_cast<unsigned>(std::max(filter.CharValue(digits[i]), 0));
  }
  // The result is capped at 0xFFFF.
  return static_cast<std::uint16_t>(std::min(value, 0xFFFFu));
}

}  // namespace

// Both letter cases are accepted.
int CHexFilter::CharValue(wchar_t ch) const {
  if (ch >= L'0' && ch <= L'9') return ch - L'0';
  if (ch >= L'A' && ch <= L'F') return ch - L'A' + 10;
  if (ch >= L'a' && ch <= L'f') return ch - L'a' + 10;
  return -1;
}
std::uint16_t CHexFilter::GroupValue(const std::vector<wchar_t>& digits, std::uint8_t count) const {
  return Positional(*this, digits, count, 16);
}

int COctFilter::CharValue(wchar_t ch) const { return ch >= L'0' && ch <= L'7' ? ch - L'0' : -1; }
std::uint16_t COctFilter::GroupValue(const std::vector<wchar_t>& digits, std::uint8_t count) const {
  return Positional(*this, digits, count, 8);
}

int CDecFilter::CharValue(wchar_t ch) const { return ch >= L'0' && ch <= L'9' ? ch - L'0' : -1; }
std::uint16_t CDecFilter::GroupValue(const std::vector<wchar_t>& digits, std::uint8_t count) const {
  return Positional(*this, digits, count, 10);
}

int CBinFilter::CharValue(wchar_t ch) const { return ch == L'0' || ch == L'1' ? ch - L'0' : -1; }
std::uint16_t CBinFilter::GroupValue(const std::vector<wchar_t>& digits, std::uint8_t count) const {
  return Positional(*this, digits, count, 2);
}

}  // namespace MaskedControls
