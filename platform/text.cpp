// Conversions between the program's wide strings and the UTF-16 and UTF-8 bytes
// at its edges. Written by hand: no locale may change what they produce.
#include "platform/text.h"

namespace text {
namespace {

// Written in place of any value the target encoding cannot hold.
constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Values U+10000 to U+10FFFF become a surrogate pair, values above U+10FFFF become one U+FFFD
// unit, and every other value, lone surrogates included, is pushed as one unit of the same value.
// For example, U+1F600 less 0x10000 is 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 +
// 0x200 = 0xDE00.
void PushUtf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000 && c <= 0x10FFFF) {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else if (c > 0x10FFFF) {
    out.push_back(static_cast<char16_t>(kReplacement));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

// Serves both FromUtf16 and FromUtf16Le: `unitAt(i)` yields unit i, so one loop reads a u16string
// or raw bytes. Only a high surrogate directly followed by a low one is joined; a lone surrogate
// of either kind is kept unchanged, which lets ToUtf16 give back the same units.
template <typename Unit>
std::wstring DecodeUtf16(std::size_t count, Unit unitAt) {
  std::wstring out;
  // The unit count is an upper bound, because each pair shrinks to one value.
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = unitAt(i);
    if (IsHighSurrogate(c) && i + 1 < count && IsLowSurrogate(unitAt(i + 1))) {
      char32_t low = unitAt(++i);
      // For example, 0xD83D then 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

}  // namespace

std::u16string ToUtf16(std::wstring_view wide) {
  std::u16string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) PushUtf16(out, static_cast<char32_t>(w));
  return out;
}

std::wstring FromUtf16(std::u16string_view utf16) {
  return DecodeUtf16(utf16.size(), [&](std::size_t i) { return char32_t(utf16[i]); });
}

std::wstring FromUtf16Le(const void* data, std::size_t bytes, bool stopAtNul) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  // Halving drops an odd last byte.
  std::size_t count = bytes / 2;
  if (stopAtNul) {
    for (std::size_t i = 0; i < count; ++i) {
      // A zero unit needs both of its bytes zero; for {0x43,0,0,0,0x44,...} the count becomes 1,
      // giving "C".
      if (p[2 * i] == 0 && p[2 * i + 1] == 0) {
        count = i;
        break;
      }
    }
  }
  // Low byte first: 0xE9, 0x00 gives unit 0x00E9.
  return DecodeUtf16(count, [&](std::size_t i) { return char32_t(p[2 * i] | (p[2 * i + 1] << 8)); });
}

std::wstring ForDisplay(std::wstring_view wide) {
  std::wstring out(wide);
  for (wchar_t& w : out) {
    // NOLINTNEXTLINE(bugprone-signed-char-misuse): a 32-bit wchar_t, taken as its UTF-32 value.
    const auto c = static_cast<std::uint32_t>(w);
    // Only surrogates and values beyond U+10FFFF change; the length stays the same.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) w = static_cast<wchar_t>(0xFFFD);
  }
  return out;
}

void AppendUtf16Le(std::vector<std::uint8_t>& out, std::wstring_view wide) {
  // Going through ToUtf16 makes values above U+FFFF pairs, four bytes each.
  for (char16_t u : ToUtf16(wide)) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
}

std::size_t Utf16Length(std::wstring_view wide) {
  std::size_t n = 0;
  // Counts as PushUtf16 writes: a value beyond U+10FFFF counts one, like its single U+FFFD unit.
  for (wchar_t w : wide) n += (static_cast<char32_t>(w) >= 0x10000 && static_cast<char32_t>(w) <= 0x10FFFF) ? 2 : 1;
  return n;
}

std::string ToUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) {
    char32_t c = static_cast<char32_t>(w);
    // Replaced first, because AppendUtf8 would encode a surrogate as three bytes.
    if (c > 0x10FFFF || IsHighSurrogate(c) || IsLowSurrogate(c)) c = kReplacement;
    AppendUtf8(out, c);
  }
  return out;
}

// The value's range picks the byte count: U+00E9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

