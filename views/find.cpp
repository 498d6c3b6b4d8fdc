// Text search of the views and the find history in the registry.
#include "views/find.h"

#include <locale.h>
#include <wctype.h>

#include <cwctype>
#include <type_traits>

#include "app/registry_helper.h"

namespace {

constexpr const wchar_t* kFindKey = L"Software\\Norvane\\Kestrova\\Find";

// Letter case and word separators of every script, not of the process's own
// locale: the program runs in "C", where only ASCII letters have a case, and a
// search that ignores case must find "ПОРТ" as "порт" and "MÜNCHEN" as "münchen".
locale_t TextLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// A wide character as the wide-character functions take it (wchar_t is signed here).
wint_t WideInt(wchar_t c) { return static_cast<wint_t>(static_cast<std::make_unsigned_t<wchar_t>>(c)); }

bool IsWordSeparator(wchar_t c) {
  const wint_t w = WideInt(c);
  if (locale_t l = TextLocale()) return iswspace_l(w, l) || iswpunct_l(w, l);
  return std::iswspace(w) || std::iswpunct(w);
}

}  // namespace

namespace {

// Lowers `text` in place. ASCII letters need no table: every locale lowers
// them the same way, and they make up most of what is searched.
void LowerInPlace(std::wstring& text) {
  locale_t l = TextLocale();
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') {
      c = static_cast<wchar_t>(c + (L'a' - L'A'));
    } else if (c >= 0x80 || c < 0) {
      const wint_t w = WideInt(c);
      c = static_cast<wchar_t>(l ? towlower_l(w, l) : std::towlower(w));
    }
  }
}

}  // namespace

std::wstring LowerText(std::wstring_view text) {
  std::wstring lower(text);
  LowerInPlace(lower);
  return lower;
}

bool IsWholeWordAt(std::wstring_view text, std::size_t pos, std::size_t length) {
  const std::size_t end = pos + length;
  return (pos == 0 || IsWordSeparator(text[pos - 1])) && (end >= text.size() || IsWordSeparator(text[end]));
}

TextMatcher::TextMatcher(std::wstring_view searchText, const FindOptions& options)
    : m_search(options.matchCase ? std::wstring(searchText) : LowerText(searchText)),
      m_matchCase(options.matchCase),
      m_wholeWord(options.wholeWord) {}

bool TextMatcher::Matches(std::wstring_view rowText) {
  if (!m_matchCase) {
    m_lowered.assign(rowText);
    LowerInPlace(m_lowered);
    rowText = m_lowered;
  }
  const std::wstring_view searchText = m_search;
  std::size_t pos = rowText.find(searchText);
  while (pos != std::wstring_view::npos) {
    if (!m_wholeWord || IsWholeWordAt(rowText, pos, searchText.size())) return true;
    if (pos >= rowText.size()) break;
    pos = rowText.find(searchText, pos + 1);
  }
  return false;
}

bool TextMatches(std::wstring_view rowText, std::wstring_view searchText, const FindOptions& options) {
  return TextMatcher(searchText, options).Matches(rowText);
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
