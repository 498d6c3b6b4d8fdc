// Completion and word ends in a text field.
#include "ui/completion.h"

#include <algorithm>
#include <cwctype>

#include "ui/text_case.h"

Completion CompleteText(const std::vector<std::wstring>& items, const std::wstring& typed, long oldSelStart,
                        long oldSelEnd) {
  Completion result;
  result.text = typed;
  // An emptied field stays empty: every item begins with nothing, and the
  // user who cut or deleted the text with the mouse would get the first back.
  for (const std::wstring& item : typed.empty() ? std::vector<std::wstring>{} : items) {
    if (StartsWithNoCase(item, typed)) {
      result.text = item;
      break;
    }
  }
  const long n = static_cast<long>(typed.size());
  if (oldSelStart >= 0 && oldSelEnd >= oldSelStart && oldSelEnd < n) {
    result.selStart = oldSelStart;
    result.selEnd = oldSelEnd;
  } else {
    result.selStart = n;
    result.selEnd = static_cast<long>(result.text.size());
  }
  return result;
}

std::size_t NextWordEnd(std::wstring_view text, std::size_t pos) {
  pos = std::min(pos, text.size());
  while (pos < text.size() && std::iswspace(static_cast<wint_t>(text[pos]))) ++pos;
  while (pos < text.size() && !std::iswspace(static_cast<wint_t>(text[pos]))) ++pos;
  return pos;
}
