// Serial control-code decoder: the tables of flag names, the structure
// decoders and the table that picks one by control code. Structures are the
// serial driver's own, little-endian, read from the start of the data.
#include "views/ioctl_decoder.h"

#include <fmt/printf.h>
#include <fmt/xchar.h>

#include "app/names.h"
#include "views/writer.h"

namespace {

constexpr std::uint32_t kStatusCancelled = 0xC0000120;

// Line style of the control-code name and of its detail lines in the line view.
constexpr int kHeaderStyle = 2;
constexpr int kDetailStyle = 4;

constexpr FlagName WaitMaskNames[] = {
    {0x40, L"EV_BREAK"}, {0x8, L"EV_CTS"},     {0x10, L"EV_DSR"},    {0x80, L"EV_ERR"},
    {0x100, L"EV_RING"}, {0x20, L"EV_RLSD"},   {0x1, L"EV_RXCHAR"}, {0x2, L"EV_RXFLAG"},
    {0x4, L"EV_TXEMPTY"},
};

constexpr FlagName ControlHandShakeNames[] = {
    {0x1, L"SERIAL_DTR_CONTROL"},     {0x2, L"SERIAL_DTR_HANDSHAKE"},
    {0x8, L"SERIAL_CTS_HANDSHAKE"},   {0x20, L"SERIAL_DCD_HANDSHAKE"},
    {0x10, L"SERIAL_DSR_HANDSHAKE"},  {0x40, L"SERIAL_DSR_SENSITIVITY"},
    {0x80000000, L"SERIAL_ERROR_ABORT"},
};

constexpr FlagName FlowReplaceNames[] = {
    {0x1, L"SERIAL_AUTO_TRANSMIT"},  {0x2, L"SERIAL_AUTO_RECEIVE"}, {0x4, L"SERIAL_ERROR_CHAR"},
    {0x8, L"SERIAL_NULL_STRIPPING"}, {0x10, L"SERIAL_BREAK_CHAR"},  {0x40, L"SERIAL_RTS_CONTROL"},
    {0x80, L"SERIAL_RTS_HANDSHAKE"},
};

constexpr FlagName ModemStatusNames[] = {
    {0x10, L"MS_CTS_ON"}, {0x20, L"MS_DSR_ON"}, {0x40, L"MS_RING_ON"}, {0x80, L"MS_RLSD_ON"},
};

constexpr FlagName ServiceMaskNames[] = {
    {0x1, L"SP_SERIALCOMM"},
};

constexpr FlagName BaudMaskNames[] = {
    {0x1, L"75 bps"},         {0x2, L"110 bps"},        {0x4, L"134.5 bps"},
    {0x8, L"150 bps"},        {0x10, L"300 bps"},       {0x20, L"600 bps"},
    {0x40, L"1200 bps"},      {0x80, L"1800 bps"},      {0x100, L"2400 bps"},
    {0x200, L"4800 bps"},     {0x400, L"7200 bps"},     {0x800, L"9600 bps"},
    {0x1000, L"14400 bps"},   {0x2000, L"19200 bps"},   {0x4000, L"38400 bps"},
    {0x8000, L"56K bps"},     {0x40000, L"57600 bps"},  {0x20000, L"115200 bps"},
    {0x10000, L"128K bps"},   {0x10000000, L"Programmable baud rates available"},
};

// Matched exactly, not as bits.
constexpr FlagName ProvSubTypeNames[] = {
    {0x21, L"FAX device"},
    {0x101, L"LAT protocol"},
    {0x6, L"Modem device"},
    {0x100, L"Unspecified network bridge"},
    {0x2, L"Parallel port"},
    {0x1, L"RS-232 serial port"},
    {0x3, L"RS-422 port"},
    {0x4, L"RS-423 port"},
    {0x5, L"RS-449 port"},
    {0x22, L"Scanner device"},
    {0x102, L"TCP/IP Telnet\u00AE protocol"},
    {0x0, L"Unspecified"},
    {0x103, L"X.25 standards"},
};

constexpr FlagName ProvCapabilityNames[] = {
    {0x200, L"Special 16-bit mode"},
    {0x1, L"DTR and DSR"},
    {0x80, L"Interval timeouts"},
    {0x8, L"Parity checking"},
    {0x4, L"Receive Line Signal Detect"},
    {0x2, L"RTS and CTS"},
    {0x20, L"XON and XOFF"},
    {0x100, L"Special character support"},
    {0x40, L"Total elapsed timeouts"},
    {0x10, L"XON and XOFF flow control"},
};

constexpr FlagName SettableParamNames[] = {
    {0x2, L"Baud rate"},
    {0x4, L"Data bits"},
    {0x10, L"Handshaking (flow control)"},
    {0x1, L"Parity"},
    {0x20, L"Parity checking"},
    {0x40, L"Receive Line Signal Detect"},
    {0x8, L"Stop bits"},
};

constexpr FlagName SettableDataNames[] = {
    {0x1, L"5 data bits"},  {0x2, L"6 data bits"},  {0x4, L"7 data bits"},
    {0x8, L"8 data bits"},  {0x10, L"16 data bits"},
    {0x20, L"Special wide path through serial hardware lines"},
};

constexpr FlagName SettableStopParityNames[] = {
    {0x400, L"Even parity"}, {0x800, L"Mark parity"},   {0x100, L"No parity"},
    {0x200, L"Odd parity"},  {0x1000, L"Space parity"}, {0x1, L"1 stop bit"},
    {0x2, L"1.5 stop bits"}, {0x4, L"2 stop bits"},
};

// By StopBits and by Parity of the line-control structure; other values have
// the empty text.
constexpr FlagName StopBitsTexts[] = {
    {0, L"1 stop bit"}, {1, L"1.5 stop bits"}, {2, L"2 stop bits"},
};
constexpr FlagName ParityConstantNames[] = {
    {0, L"NO_PARITY"}, {1, L"ODD_PARITY"}, {2, L"EVEN_PARITY"}, {3, L"MARK_PARITY"}, {4, L"SPACE_PARITY"},
};

const wchar_t* ExactText(std::uint32_t value, std::span<const FlagName> table) {
  for (const FlagName& entry : table) {
    if (entry.mask == value) return entry.name;
  }
  return L"";
}

// The structure bytes a decoder reads; the table below guarantees the size.
class Fields {
 public:
  explicit Fields(const std::vector<std::uint8_t>& data) : m_data(data) {}
  std::uint32_t U8(std::size_t offset) const { return m_data[offset]; }
  std::uint32_t U16(std::size_t offset) const {
    return m_data[offset] | (std::uint32_t{m_data[offset + 1]} << 8);
  }
  std::uint32_t U32(std::size_t offset) const { return U16(offset) | (U16(offset + 2) << 16); }

