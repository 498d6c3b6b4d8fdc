// Case-insensitive prefix test.
#include "ui/text_case.h"

#include <cwctype>

namespace {

std::wstring Lower(std::wstring_view text) {
  std::wstring lower(text);
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return lower;
}

}  // namespace

// Only text's first prefix.size() characters are lowered and compared, so a shorter text fails at
// once and an empty prefix always matches.
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == Lower(prefix);
}
