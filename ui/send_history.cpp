// The send history and its registry form.
#include "ui/send_history.h"

#include <algorithm>
#include <set>

#include "app/registry_helper.h"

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
  return HistoryEntry{data.substr(1), data[0] - L'0'};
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
    for (const std::wstring& name : key.GetValueNames()) {
      if (written.count(name) == 0) key.DeleteValue(name);
    }
  } catch (const CRegistryException&) {
    return false;
  }
  return true;
}