 private:
  const std::vector<std::uint8_t>& m_data;
};

class DetailWriter {
 public:
  explicit DetailWriter(writer::Interface& w) : m_w(w) {}

  void WriteDetailLine(const std::wstring& text) {
    m_w.BeginRow(kDetailStyle);
    writer::EndRowGuard row(m_w);
    for (int i = 0; i < 3; ++i) m_w.Indent();
    m_w.BeginCell(4);
    writer::EndCellGuard cell(m_w);
    m_w.BeginPre();
    writer::EndPreGuard pre(m_w);
    m_w.Write(text);
  }

  // As printf does, "%d" shows the 32-bit value signed and "%x" unsigned.
  void WriteDetailValue(const wchar_t* format, std::uint32_t value) {
    WriteDetailLine(fmt::sprintf(format, value));
  }

  void WriteFlagsLine(const wchar_t* format, std::uint32_t value, std::span<const FlagName> table,
                      bool listMode) {
    const std::wstring names = listMode ? FormatFlagList(value, table) : FormatExactName(value, table);
    WriteDetailLine(fmt::sprintf(format, value, names));
  }

  writer::Interface& Writer() { return m_w; }

 private:
  writer::Interface& m_w;
};

using StructureDecoder = void (*)(DetailWriter&, const Fields&, const std::vector<std::uint8_t>&);

void BaudRate(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteDetailValue(L"BaudRate - %d", f.U32(0));
}

void QueueSize(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteDetailValue(L"InSize  - %d", f.U32(0));
  out.WriteDetailValue(L"OutSize - %d", f.U32(4));
}

void LineControl(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  const std::uint32_t stopBits = f.U8(0);
  const std::uint32_t parity = f.U8(1);
  out.WriteDetailLine(fmt::sprintf(L"StopBits   - %d (%s)", stopBits, ExactText(stopBits, StopBitsTexts)));
  out.WriteDetailLine(fmt::sprintf(L"Parity     - %d (%s)", parity, ExactText(parity, ParityConstantNames)));
  out.WriteDetailValue(L"WordLength - %d", f.U8(2));
}

void ImmediateChar(DetailWriter& out, const Fields&, const std::vector<std::uint8_t>& data) {
  out.Writer().WriteDump(kDetailStyle, data, 3, true, true);
}

void Timeouts(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteDetailValue(L"ReadIntervalTimeout         - %d", f.U32(0));
  out.WriteDetailValue(L"ReadTotalTimeoutMultiplier  - %d", f.U32(4));
  out.WriteDetailValue(L"ReadTotalTimeoutConstant    - %d", f.U32(8));
  out.WriteDetailValue(L"WriteTotalTimeoutMultiplier - %d", f.U32(12));
  out.WriteDetailValue(L"WriteTotalTimeoutConstant   - %d", f.U32(16));
}

void WaitMask(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteFlagsLine(L"Mask - 0x%08x %s", f.U32(0), WaitMaskNames, true);
}

void PurgeFlags(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteDetailValue(L"Flags - 0x%08x", f.U32(0));
}

void SpecialChars(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteDetailValue(L"EofChar   - %d", f.U8(0));
  out.WriteDetailValue(L"ErrorChar - %d", f.U8(1));
  out.WriteDetailValue(L"BreakChar - %d", f.U8(2));
  out.WriteDetailValue(L"EventChar - %d", f.U8(3));
  out.WriteDetailValue(L"XonChar   - %d", f.U8(4));
  out.WriteDetailValue(L"XoffChar  - %d", f.U8(5));
}

void Handflow(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteFlagsLine(L"ControlHandShake - 0x%02x %s", f.U32(0), ControlHandShakeNames, true);
  out.WriteFlagsLine(L"FlowReplace      - 0x%02x %s", f.U32(4), FlowReplaceNames, true);
  out.WriteDetailValue(L"XonLimit         - %d", f.U32(8));
  out.WriteDetailValue(L"XoffLimit        - %d", f.U32(12));
}

void ModemStatus(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteFlagsLine(L"Modem Status - 0x%08x %s", f.U32(0), ModemStatusNames, true);
}

void CommStatus(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteDetailValue(L"Errors           - %d", f.U32(0));
  out.WriteDetailValue(L"HoldReasons      - %d", f.U32(4));
  out.WriteDetailValue(L"AmountInInQueue  - %d", f.U32(8));
  out.WriteDetailValue(L"AmountInOutQueue - %d", f.U32(12));
  out.WriteDetailValue(L"EofReceived      - %d", f.U8(16));
  out.WriteDetailValue(L"WaitForImmediate - %d", f.U8(17));
}

void XoffCounter(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteDetailValue(L"Timeout  - %d", f.U32(0));
  out.WriteDetailValue(L"Counter  - %d", f.U32(4));
  out.WriteDetailValue(L"XoffChar - %d", f.U8(8));
}

void Properties(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteDetailValue(L"wPacketLength        - %d", f.U16(0));
  out.WriteDetailValue(L"wPacketVersion       - %d", f.U16(2));
  out.WriteFlagsLine(L"dwServiceMask        - 0x%08x %s", f.U32(4), ServiceMaskNames, true);
  out.WriteDetailValue(L"dwMaxTxQueue         - %d", f.U32(12));
  out.WriteDetailValue(L"dwMaxRxQueue         - %d", f.U32(16));
  out.WriteFlagsLine(L"dwMaxBaud            - 0x%08x %s", f.U32(20), BaudMaskNames, true);
  out.WriteFlagsLine(L"dwProvSubType        - 0x%08x %s", f.U32(24), ProvSubTypeNames, false);
  out.WriteFlagsLine(L"dwProvCapabilities   - 0x%08x %s", f.U32(28), ProvCapabilityNames, true);
  out.WriteFlagsLine(L"dwSettableParams     - 0x%08x %s", f.U32(32), SettableParamNames, true);
  out.WriteFlagsLine(L"dwSettableBaud       - 0x%08x %s", f.U32(36), BaudMaskNames, true);
  out.WriteFlagsLine(L"wSettableData        - 0x%08x %s", f.U16(40), SettableDataNames, true);
  out.WriteFlagsLine(L"wSettableStopParity  - 0x%08x %s", f.U16(42), SettableStopParityNames, true);
  out.WriteDetailValue(L"dwCurrentTxQueue     - %d", f.U32(44));
  out.WriteDetailValue(L"dwCurrentRxQueue     - %d", f.U32(48));
}

void DtrRts(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteDetailValue(L"DTR - %d", f.U32(0) & 1);
  out.WriteDetailValue(L"RTS - %d", (f.U32(0) >> 1) & 1);
}

void LsrMstInsert(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteDetailValue(L"LSRMST_INSERT - 0x%08x", f.U8(0));
}

void ConfigSize(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteDetailValue(L"ConfigSize - 0x%08x", f.U32(0));
}

void Stats(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteDetailValue(L"ReceivedCount           - %d", f.U32(0));
  out.WriteDetailValue(L"TransmittedCount        - %d", f.U32(4));
  out.WriteDetailValue(L"FrameErrorCount         - %d", f.U32(8));
  out.WriteDetailValue(L"SerialOverrunErrorCount - %d", f.U32(12));
  out.WriteDetailValue(L"BufferOverrunErrorCount - %d", f.U32(16));
  out.WriteDetailValue(L"ParityErrorCount        - %d", f.U32(20));
}

void ModemControl(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteDetailValue(L"ModemControl - 0x%08x", f.U32(0));
}

void FifoControl(DetailWriter& out, const Fields& f, const std::vector<std::uint8_t>&) {
  out.WriteDetailValue(L"FifoControl - 0x%08x", f.U32(0));
}

// Where a decoder takes its bytes from.
enum class DataRule {
  Own,           // the record's own data, whichever phase
  RequestInput,  // the request's data: the record's own, or its pair's for a completion
  Paired,        // always the pair's data
};

struct IoctlDecoder {
  std::uint32_t code;
  DataRule rule;
  std::size_t size;  // bytes the structure needs
  StructureDecoder decode;
};

// Control codes without an entry show their header alone. The whole code is
// compared, so only the serial device type is decoded.
constexpr IoctlDecoder IoctlDecoders[] = {
    {SerialIoctlCode(1), DataRule::RequestInput, 4, BaudRate},       // SET_BAUD_RATE
    {SerialIoctlCode(2), DataRule::RequestInput, 8, QueueSize},      // SET_QUEUE_SIZE
    {SerialIoctlCode(3), DataRule::RequestInput, 3, LineControl},    // SET_LINE_CONTROL
    {SerialIoctlCode(6), DataRule::Paired, 0, ImmediateChar},        // IMMEDIATE_CHAR
    {SerialIoctlCode(7), DataRule::RequestInput, 20, Timeouts},      // SET_TIMEOUTS
    {SerialIoctlCode(8), DataRule::Own, 20, Timeouts},               // GET_TIMEOUTS
    {SerialIoctlCode(16), DataRule::Own, 4, WaitMask},               // GET_WAIT_MASK
    {SerialIoctlCode(17), DataRule::RequestInput, 4, WaitMask},      // SET_WAIT_MASK
    {SerialIoctlCode(18), DataRule::Own, 4, WaitMask},               // WAIT_ON_MASK
    {SerialIoctlCode(19), DataRule::RequestInput, 4, PurgeFlags},    // PURGE
    {SerialIoctlCode(20), DataRule::Own, 4, BaudRate},               // GET_BAUD_RATE
    {SerialIoctlCode(21), DataRule::Own, 3, LineControl},            // GET_LINE_CONTROL
    {SerialIoctlCode(22), DataRule::Own, 6, SpecialChars},           // GET_CHARS
    {SerialIoctlCode(23), DataRule::RequestInput, 6, SpecialChars},  // SET_CHARS
    {SerialIoctlCode(24), DataRule::Own, 16, Handflow},              // GET_HANDFLOW
    {SerialIoctlCode(25), DataRule::RequestInput, 16, Handflow},     // SET_HANDFLOW
    {SerialIoctlCode(26), DataRule::Own, 4, ModemStatus},            // GET_MODEMSTATUS
    {SerialIoctlCode(27), DataRule::Own, 20, CommStatus},            // GET_COMMSTATUS
    // An input structure, but its completion shows the completion's own bytes.
    {SerialIoctlCode(28), DataRule::Own, 12, XoffCounter},           // XOFF_COUNTER
    {SerialIoctlCode(29), DataRule::Own, 64, Properties},            // GET_PROPERTIES
    {SerialIoctlCode(30), DataRule::Own, 4, DtrRts},                 // GET_DTRRTS
    {SerialIoctlCode(31), DataRule::RequestInput, 1, LsrMstInsert},  // LSRMST_INSERT
    {SerialIoctlCode(32), DataRule::Own, 4, ConfigSize},             // CONFIG_SIZE
    {SerialIoctlCode(35), DataRule::Own, 24, Stats},                 // GET_STATS
    {SerialIoctlCode(37), DataRule::Own, 4, ModemControl},           // GET_MODEM_CONTROL
    {SerialIoctlCode(38), DataRule::RequestInput, 4, ModemControl},  // SET_MODEM_CONTROL
    {SerialIoctlCode(39), DataRule::RequestInput, 4, FifoControl},   // SET_FIFO_CONTROL
};

const IoctlDecoder* FindDecoder(std::uint32_t code) {
  for (const IoctlDecoder& decoder : IoctlDecoders) {
    if (decoder.code == code) return &decoder;
  }
  return nullptr;
}

bool IsSuccess(std::uint32_t status) { return static_cast<std::int32_t>(status) >= 0; }

// A completion that failed carried no valid output; a cancelled request was
// never acted on.
bool CarriesValues(const IrpRecord& record) {
  if (record.status == kStatusCancelled) return false;
  return !record.completed || IsSuccess(record.status);
}

// The record whose data a decoder reads, or null when there is none to read.
const IrpRecord* ChooseSource(const IrpRecord& record, const IrpRecord* pair, DataRule rule) {
  const IrpRecord* source = &record;
  if (rule == DataRule::Paired || (rule == DataRule::RequestInput && record.completed)) {
    source = pair;
  }
  if (source == nullptr || !CarriesValues(*source)) return nullptr;
  return source;
}

void WriteIoctlHeader(writer::Interface& w, std::uint32_t code, bool withDescription) {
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
  if (withDescription && function >= 1 && function <= IoctlCount) {
    w.Write(L" - ");
    w.Write(IoctlDescriptions[function - 1]);
  }
}

}  // namespace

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

std::wstring FormatExactName(std::uint32_t value, std::span<const FlagName> table) {
  for (const FlagName& entry : table) {
    if (entry.mask == value) return std::wstring(L"(") + entry.name + L")";
  }
  return {};
}

void DescribeIoctl(writer::Interface& writer, IrpRecordPtr record, bool withDescription) {
  if (!record) return;
  WriteIoctlHeader(writer, record->ioControlCode, withDescription);
  if (!CarriesValues(*record)) return;
  const IoctlDecoder* decoder = FindDecoder(record->ioControlCode);
  if (decoder == nullptr) return;
  // The pair is held here too, so it outlives the decode even if the store
  // breaks the link meanwhile.
  const IrpRecordPtr pair = record->pair;
  const IrpRecord* source = ChooseSource(*record, pair.get(), decoder->rule);
  if (source == nullptr || source->data.size() < decoder->size) return;
  DetailWriter out(writer);
  decoder->decode(out, Fields(source->data), source->data);
}
