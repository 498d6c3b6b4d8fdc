// What typing and editing keys do to a text field's contents, decided apart from
// the controls so that it is tested without a display: completing a combo box's
// text, and where Ctrl+Delete ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Completion {
  std::wstring text;  // the edit field's new text
  long selStart = 0;  // the edit selection afterwards
  long selEnd = 0;
};
// The first item (in list order) that begins with the typed text, case
// insensitively, or the typed text itself; the completed tail selected, unless
// the old selection was valid and ended before the typed text's end. An empty
// text is not completed.
Completion CompleteText(const std::vector<std::wstring>& items, const std::wstring& typed, long oldSelStart,
                        long oldSelEnd);

// Where Ctrl+Delete ends when deleting from `pos`: past the blanks, then the word.
std::size_t NextWordEnd(std::wstring_view text, std::size_t pos);
