// Text search of the views and the find history in the registry.
#include "views/find.h"

#include <cwctype>

#include "app/registry_helper.h"

namespace {

constexpr const wchar_t* kFindKey = L"Software\\Norvane\\Kestrova\\Find";

bool IsWordSeparator(wchar_t c) {
  return std::iswspace(static_cast<wint_t>(c)) || std::iswpunct(static_cast<wint_t>(c));
}

}  // namespace

std::wstring LowerText(std::wstring_view text) {
  std::wstring lower(text);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return lower;
}

bool IsWholeWordAt(std::wstring_view text, std::size_t pos, std::size_t length) {
  const std::size_t end = pos + length;
  return (pos == 0 || IsWordSeparator(text[pos - 1])) && (end >= text.size() || IsWordSeparator(text[end]));
}

bool TextMatches(std::wstring_view rowText, std::wstring_view searchText, const FindOptions& options) {
  std::wstring rowLower;
  std::wstring searchLower;
  if (!options.matchCase) {
    rowLower = LowerText(rowText);
    searchLower = LowerText(searchText);
    rowText = rowLower;
    searchText = searchLower;
  }
  std::size_t pos = rowText.find(searchText);
  while (pos != std::wstring_view::npos) {
    if (!options.wholeWord || IsWholeWordAt(rowText, pos, searchText.size())) return true;
    if (pos >= rowText.size()) break;
    pos = rowText.find(searchText, pos + 1);
  }
  return false;
}

std::vector<std::wstring> LoadFindHistory() {
  try {
    CRegistry key(win::HKEY_CURRENT_USER, kFindKey);
    return key.GetValueNames();
  } catch (const CRegistryException&) {
    return {};
  }
}

bool AddToFindHistory(const std::wstring& text) {
  if (text.empty()) return true;
  try {
    CRegistry key(win::HKEY_CURRENT_USER, kFindKey);
    // Written again at the end, so that enumeration order is the order of use
    // and the oldest texts are the ones the limit drops.
    if (key.ValueExists(text)) key.DeleteValue(text);
    key.SetString(text, L"");
    std::vector<std::wstring> names = key.GetValueNames();
    for (std::size_t i = 0; i + kFindHistoryLimit < names.size(); ++i) key.DeleteValue(names[i]);
    return true;
  } catch (const CRegistryException&) {
    return false;
  }
}
