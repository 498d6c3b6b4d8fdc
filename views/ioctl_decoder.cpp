// Serial control-code decoder: the tables of flag names, the structure
// decoders and the table that picks one by control code. Structures are the
// serial driver's own, little-endian, read from the start of the data.
#include "views/ioctl_decoder.h"

#include <fmt/printf.h>
#include <fmt/xchar.h>

#include "app/names.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "views/writer.h"

namespace {

using kvproto::kStatusCancelled;

// Line style of the control-code name and of its detail lines in the line view.
constexpr int kHeaderStyle = 2;
constexpr int kDetailStyle = 4;

// Read as bits by FormatFlagList: an entry is named when its mask shares any bit with the value,
// and names follow table order. For example, a value with the EV_CTS and EV_RXCHAR bits set gives
// "(EV_CTS | EV_RXCHAR)".
constexpr FlagName WaitMaskNames[] = {
    {SERIAL_EV_BREAK, L"EV_BREAK"},   {SERIAL_EV_CTS, L"EV_CTS"},       {SERIAL_EV_DSR, L"EV_DSR"},
    {SERIAL_EV_ERR, L"EV_ERR"},       {SERIAL_EV_RING, L"EV_RING"},     {SERIAL_EV_RLSD, L"EV_RLSD"},
    {SERIAL_EV_RXCHAR, L"EV_RXCHAR"}, {SERIAL_EV_RXFLAG, L"EV_RXFLAG"}, {SERIAL_EV_TXEMPTY, L"EV_TXEMPTY"},
};

// Read as bits. An entry whose mask has more than one bit is named when any one of those bits is
// set, not only when all are.
constexpr FlagName ControlHandShakeNames[] = {
    {SERIAL_DTR_CONTROL, L"SERIAL_DTR_CONTROL"},     {SERIAL_DTR_HANDSHAKE, L"SERIAL_DTR_HANDSHAKE"},
    {SERIAL_CTS_HANDSHAKE, L"SERIAL_CTS_HANDSHAKE"}, {SERIAL_DCD_HANDSHAKE, L"SERIAL_DCD_HANDSHAKE"},
    {SERIAL_DSR_HANDSHAKE, L"SERIAL_DSR_HANDSHAKE"}, {SERIAL_DSR_SENSITIVITY, L"SERIAL_DSR_SENSITIVITY"},
    {SERIAL_ERROR_ABORT, L"SERIAL_ERROR_ABORT"},
};

// Handflow uses this table for its second 32-bit field, at offset 4, and ControlHandShakeNames for
// the field at offset 0.
constexpr FlagName FlowReplaceNames[] = {
    {SERIAL_AUTO_TRANSMIT, L"SERIAL_AUTO_TRANSMIT"}, {SERIAL_AUTO_RECEIVE, L"SERIAL_AUTO_RECEIVE"},
    {SERIAL_ERROR_CHAR, L"SERIAL_ERROR_CHAR"},       {SERIAL_NULL_STRIPPING, L"SERIAL_NULL_STRIPPING"},
    {SERIAL_BREAK_CHAR, L"SERIAL_BREAK_CHAR"},       {SERIAL_RTS_CONTROL, L"SERIAL_RTS_CONTROL"},
    {SERIAL_RTS_HANDSHAKE, L"SERIAL_RTS_HANDSHAKE"},
};

// The printed labels use the MS_ names rather than the SERIAL_MSR_ constant names, so a line reads
// the same as the status bits an application tests.
constexpr FlagName ModemStatusNames[] = {
    {SERIAL_MSR_CTS, L"MS_CTS_ON"},
    {SERIAL_MSR_DSR, L"MS_DSR_ON"},
    {SERIAL_MSR_RI, L"MS_RING_ON"},
    {SERIAL_MSR_DCD, L"MS_RLSD_ON"},
};

// A single entry: any other bits set in dwServiceMask show only in the hex value before the names.
constexpr FlagName ServiceMaskNames[] = {
    {SERIAL_SP_SERIALCOMM, L"SP_SERIALCOMM"},
};

// Properties uses this one table for both dwMaxBaud and dwSettableBaud, so both lines name bits
// the same way.
constexpr FlagName BaudMaskNames[] = {
    {SERIAL_BAUD_075, L"75 bps"},      {SERIAL_BAUD_110, L"110 bps"},
    {SERIAL_BAUD_134_5, L"134.5 bps"}, {SERIAL_BAUD_150, L"150 bps"},
    {SERIAL_BAUD_300, L"300 bps"},     {SERIAL_BAUD_600, L"600 bps"},
    {SERIAL_BAUD_1200, L"1200 bps"},   {SERIAL_BAUD_1800, L"1800 bps"},
    {SERIAL_BAUD_2400, L"2400 bps"},   {SERIAL_BAUD_4800, L"4800 bps"},
    {SERIAL_BAUD_7200, L"7200 bps"},   {SERIAL_BAUD_9600, L"9600 bps"},
    {SERIAL_BAUD_14400, L"14400 bps"}, {SERIAL_BAUD_19200, L"19200 bps"},
    {SERIAL_BAUD_38400, L"38400 bps"}, {SERIAL_BAUD_56K, L"56K bps"},
    {SERIAL_BAUD_57600, L"57600 bps"}, {SERIAL_BAUD_115200, L"115200 bps"},
    {SERIAL_BAUD_128K, L"128K bps"},   {SERIAL_BAUD_USER, L"Programmable baud rates available"},
};

// Matched exactly, not as bits.
constexpr FlagName ProvSubTypeNames[] = {
    {SERIAL_SP_FAX, L"FAX device"},
    {SERIAL_SP_LAT, L"LAT protocol"},
    {SERIAL_SP_MODEM, L"Modem device"},
    {SERIAL_SP_BRIDGE, L"Unspecified network bridge"},
    {SERIAL_SP_PARALLEL, L"Parallel port"},
    {SERIAL_SP_RS232, L"RS-232 serial port"},
    {SERIAL_SP_RS422, L"RS-422 port"},
    {SERIAL_SP_RS423, L"RS-423 port"},
    {SERIAL_SP_RS449, L"RS-449 port"},
    {SERIAL_SP_SCANNER, L"Scanner device"},
    {SERIAL_SP_TELNET, L"TCP/IP Telnet\u00AE protocol"},
    {SERIAL_SP_UNSPECIFIED, L"Unspecified"},
    {SERIAL_SP_X25, L"X.25 standards"},
};

// Read as bits for dwProvCapabilities, unlike the exact-match subtype table above.
constexpr FlagName ProvCapabilityNames[] = {
    {SERIAL_PCF_16BITMODE, L"Special 16-bit mode"},
    {SERIAL_PCF_DTRDSR, L"DTR and DSR"},
    {SERIAL_PCF_INTTIMEOUTS, L"Interval timeouts"},
    {SERIAL_PCF_PARITY_CHECK, L"Parity checking"},
    {SERIAL_PCF_CD, L"Receive Line Signal Detect"},
    {SERIAL_PCF_RTSCTS, L"RTS and CTS"},
    {SERIAL_PCF_SETXCHAR, L"XON and XOFF"},
    {SERIAL_PCF_SPECIALCHARS, L"Special character support"},
    {SERIAL_PCF_TOTALTIMEOUTS, L"Total elapsed timeouts"},
    {SERIAL_PCF_XONXOFF, L"XON and XOFF flow control"},
};

// Read as bits for dwSettableParams.
constexpr FlagName SettableParamNames[] = {
    {SERIAL_SP_BAUD, L"Baud rate"},
    {SERIAL_SP_DATABITS, L"Data bits"},
    {SERIAL_SP_HANDSHAKING, L"Handshaking (flow control)"},
    {SERIAL_SP_PARITY, L"Parity"},
    {SERIAL_SP_PARITY_CHECK, L"Parity checking"},
    {SERIAL_SP_CARRIER_DETECT, L"Receive Line Signal Detect"},
    {SERIAL_SP_STOPBITS, L"Stop bits"},
};

// Read as bits for the 16-bit wSettableData field.
constexpr FlagName SettableDataNames[] = {
    {SERIAL_DATABITS_5, L"5 data bits"},   {SERIAL_DATABITS_6, L"6 data bits"},
    {SERIAL_DATABITS_7, L"7 data bits"},   {SERIAL_DATABITS_8, L"8 data bits"},
    {SERIAL_DATABITS_16, L"16 data bits"}, {SERIAL_DATABITS_16X, L"Special wide path through serial hardware lines"},
};

// Parity and stop-bit entries share one table because wSettableStopParity holds both in one 16-bit
// field. In table order, the parity names always come before the stop-bit names.
constexpr FlagName SettableStopParityNames[] = {
    {SERIAL_PARITY_EVEN, L"Even parity"},   {SERIAL_PARITY_MARK, L"Mark parity"},   {SERIAL_PARITY_NONE, L"No parity"},
    {SERIAL_PARITY_ODD, L"Odd parity"},     {SERIAL_PARITY_SPACE, L"Space parity"}, {SERIAL_STOPBITS_10, L"1 stop bit"},
    {SERIAL_STOPBITS_15, L"1.5 stop bits"}, {SERIAL_STOPBITS_20, L"2 stop bits"},
};

// By StopBits and by Parity of the line-control structure; other values have
// the empty text.
constexpr FlagName StopBitsTexts[] = {
    {STOP_BIT_1, L"1 stop bit"},
    {STOP_BITS_1_5, L"1.5 stop bits"},
    {STOP_BITS_2, L"2 stop bits"},
};
// Matched exactly by ExactText. The texts are the constant identifiers themselves, whereas
// StopBitsTexts gives prose.
constexpr FlagName ParityConstantNames[] = {
    {NO_PARITY, L"NO_PARITY"},     {ODD_PARITY, L"ODD_PARITY"},     {EVEN_PARITY, L"EVEN_PARITY"},
    {MARK_PARITY, L"MARK_PARITY"}, {SPACE_PARITY, L"SPACE_PARITY"},
};

// Returns the bare name, or the empty text, without parentheses, unlike FormatExactName.
// LineControl adds "(%s)" itself, so a StopBits byte of 7 that matches no entry gives "StopBits
// - 7 ()".
const wchar_t* ExactText(std::uint32_t value, std::span<const FlagName> table) {
  for (const FlagName& entry : table) {
    if (entry.mask == value) return entry.name;
  }
  // Returns a string literal, so the pointer stays valid while sprintf formats it.
  return L"";
}

// The structure bytes a decoder reads; the table below guarantees the size.
class Fields {
 public:
  // Holds a span, which owns nothing: the record whose data it views must stay alive while a
  // decoder runs, and DescribeIoctl's pointers keep it so.
  explicit Fields(std::span<const std::uint8_t> data) : m_data(data) {}
  // No bounds check here. DescribeIoctl has already checked that the data is at least the table's
  // size for this decoder, and every offset a decoder reads lies below that size.
  std::uint32_t U8(std::size_t offset) const { return m_data[offset]; }
  // Little-endian: bytes 0x34 0x12 give 0x1234.
  std::uint32_t U16(std::size_t offset) const { return m_data[offset] | (std::uint32_t{m_data[offset + 1]} << 8); }
  // Two 16-bit halves, low first: bytes 78 56 34 12 (hex) give 0x12345678. U16 returns a 32-bit
  // value, so the shift by 16 stays in range.
  std::uint32_t U32(std::size_t offset) const { return U16(offset) | (U16(offset + 2) << 16); }

