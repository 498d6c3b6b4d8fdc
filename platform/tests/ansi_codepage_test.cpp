// The ANSI code page: conversions in UTF-8, single-byte and multi-byte sets, the
// '?' for characters a set cannot hold, and the per-thread state.
#include "platform/ansi_codepage.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// The code page is shared across threads, as the last test shows, so each test puts back the name
// it found.
class AnsiCodePage : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = ansi::CodePage(); }
  void TearDown() override { ansi::SetCodePage(saved_); }
  std::string saved_;
};

struct EncodeCase {
  const char* codePage;
  std::wstring text;
  std::string bytes;
};

// ToAnsi and AppendAnsi must give the same bytes for each case. In UTF-8 a lone surrogate becomes
// one '?', and so does each character that a single-byte or multi-byte set cannot hold. Empty text
// gives no bytes.
TEST_F(AnsiCodePage, EncodesAndPutsQuestionMarkForWhatTheSetCannotHold) {
  const EncodeCase cases[] = {
      {"UTF-8", L"COM1 \u00e9\u20ac\U0001F600", "COM1 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"UTF-8", std::wstring(1, wchar_t(0xD800)) + L"x", "?x"},
      {"ISO-8859-1", L"caf\u00e9", "caf\xE9"},
      {"ISO-8859-1", L"\u03b1=\u20ac", "?=?"},
      {"CP1252", L"\u20ac\u00e9\u03b1", "\x80\xE9?"},
      {"EUC-JP", L"a\u65e5b\u03b1\u0e01",
       "a\xC6\xFC"
       "b\xA6\xC1?"},
      {"UTF-8", L"", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ansi::SetCodePage(c.codePage)) << c.codePage;
    EXPECT_EQ(ansi::ToAnsi(c.text), c.bytes) << c.codePage;
    // Starting from "x" checks that AppendAnsi adds to the string rather than replacing it.
    std::string out = "x";
    ansi::AppendAnsi(out, c.text);
    EXPECT_EQ(out, "x" + c.bytes) << c.codePage;
  }
}

TEST_F(AnsiCodePage, EncodingNeverWritesAZeroByteForAnUnknownCharacter) {
  ASSERT_TRUE(ansi::SetCodePage("ISO-8859-1"));
  std::string bytes = ansi::ToAnsi(L"\u4e2d\u6587");
  EXPECT_EQ(bytes, "??");
  // The unknown characters become '?' and never a NUL, which would cut the text short when read as
  // a C string.
  EXPECT_EQ(bytes.find('\0'), std::string::npos);
}

struct DecodeCase {
  const char* codePage;
  std::string bytes;
  std::wstring text;
};

// Bad bytes are replaced one by one, as the cases show: an overlong pair gives two U+FFFD, while
// an EUC-JP character cut off at the end gives one.
TEST_F(AnsiCodePage, DecodesOneCharacterPerSequenceAndReplacesBadBytes) {
  const DecodeCase cases[] = {
      {"UTF-8", "a\xC3\xA9z", L"a\u00e9z"},
      {"UTF-8",
       "\xFF"
       "a",
       L"\uFFFD"
       L"a"},
      {"UTF-8", "\xC3", L"\uFFFD"},                      // cut short
      {"UTF-8", "\xC0\x80", L"\uFFFD\uFFFD"},            // overlong
      {"UTF-8", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"ISO-8859-1", "\xE9\x80", L"\u00e9\u0080"},
      {"CP1252", "\x80\x81", L"\u20ac\uFFFD"},  // 0x81 is no character of the set
      {"EUC-JP",
       "x\xC6\xFC"
       "y",
       L"x\u65e5y"},
      {"EUC-JP", "x\xC6", L"x\uFFFD"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ansi::SetCodePage(c.codePage)) << c.codePage;
    EXPECT_EQ(ansi::FromAnsi(c.bytes.data(), c.bytes.size()), c.text) << c.codePage;
  }
}

// A failed SetCodePage returns false and keeps the previous set in use, both for its name and for
// its conversions.
TEST_F(AnsiCodePage, UnknownNameKeepsTheCurrentCodePage) {
  ASSERT_TRUE(ansi::SetCodePage("ISO-8859-1"));
  EXPECT_FALSE(ansi::SetCodePage("NO-SUCH-CHARSET-42"));
  EXPECT_EQ(ansi::CodePage(), "ISO-8859-1");
  EXPECT_EQ(ansi::ToAnsi(L"\u00e9"), "\xE9");
}

// LC_ALL is put back right after InitFromLocale and before the check. Under the "C" locale the
// code page must become UTF-8, not the ISO-8859-1 set chosen just before.
TEST_F(AnsiCodePage, PlainAsciiLocaleMeansUtf8) {
  ASSERT_TRUE(ansi::SetCodePage("ISO-8859-1"));
  const char* saved = getenv("LC_ALL");
  std::string keep = saved ? saved : "";
  setenv("LC_ALL", "C", 1);
  ansi::InitFromLocale();
  if (saved) {
    setenv("LC_ALL", keep.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(ansi::CodePage(), "UTF-8");
}

// A code page set on this thread must also be used by a thread started afterwards.
TEST_F(AnsiCodePage, AnotherThreadSeesTheChange) {
  ASSERT_TRUE(ansi::SetCodePage("UTF-8"));
  EXPECT_EQ(ansi::ToAnsi(L"\u00e9"), "\xC3\xA9");
  ASSERT_TRUE(ansi::SetCodePage("ISO-8859-1"));
  std::string fromThread;
  std::thread([&] { fromThread = ansi::ToAnsi(L"\u00e9"); }).join();
  EXPECT_EQ(fromThread, "\xE9");
  EXPECT_EQ(ansi::ToAnsi(L"\u00e9"), "\xE9");
}

}  // namespace
