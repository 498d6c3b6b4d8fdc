// Tests of the Modbus frame decoder: checksums, ASCII framing, the fields of a
// request and a response of every function code it knows (the examples of the
// protocol's own documents), exceptions, the function filter, and truncated or
// crafted PDUs that must never be read past their end.
#include "views/modbus_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings.h"
#include "views/tests/recording_writer.h"
#include "views/writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using decoder_testing::RecordingWriter;
using decoder_testing::Row;

// Fixture for the decoder tests. It saves the global settings, then sets DataFormat and
// CountNumber to 16, which gives the hexadecimal values ("cd 6b 05") expected below. TearDown puts
// the whole saved struct back, so a test that changes DataFormat, such as the radix test, cannot
// leak into later tests.
class ModbusDecoderTest : public ::testing::Test {
 protected:
  // The copy must be taken before the two fields are changed, or TearDown would restore the test
  // values instead of the real ones.
  void SetUp() override {
    m_saved = GetSettings();
    GetSettings().DataFormat = 16;
    GetSettings().CountNumber = 16;
  }
  void TearDown() override { GetSettings() = m_saved; }

 private:
  // Copy of the whole settings struct as it was before SetUp changed it.
  AppSettings m_saved;
};

// Appends the CRC the way it travels, low byte first. For example, {0x01, 0x83, 0x02} becomes
// {0x01, 0x83, 0x02, 0xC0, 0xF1}, as the exception test checks.
Bytes WithCrc(Bytes frame) {
  const std::uint16_t crc = ModbusCrc16(frame.data(), frame.size());
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

// Uses strlen, so the bytes stop at the first NUL and carry no terminator. "\r\n" stays part of
// the frame, which is what the ASCII framing checks need.
Bytes Chars(const char* text) { return Bytes(text, text + std::strlen(text)); }

// Builds a completed record. The default port L"COM1" is the text that appears in the "Modbus
// Request (COM1)" header rows.
IrpRecordPtr MakeRecord(std::uint64_t time, const wchar_t* port = L"COM1") {
  IrpRecordPtr record = MakeIrpRecord();
  record->time = time;
  record->port = port;
  record->completed = true;
  return record;
}

// Base time given to every decode as the start time. Decoded records sit 5000 after it, and the
// previous record in the time test sits 1000 after it.
constexpr std::uint64_t kStart = 132000000000000000ull;

// Copies of what the RecordingWriter collected: rows with their style and text, marks, and the
// strings sent to the escaping operation.
struct Decoded {
  std::vector<Row> rows;
  std::vector<std::wstring> marks;
  std::vector<std::wstring> escaped;
};

// Decodes an RTU frame from a record at kStart + 5000. With no previous record, the time row is
// compared against the record's own time, as the expected TimeText(kStart + 5000, kStart + 5000)
// shows. The default empty filter shows every function, while the filter test passes 256 flags.
Decoded DecodeRtu(const Bytes& frame, bool isRequest, ModbusFunctionFilter filter = {},
                  const IrpRecordPtr& previous = {}) {
  RecordingWriter writer;
  // The record is built fresh for each call; previous and filter come straight from the caller.
  DescribeModbusRtu(writer, MakeRecord(kStart + 5000), previous, frame.data(), frame.size(), isRequest, filter, kStart);
  // The writer is checked with ExpectBalanced before its recordings are copied out.
  writer.ExpectBalanced();
  return {writer.m_rows, writer.m_marks, writer.m_escaped};
}

// Same as DecodeRtu for an ASCII frame, always with no previous record and no filter.
Decoded DecodeAscii(const Bytes& frame, bool isRequest) {
  RecordingWriter writer;
  DescribeModbusAscii(writer, MakeRecord(kStart + 5000), {}, frame.data(), frame.size(), isRequest, {}, kStart);
  writer.ExpectBalanced();
  return {writer.m_rows, writer.m_marks, writer.m_escaped};
}

// Writes only the PDU fields, with no time, header, checksum or separator rows. The code may carry
// bit 7, as in 0x81 and 0x90, to select the exception row.
std::vector<Row> DecodePdu(unsigned code, const std::uint8_t* pdu, std::size_t length, bool isRequest) {
  RecordingWriter writer;
  WriteModbusPdu(writer, code, pdu, length, isRequest);
  writer.ExpectBalanced();
  return writer.m_rows;
}

// The text WriteTime gives for a time row, so that the header test does not
// depend on how times are formatted.
std::wstring TimeText(std::uint64_t time, std::uint64_t previousTime) {
  // Row 0 of a fresh writer holds the cell, so .at(0) throws if WriteTime writes no row, rather
  // than comparing against garbage.
  RecordingWriter writer;
  writer.BeginRow(0);
  writer.BeginCell(0);
  writer.WriteTime(true, time, previousTime, kStart);
  return writer.m_rows.at(0).text;
}

// ---- checksums and framing ----

TEST(ModbusChecksum, Crc16Vectors) {
  // The catalogue check value of CRC-16/MODBUS.
  const Bytes check = Chars("123456789");
  // The widely published check value of CRC-16/MODBUS over the ASCII digits "123456789".
  EXPECT_EQ(ModbusCrc16(check.data(), check.size()), 0x4B37);
  // Frames of the protocol's documents, with the CRC as it travels (low byte first).
  const struct {
    // Bytes before the CRC: address, function and PDU.
    Bytes frame;
    // The two CRC bytes in the order they are sent on the line.
    std::uint8_t low, high;
  } cases[] = {
      {{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xC5, 0xCD},
      {{0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}, 0x76, 0x87},
      {{0x01, 0x04, 0x00, 0x00, 0x00, 0x01}, 0x31, 0xCA},
      {{0x01, 0x83, 0x02}, 0xC0, 0xF1},
  };
  // The low 8 bits of the returned value must equal the first transmitted byte and the high 8 bits
  // the second.
  for (const auto& c : cases) {
    const std::uint16_t crc = ModbusCrc16(c.frame.data(), c.frame.size());
    EXPECT_EQ(crc & 0xFF, c.low);
    EXPECT_EQ(crc >> 8, c.high);
  }
  // An empty input returns the initial register value 0xFFFF unchanged, and a null pointer is
  // accepted when the length is zero.
  EXPECT_EQ(ModbusCrc16(nullptr, 0), 0xFFFF);
}

// The LRC is the negated 8-bit sum of the bytes. For a, 0x11 + 0x03 + 0x6B + 0x03 = 0x82, and
// -0x82 = 0x7E. For b, 1 + 3 + 1 = 5, and -5 = 0xFB.
TEST(ModbusChecksum, LrcVectors) {
  const Bytes a = {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03};
  EXPECT_EQ(ModbusLrc(a.data(), a.size()), 0x7E);
  const Bytes b = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(ModbusLrc(b.data(), b.size()), 0xFB);
  const Bytes wraps = {0xFF, 0xFF, 0x02};  // sum 0x200 keeps only its low byte
  EXPECT_EQ(ModbusLrc(wraps.data(), wraps.size()), 0x00);
  // With no bytes the sum is 0, and so is its negation.
  EXPECT_EQ(ModbusLrc(nullptr, 0), 0x00);
}

// A frame must start with ':' and end with CR LF, and the characters between them are read in
// pairs. Two worked examples: "G3" is 16 and 3, giving 0x103, kept to 0x03. "0" paired with CR
// gives 0xB6, because CR counts from 'a'.
TEST(ModbusAsciiFrame, DecodesHexPairsBetweenDelimiters) {
  const struct {
    const char* text;
    bool ok;
    Bytes bytes;
  } cases[] = {
      {":010300000001FB\r\n", true, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0xFB}},
      {":1103006b00037e\r\n", true, {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x7E}},
      {":aBcD\r\n", true, {0xAB, 0xCD}},
      {":\r\n", true, {}},
      {"010300000001FB\r\n", false, {}},  // no colon
      {":010300000001FB", false, {}},     // no CR LF
      {":0", false, {}},                  // too short to end in CR LF
      {":\r", false, {}},
      // A character that is no hexadecimal digit still counts: "G" to "Y" go
      // on from "A", everything else from "a", each pair kept to 8 bits.
      {":01G300\r\n", true, {0x01, 0x03, 0x00}},
      {":01Y300\r\n", true, {0x01, 0x23, 0x00}},
      {":01 300\r\n", true, {0x01, 0x93, 0x00}},
      {":01:300\r\n", true, {0x01, 0x33, 0x00}},
      {":0103\x80\x80\r\n", true, {0x01, 0x03, 0xB9}},
      {":010\r\n", true, {0x01, 0xB6}},  // odd count: the last digit pairs with CR
      {":0103\n\r\n", true, {0x01, 0x03, 0xB6}},
  };
  // SCOPED_TRACE prints the failing frame text, because many cases share one loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Chars keeps the CR LF and drops the string terminator, so the decoder sees exactly the
    // characters written in the case.
    const Bytes chars = Chars(c.text);
    Bytes out = {0xEE};  // appended to, never replaced
    EXPECT_EQ(DecodeModbusAsciiFrame(chars.data(), chars.size(), out), c.ok);
    Bytes expected = {0xEE};
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(out, expected);
  }
  // A null pointer with length 0 is rejected as a frame with no colon.
  Bytes out;
  EXPECT_FALSE(DecodeModbusAsciiFrame(nullptr, 0, out));
}