 private:
  std::span<const std::uint8_t> m_data;
};

// Writes each field as a row of its own in the detail style, with three indents and a cell four
// wide. This puts field lines one level deeper than the header's two indents.
class DetailWriter {
 public:
  explicit DetailWriter(writer::Interface& w) : m_w(w) {}

  // The guards close the pre block, the cell and the row in reverse order of opening, also if
  // Write throws.
  void WriteDetailLine(const std::wstring& text) {
    m_w.BeginRow(kDetailStyle);
    writer::EndRowGuard row(m_w);
    for (int i = 0; i < 3; ++i) m_w.Indent();
    m_w.BeginCell(4);
    writer::EndCellGuard cell(m_w);
    // The format strings pad field names with spaces so their dashes line up, and the text is
    // written between BeginPre and its guard.
    m_w.BeginPre();
    writer::EndPreGuard pre(m_w);
    m_w.Write(text);
  }

  // As printf does, "%d" shows the 32-bit value signed and "%x" unsigned.
  void WriteDetailValue(const wchar_t* format, std::uint32_t value) { WriteDetailLine(fmt::sprintf(format, value)); }

  // The format takes the value first, then the names. listMode picks FormatFlagList, which matches
  // by bit, or FormatExactName, which matches the whole value. A value that names nothing leaves a
  // trailing space, for example "Mask - 0x00000000 ".
  void WriteFlagsLine(const wchar_t* format, std::uint32_t value, std::span<const FlagName> table, bool listMode) {
    const std::wstring names = listMode ? FormatFlagList(value, table) : FormatExactName(value, table);
    WriteDetailLine(fmt::sprintf(format, value, names));
  }

