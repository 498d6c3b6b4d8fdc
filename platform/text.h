// Text at the byte edges. Program text is std::wstring (UTF-32 on Linux); UTF-16
// exists only where bytes are stored or sent (packets, session files, registry
// strings) and UTF-8 where Linux wants bytes (paths, hive files, the terminal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// UTF-16 <-> wide. A lone surrogate keeps its code unit value, so any UTF-16
// sequence survives a round trip through std::wstring unchanged.
std::u16string ToUtf16(std::wstring_view wide);
std::wstring FromUtf16(std::u16string_view utf16);

// Little-endian UTF-16 bytes. `bytes` may be odd; the last lone byte is ignored.
// Decoding stops at the first zero unit when `stopAtNul` is set.
std::wstring FromUtf16Le(const void* data, std::size_t bytes, bool stopAtNul = false);
void AppendUtf16Le(std::vector<std::uint8_t>& out, std::wstring_view wide);
std::size_t Utf16Length(std::wstring_view wide);  // in UTF-16 units

// Wide text fit for a display that takes UTF-8 (GTK): a lone surrogate, which
// a session file may hold, and any value beyond U+10FFFF become U+FFFD.
std::wstring ForDisplay(std::wstring_view wide);

// UTF-8 <-> wide. Malformed UTF-8 and unpaired surrogates become U+FFFD.
std::string ToUtf8(std::wstring_view wide);
std::wstring FromUtf8(std::string_view utf8);

// Bytes the system hands over and takes back as they are: command-line
// arguments and file names. Valid UTF-8 is decoded; each byte that is no part
// of it becomes one value U+DC80 to U+DCFF (a lone surrogate, which UTF-8
// cannot hold), and ToNative writes such a value back as that byte. So any
// bytes survive FromNative and then ToNative unchanged, and a file is opened
// under the very name it was given. Other surrogates and values beyond
// U+10FFFF become U+FFFD, as in ToUtf8.
std::wstring FromNative(std::string_view bytes);
std::string ToNative(std::wstring_view wide);

// The entries of a little-endian UTF-16 multi-string: each up to its
// terminator, until an empty entry or the end of the bytes, whichever comes
// first, so a list without its final terminators still reads whole. An odd
// last byte is ignored.
std::vector<std::wstring> SplitMultiString(const void* data, std::size_t bytes);
// The bytes of a multi-string after the empty entry that ends its list (whole
// UTF-16 units, an odd last byte ignored): no entry is read there, yet they are
// the value's own, so a list written back in place of the one read keeps them.
// Empty when the list runs to the end of the bytes.
std::vector<std::uint8_t> AfterMultiStringEnd(const void* data, std::size_t bytes);
// A registry value read as a list of strings: a multi-string (REG_MULTI_SZ),
// or a single string (REG_SZ) up to its first terminator as a list of one,
// as some installers write it; a value of any other type is no list.
std::optional<std::vector<std::wstring>> StringListValue(std::uint32_t type, const void* data, std::size_t bytes);

// The UTF-8 bytes of one value up to U+10FFFF, appended. A surrogate value is
// encoded as it is: callers that want it replaced replace it first.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace text