// The UTF-8 sequence at p[i]: its length when it is valid (its shortest form,
// no surrogate, at most U+10FFFF), with its value in `value`; 0 when it is not,
// with `invalid` set to the bytes it spans: the lead byte and the continuation
// bytes that follow it, as far as they go.
std::size_t DecodeSequence(const unsigned char* p, std::size_t n, std::size_t i, char32_t& value,
                           std::size_t& invalid) {
  const unsigned char b = p[i];
  char32_t c;
  std::size_t extra;
  char32_t min;
  if (b < 0x80) {
    value = b;
    return 1;
  }
  // The lead byte sets how many continuation bytes follow and the least value that length may
  // hold, so an overlong form fails: C0 AF decodes to 0x2F, which is below 0x80.
  if ((b & 0xE0) == 0xC0) {
    c = b & 0x1F;
    extra = 1;
    min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    c = b & 0x0F;
    extra = 2;
    min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    c = b & 0x07;
    extra = 3;
    min = 0x10000;
  } else {
    // A continuation byte or 0xF8 to 0xFF in lead position spans one byte.
    invalid = 1;
    return 0;
  }
  for (std::size_t j = 1; j <= extra; ++j) {
    // `invalid = j` covers the lead byte and the continuation bytes read so far, so the next scan
    // starts at the byte that broke the sequence; for E4 B8 at the end, j = 2 reaches n, so the
    // span is 2.
    if (i + j >= n || (p[i + j] & 0xC0) != 0x80) {
      invalid = j;
      return 0;
    }
    c = (c << 6) | (p[i + j] & 0x3F);
  }
  // ED A0 80 decodes to 0xD800 and is rejected as a span of three bytes.
  if (c < min || c > 0x10FFFF || IsHighSurrogate(c) || IsLowSurrogate(c)) {
    invalid = extra + 1;
    return 0;
  }
  value = c;
  return extra + 1;
}

}  // namespace

std::wstring FromUtf8(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
    char32_t c = 0;
    std::size_t invalid = 0;
    const std::size_t length = DecodeSequence(p, n, i, c, invalid);
    // One U+FFFD per invalid span, not per byte: "a\xE4\xB8" gives "a" and one U+FFFD.
    if (length == 0) {
      out.push_back(static_cast<wchar_t>(kReplacement));
      i += invalid;
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += length;
  }
  return out;
}

namespace {

// Byte b becomes 0xDC00 + b, always within U+DC80 to U+DCFF, values that valid UTF-8 never decodes
// to.
constexpr char32_t kEscapedByte = 0xDC00;  // plus the byte, 0x80 to 0xFF

}  // namespace

std::wstring FromNative(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    char32_t c = 0;
    std::size_t invalid = 0;
    const std::size_t length = DecodeSequence(p, n, i, c, invalid);
    if (length == 0) {
      // Bytes below 0x80 are always valid, so only 0x80 to 0xFF come here.
      out.push_back(static_cast<wchar_t>(kEscapedByte + p[i]));
      // Unlike FromUtf8, advances a single byte, so each byte of a bad span gets its own value: C0
      // AF gives U+DCC0, U+DCAF.
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += length;
  }
  return out;
}

std::string ToNative(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) {
    char32_t c = static_cast<char32_t>(w);
    // Only U+DC80 to U+DCFF are taken as bytes; other surrogates, U+DC00 to U+DC7F among them,
    // fall through to U+FFFD.
    if (c >= kEscapedByte + 0x80 && c <= kEscapedByte + 0xFF) {
      out.push_back(static_cast<char>(c - kEscapedByte));
      continue;
    }
    if (c > 0x10FFFF || IsHighSurrogate(c) || IsLowSurrogate(c)) c = kReplacement;
    AppendUtf8(out, c);
  }
  return out;
}

std::vector<std::wstring> SplitMultiString(const void* data, std::size_t bytes) {
  // The mask drops an odd last byte; no stopAtNul, so every entry is decoded.
  const std::wstring all = FromUtf16Le(data, bytes & ~std::size_t{1});
  std::vector<std::wstring> entries;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find(L'\0', start);
    if (end == std::wstring::npos) end = all.size();
    // Two terminators in a row, or one at the very start, end the list: units a,0,0,x give only
    // "a".
    if (end == start) break;
    entries.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

// `entryStart` is where the current entry begins; a zero unit found there is the empty entry, so
// units a,0,0,x return the bytes of x.
std::vector<std::uint8_t> AfterMultiStringEnd(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  const std::size_t units = bytes / 2;
  std::size_t entryStart = 0;
  for (std::size_t i = 0; i < units; ++i) {
    if (p[2 * i] != 0 || p[2 * i + 1] != 0) continue;
    if (i == entryStart) return {p + 2 * (i + 1), p + 2 * units};
    entryStart = i + 1;
  }
  // No empty entry was found, so the list runs to the end of the bytes.
  return {};
}

std::optional<std::vector<std::wstring>> StringListValue(std::uint32_t type, const void* data, std::size_t bytes) {
  constexpr std::uint32_t kSingle = 1;  // REG_SZ
  constexpr std::uint32_t kMulti = 7;   // REG_MULTI_SZ
  if (type == kMulti) return SplitMultiString(data, bytes);
  if (type != kSingle) return std::nullopt;
  std::wstring single = FromUtf16Le(data, bytes, /*stopAtNul=*/true);
  // An empty string gives an empty list, not a list of one empty entry.
  if (single.empty()) return std::vector<std::wstring>{};
  return std::vector<std::wstring>{std::move(single)};
}

}  // namespace text