  // Gives ImmediateChar the underlying writer, because it writes a dump rather than detail lines.
  writer::Interface& Writer() { return m_w; }

 private:
  // A reference: a DetailWriter lives only on DescribeIoctl's stack and must not outlive the
  // writer it wraps.
  writer::Interface& m_w;
};

using StructureDecoder = void (*)(DetailWriter&, const Fields&, std::span<const std::uint8_t>);

// Shared by the get and set baud-rate entries; only the first 4 bytes are read.
void BaudRate(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteDetailValue(L"BaudRate - %d", f.U32(0));
}

// Two 32-bit fields, at offsets 0 and 4.
void QueueSize(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteDetailValue(L"InSize  - %d", f.U32(0));
  out.WriteDetailValue(L"OutSize - %d", f.U32(4));
}

// Three single bytes, at offsets 0, 1 and 2. The two names come from exact matches, so a value
// outside its table shows "()".
void LineControl(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  const std::uint32_t stopBits = f.U8(0);
  const std::uint32_t parity = f.U8(1);
  out.WriteDetailLine(fmt::sprintf(L"StopBits   - %d (%s)", stopBits, ExactText(stopBits, StopBitsTexts)));
  out.WriteDetailLine(fmt::sprintf(L"Parity     - %d (%s)", parity, ExactText(parity, ParityConstantNames)));
  out.WriteDetailValue(L"WordLength - %d", f.U8(2));
}

// Ignores Fields and dumps the whole data. Its table size of 0 lets any length, empty included,
// pass the size check. DecoderDumpSource recognises this decoder by its function pointer.
void ImmediateChar(DetailWriter& out, const Fields&, std::span<const std::uint8_t> data) {
  WriteDecoderDump(out.Writer(), data);
}

// Five 32-bit fields at offsets 0, 4, 8, 12 and 16, so 20 bytes are read.
void Timeouts(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteDetailValue(L"ReadIntervalTimeout         - %d", f.U32(0));
  out.WriteDetailValue(L"ReadTotalTimeoutMultiplier  - %d", f.U32(4));
  out.WriteDetailValue(L"ReadTotalTimeoutConstant    - %d", f.U32(8));
  out.WriteDetailValue(L"WriteTotalTimeoutMultiplier - %d", f.U32(12));
  out.WriteDetailValue(L"WriteTotalTimeoutConstant   - %d", f.U32(16));
}

// Shared by the get, set and wait-on-mask entries. Each reads one 32-bit mask at offset 0.
void WaitMask(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteFlagsLine(L"Mask - 0x%08x %s", f.U32(0), WaitMaskNames, true);
}

// Shown as hex only, with no flag names.
void PurgeFlags(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteDetailValue(L"Flags - 0x%08x", f.U32(0));
}

// Six single bytes at offsets 0 to 5, each shown in decimal.
void SpecialChars(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteDetailValue(L"EofChar   - %d", f.U8(0));
  out.WriteDetailValue(L"ErrorChar - %d", f.U8(1));
  out.WriteDetailValue(L"BreakChar - %d", f.U8(2));
  out.WriteDetailValue(L"EventChar - %d", f.U8(3));
  out.WriteDetailValue(L"XonChar   - %d", f.U8(4));
  out.WriteDetailValue(L"XoffChar  - %d", f.U8(5));
}

// "%02x" is only a minimum width, so a value above 0xFF prints with more digits.
void Handflow(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteFlagsLine(L"ControlHandShake - 0x%02x %s", f.U32(0), ControlHandShakeNames, true);
  out.WriteFlagsLine(L"FlowReplace      - 0x%02x %s", f.U32(4), FlowReplaceNames, true);
  out.WriteDetailValue(L"XonLimit         - %d", f.U32(8));
  out.WriteDetailValue(L"XoffLimit        - %d", f.U32(12));
}

void ModemStatus(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteFlagsLine(L"Modem Status - 0x%08x %s", f.U32(0), ModemStatusNames, true);
}

// Four 32-bit counts at offsets 0 to 12, then two single bytes at offsets 16 and 17.
void CommStatus(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteDetailValue(L"Errors           - %d", f.U32(0));
  out.WriteDetailValue(L"HoldReasons      - %d", f.U32(4));
  out.WriteDetailValue(L"AmountInInQueue  - %d", f.U32(8));
  out.WriteDetailValue(L"AmountInOutQueue - %d", f.U32(12));
  out.WriteDetailValue(L"EofReceived      - %d", f.U8(16));
  out.WriteDetailValue(L"WaitForImmediate - %d", f.U8(17));
}

// Two 32-bit fields at offsets 0 and 4, then a single byte at offset 8.
void XoffCounter(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteDetailValue(L"Timeout  - %d", f.U32(0));
  out.WriteDetailValue(L"Counter  - %d", f.U32(4));
  out.WriteDetailValue(L"XoffChar - %d", f.U8(8));
}

// Reads two 16-bit fields, then 32-bit fields from offset 4. Bytes 8 to 11 are not shown.
// dwProvSubType is the only exact-match line, and the 16-bit fields at 40 and 42 still print as
// eight hex digits.
void Properties(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteDetailValue(L"wPacketLength        - %d", f.U16(0));
  out.WriteDetailValue(L"wPacketVersion       - %d", f.U16(2));
  out.WriteFlagsLine(L"dwServiceMask        - 0x%08x %s", f.U32(4), ServiceMaskNames, true);
  out.WriteDetailValue(L"dwMaxTxQueue         - %d", f.U32(12));
  out.WriteDetailValue(L"dwMaxRxQueue         - %d", f.U32(16));
  out.WriteFlagsLine(L"dwMaxBaud            - 0x%08x %s", f.U32(20), BaudMaskNames, true);
  // An exact match, so a value equal to no single entry, such as two subtypes combined, shows no
  // name.
  out.WriteFlagsLine(L"dwProvSubType        - 0x%08x %s", f.U32(24), ProvSubTypeNames, false);
  out.WriteFlagsLine(L"dwProvCapabilities   - 0x%08x %s", f.U32(28), ProvCapabilityNames, true);
  out.WriteFlagsLine(L"dwSettableParams     - 0x%08x %s", f.U32(32), SettableParamNames, true);
  out.WriteFlagsLine(L"dwSettableBaud       - 0x%08x %s", f.U32(36), BaudMaskNames, true);
  out.WriteFlagsLine(L"wSettableData        - 0x%08x %s", f.U16(40), SettableDataNames, true);
  out.WriteFlagsLine(L"wSettableStopParity  - 0x%08x %s", f.U16(42), SettableStopParityNames, true);
  out.WriteDetailValue(L"dwCurrentTxQueue     - %d", f.U32(44));
  out.WriteDetailValue(L"dwCurrentRxQueue     - %d", f.U32(48));
}

// Bit 0 is DTR and bit 1 is RTS, and all other bits are ignored. For example, a value of 3 shows
// both as 1, and a value of 4 shows both as 0.
void DtrRts(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteDetailValue(L"DTR - %d", f.U32(0) & 1);
  out.WriteDetailValue(L"RTS - %d", (f.U32(0) >> 1) & 1);
}

// Its table size is 1, so only one byte is read, shown as eight hex digits.
void LsrMstInsert(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteDetailValue(L"LSRMST_INSERT - 0x%08x", f.U8(0));
}

// One 32-bit value, shown in hex.
void ConfigSize(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteDetailValue(L"ConfigSize - 0x%08x", f.U32(0));
}

// Six 32-bit counters at offsets 0 to 20.
void Stats(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteDetailValue(L"ReceivedCount           - %d", f.U32(0));
  out.WriteDetailValue(L"TransmittedCount        - %d", f.U32(4));
  out.WriteDetailValue(L"FrameErrorCount         - %d", f.U32(8));
  out.WriteDetailValue(L"SerialOverrunErrorCount - %d", f.U32(12));
  out.WriteDetailValue(L"BufferOverrunErrorCount - %d", f.U32(16));
  out.WriteDetailValue(L"ParityErrorCount        - %d", f.U32(20));
}

void ModemControl(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteDetailValue(L"ModemControl - 0x%08x", f.U32(0));
}

void FifoControl(DetailWriter& out, const Fields& f, std::span<const std::uint8_t>) {
  out.WriteDetailValue(L"FifoControl - 0x%08x", f.U32(0));
}

// Where a decoder takes its bytes from.
enum class DataRule {
  Own,           // the record's own data, whichever phase
  RequestInput,  // the request's data: the record's own, or its pair's for a completion
  Paired,        // always the pair's data
};

// Links a control code to where its bytes come from, the least byte count that decode may read,
// and the decoder. A size of 0 sets no minimum.
struct IoctlDecoder {
  std::uint32_t code;
  DataRule rule;
  std::size_t size;  // bytes the structure needs
  StructureDecoder decode;
};

// Control codes without an entry show their header alone. The whole code is
// compared, so only the serial device type is decoded.
constexpr IoctlDecoder IoctlDecoders[] = {
    {IOCTL_SERIAL_SET_BAUD_RATE, DataRule::RequestInput, sizeof(SERIAL_BAUD_RATE), BaudRate},
    {IOCTL_SERIAL_SET_QUEUE_SIZE, DataRule::RequestInput, sizeof(SERIAL_QUEUE_SIZE), QueueSize},
    {IOCTL_SERIAL_SET_LINE_CONTROL, DataRule::RequestInput, sizeof(SERIAL_LINE_CONTROL), LineControl},
    {IOCTL_SERIAL_IMMEDIATE_CHAR, DataRule::Paired, 0, ImmediateChar},
    {IOCTL_SERIAL_SET_TIMEOUTS, DataRule::RequestInput, sizeof(SERIAL_TIMEOUTS), Timeouts},
    {IOCTL_SERIAL_GET_TIMEOUTS, DataRule::Own, sizeof(SERIAL_TIMEOUTS), Timeouts},
    {IOCTL_SERIAL_GET_WAIT_MASK, DataRule::Own, sizeof(std::uint32_t), WaitMask},
    {IOCTL_SERIAL_SET_WAIT_MASK, DataRule::RequestInput, sizeof(std::uint32_t), WaitMask},
    {IOCTL_SERIAL_WAIT_ON_MASK, DataRule::Own, sizeof(std::uint32_t), WaitMask},
    {IOCTL_SERIAL_PURGE, DataRule::RequestInput, sizeof(std::uint32_t), PurgeFlags},
    {IOCTL_SERIAL_GET_BAUD_RATE, DataRule::Own, sizeof(SERIAL_BAUD_RATE), BaudRate},
    {IOCTL_SERIAL_GET_LINE_CONTROL, DataRule::Own, sizeof(SERIAL_LINE_CONTROL), LineControl},
    {IOCTL_SERIAL_GET_CHARS, DataRule::Own, sizeof(SERIAL_CHARS), SpecialChars},
    {IOCTL_SERIAL_SET_CHARS, DataRule::RequestInput, sizeof(SERIAL_CHARS), SpecialChars},
    {IOCTL_SERIAL_GET_HANDFLOW, DataRule::Own, sizeof(SERIAL_HANDFLOW), Handflow},
    {IOCTL_SERIAL_SET_HANDFLOW, DataRule::RequestInput, sizeof(SERIAL_HANDFLOW), Handflow},
    {IOCTL_SERIAL_GET_MODEMSTATUS, DataRule::Own, sizeof(std::uint32_t), ModemStatus},
    {IOCTL_SERIAL_GET_COMMSTATUS, DataRule::Own, sizeof(SERIAL_STATUS), CommStatus},
    // An input structure, but its completion shows the completion's own bytes.
    {IOCTL_SERIAL_XOFF_COUNTER, DataRule::Own, sizeof(SERIAL_XOFF_COUNTER), XoffCounter},
    {IOCTL_SERIAL_GET_PROPERTIES, DataRule::Own, sizeof(SERIAL_COMMPROP), Properties},
    {IOCTL_SERIAL_GET_DTRRTS, DataRule::Own, sizeof(std::uint32_t), DtrRts},
    {IOCTL_SERIAL_LSRMST_INSERT, DataRule::RequestInput, 1, LsrMstInsert},
    {IOCTL_SERIAL_CONFIG_SIZE, DataRule::Own, sizeof(std::uint32_t), ConfigSize},
    {IOCTL_SERIAL_GET_STATS, DataRule::Own, sizeof(SERIALPERF_STATS), Stats},
    {IOCTL_SERIAL_GET_MODEM_CONTROL, DataRule::Own, sizeof(std::uint32_t), ModemControl},
    {IOCTL_SERIAL_SET_MODEM_CONTROL, DataRule::RequestInput, sizeof(std::uint32_t), ModemControl},
    {IOCTL_SERIAL_SET_FIFO_CONTROL, DataRule::RequestInput, sizeof(std::uint32_t), FifoControl},
};

// Returns the first entry with an equal code, or null for any code without one. DescribeIoctl
// turns null into the header alone.
const IoctlDecoder* FindDecoder(std::uint32_t code) {
  for (const IoctlDecoder& decoder : IoctlDecoders) {
    if (decoder.code == code) return &decoder;
  }
  return nullptr;
}

// The status is read as signed 32-bit: any value with the top bit set, such as 0x80000000, counts
// as a failure, and 0 or any positive value counts as success.
bool IsSuccess(std::uint32_t status) { return static_cast<std::int32_t>(status) >= 0; }

// A completion that failed carried no valid output; a cancelled request was
// never acted on. A request's input is what the application asked for, also
// when the driver then refused it: a refused setting is exactly what the user
// looks for, so the completion of a refused request still shows it.
bool CarriesValues(const IrpRecord& record) {
  // Tested before the completed flag, so a cancelled record gives no values whether or not it is
  // marked completed.
  if (record.status == kStatusCancelled) return false;
  // A record not yet completed always carries its input. A completion carries values only when its
  // status is a success.
  return !record.completed || IsSuccess(record.status);
}

// The record whose data a decoder reads, or null when there is none to read.
const IrpRecord* ChooseSource(const IrpRecord& record, const IrpRecord* pair, DataRule rule) {
  // The record's own data by default, which is all the Own rule ever uses.
  const IrpRecord* source = &record;
  // For example, the completion of a set-baud-rate request reads the bytes its request carried,
  // while the request itself reads its own bytes.
  if (rule == DataRule::Paired || (rule == DataRule::RequestInput && record.completed)) {
    source = pair;
  }
  // A missing pair, or a source that carries no values, yields null, and DescribeIoctl then writes
  // the header alone.
  if (source == nullptr || !CarriesValues(*source)) return nullptr;
  return source;
}

}  // namespace

