// Finding text in the views' row texts, and the find history: every searched
// text is kept as a value name of the user's "Find" key, newest last, so the find
// dialog's list offers it again, also in a later run of the program.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/view_operations.h"

// Whether the row text holds the search text by the options (case, whole word).
// A whole-word hit has a white-space or punctuation character, or the text's
// edge, on each side.
bool TextMatches(std::wstring_view rowText, std::wstring_view searchText, const FindOptions& options);

// TextMatches for one search text over many row texts: the search text is
// made ready once, and the row texts are lowered into one reused buffer.
class TextMatcher {
 public:
  TextMatcher(std::wstring_view searchText, const FindOptions& options);
  bool Matches(std::wstring_view rowText);

 private:
  std::wstring m_search;
  bool m_matchCase;
  bool m_wholeWord;
  std::wstring m_lowered;
};

// The text in lower case, for a search that ignores case.
std::wstring LowerText(std::wstring_view text);
// Whether the `length` characters at `pos` of `text` stand as a whole word: a
// white-space or punctuation character, or the text's edge, on each side.
bool IsWholeWordAt(std::wstring_view text, std::size_t pos, std::size_t length);

// The history never grows past this many texts; the oldest go first.
inline constexpr std::size_t kFindHistoryLimit = 50;

// Texts of the history, oldest first; empty when the key cannot be read.
std::vector<std::wstring> LoadFindHistory();
// Keeps a searched text (nothing for an empty one) as the newest and drops the
// oldest beyond the limit. False when the registry refused; the search goes on.
bool AddToFindHistory(const std::wstring& text);
