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

// TextMatches over a text that arrives in pieces, holding only the tail that
// an occurrence may still need, so that a text of any length is searched in
// little memory. Reset starts a new text with the same search text.
class StreamMatcher {
 public:
  // The tail is cut back once it holds more than `hold` characters.
  StreamMatcher(std::wstring_view searchText, const FindOptions& options, std::size_t hold = 1 << 16);
  void Reset();
  // The next piece of the text.
  void Feed(std::wstring_view piece);
  // The text has ended: whether it holds the search text by the options.
  bool Finish();
  // Whether the text so far is known to hold it (later pieces cannot undo that).
  bool Found() const { return m_found; }

 private:
  // Looks at the occurrences that start before `end` (an offset into the text).
  void Scan(std::size_t end, bool textEnded);

  std::wstring m_search;
  bool m_matchCase;
  bool m_wholeWord;
  std::size_t m_hold;
  std::wstring m_tail;      // the text from m_base on, lowered unless the case matters
  std::size_t m_base = 0;   // offset of m_tail[0] in the text
  std::size_t m_from = 0;   // the first offset where an occurrence may still start
  std::size_t m_total = 0;  // characters fed so far
  bool m_found = false;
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
