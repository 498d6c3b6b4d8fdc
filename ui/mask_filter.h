// The digit-group filters behind the send terminal's data box: bytes typed as
// fixed-width groups of hex, octal, decimal or binary digits, rendered with a
// blank after every full group. Plain C++; the masked edit control drives them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// The send terminal's input mode; it indexes the masked edit's filters and is
// kept as the item data of history entries and in the registry.
enum SendMode : std::uint8_t { kSendHex = 0, kSendOct = 1, kSendDec = 2, kSendBin = 3, kSendString = 4 };

namespace MaskedControls {

// One group of digits: `width` slots, of which the first `count` hold digits.
struct DigitGroup {
  explicit DigitGroup(std::uint8_t width) : digits(width, L'\0') {}

  std::uint8_t Width() const { return static_cast<std::uint8_t>(digits.size()); }
  bool Full() const { return count >= digits.size(); }

  // Stores `ch` after the last digit; false when the group is full.
  bool Append(wchar_t ch);
  // Puts `ch` at `pos` (clamped to the digits held, or to the last slot of a
  // full group) and moves the digits from there one slot right. True when the
  // group was full: the digit that fell off the end is now `carry`.
  bool InsertAt(wchar_t ch, std::size_t pos);
  // Removes the digit at `pos` (the last digit when `pos` lies at or beyond the
  // count) and returns it; 0 from an empty group.
  wchar_t RemoveAt(std::size_t pos);
  // Fills the group with leading zeros.
  void PadLeft();

  std::uint8_t count = 0;
  wchar_t carry = 0;
  std::vector<wchar_t> digits;
};

class CBaseFilter {
 public:
  virtual ~CBaseFilter() = default;

  void AppendDigit(wchar_t ch);
  // Inserts at a text position; a digit typed on a group's blank starts the next group.
  void InsertDigit(int pos, wchar_t ch);
  // Removes the digit at a text position (on a blank: the digit before it).
  void DeleteDigit(int pos);
  // What `count` DeleteDigit at `pos` do, in one pass over the digits (a
  // selection over a long text would otherwise pull every group back once per
  // digit).
  void DeleteDigits(int pos, int count);
  void Clear();
  void PadLastGroup();
  const std::wstring& GetText();
  int GetTextLength() const;
  // The digits held in all groups.
  std::size_t DigitCount() const;
  bool IsInLastGroup(int pos) const;
  // Appends the digits of `text`, dropping every other character, and pads the
  // last group; returns the number of digits taken.
  int SetText(const std::wstring& text);
  // One byte per group; a group worth more than 255 gives 255.
  void GetBytes(std::vector<std::uint8_t>& bytes) const;

  // -1 when `ch` is not a digit of the base, else 0 or more.
  virtual int CharValue(wchar_t ch) const = 0;
  // What the first `count` digits stand for.
  virtual std::uint16_t GroupValue(const std::vector<wchar_t>& digits, std::uint8_t count) const = 0;

  std::uint8_t Width() const { return m_width; }
  const std::deque<DigitGroup>& Groups() const { return m_groups; }

 protected:
  explicit CBaseFilter(std::uint8_t width) : m_width(width) {}
  // Carries the digit pushed out of group `index` into the groups after it.
  virtual void InsertChar(std::size_t index);
  // Pulls one digit back into group `index` from each group after it.
  virtual void DeleteChar(std::size_t index);

 private:
  std::deque<DigitGroup> m_groups;  // every group but the last is full
  std::uint8_t m_width;
  bool m_textDirty = true;
  std::wstring m_text;
};

class CHexFilter : public CBaseFilter {
 public:
  CHexFilter() : CBaseFilter(2) {}
  int CharValue(wchar_t ch) const override;
  std::uint16_t GroupValue(const std::vector<wchar_t>& digits, std::uint8_t count) const override;
};

class COctFilter : public CBaseFilter {
 public:
  COctFilter() : CBaseFilter(3) {}
  int CharValue(wchar_t ch) const override;
  std::uint16_t GroupValue(const std::vector<wchar_t>& digits, std::uint8_t count) const override;
};

class CDecFilter : public CBaseFilter {
 public:
  CDecFilter() : CBaseFilter(3) {}
  int CharValue(wchar_t ch) const override;
  std::uint16_t GroupValue(const std::vector<wchar_t>& digits, std::uint8_t count) const override;
};

class CBinFilter : public CBaseFilter {
 public:
  CBinFilter() : CBaseFilter(8) {}
  int CharValue(wchar_t ch) const override;
  std::uint16_t GroupValue(const std::vector<wchar_t>& digits, std::uint8_t count) const override;
};

}  // namespace MaskedControls
