// Tests of the serial control-code decoder: the exact lines of every decoded
// structure with good, short and empty data, the data rules of requests and
// completions, cancelled and failed completions, and codes outside the table.
#include "views/ioctl_decoder.h"

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/names.h"
#include "app/settings.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "views/tests/recording_writer.h"
#include "views/writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kStatusSuccess = kvproto::kStatusSuccess;
constexpr std::uint32_t kStatusCancelled = kvproto::kStatusCancelled;
// Two failing statuses besides cancellation, used to check that failed completions decode no
// output of their own.
constexpr std::uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr std::uint32_t kStatusBufferOverflow = 0x80000005;

using decoder_testing::RecordingWriter;
using decoder_testing::Row;

// Little-endian structure bytes.
class Le {
 public:
  Le& U8(std::uint8_t v) {
    m_bytes.push_back(v);
    return *this;
  }
  Le& U16(std::uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  Le& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Le& U32s(std::initializer_list<std::uint32_t> values) {
    for (std::uint32_t v : values) U32(v);
    return *this;
  }
  // Implicit conversion, so a chain can be passed wherever Bytes is expected.
  operator Bytes() const { return m_bytes; }

 private:
  Bytes m_bytes;
};

// Requests and completions of one test; the links between pairs are broken at
// the end, since a pair holds each other alive.
class Records {
 public:
  ~Records() {
    // Covers every record made, linked or not. On a record with no pair, reset does nothing.
    for (const IrpRecordPtr& r : m_all) r->pair.reset();
  }
  // Every record is a device-control request or completion on COM1. It is kept in m_all so that
  // the destructor reaches it.
  IrpRecordPtr Make(std::uint32_t code, bool completed, const Bytes& data, std::uint32_t status = kStatusSuccess) {
    IrpRecordPtr r = MakeIrpRecord();
    r->majorFunction = kvproto::kMajorDeviceControl;
    r->ioControlCode = code;
    r->completed = completed;
    r->status = status;
    r->data = data;
    r->port = L"COM1";
    m_all.push_back(r);
    return r;
  }
  IrpRecordPtr Request(std::uint32_t code, const Bytes& data = {}, std::uint32_t status = kStatusSuccess) {
    return Make(code, false, data, status);
  }
  IrpRecordPtr Completion(std::uint32_t code, const Bytes& data = {}, std::uint32_t status = kStatusSuccess) {
    return Make(code, true, data, status);
  }
  // Links both ways, since each side of the pair is read by the decoder.
  static void Link(const IrpRecordPtr& request, const IrpRecordPtr& completion) {
    request->pair = completion;
    completion->pair = request;
  }

 private:
  std::vector<IrpRecordPtr> m_all;
};

// The three things RecordingWriter collects from one decode.
struct Decoded {
  std::vector<Row> rows;
  std::vector<std::wstring> marks;
  std::vector<std::wstring> escaped;
};

Decoded Describe(const IrpRecordPtr& record, bool withDescription = false) {
  RecordingWriter writer;
  // ExpectBalanced fails the test if the decode leaves the writer unbalanced.
  DescribeIoctl(writer, record, withDescription);
  writer.ExpectBalanced();
  return {writer.m_rows, writer.m_marks, writer.m_escaped};
}

std::vector<Row> Lines(int function, const std::vector<std::wstring>& details) {
  // Function numbers start at 1, so function f's name is IoctlNames[f - 1]. The header is style 2,
  // and every detail line is style 4.
  std::vector<Row> rows = {{2, IoctlNames[function - 1]}};
  for (const std::wstring& text : details) rows.push_back({4, text});
  return rows;
}

class IoctlDecoderTest : public ::testing::Test {
 protected:
  // The expected texts below are written for DataFormat and CountNumber set to 16. TearDown
  // restores the whole settings object, so other tests see their own values.
  void SetUp() override {
    m_saved = GetSettings();
    GetSettings().DataFormat = 16;
    GetSettings().CountNumber = 16;
  }
  void TearDown() override { GetSettings() = m_saved; }