// One row in the header style, with two indents and a cell four wide. The guards close the cell,
// then the row, on every exit.
void DescribeIoctlHeader(writer::Interface& w, std::uint32_t code, bool withDescription) {
  w.BeginRow(kHeaderStyle);
  writer::EndRowGuard row(w);
  w.Indent();
  w.Indent();
  w.BeginCell(4);
  writer::EndCellGuard cell(w);
  w.WriteIoctl(code);
  // Only serial function numbers have a description; a session file may hold
  // any control code, and such a code shows its name part alone.
  const int function = static_cast<int>((code >> 2) & 0xFF);
  // Bits 2 to 9 of the code give the function number, and the table is indexed from 1. Function 3
  // therefore shows IoctlDescriptions[2], while function 0 or any number above IoctlCount shows
  // the name alone.
  if (withDescription && function >= 1 && function <= IoctlCount) {
    w.Write(L" - ");
    w.Write(IoctlDescriptions[function - 1]);
  }
}

// Uses the detail style with the same level and flags that the line view passes for read and write
// dumps.
void WriteDecoderDump(writer::Interface& w, std::span<const std::uint8_t> data) {
  w.WriteDump(kDetailStyle, data, 3, true, true);
}

// Puts "(" before the first name and " | " before each later one, and closes the parenthesis only
// if some name was added.
std::wstring FormatFlagList(std::uint32_t value, std::span<const FlagName> table) {
  std::wstring text;
  for (const FlagName& entry : table) {
    if ((entry.mask & value) == 0) continue;
    text += text.empty() ? L"(" : L" | ";
    text += entry.name;
  }
  if (!text.empty()) text += L")";
  return text;
}