// Names are looked up by the low 7 bits, so 0x83 names function 3. Unknown codes give an empty
// string, not null, since EXPECT_STREQ compares them with L"". Diagnostic 20 has a name but 19
// does not, so the table has gaps.
TEST(ModbusNames, FunctionAndDiagnosticTables) {
  EXPECT_STREQ(GetModbusFunctionName(3), L"Read Holding Registers");
  EXPECT_STREQ(GetModbusFunctionName(0x83), L"Read Holding Registers");
  EXPECT_STREQ(GetModbusFunctionName(43), L"Encapsulated Interface Transport");
  EXPECT_STREQ(GetModbusFunctionName(9), L"");
  EXPECT_STREQ(GetModbusFunctionName(0), L"");
  EXPECT_STREQ(GetModbusDiagnosticName(0), L"Return Query Data");
  EXPECT_STREQ(GetModbusDiagnosticName(20), L"Clear Overrun Counter and Flag");
  EXPECT_STREQ(GetModbusDiagnosticName(19), L"");
  EXPECT_STREQ(GetModbusDiagnosticName(0xFFFF), L"");
}

// ---- whole frames ----

TEST_F(ModbusDecoderTest, RtuRequestWritesHeaderFieldsChecksumAndSeparator) {
  // A complete RTU request gives 8 rows, one mark per row. Time is style 0, header style 1, PDU
  // fields style 2, checksum style 4, and a separator of style 6 with empty text. The checksum
  // reads 0xc5cd, its two bytes in the order they arrived, not the integer 0xCDC5.
  const Decoded d = DecodeRtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}, true);
  const std::vector<Row> expected = {
      {0, TimeText(kStart + 5000, kStart + 5000)},
      {1, L"Modbus Request (COM1)"},
      {1, L"Address: 1"},
      {1, L"Function: 3 (0x03) - Read Holding Registers"},
      {2, L"Starting Address: 0"},
      {2, L"Quantity: 10"},
      {4, L"Checksum: 0xc5cd - OK"},
      {6, L""},
  };
  EXPECT_EQ(d.rows, expected);
  ASSERT_EQ(d.marks.size(), expected.size());
  // The header row and the separator row record different marks, so changing how either row is
  // opened changes these strings.
  EXPECT_EQ(d.marks[1], L"C3 T /C");
  EXPECT_EQ(d.marks[4], L"I C2 T /C");
  EXPECT_EQ(d.marks[7], L"C3 - /C");
}

