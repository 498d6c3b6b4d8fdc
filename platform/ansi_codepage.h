// The "ANSI code page": the character set of the user's locale, in which ANSI
// text files are written and data bytes are shown as characters. It is read once
// at start; tests set it by name so that their output does not depend on the machine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ansi {

// Reads the character set of the user's locale (LC_CTYPE from the environment).
// Call once at start, before the program sets the C locale; a locale whose set is
// plain ASCII (the C locale) gives UTF-8.
void InitFromLocale();

// Sets the code page by its iconv name ("UTF-8", "ISO-8859-1", "CP1252", ...).
// Returns false and keeps the current one when iconv does not know the name.
bool SetCodePage(std::string_view name);

// The current code page's name; "UTF-8" until one is set.
std::string CodePage();

// Wide text to bytes of the code page; a character the set cannot hold becomes '?'.
void AppendAnsi(std::string& out, std::wstring_view text);
std::string ToAnsi(std::wstring_view text);

// Bytes of the code page to wide text; a multi-byte character gives one character,
// and a byte sequence that is no character of the set gives U+FFFD per byte.
std::wstring FromAnsi(const void* bytes, std::size_t length);

}  // namespace ansi