// Matches the whole value, so a value of 0 is named only by an entry whose mask is 0.
std::wstring FormatExactName(std::uint32_t value, std::span<const FlagName> table) {
  for (const FlagName& entry : table) {
    if (entry.mask == value) return std::wstring(L"(") + entry.name + L")";
  }
  return {};
}

// Copies the pair into a local owner before decoding, so a link broken during the call cannot free
// the pair being read.
void DescribeIoctl(writer::Interface& writer, const IrpRecordPtr& record, bool withDescription) {
  if (!record) return;
  // The pair is held here too, so it outlives the decode even if the store
  // breaks the link meanwhile.
  const IrpRecordPtr pair = record->pair;
  DescribeIoctl(writer, record, withDescription, pair);
}

void DescribeIoctl(writer::Interface& writer, const IrpRecordPtr& record, bool withDescription,
                   const IrpRecordPtr& pair) {
  if (!record) return;
  DescribeIoctlHeader(writer, record->ioControlCode, withDescription);
  // Checked here as well as in ChooseSource, because ChooseSource tests only the chosen source. A
  // cancelled completion would otherwise show the values of its successful request.
  if (record->status == kStatusCancelled) return;
  const IoctlDecoder* decoder = FindDecoder(record->ioControlCode);
  if (decoder == nullptr) return;
  const IrpRecord* source = ChooseSource(*record, pair.get(), decoder->rule);
  // This is the only bounds check before Fields reads, so every decoder's offsets must stay below
  // its table size.
  if (source == nullptr || source->data.size() < decoder->size) return;
  DetailWriter out(writer);
  // Both arguments view the same bytes. The source is the record or the pair, and the caller's
  // pointers hold each for the whole call.
  decoder->decode(out, Fields(source->data), source->data);
}