// A wrong CRC does not stop decoding: all 8 rows are still written. The checksum row shows the
// received bytes and the expected ones, both in the order they are sent.
TEST_F(ModbusDecoderTest, WrongCrcIsShownAndTheFrameStillDecoded) {
  const Decoded d = DecodeRtu({0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCE}, true);
  ASSERT_EQ(d.rows.size(), 8u);
  EXPECT_EQ(d.rows[5], (Row{2, L"Quantity: 10"}));
  EXPECT_EQ(d.rows[6], (Row{4, L"Checksum: 0xc5ce - BAD (should be 0xc5cd)"}));
}

// When a previous record exists, its time (kStart + 1000) is passed to WriteTime instead of the
// record's own time.
TEST_F(ModbusDecoderTest, TimeRowIsRelativeToThePreviousRecordWhenThereIsOne) {
  IrpRecordPtr previous = MakeRecord(kStart + 1000);
  const Decoded d = DecodeRtu(WithCrc({0x01, 0x07}), true, {}, previous);
  ASSERT_FALSE(d.rows.empty());
  EXPECT_EQ(d.rows[0], (Row{0, TimeText(kStart + 5000, kStart + 1000)}));
}

// 0x05 is 00000101, and the detail row lists bit 0 first, so it reads 10100000. The 9 rows are
// time, header, address, function, byte count, values, coils, checksum and separator.
TEST_F(ModbusDecoderTest, CoilsResponseShowsBitZeroFirst) {
  const Decoded d = DecodeRtu(WithCrc({0x01, 0x01, 0x01, 0x05}), false);
  ASSERT_EQ(d.rows.size(), 9u);
  EXPECT_EQ(d.rows[1], (Row{1, L"Modbus Response (COM1)"}));
  EXPECT_EQ(d.rows[4], (Row{2, L"Byte Count: 1"}));
  EXPECT_EQ(d.rows[5], (Row{2, L"Values: 05 "}));
  EXPECT_EQ(d.rows[6], (Row{3, L"Coils 0-7: 10100000"}));
  EXPECT_EQ(d.marks[6], L"I I C0 T /C");
  EXPECT_EQ(d.rows[7].style, 4);
  EXPECT_TRUE(d.rows[7].text.ends_with(L" - OK"));
}

// With DataFormat 2, the Values row prints the byte 0x05 as the 8 binary digits 00000101.
TEST_F(ModbusDecoderTest, CoilValuesFollowTheDataFormatRadix) {
  GetSettings().DataFormat = 2;
  const Decoded d = DecodeRtu(WithCrc({0x01, 0x01, 0x01, 0x05}), false);
  ASSERT_GE(d.rows.size(), 6u);
  EXPECT_EQ(d.rows[5], (Row{2, L"Values: 00000101 "}));
}

// The function row shows 3, not 0x83, and the exception code row has style 5. Only 7 rows result,
// because an exception PDU holds just the code.
TEST_F(ModbusDecoderTest, ExceptionResponseShowsTheFunctionAndTheCode) {
  const Bytes frame = WithCrc({0x01, 0x83, 0x02});
  EXPECT_EQ(frame[3], 0xC0);
  EXPECT_EQ(frame[4], 0xF1);
  const Decoded d = DecodeRtu(frame, false);
  ASSERT_EQ(d.rows.size(), 7u);
  EXPECT_EQ(d.rows[3], (Row{1, L"Function: 3 (0x03) - Read Holding Registers"}));
  EXPECT_EQ(d.rows[4], (Row{5, L"Exception Code: 2"}));
  EXPECT_EQ(d.marks[4], L"I C2 T /C");
  EXPECT_EQ(d.rows[5], (Row{4, L"Checksum: 0xc0f1 - OK"}));
  // Bit 7 makes it an exception even when the view calls it a request.
  EXPECT_EQ(DecodeRtu(frame, true).rows[4], (Row{5, L"Exception Code: 2"}));
}

// Address 0 is decoded like any other request. The frame's address row is style 1, while the PDU's
// register "Address" row is style 2.
TEST_F(ModbusDecoderTest, BroadcastAddressZero) {
  const Decoded d = DecodeRtu(WithCrc({0x00, 0x06, 0x00, 0x01, 0x00, 0x03}), true);
  ASSERT_EQ(d.rows.size(), 8u);
  EXPECT_EQ(d.rows[1], (Row{1, L"Modbus Request (COM1)"}));
  EXPECT_EQ(d.rows[2], (Row{1, L"Address: 0"}));
  EXPECT_EQ(d.rows[3], (Row{1, L"Function: 6 (0x06) - Write Single Register"}));
  EXPECT_EQ(d.rows[4], (Row{2, L"Address: 1"}));
  EXPECT_EQ(d.rows[5], (Row{2, L"Value: 3"}));
}

