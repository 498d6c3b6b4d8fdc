// Text search of the views and the find history in the registry.
#include "views/find.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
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

// ASCII letters need no table: every locale lowers them the same way, and
// they make up most of what is searched.
wchar_t LowerChar(wchar_t c) {
  if (c >= L'A' && c <= L'Z') return static_cast<wchar_t>(c + (L'a' - L'A'));
  if (c >= 0 && c < 0x80) return c;
  const wint_t w = WideInt(c);
  locale_t l = TextLocale();
  return static_cast<wchar_t>(l ? towlower_l(w, l) : std::towlower(w));
}

}  // namespace

std::wstring LowerText(std::wstring_view text) {
  std::wstring lower(text);
  for (wchar_t& c : lower) c = LowerChar(c);
  return lower;
}

bool IsWholeWordAt(std::wstring_view text, std::size_t pos, std::size_t length) {
  const std::size_t end = pos + length;
  return (pos == 0 || IsWordSeparator(text[pos - 1])) && (end >= text.size() || IsWordSeparator(text[end]));
}

StreamMatcher::StreamMatcher(std::wstring_view searchText, const FindOptions& options, std::size_t hold)
    : m_search(options.matchCase ? std::wstring(searchText) : LowerText(searchText)),
      m_matchCase(options.matchCase),
      m_wholeWord(options.wholeWord),
      m_hold(hold) {}

void StreamMatcher::Reset() {
  m_tail.clear();
  m_base = 0;
  m_from = 0;
  m_total = 0;
  m_found = false;
}

void StreamMatcher::Feed(std::wstring_view piece) {
  if (m_found || piece.empty()) return;
  const std::size_t at = m_tail.size();
  m_tail.append(piece);
  if (!m_matchCase) {
    // Each character by itself, as for the whole text.
    for (std::size_t i = at; i < m_tail.size(); ++i) m_tail[i] = LowerChar(m_tail[i]);
  }
  m_total += piece.size();
  if (m_tail.size() <= m_hold + m_search.size()) return;
  // An occurrence that starts here is decided once the character after it has
  // come, so only those that end before the last character are looked at.
  if (m_total > m_search.size()) Scan(m_total - m_search.size(), false);
  if (m_found) return;
  // Keep one character before the next possible start, for the whole-word rule.
  const std::size_t keep = m_from > 0 ? m_from - 1 : 0;
  if (keep > m_base) {
    m_tail.erase(0, keep - m_base);
    m_base = keep;
  }
}

bool StreamMatcher::Finish() {
  if (!m_found) Scan(m_total + 1, true);
  return m_found;
}

void StreamMatcher::Scan(std::size_t end, bool textEnded) {
  const std::wstring_view tail = m_tail;
  const std::size_t length = m_search.size();
  // Every start before m_from is decided; one character before it is kept.
  std::size_t pos = tail.find(m_search, m_from - m_base);
  while (pos != std::wstring_view::npos && m_base + pos < end) {
    if (!m_wholeWord) {
      m_found = true;
      return;
    }
    const bool before = m_base + pos == 0 || IsWordSeparator(tail[pos - 1]);
    const bool after = pos + length < tail.size() ? IsWordSeparator(tail[pos + length]) : textEnded;
    if (before && after) {
      m_found = true;
      return;
    }
    pos = tail.find(m_search, pos + 1);
  }
  m_from = std::max(m_from, end);
}

bool TextMatches(std::wstring_view rowText, std::wstring_view searchText, const FindOptions& options) {
  StreamMatcher matcher(searchText, options);
  matcher.Feed(rowText);
  return matcher.Finish();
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
