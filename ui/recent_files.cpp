// The recent-file list and dropped paths.
#include "ui/recent_files.h"

#include <filesystem>

#include "app/registry_helper.h"
#include "platform/text.h"

std::wstring RecentFileValueName(int index) { return L"File" + std::to_wstring(index + 1); }

std::vector<std::wstring> ReadRecentFiles() {
  std::vector<std::wstring> files;
  CRegistry key(win::HKEY_CURRENT_USER, kRecentFileKey);
  for (int i = 0; i < kRecentFileCount; ++i) {
    try {
      const std::wstring name = RecentFileValueName(i);
      if (!key.ValueExists(name)) continue;
      std::wstring path = key.GetString(name);
      if (!path.empty()) files.push_back(std::move(path));
    } catch (const CRegistryException&) {
      // A value that cannot be read is one file less, not the whole list.
    }
  }
  return files;
}

std::wstring RecentFileLabel(int index, const std::wstring& path) {
  std::wstring label = L"&" + std::to_wstring(index + 1) + L" ";
  // A name that is no UTF-8 shows with replacement characters: the menu cannot take it.
  for (wchar_t c : text::ForDisplay(path)) {
    if (c == L'&') label += L'&';
    label += c;
  }
  return label;
}

std::vector<std::wstring> SessionFilesOf(const std::vector<std::wstring>& dropped) {
  std::vector<std::wstring> files;
  for (const std::wstring& path : dropped) {
    if (path.empty()) continue;
    std::error_code error;
    if (std::filesystem::is_regular_file(std::filesystem::path(text::ToNative(path)), error)) files.push_back(path);
  }
  return files;
}