  Records m_records;

 private:
  AppSettings m_saved;
};

// ---- name lists ----

constexpr FlagName kColours[] = {{0x4, L"blue"}, {0x1, L"red"}, {0x2, L"green"}, {0x0, L"none"}};

TEST(IoctlFlagNames, ListFollowsTableOrder) {
  // Names come in table order, not bit order: 0x5 lists blue before red.
  EXPECT_EQ(FormatFlagList(0x5, kColours), L"(blue | red)");
  EXPECT_EQ(FormatFlagList(0x2, kColours), L"(green)");
  // A value with no matching bit gives an empty string. So does the zero entry, which never
  // matches as a flag.
  EXPECT_EQ(FormatFlagList(0x8, kColours), L"");
  EXPECT_EQ(FormatFlagList(0x0, kColours), L"");
}

TEST(IoctlFlagNames, ExactNameMatchesWholeValues) {
  // Only a table value equal to the whole number is named. 0x3 is red and green together, but it
  // has no entry of its own.
  EXPECT_EQ(FormatExactName(0x1, kColours), L"(red)");
  EXPECT_EQ(FormatExactName(0x0, kColours), L"(none)");
  EXPECT_EQ(FormatExactName(0x3, kColours), L"");
}

// ---- every decoded structure: good, short and empty data ----

enum class Phase { Request, Completion };

struct StructureCase {
  const char* name;
  int function;
  Phase phase;  // the phase whose own data the decoder reads
  // Both the short-data and long-data tests assume this is exactly the structure's length.
  Bytes data;   // exactly the structure
  std::vector<std::wstring> lines;
};

std::vector<StructureCase> StructureCases() {
  // 2 + 2 + 9 * 4 + 2 + 2 + 4 * 4 + 2 + 2 = 64 bytes, the full properties structure.
  const Bytes properties = Le().U16(64)
                               .U16(2)
                               .U32s({1, 0, 0, 4096, 0x10000000, 1, 0xFF, 0x7F, 0x20800})
                               .U16(0x0F)
                               .U16(0x1F07)
                               .U32s({0, 4096, 0xDEADBEEF, 0xCAFEF00D})
                               .U16(0x1234)
                               .U16(0);
  // Each case runs through the good, long and short tests below. Values of all ones print as -1,
  // out-of-range enums show empty parentheses, and a mask with no named bits ends in a bare space.
  return {
      {"set baud rate", 1, Phase::Request, Le().U32(9600), {L"BaudRate - 9600"}},
      {"set queue size", 2, Phase::Request, Le().U32s({4096, 2048}), {L"InSize  - 4096", L"OutSize - 2048"}},
      {"set line control",
       3,
       Phase::Request,
       Bytes{0x00, 0x02, 0x08},
       {L"StopBits   - 0 (1 stop bit)", L"Parity     - 2 (EVEN_PARITY)", L"WordLength - 8"}},
      {"line control out of range",
       3,
       Phase::Request,
       Bytes{0x03, 0x05, 0xFF},
       {L"StopBits   - 3 ()", L"Parity     - 5 ()", L"WordLength - 255"}},
      {"set timeouts",
       7,
       Phase::Request,
       Le().U32s({0xFFFFFFFF, 0, 0, 10, 5000}),
       {L"ReadIntervalTimeout         - -1", L"ReadTotalTimeoutMultiplier  - 0", L"ReadTotalTimeoutConstant    - 0",
        L"WriteTotalTimeoutMultiplier - 10", L"WriteTotalTimeoutConstant   - 5000"}},
      {"get timeouts",
       8,
       Phase::Completion,
       Le().U32s({1, 2, 3, 4, 5}),
       {L"ReadIntervalTimeout         - 1", L"ReadTotalTimeoutMultiplier  - 2", L"ReadTotalTimeoutConstant    - 3",
        L"WriteTotalTimeoutMultiplier - 4", L"WriteTotalTimeoutConstant   - 5"}},
      {"get wait mask", 16, Phase::Completion, Le().U32(0x5), {L"Mask - 0x00000005 (EV_RXCHAR | EV_TXEMPTY)"}},
      {"set wait mask", 17, Phase::Request, Le().U32(0x41), {L"Mask - 0x00000041 (EV_BREAK | EV_RXCHAR)"}},
      {"set wait mask none", 17, Phase::Request, Le().U32(0), {L"Mask - 0x00000000 "}},
      {"wait on mask",
       18,
       Phase::Completion,
       Le().U32(0x1FF),
       {L"Mask - 0x000001ff (EV_BREAK | EV_CTS | EV_DSR | EV_ERR | EV_RING | EV_RLSD | EV_RXCHAR | EV_RXFLAG | "
        L"EV_TXEMPTY)"}},
      {"purge", 19, Phase::Request, Le().U32(0xF), {L"Flags - 0x0000000f"}},
      {"get baud rate", 20, Phase::Completion, Bytes{0x80, 0x25, 0x00, 0x00}, {L"BaudRate - 9600"}},
      {"get line control",
       21,
       Phase::Completion,
       Bytes{0x02, 0x00, 0x07},
       {L"StopBits   - 2 (2 stop bits)", L"Parity     - 0 (NO_PARITY)", L"WordLength - 7"}},
      {"get chars",
       22,
       Phase::Completion,
       Bytes{0x1A, 0x00, 0x00, 0x00, 0x11, 0x13},
       {L"EofChar   - 26", L"ErrorChar - 0", L"BreakChar - 0", L"EventChar - 0", L"XonChar   - 17", L"XoffChar  - 19"}},
      {"set chars",
       23,
       Phase::Request,
       Bytes{0x00, 0xFF, 0x01, 0x7E, 0x11, 0x13},
       {L"EofChar   - 0", L"ErrorChar - 255", L"BreakChar - 1", L"EventChar - 126", L"XonChar   - 17",
        L"XoffChar  - 19"}},
      {"get handflow",
       24,
       Phase::Completion,
       Le().U32s({0x80000001, 0, 16, 0xFFFFFFFF}),
       {L"ControlHandShake - 0x80000001 (SERIAL_DTR_CONTROL | SERIAL_ERROR_ABORT)", L"FlowReplace      - 0x00 ",
        L"XonLimit         - 16", L"XoffLimit        - -1"}},
      {"set handflow",
       25,
       Phase::Request,
       Le().U32s({0x7A, 0xDF, 2048, 512}),
       {L"ControlHandShake - 0x7a (SERIAL_DTR_HANDSHAKE | SERIAL_CTS_HANDSHAKE | SERIAL_DCD_HANDSHAKE | "
        L"SERIAL_DSR_HANDSHAKE | SERIAL_DSR_SENSITIVITY)",
        L"FlowReplace      - 0xdf (SERIAL_AUTO_TRANSMIT | SERIAL_AUTO_RECEIVE | SERIAL_ERROR_CHAR | "
        L"SERIAL_NULL_STRIPPING | SERIAL_BREAK_CHAR | SERIAL_RTS_CONTROL | SERIAL_RTS_HANDSHAKE)",
        L"XonLimit         - 2048", L"XoffLimit        - 512"}},
      {"get modem status",
       26,
       Phase::Completion,
       Le().U32(0xB0),
       {L"Modem Status - 0x000000b0 (MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON)"}},
      {"get comm status",
       27,
       Phase::Completion,
       Le().U32s({16, 1, 5, 0xFFFFFFFF}).U8(1).U8(0).U16(0xFFFF),
       {L"Errors           - 16", L"HoldReasons      - 1", L"AmountInInQueue  - 5", L"AmountInOutQueue - -1",
        L"EofReceived      - 1", L"WaitForImmediate - 0"}},
      {"xoff counter",
       28,
       Phase::Request,
       Le().U32s({1000, 0xFFFFFFFB}).U8(0x13).U8(0).U16(0),
       {L"Timeout  - 1000", L"Counter  - -5", L"XoffChar - 19"}},
      {"get properties",
       29,
       Phase::Completion,
       properties,
       {L"wPacketLength        - 64", L"wPacketVersion       - 2", L"dwServiceMask        - 0x00000001 (SP_SERIALCOMM)",
        L"dwMaxTxQueue         - 0", L"dwMaxRxQueue         - 4096",
        L"dwMaxBaud            - 0x10000000 (Programmable baud rates available)",
        L"dwProvSubType        - 0x00000001 (RS-232 serial port)",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one expected line, split to fit
        L"dwProvCapabilities   - 0x000000ff (DTR and DSR | Interval timeouts | Parity checking | Receive Line "
        L"Signal Detect | RTS and CTS | XON and XOFF | Total elapsed timeouts | XON and XOFF flow control)",
        L"dwSettableParams     - 0x0000007f (Baud rate | Data bits | Handshaking (flow control) | Parity | "
        L"Parity checking | Receive Line Signal Detect | Stop bits)",
        L"dwSettableBaud       - 0x00020800 (9600 bps | 115200 bps)",
        L"wSettableData        - 0x0000000f (5 data bits | 6 data bits | 7 data bits | 8 data bits)",
        L"wSettableStopParity  - 0x00001f07 (Even parity | Mark parity | No parity | Odd parity | Space parity | "
        L"1 stop bit | 1.5 stop bits | 2 stop bits)",
        L"dwCurrentTxQueue     - 0", L"dwCurrentRxQueue     - 4096"}},
      {"get dtr rts", 30, Phase::Completion, Le().U32(0x3), {L"DTR - 1", L"RTS - 1"}},
      {"get dtr rts, rts only", 30, Phase::Completion, Le().U32(0x2), {L"DTR - 0", L"RTS - 1"}},
      {"lsrmst insert", 31, Phase::Request, Bytes{0xFF}, {L"LSRMST_INSERT - 0x000000ff"}},
      {"config size", 32, Phase::Completion, Le().U32(0x10), {L"ConfigSize - 0x00000010"}},
      {"get stats",
       35,
       Phase::Completion,
       Le().U32s({1, 2, 3, 4, 5, 0x80000000}),
       {L"ReceivedCount           - 1", L"TransmittedCount        - 2", L"FrameErrorCount         - 3",
        L"SerialOverrunErrorCount - 4", L"BufferOverrunErrorCount - 5", L"ParityErrorCount        - -2147483648"}},
      {"get modem control", 37, Phase::Completion, Le().U32(0x0B), {L"ModemControl - 0x0000000b"}},
      {"set modem control", 38, Phase::Request, Le().U32(0x03), {L"ModemControl - 0x00000003"}},
      {"set fifo control", 39, Phase::Request, Le().U32(0xC7), {L"FifoControl - 0x000000c7"}},
  };
}

IrpRecordPtr MakeFor(Records& records, const StructureCase& c, const Bytes& data) {
  // SerialIoctlCode turns the case's function number into a full control code. The phase decides
  // whether the record is a request or a completion.
  const std::uint32_t code = SerialIoctlCode(c.function);
  return c.phase == Phase::Request ? records.Request(code, data) : records.Completion(code, data);
}

TEST_F(IoctlDecoderTest, GoodDataWritesTheStructureLines) {
  for (const StructureCase& c : StructureCases()) {
    SCOPED_TRACE(c.name);
    // The record is unpaired, so each case decodes only its own data.
    EXPECT_EQ(Describe(MakeFor(m_records, c, c.data)).rows, Lines(c.function, c.lines));
  }
}

TEST_F(IoctlDecoderTest, BytesBeyondTheStructureAreIgnored) {
  for (const StructureCase& c : StructureCases()) {
    SCOPED_TRACE(c.name);
    Bytes longer = c.data;
    // One trailing byte 0xAA must leave every line unchanged.
    longer.push_back(0xAA);
    EXPECT_EQ(Describe(MakeFor(m_records, c, longer)).rows, Lines(c.function, c.lines));
  }
}

TEST_F(IoctlDecoderTest, ShortOrEmptyDataWritesTheHeaderAlone) {
  for (const StructureCase& c : StructureCases()) {
    SCOPED_TRACE(c.name);
    // Exactly one byte short, in a buffer of that size so that a read of the
    // missing byte shows under AddressSanitizer.
    Bytes shorter(c.data.begin(), c.data.end() - 1);
    shorter.shrink_to_fit();
    // Data one byte short and empty data both give only the header, with no partial structure.
    EXPECT_EQ(Describe(MakeFor(m_records, c, shorter)).rows, Lines(c.function, {}));
    EXPECT_EQ(Describe(MakeFor(m_records, c, {})).rows, Lines(c.function, {}));
  }
}

TEST_F(IoctlDecoderTest, PropertiesNeedAllSixtyFourBytes) {
  Bytes data(63, 0);
  // 63 bytes give only the header. 65 bytes give the header plus all 14 lines.
  EXPECT_EQ(Describe(m_records.Completion(SerialIoctlCode(29), data)).rows.size(), 1u);
  data.resize(65, 0);
  EXPECT_EQ(Describe(m_records.Completion(SerialIoctlCode(29), data)).rows.size(), 15u);
  // The service mask is 0 at offset 4, and the provider subtype is 7 at offset 24.
  Bytes unknownSubType = Le().U16(64).U16(2).U32s({0, 0, 0, 0, 0, 7});
  unknownSubType.resize(64, 0);
  const Decoded d = Describe(m_records.Completion(SerialIoctlCode(29), unknownSubType));
  ASSERT_EQ(d.rows.size(), 15u);
  // Row 3 is the service mask, after the header, wPacketLength and wPacketVersion. A value with no
  // named bits ends in a bare space.
  EXPECT_EQ(d.rows[3], (Row{4, L"dwServiceMask        - 0x00000000 "}));
  EXPECT_EQ(d.rows[7], (Row{4, L"dwProvSubType        - 0x00000007 "}));
  Bytes unspecified = unknownSubType;
  // Clearing offset 24 makes the subtype 0, which has its own name.
  unspecified[24] = 0;
  EXPECT_EQ(Describe(m_records.Completion(SerialIoctlCode(29), unspecified)).rows[7],
            (Row{4, L"dwProvSubType        - 0x00000000 (Unspecified)"}));
}

// ---- rows and their shapes ----

TEST_F(IoctlDecoderTest, HeaderAndDetailRowShapes) {
  const Decoded d = Describe(m_records.Request(SerialIoctlCode(1), Le().U32(9600)));
  ASSERT_EQ(d.marks.size(), 2u);
  // One mark string per row, recording the writer calls for the header and for the detail line.
  EXPECT_EQ(d.marks[0], L"I I C4 T /C");
  EXPECT_EQ(d.marks[1], L"I I I C4 P T /P /C");
  // Fixed texts and numbers, nothing taken from the record as text.
  EXPECT_TRUE(d.escaped.empty());
}

TEST_F(IoctlDecoderTest, HeaderCarriesTheDescriptionWhenAsked) {
  const IrpRecordPtr r = m_records.Request(SerialIoctlCode(1), Le().U32(9600));
  // When asked, the description follows the name after " - ".
  EXPECT_EQ(Describe(r, true).rows.at(0),
            (Row{2,
                 L"IOCTL_SERIAL_SET_BAUD_RATE - Request sets the baud rate on a COM port. Serial verifies the "
                 L"specified baud rate"}));
  EXPECT_EQ(Describe(r, false).rows.at(0), (Row{2, L"IOCTL_SERIAL_SET_BAUD_RATE"}));
  EXPECT_EQ(Describe(m_records.Request(SerialIoctlCode(39)), true).rows.at(0),
            (Row{2, L"IOCTL_SERIAL_SET_FIFO_CONTROL - Request sets the FIFO control register"}));
}

// A session file may hold any device-control code: only serial function
// numbers 1-39 have a name and a description, and nothing else is read.
TEST_F(IoctlDecoderTest, CodesOutsideTheTableShowAnEmptyHeader) {
  // Function 0, functions 40 and above, 0 and all ones are outside the table. Each gives one
  // style-2 row with empty text, even with 24 bytes of data.
  for (std::uint32_t code : {0x0u, kvproto::SerialControlCode(0), kvproto::SerialControlCode(40),
                             kvproto::SerialControlCode(255), kvproto::SerialControlCode(256), 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    const Decoded d = Describe(m_records.Completion(code, Le().U32s({1, 2, 3, 4, 5, 6})), true);
    EXPECT_EQ(d.rows, (std::vector<Row>{{2, L""}}));
  }
  // Every function number from 0 to 255 with 64 bytes of 0xFF still produces at least the header.
  for (std::uint32_t function = 0; function < 256; ++function) {
    const Decoded d = Describe(m_records.Completion(kvproto::SerialControlCode(function), Bytes(64, 0xFF)), true);
    EXPECT_GE(d.rows.size(), 1u);
  }
}

TEST_F(IoctlDecoderTest, AnotherDeviceTypeIsNamedButNotDecoded) {
  // The name looks only at the function number; the decoders compare the whole code.
  const Decoded d = Describe(m_records.Request(0x2D0004, Le().U32(9600)), true);
  ASSERT_EQ(d.rows.size(), 1u);
  EXPECT_TRUE(d.rows[0].text.starts_with(L"IOCTL_SERIAL_SET_BAUD_RATE - Request sets the baud rate"));
}

TEST_F(IoctlDecoderTest, CodesWithoutDecoderShowTheHeaderInBothPhases) {
  // These function numbers have no decoder. Even with 64 bytes on both sides and a pair, each
  // phase shows only its header.
  for (int function : {4, 5, 9, 10, 11, 12, 13, 14, 15, 33, 34, 36}) {
    SCOPED_TRACE(function);
    const IrpRecordPtr request = m_records.Request(SerialIoctlCode(function), Bytes(64, 1));
    const IrpRecordPtr completion = m_records.Completion(SerialIoctlCode(function), Bytes(64, 1));
    Records::Link(request, completion);
    EXPECT_EQ(Describe(request).rows, Lines(function, {}));
    EXPECT_EQ(Describe(completion).rows, Lines(function, {}));
  }
}

// ---- data rules ----

TEST_F(IoctlDecoderTest, SetCompletionShowsItsRequestsInput) {
  const IrpRecordPtr request = m_records.Request(SerialIoctlCode(1), {0x80, 0x25, 0x00, 0x00});
  const IrpRecordPtr completion = m_records.Completion(SerialIoctlCode(1));
  Records::Link(request, completion);
  EXPECT_EQ(Describe(request).rows, Lines(1, {L"BaudRate - 9600"}));
  // A set completion shows its request's input, not its own data.
  EXPECT_EQ(Describe(completion).rows, Lines(1, {L"BaudRate - 9600"}));
  const IrpRecordPtr lonely = m_records.Completion(SerialIoctlCode(1), {0x80, 0x25, 0x00, 0x00});
  // An unpaired completion shows only the header, even when it carries the bytes itself.
  EXPECT_EQ(Describe(lonely).rows, Lines(1, {}));
}

// A view keeps a record's pair for its decode when the store lets go of it;
// DecodesFromPair tells which records need it: those whose decode changes
// with the pair.
TEST_F(IoctlDecoderTest, DecodesFromPairExactlyWhenThePairChangesTheDecode) {
  // Input and output differ (0x11 and 0x22), so any decode that reads the pair's bytes changes its
  // rows.
  const Bytes input(64, 0x11);
  const Bytes output(64, 0x22);
  int needing = 0;
  // Function 40 is outside the table and must need no pair.
  for (int function = 1; function <= 40; ++function) {
    const std::uint32_t code = SerialIoctlCode(function);
    for (const bool completed : {false, true}) {
      const IrpRecordPtr record = m_records.Make(code, completed, completed ? output : input);
      const std::vector<Row> alone = Describe(record).rows;
      const IrpRecordPtr other = m_records.Make(code, !completed, completed ? input : output);
      // Link always takes the request first, whichever record is under test.
      if (completed) {
        Records::Link(other, record);
      } else {
        Records::Link(record, other);
      }
      const bool changes = Describe(record).rows != alone;
      // DecodesFromPair must be true exactly when linking changed the rows, for each function and
      // phase.
      EXPECT_EQ(DecodesFromPair(*record), changes) << function << (completed ? " UP" : " DOWN");
      needing += changes ? 1 : 0;
    }
  }
  // The setting requests' completions and the immediate character's two records.
  EXPECT_GT(needing, 10);
  // A read record never decodes from its pair, even though its control code is set-baud.
  IrpRecordPtr read = m_records.Completion(IOCTL_SERIAL_SET_BAUD_RATE, input);
  read->majorFunction = kvproto::kMajorRead;
  EXPECT_FALSE(DecodesFromPair(*read));
}

TEST_F(IoctlDecoderTest, GetRequestHasNothingToShowUntilItCompletes) {
  const IrpRecordPtr request = m_records.Request(SerialIoctlCode(20));
  const IrpRecordPtr completion = m_records.Completion(SerialIoctlCode(20), {0x80, 0x25, 0x00, 0x00});
  Records::Link(request, completion);
  // A get request's rows do not borrow the completion's output.
  EXPECT_EQ(Describe(request).rows, Lines(20, {}));
  EXPECT_EQ(Describe(completion).rows, Lines(20, {L"BaudRate - 9600"}));
}

TEST_F(IoctlDecoderTest, XoffCounterCompletionShowsItsOwnBytes) {
  const Bytes input = Le().U32s({1000, 7}).U8(0x13).U8(0).U16(0);
  const IrpRecordPtr request = m_records.Request(SerialIoctlCode(28), input);
  const IrpRecordPtr completion = m_records.Completion(SerialIoctlCode(28));
  Records::Link(request, completion);
  // Unlike the set requests, the xoff counter's completion does not show its request's input, and
  // it has no bytes of its own.
  EXPECT_EQ(Describe(completion).rows, Lines(28, {}));
}

// Rendered by the writer's own dump, so the rows are whatever WriteDump makes
// of the character.
std::vector<Row> ImmediateCharRows(const Bytes& data) {
  RecordingWriter writer;
  // Builds the expected rows with the same writer dump the decoder uses, so the test does not
  // depend on how a single byte is rendered.
  writer.WriteDump(4, data, 3, true, true);
  std::vector<Row> rows = {{2, L"IOCTL_SERIAL_IMMEDIATE_CHAR"}};
  rows.insert(rows.end(), writer.m_rows.begin(), writer.m_rows.end());
  return rows;
}

TEST_F(IoctlDecoderTest, ImmediateCharShowsThePairedRecordsBytes) {
  const IrpRecordPtr request = m_records.Request(SerialIoctlCode(6), {0x41});
  const IrpRecordPtr completion = m_records.Completion(SerialIoctlCode(6), {0x42});
  Records::Link(request, completion);
  const std::vector<Row> requestRows = Describe(request).rows;
  // Each record of the pair shows the other's byte: the request shows 0x42, and the completion
  // shows 0x41.
  EXPECT_EQ(requestRows, ImmediateCharRows({0x42}));
  ASSERT_EQ(requestRows.size(), 2u);
  EXPECT_EQ(requestRows[1].style, 4);
  EXPECT_EQ(Describe(completion).rows, ImmediateCharRows({0x41}));
}

TEST_F(IoctlDecoderTest, ImmediateCharWithoutPairOrDataShowsTheHeader) {
  // Without a pair, or with a pair that has no bytes, only the header is written.
  EXPECT_EQ(Describe(m_records.Request(SerialIoctlCode(6), {0x41})).rows, Lines(6, {}));
  const IrpRecordPtr request = m_records.Request(SerialIoctlCode(6));
  const IrpRecordPtr completion = m_records.Completion(SerialIoctlCode(6));
  Records::Link(request, completion);
  EXPECT_EQ(Describe(request).rows, Lines(6, {}));
  EXPECT_EQ(Describe(completion).rows, Lines(6, {}));
}

// ---- cancelled and failed records ----

TEST_F(IoctlDecoderTest, CancelledRecordsShowTheHeaderAlone) {
  const Bytes nine600 = {0x80, 0x25, 0x00, 0x00};
  // Cancellation hides the data in both phases.
  EXPECT_EQ(Describe(m_records.Completion(SerialIoctlCode(20), nine600, kStatusCancelled)).rows, Lines(20, {}));
  EXPECT_EQ(Describe(m_records.Request(SerialIoctlCode(1), nine600, kStatusCancelled)).rows, Lines(1, {}));
  const IrpRecordPtr request = m_records.Request(SerialIoctlCode(18));
  const IrpRecordPtr completion = m_records.Completion(SerialIoctlCode(18), Le().U32(1), kStatusCancelled);
  Records::Link(request, completion);
  // A cancelled wait-on-mask completion shows no mask, even with its request linked.
  EXPECT_EQ(Describe(completion).rows, Lines(18, {}));
}

TEST_F(IoctlDecoderTest, FailedCompletionsDecodeNoOutputButShowTheRefusedInput) {
  const Bytes nine600 = {0x80, 0x25, 0x00, 0x00};
  const Bytes oddLine = {0x00, 0x07, 0x09};
  for (std::uint32_t status : {kStatusInvalidParameter, kStatusBufferOverflow}) {
    SCOPED_TRACE(status);
    // Own data of a failed completion.
    EXPECT_EQ(Describe(m_records.Completion(SerialIoctlCode(20), nine600, status)).rows, Lines(20, {}));
    // The input a driver refused, shown by the completion that refused it:
    // the one record of the request the line view shows.
    const IrpRecordPtr request = m_records.Request(SerialIoctlCode(1), nine600);
    const IrpRecordPtr completion = m_records.Completion(SerialIoctlCode(1), {}, status);
    Records::Link(request, completion);
    // A set completion that failed still shows the input it refused, taken from its request.
    EXPECT_EQ(Describe(completion).rows, Lines(1, {L"BaudRate - 9600"}));
    EXPECT_EQ(Describe(request).rows, Lines(1, {L"BaudRate - 9600"}));
    const IrpRecordPtr lineRequest = m_records.Request(SerialIoctlCode(3), oddLine);
    const IrpRecordPtr lineCompletion = m_records.Completion(SerialIoctlCode(3), {}, status);
    Records::Link(lineRequest, lineCompletion);
    EXPECT_EQ(Describe(lineCompletion).rows,
              Lines(3, {L"StopBits   - 0 (1 stop bit)", L"Parity     - 7 ()", L"WordLength - 9"}));
    // The bytes of a failed completion shown by its request.
    const IrpRecordPtr charRequest = m_records.Request(SerialIoctlCode(6), {0x41});
    const IrpRecordPtr charCompletion = m_records.Completion(SerialIoctlCode(6), {0x42}, status);
    Records::Link(charRequest, charCompletion);
    // The request does not show the byte of a completion that failed.
    EXPECT_EQ(Describe(charRequest).rows, Lines(6, {}));
    // The character a failed completion was asked to send.
    EXPECT_EQ(Describe(charCompletion).rows.size(), 2U);
  }
  // An informational status is a success and still decodes.
  EXPECT_EQ(Describe(m_records.Completion(SerialIoctlCode(20), nine600, 0x40000000)).rows,
            Lines(20, {L"BaudRate - 9600"}));
}

TEST_F(IoctlDecoderTest, EmptyRecordWritesNothing) {
  RecordingWriter writer;
  // A null record writes nothing, not even a header.
  DescribeIoctl(writer, IrpRecordPtr(), true);
  EXPECT_TRUE(writer.m_rows.empty());
}

}  // namespace
