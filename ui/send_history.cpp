// The send history and its registry form.
#include "ui/send_history.h"

#include <algorithm>
#include <set>

#include "app/registry_helper.h"
#include "ui/mask_filter.h"

SendHistory::Change SendHistory::Update(const std::wstring& text, int mode, std::uint32_t maxHist) {
  if (text.empty()) return Change::None;
  const HistoryEntry entry{text, mode};
  Change change = Change::Inserted;
  const auto match = std::find(m_entries.begin(), m_entries.end(), entry);
  if (match != m_entries.end() && match == m_entries.begin()) return Change::None;
  if (match != m_entries.end()) {
    m_entries.erase(match);
    change = Change::MovedToTop;
  }
  m_entries.insert(m_entries.begin(), entry);
  while (m_entries.size() > maxHist && !m_entries.empty()) m_entries.pop_back();
  return change;
}

std::optional<HistoryEntry> ParseHistoryValue(const std::wstring& data) {
  if (data.size() < 2 || data[0] < L'0' || data[0] > L'4') return std::nullopt;
  HistoryEntry entry{data.substr(1), data[0] - L'0'};
  // A numeric entry without one digit of its base would recall as an empty
  // box; its text is kept as a string, the mode of any entry whose mode is not
  // one of the numeric four.
  if (entry.mode != kSendString) {
    static const MaskedControls::CHexFilter hex;
    static const MaskedControls::COctFilter oct;
    static const MaskedControls::CDecFilter dec;
    static const MaskedControls::CBinFilter bin;
    static const MaskedControls::CBaseFilter* const filters[4] = {&hex, &oct, &dec, &bin};
    const MaskedControls::CBaseFilter& filter = *filters[entry.mode];
    if (std::none_of(entry.text.begin(), entry.text.end(), [&](wchar_t ch) { return filter.CharValue(ch) >= 0; }))
      entry.mode = kSendString;
  }
  return entry;
}

std::wstring FormatHistoryValue(const HistoryEntry& entry) { return std::to_wstring(entry.mode) + entry.text; }

std::vector<HistoryEntry> LoadSendHistory(std::uint32_t maxHist) {
  std::vector<HistoryEntry> entries;
  const std::uint64_t bound = static_cast<std::uint64_t>(maxHist) + 1;
  try {
    CRegistry key(win::HKEY_CURRENT_USER, kSendHistoryKey);
    for (const std::wstring& name : key.GetValueNames()) {
      if (entries.size() >= bound) break;
      std::optional<HistoryEntry> entry;
      try {
        entry = ParseHistoryValue(key.GetString(name));
      } catch (const CRegistryException&) {
        // A value of another type is no entry.
      }
      if (entry) entries.push_back(*entry);
    }
  } catch (const CRegistryException&) {
    // What was read stays.
  }
  return entries;
}

bool StoreSendHistory(const std::vector<HistoryEntry>& entries, std::uint32_t maxHist) {
  try {
    CRegistry key(win::HKEY_CURRENT_USER, kSendHistoryKey);
    const std::uint64_t bound = static_cast<std::uint64_t>(maxHist) + 1;
    std::set<std::wstring> written;
    for (std::size_t i = 0; i < entries.size() && i < bound; ++i) {
      const std::wstring name = std::to_wstring(i);
      key.SetString(name, FormatHistoryValue(entries[i]));
      written.insert(name);
    }
    std::vector<std::wstring> names = key.GetValueNames();
    for (const std::wstring& name : names) {
      if (written.count(name) == 0) key.DeleteValue(name);
    }
    // The values are read back in the key's order: values rewritten in place
    // keep the places a hand-edited key gave them, and the list would come
    // back in that order. Each goes to the end anew, newest first; a value is
    // only ever missing between its removal and its rewrite.
    names = key.GetValueNames();
    std::vector<std::wstring> inOrder;
    for (std::size_t i = 0; i < entries.size() && i < bound; ++i) inOrder.push_back(std::to_wstring(i));
    if (names != inOrder) {
      for (std::size_t i = 0; i < inOrder.size(); ++i) {
        key.DeleteValue(inOrder[i]);
        key.SetString(inOrder[i], FormatHistoryValue(entries[i]));
      }
    }
  } catch (const CRegistryException&) {
    return false;
  }
  return true;
}