// Uses ChooseSource's rule test without looking at the pair itself, so the result can be true when
// no pair exists yet. Records other than device control return false before their control code is
// looked up.
bool DecodesFromPair(const IrpRecord& record) {
  if (record.majorFunction != kvproto::kMajorDeviceControl) return false;
  const IoctlDecoder* decoder = FindDecoder(record.ioControlCode);
  if (decoder == nullptr) return false;
  return decoder->rule == DataRule::Paired || (decoder->rule == DataRule::RequestInput && record.completed);
}

// Makes the same checks as DescribeIoctl, in the same order, so the result is non-null exactly
// when DescribeIoctl would write a dump after the header.
IrpRecordPtr DecoderDumpSource(const IrpRecordPtr& record) {
  if (!record || record->status == kStatusCancelled) return nullptr;
  const IoctlDecoder* decoder = FindDecoder(record->ioControlCode);
  // The one decoder that dumps rather than reads fields.
  if (decoder == nullptr || decoder->decode != ImmediateChar) return nullptr;
  // Copies the pair into an owner first, so the returned pointer keeps it alive even if the link
  // is cleared later.
  IrpRecordPtr pair = record->pair;
  const IrpRecord* source = ChooseSource(*record, pair.get(), decoder->rule);
  if (source == nullptr || source->data.size() < decoder->size) return nullptr;
  // Returns the owning pointer of the chosen record. Under the Paired rule of an immediate
  // character, that is always the pair.
  return source == record.get() ? record : pair;
}