// Function 9 is unknown, so its row has no " - name" part and its PDU bytes 0x12 0x34 write no
// field rows. Only time, header, address, function, checksum and separator remain.
TEST_F(ModbusDecoderTest, UnknownFunctionWritesHeaderAndChecksumOnly) {
  const Decoded d = DecodeRtu(WithCrc({0x01, 0x09, 0x12, 0x34}), true);
  ASSERT_EQ(d.rows.size(), 6u);
  EXPECT_EQ(d.rows[3], (Row{1, L"Function: 9 (0x09)"}));
  EXPECT_EQ(d.rows[4].style, 4);
  EXPECT_EQ(d.rows[5].style, 6);
}

// Function 7 requests carry no PDU bytes, so the checksum row follows the function row directly.
TEST_F(ModbusDecoderTest, FrameWithoutPduWritesNoFieldRows) {
  const Decoded d = DecodeRtu(WithCrc({0x01, 0x07}), true);
  ASSERT_EQ(d.rows.size(), 6u);
  EXPECT_EQ(d.rows[3], (Row{1, L"Function: 7 (0x07) - Read Exception status"}));
  EXPECT_EQ(d.rows[4].style, 4);
}

// An RTU frame needs 4 bytes: address, function and two CRC bytes. Three bytes write nothing. Four
// bytes write the 6 header and checksum rows even though the last two bytes are not a valid CRC.
// ":0103\r\n" decodes to only two bytes, so it writes nothing.
TEST_F(ModbusDecoderTest, TooShortFramesWriteNothing) {
  EXPECT_TRUE(DecodeRtu({}, true).rows.empty());
  EXPECT_TRUE(DecodeRtu({0x01, 0x03, 0xC5}, true).rows.empty());
  EXPECT_TRUE(DecodeAscii(Chars(":0103\r\n"), true).rows.empty());  // two bytes
  EXPECT_EQ(DecodeRtu({0x01, 0x03, 0x00, 0x00}, true).rows.size(), 6u);
}

// The filter holds one flag per function code and direction, and 0 hides that frame entirely.
// Requests are indexed by code, and responses by 128 + code, the same index an exception already
// has.
TEST_F(ModbusDecoderTest, FunctionFilterHidesOneDirection) {
  std::vector<std::uint8_t> flags(256, 1);
  flags[3] = 0;  // requests of function 3
  const Bytes request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
  EXPECT_TRUE(DecodeRtu(request, true, flags).rows.empty());
  EXPECT_EQ(DecodeRtu(WithCrc({0x01, 0x03, 0x02, 0x00, 0x07}), false, flags).rows.size(), 9u);
  flags[128 + 3] = 0;  // an exception of function 3 counts as a response of function 3
  EXPECT_TRUE(DecodeRtu(WithCrc({0x01, 0x83, 0x02}), false, flags).rows.empty());
  // Without a filter the ASCII frame is shown. With the same flags it is hidden, so the filter
  // applies to ASCII frames too.
  EXPECT_TRUE(DecodeAscii(Chars(":010300000001FB\r\n"), true).rows.size() > 0);
  RecordingWriter writer;
  const Bytes ascii = Chars(":010300000001FB\r\n");
  DescribeModbusAscii(writer, MakeRecord(kStart), {}, ascii.data(), ascii.size(), true, flags, kStart);
  EXPECT_TRUE(writer.m_rows.empty());
}

// The LRC is a single byte but is printed as four hex digits, 0x00fb. A last byte of FC is
// reported as bad next to the value the other bytes give.
TEST_F(ModbusDecoderTest, AsciiFrameChecksItsLrc) {
  const Decoded d = DecodeAscii(Chars(":010300000001FB\r\n"), true);
  const std::vector<Row> expected = {
      {0, TimeText(kStart + 5000, kStart + 5000)},
      {1, L"Modbus Request (COM1)"},
      {1, L"Address: 1"},
      {1, L"Function: 3 (0x03) - Read Holding Registers"},
      {2, L"Starting Address: 0"},
      {2, L"Quantity: 1"},
      {4, L"Checksum: 0x00fb - OK"},
      {6, L""},
  };
  EXPECT_EQ(d.rows, expected);
  const Decoded bad = DecodeAscii(Chars(":010300000001FC\r\n"), true);
  ASSERT_EQ(bad.rows.size(), 8u);
  EXPECT_EQ(bad.rows[6], (Row{4, L"Checksum: 0x00fc - BAD (should be 0x00fb)"}));
}

// A missing ':' or a missing CR LF writes no rows at all, not even the time row.
TEST_F(ModbusDecoderTest, AsciiFrameWithoutDelimitersWritesNothing) {
  EXPECT_TRUE(DecodeAscii(Chars("010300000001FB\r\n"), true).rows.empty());
  EXPECT_TRUE(DecodeAscii(Chars(":010300000001FB"), true).rows.empty());
}

