// The writer interface's shared formatting (numbers, times, names, digits, dumps,
// characters), the settings clamps, and the in-memory writers.
#include "views/writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <vector>

#include "views/cache_writer.h"
#include "views/tests/test_support.h"
#include "views/writer_format.h"

namespace {

using testing_support::kMs;
using testing_support::kStart;
using testing_support::PinnedFormat;

// Runs `render` against a string writer and returns what it collected. lineBreaks decides whether
// the end of each row adds a line break.
std::wstring Render(const std::function<void(writer::Interface&)>& render, bool lineBreaks = true) {
  writer::ToString w(lineBreaks);
  render(w);
  return w.m_text;
}

// Both ends of the 32-bit range are checked, the minimum included, since its magnitude cannot be
// held as a positive 32-bit value.
TEST(WriterFormat, NumbersAreSignedDecimalWithoutPadding) {
  const std::pair<std::int32_t, const wchar_t*> cases[] = {{0, L"0"},
                                                           {7, L"7"},
                                                           {-42, L"-42"},
                                                           {2147483647, L"2147483647"},
                                                           {std::numeric_limits<std::int32_t>::min(), L"-2147483648"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Render([&](writer::Interface& w) { w.WriteNumber(c.first); }), c.second);
  }
}

struct DigitsCase {
  std::uint32_t radix;
  std::vector<std::uint8_t> bytes;
  const wchar_t* text;
};

// Each byte is written in its radix with a fixed width and a trailing space: 8 digits for base 2,
// 3 for bases 8 and 10, and 2 for base 16.
TEST(WriterFormat, BytesToDigitsPadsEachByteToItsRadixWidth) {
  const DigitsCase cases[] = {
      {2, {0x0A}, L"00001010 "},
      {8, {0x0A}, L"012 "},
      {10, {0x0A}, L"010 "},
      {16, {0x0A}, L"0a "},
      {16, {0x00, 0xFF, 0xAB}, L"00 ff ab "},
      {10, {0xFF}, L"255 "},
      {8, {0xFF}, L"377 "},
      {16, {}, L""},
      {3, {0x0A}, L"0a "},  // not a radix: the default, never a crash
      {0, {0x0A}, L"0a "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BytesToDigits(c.bytes.data(), static_cast<int>(c.bytes.size()), c.radix), c.text) << "radix " << c.radix;
  }
  const std::uint8_t one = 1;
  // A negative byte count gives an empty string and reads nothing.
  EXPECT_EQ(BytesToDigits(&one, -5, 16), L"");
}

// An unknown radix falls back to 16. A row length of zero becomes 1, and one that is too large
// becomes kMaxCountNumber.
TEST(WriterFormat, SettingsOutsideTheirRangeAreClamped) {
  EXPECT_EQ(writer::ClampDataFormat(2), 2u);
  EXPECT_EQ(writer::ClampDataFormat(8), 8u);
  EXPECT_EQ(writer::ClampDataFormat(10), 10u);
  EXPECT_EQ(writer::ClampDataFormat(16), 16u);
  EXPECT_EQ(writer::ClampDataFormat(3), 16u);
  EXPECT_EQ(writer::ClampDataFormat(0), 16u);
  EXPECT_EQ(writer::ClampCountNumber(0), 1u);
  EXPECT_EQ(writer::ClampCountNumber(16), 16u);
  EXPECT_EQ(writer::ClampCountNumber(0xFFFFFFFFu), writer::kMaxCountNumber);
}

// PinnedFormat takes the time format, the radix and the row length. A row length of 0 is clamped
// to 1, so three bytes give three rows.
TEST(WriterFormat, DumpWithRowLengthZeroStillWritesOneByteRows) {
  PinnedFormat pin(2, 16, 0);
  std::vector<std::uint8_t> data{'a', 'b', 'c'};
  writer::CountLines count;
  count.WriteDump(0, data, 0, true, true);
  EXPECT_EQ(count.m_count, 3);
}

TEST(WriterFormat, DumpWithAHugeRowLengthStaysSmall) {
  PinnedFormat pin(2, 16, 0xFFFFFFFFu);
  std::vector<std::uint8_t> data{'a'};
  std::wstring text = Render([&](writer::Interface& w) { w.WriteDump(0, data, 0, true, true); });
  // 0xFFFFFFFF is clamped to kMaxCountNumber. The expected length is 3 for "61 ", 3 blanks for
  // each missing byte, a 2-character gap, 1 character, 1 blank for each missing character, a
  // trailing blank and the CRLF.
  EXPECT_EQ(text.size(), 3 + (writer::kMaxCountNumber - 1) * 3 + 2 + 1 + (writer::kMaxCountNumber - 1) + 1 + 2);
}

TEST(WriterFormat, DumpWithAnInvalidRadixUsesHex) {
  PinnedFormat pin(2, 3, 4);
  std::vector<std::uint8_t> data{0x0A};
  // The invalid radix 3 is written as hex. In hex-only mode the short row is not padded out, so
  // only a blank and the CRLF follow "0a ".
  EXPECT_EQ(Render([&](writer::Interface& w) { w.WriteDump(0, data, 0, true, false); }), L"0a  \r\n");
}

// 20 bytes at 16 per row. The second row pads 12 missing bytes with 36 blanks and 12 missing
// characters with 12 blanks.
TEST(WriterDump, ShortLastRowLinesUpTheCharacterColumn) {
  PinnedFormat pin(2, 16, 16);
  std::vector<std::uint8_t> data(20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>('A' + i);
  writer::ToString w(true);
  w.WriteDump(0, data, 0, true, true);
  const std::wstring expected =
      L"41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50   ABCDEFGHIJKLMNOP \r\n"
      L"51 52 53 54 " +
      std::wstring(36, L' ') + L"  QRST" + std::wstring(12, L' ') + L" \r\n";
  EXPECT_EQ(w.m_text, expected);
  // The character column must start at the same offset in both rows, as measured from the start of
  // each row.
  const std::size_t secondRow = w.m_text.find(L"\r\n") + 2;
  EXPECT_EQ(w.m_text.find(L"ABCD"), w.m_text.find(L"QRST") - secondRow);
}

struct PaddingCase {
  std::uint32_t radix;
  std::size_t blanksPerMissingByte;
};

TEST(WriterDump, PaddingPerMissingByteFollowsTheRadix) {
  // The blanks per missing byte equal the digit width plus one. With a row length of 4 and one
  // byte, radix 2 gives 3 × 9 = 27 blanks.
  for (const PaddingCase c : {PaddingCase{2, 9}, PaddingCase{8, 4}, PaddingCase{10, 4}, PaddingCase{16, 3}}) {
    PinnedFormat pin(2, c.radix, 4);
    std::vector<std::uint8_t> data{'a'};
    const std::wstring digits = BytesToDigits(data.data(), 1, c.radix);
    const std::wstring text = Render([&](writer::Interface& w) { w.WriteDump(0, data, 0, true, true); });
    EXPECT_EQ(text, digits + std::wstring(3 * c.blanksPerMissingByte, L' ') + L"  a   " + L" \r\n")
        << "radix " << c.radix;
  }
}

TEST(WriterDump, HexAloneOrCharactersAloneAndNothing) {
  PinnedFormat pin(2, 16, 4);
  std::vector<std::uint8_t> data{'a', 'b', 'c', 'd', 'e'};
  auto dump = [&](bool hex, bool chars) {
    return Render([&](writer::Interface& w) { w.WriteDump(0, data, 0, hex, chars); });
  };
  // Hex alone skips the character column, characters alone skip the hex, and with neither part or
  // with no data, nothing is written at all.
  EXPECT_EQ(dump(true, false), L"61 62 63 64  \r\n65  \r\n");
  EXPECT_EQ(dump(false, true), L"abcd \r\ne    \r\n");
  EXPECT_EQ(dump(false, false), L"");
  EXPECT_EQ(Render([&](writer::Interface& w) { w.WriteDump(0, {}, 0, true, true); }), L"");
}

// Records the marks it receives.
struct MarkRecorder : writer::Interface {
  // Each call appends a short mark, so a test can compare the whole order of calls against one
  // expected string.
  void Write(std::wstring_view text) override { marks += L"w(" + std::wstring(text) + L")"; }
  void Indent() override { marks += L"I"; }
  void BeginRow(int style) override { marks += L"R" + std::to_wstring(style); }
  void EndRow() override { marks += L"/R"; }
  void BeginCell(int span) override { marks += L"C" + std::to_wstring(span); }
  void EndCell() override { marks += L"/C"; }
  void BeginPre() override { marks += L"P"; }
  void EndPre() override { marks += L"/P"; }
  std::wstring marks;
};

TEST(WriterDump, EachRowIsIndentedAndWrappedInCellAndPre) {
  PinnedFormat pin(2, 16, 2);
  MarkRecorder w;
  std::vector<std::uint8_t> data{'a', 'b', 'c'};
  w.WriteDump(5, data, 2, false, true);
  // Row length 2 and indent 2: each row is opened with style 5, indented twice, wrapped in cell
  // and pre, and closed. The last row's missing character is padded with a blank.
  EXPECT_EQ(w.marks, L"R5IIC0Pw(ab)/P/C/RR5IIC0Pw(c)w( )/P/C/R");
}

// A writer that fails in the middle of a row, as a decoder may.
struct ThrowingWriter : MarkRecorder {
  // Throws on every write, right after the text has been recorded.
  void Write(std::wstring_view text) override {
    MarkRecorder::Write(text);
    throw std::runtime_error("full");
  }
};

TEST(WriterDump, MarksStayPairedWhenTheContentThrows) {
  PinnedFormat pin(2, 16, 4);
  ThrowingWriter w;
  std::vector<std::uint8_t> data{'a'};
  EXPECT_THROW(w.WriteDump(1, data, 0, true, true), std::runtime_error);
  // With indent 1 the marks still show all three closing marks after the first write threw, so a
  // writer is never left inside an open row.
  EXPECT_EQ(w.marks, L"R1C0Pw(61 )/P/C/R");
}

TEST(WriterFormat, NamesOfFunctionsCodesStatusesAndDirection) {
  EXPECT_EQ(Render([](writer::Interface& w) { w.WriteFunction(3); }), L"IRP_MJ_READ");
  // Major function codes without a name write nothing.
  EXPECT_EQ(Render([](writer::Interface& w) { w.WriteFunction(99); }), L"");
  EXPECT_EQ(Render([](writer::Interface& w) { w.WriteFunction(0xFFFFFFFFu); }), L"");
  EXPECT_EQ(Render([](writer::Interface& w) { w.WriteIoctl(0x1B0004); }), L"IOCTL_SERIAL_SET_BAUD_RATE");
  EXPECT_EQ(Render([](writer::Interface& w) { w.WriteIoctl(0); }), L"");
  EXPECT_EQ(Render([](writer::Interface& w) { w.WriteStatus(0); }), L"STATUS_SUCCESS");
  // A status without a name is written as a signed decimal: 0x12345678 gives 305419896, and -1
  // stays -1.
  EXPECT_EQ(Render([](writer::Interface& w) { w.WriteStatus(0x12345678); }), L"305419896");
  EXPECT_EQ(Render([](writer::Interface& w) { w.WriteStatus(-1); }), L"-1");
  EXPECT_EQ(Render([](writer::Interface& w) { w.WriteDirection(true); }), L"UP");
  EXPECT_EQ(Render([](writer::Interface& w) { w.WriteDirection(false); }), L"DOWN");
}

struct TimeCase {
  std::uint32_t format;
  std::uint64_t time, previous, start;
  bool brackets;
  const wchar_t* text;
};

TEST(WriterTime, DifferencesBySettingAndNeverWrapping) {
  // In format 2 the difference is taken from `start`, and in format 3 from `previous`. Hours
  // appear only past a minute: 3661500 ms gives 01:01:01:500. A record older than its reference
  // gives a negative value, not a wrapped unsigned one.
  const TimeCase cases[] = {
      {2, kStart + 1500 * kMs, kStart, kStart, true, L"[01:500]"},
      {2, kStart + 61500 * kMs, kStart, kStart, false, L"01:01:500"},
      {3, kStart + 3661500 * kMs, kStart, 0, false, L"01:01:01:500"},
      {3, kStart, kStart, kStart, false, L"00:000"},
      // A record older than its reference: a small negative difference.
      {2, kStart, kStart, kStart + 1500 * kMs, false, L"-01:500"},
      {3, kStart, kStart + 250 * kMs, kStart, true, L"[-00:250]"},
  };
  for (const auto& c : cases) {
    PinnedFormat pin(c.format, 16, 16);
    EXPECT_EQ(Render([&](writer::Interface& w) { w.WriteTime(c.brackets, c.time, c.previous, c.start); }), c.text);
  }
}

TEST(WriterTime, TimeColumnUsesTheRecordItselfWhenThereIsNoPrevious) {
  PinnedFormat pin(3, 16, 16);
  IrpRecord first;
  first.time = kStart + 5000 * kMs;
  IrpRecord second;
  second.time = kStart + 7250 * kMs;
  // With no previous record the record is measured against itself, so the result is zero. Against
  // `first` the difference is 7250 − 5000 = 2250 ms.
  EXPECT_EQ(Render([&](writer::Interface& w) { WriteTimeColumn(w, true, first, nullptr, kStart); }), L"[00:000]");
  EXPECT_EQ(Render([&](writer::Interface& w) { WriteTimeColumn(w, false, second, &first, kStart); }), L"02:250");
  // In format 2 the same pair is measured from the session start instead: 7250 ms.
  GetSettings().DateTimeFormat = 2;
  EXPECT_EQ(Render([&](writer::Interface& w) { WriteTimeColumn(w, false, second, &first, kStart); }), L"07:250");
}

TEST(WriterChars, ControlCharactersBecomeDotsAndSequencesOneCharacter) {
  PinnedFormat utf8(2, 16, 16, "UTF-8");
  const std::uint8_t bytes[] = {'A', 0x0D, 0x00, 0x1F, ' ', 0xC3, 0xA9, 0x7F};
  // Control bytes become dots, but 0x7F is kept. The UTF-8 pair C3 A9 becomes a single character.
  EXPECT_EQ(AnsiToDisplayText(bytes, sizeof bytes), L"A... \u00e9\x7f");
  const std::uint8_t latin[] = {0xE9, 0x0A};
  // Under a single-byte code page, 0xE9 becomes one character by itself, and a null pointer gives
  // an empty result whatever count is given.
  ansi::SetCodePage("ISO-8859-1");
  EXPECT_EQ(AnsiToDisplayText(latin, sizeof latin), L"\u00e9.");
  EXPECT_EQ(AnsiToDisplayText(nullptr, 4), L"");
}

TEST(WriterChars, TerminalLinesTurnEachLineEndIntoOneSeparator) {
  PinnedFormat pin(2, 16, 16, "UTF-8");
  auto line = [](const std::string& bytes) {
    return TextToDisplayLine(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), L"|");
  };
  // CR LF together count as one line end, but LF CR counts as two. A lone CR or a lone LF each
  // counts as one, while NUL and tab become dots.
  EXPECT_EQ(line("a\r\nb"), L"a|b");
  EXPECT_EQ(line("a\n\rb"), L"a||b");
  EXPECT_EQ(line("a\rb\nc"), L"a|b|c");
  EXPECT_EQ(line("\r"), L"|");
  EXPECT_EQ(line(std::string("x\0\ty", 4)), L"x..y");
  EXPECT_EQ(line(""), L"");
}

// WriteChars must send its text through WriteText, not Write, so that a writer which escapes
// markup can catch characters such as '<'.
TEST(WriterChars, CharactersGoThroughWriteTextSoFormatsCanEscapeThem) {
  struct Texts : writer::Interface {
    void Write(std::wstring_view text) override { written += text; }
    void WriteText(std::wstring_view text) override { escaped += text; }
    std::wstring written, escaped;
  } w;
  const std::uint8_t bytes[] = {'<', 'a'};
  w.WriteChars(bytes, 2);
  EXPECT_EQ(w.escaped, L"<a");
  EXPECT_EQ(w.written, L"");
}

TEST(InMemoryWriters, ToStringWithAndWithoutLineBreaks) {
  auto twoRows = [](writer::Interface& w) {
    w.BeginRow(0);
    w.BeginCell(0);
    w.Write(L"a");
    w.EndCell();
    w.Indent();
    w.WriteText(L"<b>");
    w.EndRow();
    w.BeginRow(1);
    w.BeginHeaderCell();
    w.Write(L"c");
    w.EndHeaderCell();
    w.BeginFont(1);
    w.BeginPre();
    w.EndPre();
    w.EndFont();
    w.EndRow();
  };
  // Indent adds five blanks. In these writers only the header cell adds a blank after its text,
  // and the end of a row adds a CRLF only when lineBreaks is set.
  EXPECT_EQ(Render(twoRows, true), L"a     <b>\r\nc \r\n");
  EXPECT_EQ(Render(twoRows, false), L"a     <b>c ");
  // A separator is 82 dashes.
  EXPECT_EQ(Render([](writer::Interface& w) { w.Separator(); }), std::wstring(82, L'-'));
}

// Only rows count: plain text and separators outside a row add nothing.
TEST(InMemoryWriters, CountLinesCountsRowsOnly) {
  writer::CountLines none;
  none.Write(L"text");
  none.Separator();
  EXPECT_EQ(none.m_count, 0);
  PinnedFormat pin(2, 16, 4);
  writer::CountLines rows;
  std::vector<std::uint8_t> data(9, 'x');
  rows.BeginRow(0);
  rows.EndRow();
  rows.WriteDump(0, data, 0, true, true);
  // One explicit row, plus 9 bytes at 4 per row, which makes 3 rows, gives 4.
  EXPECT_EQ(rows.m_count, 4);
}

// Text written outside a row is dropped. Each row becomes one cached line that keeps its style,
// and a separator fills the line of the open row.
TEST(InMemoryWriters, CacheWriterFillsOneLinePerRow) {
  std::vector<cache::CachedLine> lines;
  cache::Writer w(lines);
  w.Write(L"dropped");
  w.BeginRow(3);
  w.Write(L"a");
  w.Indent();
  w.EndCell();
  w.EndRow();
  w.BeginRow(4);
  w.Separator();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, L"a     ");
  EXPECT_EQ(lines[0].style, 3);
  EXPECT_EQ(lines[1].text, std::wstring(82, L'-'));
  EXPECT_EQ(lines[1].style, 4);
}

}  // namespace
