// Conversions at the byte edges: UTF-16 (packets, session files) and UTF-8 (paths, hives).
#include "platform/text.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(Text, Utf16RoundTripKeepsSurrogatePairsAndLoneSurrogates) {
  const std::u16string cases[] = {u"",
                                  u"COM1",
                                  u"\u00e9\u4e2d",
                                  u"\U0001F600x",
                                  std::u16string{char16_t(0xD800)},
                                  std::u16string{char16_t(0xDC00), u'a'},
                                  std::u16string{u'a', char16_t(0xD83D)}};
  for (const auto& c : cases) EXPECT_EQ(text::ToUtf16(text::FromUtf16(c)), c);
  EXPECT_EQ(text::FromUtf16(u"\U0001F600"), std::wstring(1, wchar_t(0x1F600)));
  EXPECT_EQ(text::Utf16Length(L"a\U0001F600"), 3u);
}

TEST(Text, Utf16LittleEndianBytes) {
  std::vector<std::uint8_t> bytes;
  text::AppendUtf16Le(bytes, L"A\u00e9");
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x41, 0, 0xE9, 0}));
  const std::uint8_t withNul[] = {0x43, 0, 0, 0, 0x44, 0, 0x45};
  EXPECT_EQ(text::FromUtf16Le(withNul, sizeof withNul, true), L"C");
  EXPECT_EQ(text::FromUtf16Le(withNul, sizeof withNul, false), std::wstring(L"C\0D", 3));
}

TEST(Text, Utf8RoundTripAndMalformedInput) {
  const std::wstring good = L"a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(text::FromUtf8(text::ToUtf8(good)), good);
  EXPECT_EQ(text::ToUtf8(L"\u00e9"), "\xC3\xA9");
  struct Case {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"\xC3", L"\uFFFD"},          // cut sequence
      {"\xC0\xAF", L"\uFFFD"},      // overlong
      {"\xED\xA0\x80", L"\uFFFD"},  // encoded surrogate
      {"\xFFz", L"\uFFFDz"},        // invalid lead byte
      {"a\xE4\xB8", L"a\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::FromUtf8(c.in), c.out) << c.in;
  EXPECT_EQ(text::ToUtf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
}

// Command-line arguments and file names: any bytes come back as they were.
TEST(Text, NativeBytesRoundTripWhateverTheyHold) {
  struct Case {
    std::string in;
    std::wstring out;
  } cases[] = {
      {"plain/a.html", L"plain/a.html"},
      {"gr\xC3\xBCn", L"gr\u00FCn"},  // valid UTF-8 is decoded
      {"\xF0\x9F\x98\x80", L"\U0001F600"},
      {"a\xFF.html", L"a\xDCFF.html"},  // each stray byte stands alone
      {"\xC3", L"\xDCC3"},              // cut sequence
      {"a\xE4\xB8", L"a\xDCE4\xDCB8"},
      {"\xC0\xAF", L"\xDCC0\xDCAF"},                      // overlong
      {"\xED\xB3\xBF", L"\xDCED\xDCB3\xDCBF"},            // an encoded surrogate is no escape of its own
      {"\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80"},  // beyond U+10FFFF
      {"\x80z", L"\xDC80z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::FromNative(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(text::ToNative(text::FromNative(c.in)), c.in) << testing::PrintToString(c.in);
  }
  // Random bytes, many of them no UTF-8 at all.
  std::mt19937 random(7);
  for (int n = 0; n < 2000; ++n) {
    std::string bytes(random() % 12, '\0');
    for (char& b : bytes) b = static_cast<char>(random() % 4 == 0 ? 0x80 + random() % 0x80 : random() % 0x100);
    ASSERT_EQ(text::ToNative(text::FromNative(bytes)), bytes) << testing::PrintToString(bytes);
  }
  // Surrogates that stand for no byte, and values beyond the range, are no bytes of a name.
  EXPECT_EQ(text::ToNative(std::wstring{wchar_t(0xD800), wchar_t(0xDC7F), wchar_t(0x110000)}),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