// A frame with a damaged character or a digit too many is shown, and its LRC
// tells that it is damaged.
TEST_F(ModbusDecoderTest, AsciiFrameWithADamagedCharacterShowsWithABadLrc) {
  // In ":0103000Z...", 'Z' is not between 'G' and 'Y', so it counts from 'a' and gives 3. The
  // address becomes 3, and the LRC of 01 03 00 03 00 01 is -8 = 0xF8. In the second case the odd
  // 'F' pairs with CR. 0xF0 and CR's 0xB6 merge bitwise into 0xF6, not add to 0xA6, and the bytes
  // before it sum to 0x100, whose LRC is 0.
  const struct {
    const char* text;
    std::wstring pdu;
    std::wstring checksum;
  } cases[] = {
      {":0103000Z0001FB\r\n", L"Starting Address: 3", L"Checksum: 0x00fb - BAD (should be 0x00f8)"},
      {":010300000001FBF\r\n", L"Starting Address: 0", L"Checksum: 0x00f6 - BAD (should be 0x0000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Decoded d = DecodeAscii(Chars(c.text), true);
    ASSERT_EQ(d.rows.size(), 8u);
    EXPECT_EQ(d.rows[3], (Row{1, L"Function: 3 (0x03) - Read Holding Registers"}));
    EXPECT_EQ(d.rows[4], (Row{2, c.pdu}));
    EXPECT_EQ(d.rows[6], (Row{4, c.checksum}));
  }
}

// The port text goes through the escaping operation exactly once, and it is the only string that
// does. The header row keeps the characters exactly as they were given.
TEST_F(ModbusDecoderTest, PortNameGoesThroughTheEscapingOperation) {
  RecordingWriter writer;
  const Bytes frame = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
  DescribeModbusRtu(writer, MakeRecord(kStart, L"<COM&1>"), {}, frame.data(), frame.size(), true, {}, kStart);
  ASSERT_GE(writer.m_rows.size(), 2u);
  EXPECT_EQ(writer.m_rows[1].text, L"Modbus Request (<COM&1>)");
  EXPECT_EQ(writer.m_escaped, std::vector<std::wstring>{L"<COM&1>"});
}

// ---- PDU fields, one request and one response of every known function ----

struct PduCase {
  // Printed by SCOPED_TRACE to identify the failing case.
  const char* name;
  // Function code passed to WriteModbusPdu; 0x81 selects an exception.
  unsigned code;
  bool isRequest;
  // PDU bytes after the function code, without address or checksum.
  Bytes pdu;
  // Rows expected from the complete PDU. The truncation test also checks shortened PDUs against
  // these rows.
  std::vector<Row> rows;
};

// Shared by the full-PDU test and the truncation test, so a new case is checked both ways. Worked
// values: coil byte 0xCD (11001101) reads 10110011 with bit 0 first. Registers are big-endian, so
// 02 2B is 555. Function 16 numbers its registers from the starting address (Register1), but read
// responses carry no address and count from 0. A Record Length of 1 in a write file request is 2
// data bytes.
std::vector<PduCase> PduCases() {
  return {
      {"01 request", 1, true, {0x00, 0x13, 0x00, 0x13}, {{2, L"Starting Address: 19"}, {2, L"Quantity: 19"}}},
      {"01 response",
       1,
       false,
       {0x03, 0xCD, 0x6B, 0x05},
       {{2, L"Byte Count: 3"},
        {2, L"Values: cd 6b 05 "},
        {3, L"Coils 0-7: 10110011"},
        {3, L"Coils 8-15: 11010110"},
        {3, L"Coils 16-23: 10100000"}}},
      {"02 request", 2, true, {0x00, 0xC4, 0x00, 0x16}, {{2, L"Starting Address: 196"}, {2, L"Quantity: 22"}}},
      {"02 response",
       2,
       false,
       {0x03, 0xAC, 0xDB, 0x35},
       {{2, L"Byte Count: 3"},
        {2, L"Values: ac db 35 "},
        {3, L"Coils 0-7: 00110101"},
        {3, L"Coils 8-15: 11011011"},
        {3, L"Coils 16-23: 10101100"}}},
      {"03 request", 3, true, {0x00, 0x6B, 0x00, 0x03}, {{2, L"Starting Address: 107"}, {2, L"Quantity: 3"}}},
      {"03 response",
       3,
       false,
       {0x06, 0x02, 0x2B, 0x00, 0x00, 0x00, 0x64},
       {{2, L"Byte Count: 6"},
        {2, L"Values: 02 2b 00 00 00 64 "},
        {3, L"Register0: 555"},
        {3, L"Register1: 0"},
        {3, L"Register2: 100"}}},
      {"04 request", 4, true, {0x00, 0x08, 0x00, 0x01}, {{2, L"Starting Address: 8"}, {2, L"Quantity: 1"}}},
      {"04 response",
       4,
       false,
       {0x02, 0x00, 0x0A},
       {{2, L"Byte Count: 2"}, {2, L"Values: 00 0a "}, {3, L"Register0: 10"}}},
      {"05 request", 5, true, {0x00, 0xAC, 0xFF, 0x00}, {{2, L"Address: 172"}, {2, L"Value: 65280"}}},
      {"05 response", 5, false, {0x00, 0xAC, 0xFF, 0x00}, {{2, L"Address: 172"}, {2, L"Value: 65280"}}},
      {"06 request", 6, true, {0x00, 0x01, 0x00, 0x03}, {{2, L"Address: 1"}, {2, L"Value: 3"}}},
      {"06 response", 6, false, {0x00, 0x01, 0x00, 0x03}, {{2, L"Address: 1"}, {2, L"Value: 3"}}},
      {"07 request", 7, true, {}, {}},
      {"07 response", 7, false, {0x6D}, {{2, L"Output Data: 6d "}, {3, L"Coils 0-7: 10110110"}}},
      {"08 request",
       8,
       true,
       {0x00, 0x00, 0xA5, 0x37},
       {{2, L"Sub-function: 0 (Return Query Data)"}, {2, L"Data: a5 37 "}}},
      {"08 response",
       8,
       false,
       {0x00, 0x00, 0xA5, 0x37},
       {{2, L"Sub-function: 0 (Return Query Data)"}, {2, L"Data: a5 37 "}}},
      {"08 unnamed sub-function", 8, true, {0x00, 0x05, 0x00, 0x00}, {{2, L"Sub-function: 5"}, {2, L"Data: 00 00 "}}},
      {"11 request", 11, true, {}, {}},
      {"11 response", 11, false, {0xFF, 0xFF, 0x01, 0x08}, {{2, L"Status: 65535"}, {2, L"Event Count: 264"}}},
      {"12 request", 12, true, {}, {}},
      {"12 response",
       12,
       false,
       {0x08, 0x00, 0x00, 0x01, 0x08, 0x01, 0x21, 0x20, 0x00},
       {{2, L"Byte Count: 8"},
        {2, L"Status: 0"},
        {2, L"Event Count: 264"},
        {2, L"Message Count: 289"},
        {2, L"Events: 20 00 "}}},
      {"15 request",
       15,
       true,
       {0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01},
       {{2, L"Starting Address: 19"},
        {2, L"Quantity: 10"},
        {2, L"Byte Count: 2"},
        {2, L"Values: cd 01 "},
        {3, L"Coils 19-26: 10110011"},
        {3, L"Coils 27-34: 10000000"}}},
      {"15 response", 15, false, {0x00, 0x13, 0x00, 0x0A}, {{2, L"Starting Address: 19"}, {2, L"Quantity: 10"}}},
      {"16 request",
       16,
       true,
       {0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02},
       {{2, L"Starting Address: 1"},
        {2, L"Quantity: 2"},
        {2, L"Byte Count: 4"},
        {2, L"Values: 00 0a 01 02 "},
        {3, L"Register1: 10"},
        {3, L"Register2: 258"}}},
      {"16 response", 16, false, {0x00, 0x01, 0x00, 0x02}, {{2, L"Starting Address: 1"}, {2, L"Quantity: 2"}}},
      {"17 request", 17, true, {}, {}},
      {"17 response", 17, false, {0x03, 0x0A, 0xFF, 0x01}, {{2, L"Byte Count: 3"}, {2, L"Data: 0a ff 01 "}}},
      {"20 request",
       20,
       true,
       {0x0E, 0x06, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02, 0x06, 0x00, 0x03, 0x00, 0x09, 0x00, 0x02},
       {{2, L"Byte Count: 14"},
        {2, L"Request0"},
        {3, L"File Number: 4"},
        {3, L"Record Number: 1"},
        {3, L"Record Length: 2"},
        {2, L"Request1"},
        {3, L"File Number: 3"},
        {3, L"Record Number: 9"},
        {3, L"Record Length: 2"}}},
      // The file response length counts the reference type and the record data.
      {"20 response",
       20,
       false,
       {0x0C, 0x05, 0x06, 0x0D, 0xFE, 0x00, 0x20, 0x05, 0x06, 0x33, 0xCD, 0x00, 0x40},
       {{2, L"Response data length: 12"},
        {2, L"Request0"},
        {3, L"File Response Length: 5"},
        {3, L"Record Data: 0d fe 00 20 "},
        {2, L"Request1"},
        {3, L"File Response Length: 5"},
        {3, L"Record Data: 33 cd 00 40 "}}},
      {"21 request",
       21,
       true,
       {0x0D, 0x06, 0x00, 0x04, 0x00, 0x07, 0x00, 0x03, 0x06, 0xAF, 0x04, 0xBE, 0x10, 0x0D},
       {{2, L"Request data length: 13"},
        {2, L"Request0"},
        {3, L"File Number: 4"},
        {3, L"Record Number: 7"},
        {3, L"Record Length: 3"},
        {3, L"Record Data: 06 af 04 be 10 0d "}}},
      {"21 response",
       21,
       false,
       {0x0D, 0x06, 0x00, 0x04, 0x00, 0x07, 0x00, 0x03, 0x06, 0xAF, 0x04, 0xBE, 0x10, 0x0D},
       {{2, L"Request data length: 13"},
        {2, L"Request0"},
        {3, L"File Number: 4"},
        {3, L"Record Number: 7"},
        {3, L"Record Length: 3"},
        {3, L"Record Data: 06 af 04 be 10 0d "}}},
      {"21 two sub-records",
       21,
       true,
       {0x10, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x12, 0x34, 0x06, 0x00, 0x05, 0x00, 0x06, 0x00, 0x00},
       {{2, L"Request data length: 16"},
        {2, L"Request0"},
        {3, L"File Number: 1"},
        {3, L"Record Number: 2"},
        {3, L"Record Length: 1"},
        {3, L"Record Data: 12 34 "},
        {2, L"Request1"},
        {3, L"File Number: 5"},
        {3, L"Record Number: 6"},
        {3, L"Record Length: 0"},
        {3, L"Record Data: "}}},
      {"22 request",
       22,
       true,
       {0x00, 0x04, 0x00, 0xF2, 0x00, 0x25},
       {{2, L"Reference Address: 4"}, {2, L"And Mask: 00 f2 "}, {2, L"Or Mask: 00 25 "}}},
      {"22 response",
       22,
       false,
       {0x00, 0x04, 0x00, 0xF2, 0x00, 0x25},
       {{2, L"Reference Address: 4"}, {2, L"And Mask: 00 f2 "}, {2, L"Or Mask: 00 25 "}}},
      {"23 request",
       23,
       true,
       {0x00, 0x03, 0x00, 0x06, 0x00, 0x0E, 0x00, 0x03, 0x06, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF},
       {{2, L"Read Starting Address: 3"},
        {2, L"Quantity to Read: 6"},
        {2, L"Write Starting Address: 14"},
        {2, L"Quantity to Write: 3"},
        {2, L"Write Byte Count: 6"},
        {2, L"Write Registers Value: 00 ff 00 ff 00 ff "},
        {3, L"Register14: 255"},
        {3, L"Register15: 255"},
        {3, L"Register16: 255"}}},
      {"23 response",
       23,
       false,
       {0x0C, 0x00, 0xFE, 0x0A, 0xCD, 0x00, 0x01, 0x00, 0x03, 0x00, 0x0D, 0x00, 0xFF},
       {{2, L"Byte Count: 12"},
        {2, L"Registers Value: 00 fe 0a cd 00 01 00 03 00 0d 00 ff "},
        {3, L"Register0: 254"},
        {3, L"Register1: 2765"},
        {3, L"Register2: 1"},
        {3, L"Register3: 3"},
        {3, L"Register4: 13"},
        {3, L"Register5: 255"}}},
      {"24 request", 24, true, {0x04, 0xDE}, {{2, L"FIFO Pointer Address: 1246"}}},
      {"24 response",
       24,
       false,
       {0x00, 0x06, 0x00, 0x02, 0x01, 0xB8, 0x12, 0x84},
       {{2, L"Byte Count: 6"},
        {2, L"FIFO Count: 2"},
        {2, L"FIFO Value Register: 01 b8 12 84 "},
        {3, L"Register0: 440"},
        {3, L"Register1: 4740"}}},
      {"43 request", 43, true, {0x0E, 0x01, 0x00}, {{2, L"MEI Type: 14"}, {2, L"MEI type specific data: 01 00 "}}},
      {"43 response",
       43,
       false,
       {0x0E, 0x01, 0x00, 0x00, 0x00, 0x00},
       {{2, L"MEI Type: 14"}, {2, L"MEI type specific data: 01 00 00 00 00 "}}},
      {"exception", 0x81, false, {0x01}, {{5, L"Exception Code: 1"}}},
      {"unknown function", 9, true, {0x12, 0x34}, {}},
  };
}

// Each case is decoded on its own, so a failure names only the case it belongs to.
TEST_F(ModbusDecoderTest, EveryKnownFunctionDecodesItsRequestAndResponse) {
  for (const PduCase& c : PduCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodePdu(c.code, c.pdu.data(), c.pdu.size(), c.isRequest), c.rows);
  }
}

