// The send terminal's history: the texts sent, newest first, each with the mode
// it was sent in; the rule that puts a sent text on top; and its registry form,
// the subkey "History" with one value per entry ("0" the newest) holding the
// mode digit and the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct HistoryEntry {
  std::wstring text;
  int mode = 4;
  bool operator==(const HistoryEntry&) const = default;
};

inline constexpr const wchar_t* kSendHistoryKey = L"Software\\Norvane\\Kestrova\\History";

class SendHistory {
 public:
  enum class Change { None, MovedToTop, Inserted };

  // Puts `text` in `mode` on top: an entry of the same text (letter case
  // counts) and mode moves there, or a new one is inserted; then the oldest go
  // while more than `maxHist` remain. Nothing for an empty text.
  Change Update(const std::wstring& text, int mode, std::uint32_t maxHist);

  const std::vector<HistoryEntry>& Entries() const { return m_entries; }
  void Assign(std::vector<HistoryEntry> entries) { m_entries = std::move(entries); }

 private:
  std::vector<HistoryEntry> m_entries;
};

// A stored value: its first character the mode digit 0-4, the rest the text.
// Nothing for a value that is not that, or whose text is empty. A numeric mode
// whose text holds no digit of its base gives a String entry of that text.
std::optional<HistoryEntry> ParseHistoryValue(const std::wstring& data);
std::wstring FormatHistoryValue(const HistoryEntry& entry);

// The stored history: the first `maxHist` + 1 valid values in the key's order.
// A registry failure ends the reading with what was read.
std::vector<HistoryEntry> LoadSendHistory(std::uint32_t maxHist);
// Writes at most `maxHist` + 1 entries as the values "0", "1", ... and only then
// removes the values of the old list that remain, so a failure part way loses no
// entry; values that stand out of order in the key (a hand-edited one) are
// written anew in order, so that the list reads back as it was. False when the
// registry failed.
bool StoreSendHistory(const std::vector<HistoryEntry>& entries, std::uint32_t maxHist);