// The 3 rows of a register response (byte count, values, register) give 3 marks. A field row and a
// detail row record different shapes.
TEST_F(ModbusDecoderTest, FieldAndDetailRowsHaveTheirShapes) {
  RecordingWriter writer;
  const Bytes pdu = {0x02, 0x00, 0x0A};
  WriteModbusPdu(writer, 3, pdu.data(), pdu.size(), false);
  ASSERT_EQ(writer.m_marks.size(), 3u);
  EXPECT_EQ(writer.m_marks[0], L"I C2 T /C");
  EXPECT_EQ(writer.m_marks[2], L"I I C0 T /C");
}

// Every prefix of every PDU, copied into a buffer of exactly its length so that
// AddressSanitizer sees any read past the end. A missing value leaves its label
// alone; the rows are always a prefix of the complete PDU's rows, each row a
// prefix of its complete text.
TEST_F(ModbusDecoderTest, TruncatedPdusWriteLabelsWithoutValues) {
  // Every length from 0 to the full size is tried, so every field is cut off at least once.
  for (const PduCase& c : PduCases()) {
    for (std::size_t length = 0; length <= c.pdu.size(); ++length) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " bytes");
      // Each prefix gets its own heap buffer holding only its copied bytes, not a view into the
      // longer vector.
      std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[std::max<std::size_t>(length, 1)]);
      std::copy_n(c.pdu.begin(), length, exact.get());
      const std::vector<Row> rows = DecodePdu(c.code, exact.get(), length, c.isRequest);
      // A short PDU may drop rows from the end but never adds rows or changes a style.
      ASSERT_LE(rows.size(), c.rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].style, c.rows[i].style);
        EXPECT_TRUE(c.rows[i].text.starts_with(rows[i].text)) << "row " << i;
      }
      // With no bytes at all, every row written is a bare label, so no value was read from the
      // empty buffer.
      if (length == 0) {
        for (const Row& row : rows) EXPECT_TRUE(row.text.ends_with(L": ")) << "value without bytes";
      }
    }
  }
}

// A zero-length PDU writes only labels, and for some functions only the first label. Function 20
// stops after its length label because the sub-request loop has nothing to read. 0x90 is an
// exception of function 16, which leaves a single style 5 label.
TEST_F(ModbusDecoderTest, EmptyPduOfEachFunctionWritesOnlyLabels) {
  const struct {
    unsigned code;
    bool isRequest;
    std::vector<Row> rows;
  } cases[] = {
      {1, true, {{2, L"Starting Address: "}, {2, L"Quantity: "}}},
      {1, false, {{2, L"Byte Count: "}, {2, L"Values: "}}},
      {8, true, {{2, L"Sub-function: "}, {2, L"Data: "}}},
      {12,
       false,
       {{2, L"Byte Count: "}, {2, L"Status: "}, {2, L"Event Count: "}, {2, L"Message Count: "}, {2, L"Events: "}}},
      {15, true, {{2, L"Starting Address: "}, {2, L"Quantity: "}, {2, L"Byte Count: "}, {2, L"Values: "}}},
      {20, true, {{2, L"Byte Count: "}}},
      {20, false, {{2, L"Response data length: "}}},
      {21, true, {{2, L"Request data length: "}}},
      {23,
       true,
       {{2, L"Read Starting Address: "},
        {2, L"Quantity to Read: "},
        {2, L"Write Starting Address: "},
        {2, L"Quantity to Write: "},
        {2, L"Write Byte Count: "},
        {2, L"Write Registers Value: "}}},
      {24, false, {{2, L"Byte Count: "}, {2, L"FIFO Count: "}, {2, L"FIFO Value Register: "}}},
      {0x90, true, {{5, L"Exception Code: "}}},
  };
  // A real byte gives a non-null pointer while the length stays 0.
  const std::uint8_t none = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(DecodePdu(c.code, &none, 0, c.isRequest), c.rows);
  }
}

// Counts and lengths in the frame that disagree with its size: each run is cut
// at the end of the PDU and a negative one writes nothing.
TEST_F(ModbusDecoderTest, LyingLengthsAreClampedToThePdu) {
  // Worked values: a byte count of 255 over 3 bytes shows those 3 bytes but only one whole
  // register, 00 01 = 1. An event log byte count of 2, below the 6 fixed bytes, leaves Events
  // empty. A record length of 65535 is cut to the single byte ab. An odd count of 3 yields
  // Register0 = 7, and the extra 09 forms no register.
  const struct {
    const char* name;
    unsigned code;
    bool isRequest;
    Bytes pdu;
    std::vector<Row> rows;
  } cases[] = {
      {"byte count beyond the data",
       3,
       false,
       {0xFF, 0x00, 0x01, 0x02},
       {{2, L"Byte Count: 255"}, {2, L"Values: 00 01 02 "}, {3, L"Register0: 1"}}},
      {"event log byte count below its fixed part",
       12,
       false,
       {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0xAA},
       {{2, L"Byte Count: 2"}, {2, L"Status: 0"}, {2, L"Event Count: 1"}, {2, L"Message Count: 2"}, {2, L"Events: "}}},
      {"event log byte count beyond the data",
       12,
       false,
       {0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02, 0xAA},
       {{2, L"Byte Count: 255"},
        {2, L"Status: 0"},
        {2, L"Event Count: 1"},
        {2, L"Message Count: 2"},
        {2, L"Events: aa "}}},
      {"FIFO count beyond the data",
       24,
       false,
       {0x00, 0x06, 0xFF, 0xFF, 0x00, 0x01, 0x00},
       {{2, L"Byte Count: 6"},
        {2, L"FIFO Count: 65535"},
        {2, L"FIFO Value Register: 00 01 00 "},
        {3, L"Register0: 1"}}},
      {"write file record length beyond the data",
       21,
       true,
       {0x20, 0x06, 0x00, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xAB},
       {{2, L"Request data length: 32"},
        {2, L"Request0"},
        {3, L"File Number: 1"},
        {3, L"Record Number: 2"},
        {3, L"Record Length: 65535"},
        {3, L"Record Data: ab "}}},
      {"write file sub-record cut in its header",
       21,
       true,
       {0x20, 0x06, 0x00, 0x01, 0x00},
       {{2, L"Request data length: 32"},
        {2, L"Request0"},
        {3, L"File Number: 1"},
        {3, L"Record Number: "},
        {3, L"Record Length: "},
        {3, L"Record Data: "}}},
      {"read file response length beyond the data",
       20,
       false,
       {0x40, 0xFF, 0x06, 0x01, 0x02},
       {{2, L"Response data length: 64"},
        {2, L"Request0"},
        {3, L"File Response Length: 255"},
        {3, L"Record Data: 01 02 "}}},
      {"read file response length zero",
       20,
       false,
       {0x04, 0x00, 0x00, 0x00, 0x00},
       {{2, L"Response data length: 4"},
        {2, L"Request0"},
        {3, L"File Response Length: 0"},
        {3, L"Record Data: "},
        {2, L"Request1"},
        {3, L"File Response Length: 0"},
        {3, L"Record Data: "},
        {2, L"Request2"},
        {3, L"File Response Length: 0"},
        {3, L"Record Data: "}}},
      {"read file request cut in a sub-request",
       20,
       true,
       {0x0E, 0x06, 0x00, 0x04, 0x00},
       {{2, L"Byte Count: 14"},
        {2, L"Request0"},
        {3, L"File Number: 4"},
        {3, L"Record Number: "},
        {3, L"Record Length: "}}},
      {"multiple registers with an odd byte count",
       16,
       true,
       {0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x07, 0x09},
       {{2, L"Starting Address: 0"},
        {2, L"Quantity: 1"},
        {2, L"Byte Count: 3"},
        {2, L"Values: 00 07 09 "},
        {3, L"Register0: 7"}}},
  };
  // Sized exactly to the PDU so that AddressSanitizer catches any read past the end that a clamped
  // length misses.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.pdu.size()]);
    std::copy(c.pdu.begin(), c.pdu.end(), exact.get());
    EXPECT_EQ(DecodePdu(c.code, exact.get(), c.pdu.size(), c.isRequest), c.rows);
  }
}

}  // namespace
