// Modbus frame decoder: checksum, header, PDU fields by function code. Lengths
// taken from frame bytes are signed and clamped to the end of the PDU, so a
// truncated or crafted frame never makes the decoder read past its end.
#include "views/modbus_decoder.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "views/writer.h"

namespace {

struct ModbusName {
  unsigned code;
  const wchar_t* name;
};

constexpr ModbusName kFunctionNames[] = {
    {1, L"Read Coils"},
    {2, L"Read Discrete Inputs"},
    {3, L"Read Holding Registers"},
    {4, L"Read Input Registers"},
    {5, L"Write Single Coil"},
    {6, L"Write Single Register"},
    {7, L"Read Exception status"},
    {8, L"Diagnostic"},
    {11, L"Get Com event counter"},
    {12, L"Get Com Event Log"},
    {15, L"Write Multiple Coils"},
    {16, L"Write Multiple Registers"},
    {17, L"Report Slave ID"},
    {20, L"Read File record"},
    {21, L"Write File record"},
    {22, L"Mask Write Register"},
    {23, L"Read/Write Multiple Registers"},
    {24, L"Read FIFO queue"},
    {43, L"Encapsulated Interface Transport"},
};

constexpr ModbusName kDiagnosticNames[] = {
    {0, L"Return Query Data"},
    {1, L"Restart Communications Option"},
    {2, L"Return Diagnostic Register"},
    {3, L"Change ASCII Input Delimiter"},
    {4, L"Force Listen Only Mode"},
    {10, L"Clear Counters and Diagnostic Register"},
    {11, L"Return Bus Message Count"},
    {12, L"Return Bus Communication Error Count"},
    {13, L"Return Bus Exception Error Count"},
    {14, L"Return Slave Message Count"},
    {15, L"Return Slave No Response Count"},
    {16, L"Return Slave NAK Count"},
    {17, L"Return Slave Busy Count"},
    {18, L"Return Bus Character Overrun Count"},
    {20, L"Clear Overrun Counter and Flag"},
};

template <std::size_t N>
const wchar_t* FindName(const ModbusName (&table)[N], unsigned code) {
  for (const ModbusName& entry : table) {
    if (entry.code == code) return entry.name;
  }
  return L"";
}

// The CRC of one byte value, for the byte-at-a-time form of the reflected CRC.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

// Positions and counts inside a PDU are signed 64-bit, so sums of frame values
// cannot wrap and a negative count simply means "nothing there".
using Offset = std::int64_t;

// Read-only view of the PDU data with bounds-checked reads.
class Pdu {
 public:
  Pdu(const std::uint8_t* data, std::size_t length)
      : m_data(data), m_length(static_cast<Offset>(std::min<std::size_t>(length, INT32_MAX))) {}

  Offset Length() const { return m_length; }
  bool Has(Offset offset, Offset count) const { return offset >= 0 && count >= 0 && offset + count <= m_length; }
  int Byte(Offset offset) const { return Has(offset, 1) ? m_data[offset] : 0; }
  int Be16(Offset offset) const { return Has(offset, 2) ? (m_data[offset] << 8) | m_data[offset + 1] : 0; }
  // How many of `count` bytes from `offset` lie inside the PDU (never negative).
  Offset Clamp(Offset offset, Offset count) const {
    if (offset < 0 || offset >= m_length || count <= 0) return 0;
    return std::min(count, m_length - offset);
  }
  const std::uint8_t* At(Offset offset) const { return m_data + offset; }

 private:
  const std::uint8_t* m_data;
  Offset m_length;
};

// A row of the PDU: indented field (or exception) row, or a twice-indented
// detail row; the label is always written, the value by the caller's lambda.
template <class Value>
void WriteRow(writer::Interface& w, int style, const std::wstring& label, Value&& value) {
  w.BeginRow(style);
  writer::EndRowGuard row(w);
  const bool detail = style == kModbusStyleDetail;
  w.Indent();
  if (detail) w.Indent();
  w.BeginCell(detail ? 0 : 2);
  writer::EndCellGuard cell(w);
  w.Write(label);
  value();
}

class PduWriter {
 public:
  PduWriter(writer::Interface& w, const Pdu& pdu) : m_w(w), m_pdu(pdu) {}

  void Label(const std::wstring& label, int style = kModbusStyleField) {
    WriteRow(m_w, style, label, [] {});
  }
  // A one-byte decimal value at `offset`.
  void Byte(const std::wstring& label, Offset offset, int style = kModbusStyleField) {
    WriteRow(m_w, style, label, [&] {
      if (m_pdu.Has(offset, 1)) m_w.WriteNumber(m_pdu.Byte(offset));
    });
  }
  // A big-endian 16-bit decimal value at `offset`.
  void Word(const std::wstring& label, Offset offset, int style = kModbusStyleField) {
    WriteRow(m_w, style, label, [&] {
      if (m_pdu.Has(offset, 2)) m_w.WriteNumber(m_pdu.Be16(offset));
    });
  }
  // Up to `count` bytes from `offset` as digit groups, cut at the end of the PDU.
  void Bytes(const std::wstring& label, Offset offset, Offset count, int style = kModbusStyleField) {
    WriteRow(m_w, style, label, [&] {
      const Offset n = m_pdu.Clamp(offset, count);
      if (n > 0) m_w.WriteHex(m_pdu.At(offset), static_cast<int>(n));
    });
  }
  // The bytes from `offset` to the end of the PDU.
  void Rest(const std::wstring& label, Offset offset) { Bytes(label, offset, m_pdu.Length() - offset); }

  void SubHeader(int index) { Label(fmt::format(L"Request{}", index)); }

  // One detail row per byte: the coil numbers it covers, then bits 0 to 7.
  void Coils(Offset offset, Offset count, Offset firstCoil) {
    count = m_pdu.Clamp(offset, count);
    for (Offset i = 0; i < count; ++i, firstCoil += 8) {
      const int value = m_pdu.Byte(offset + i);
      WriteRow(m_w, kModbusStyleDetail, fmt::format(L"Coils {}-{}: ", firstCoil, firstCoil + 7), [&] {
        for (int bit = 0; bit < 8; ++bit) m_w.Write((value >> bit) & 1 ? L"1" : L"0");
      });
    }
  }
  // One detail row per whole register inside the PDU.
  void Registers(Offset offset, Offset count, Offset firstRegister) {
    count = std::min(count, m_pdu.Clamp(offset, 2 * std::max<Offset>(count, 0)) / 2);
    for (Offset i = 0; i < count; ++i) {
      WriteRow(m_w, kModbusStyleDetail, fmt::format(L"Register{}: ", firstRegister + i),
               [&] { m_w.WriteNumber(m_pdu.Be16(offset + 2 * i)); });
    }
  }
  void DetailWord(const std::wstring& label, Offset offset) { Word(label, offset, kModbusStyleDetail); }
  void DetailByte(const std::wstring& label, Offset offset) { Byte(label, offset, kModbusStyleDetail); }
  void DetailBytes(const std::wstring& label, Offset offset, Offset count) {
    Bytes(label, offset, count, kModbusStyleDetail);
  }

 private:
  writer::Interface& m_w;
  const Pdu& m_pdu;
};

// Byte count, then a run of at most that many bytes from offset 1: the shape of
// the read responses (functions 1 to 4, 17, 23). Returns the bytes present.
Offset CountedRun(PduWriter& out, const Pdu& pdu, const wchar_t* countLabel, const wchar_t* valuesLabel) {
  out.Byte(countLabel, 0);
  const Offset count = pdu.Has(0, 1) ? std::min<Offset>(pdu.Byte(0), pdu.Length() - 1) : 0;
  out.Bytes(valuesLabel, 1, count);
  return std::max<Offset>(count, 0);
}

void WriteAddressQuantity(PduWriter& out, const wchar_t* addressLabel, const wchar_t* quantityLabel) {
  out.Word(addressLabel, 0);
  out.Word(quantityLabel, 2);
}

// Read File Record request: sub-requests of 7 bytes (reference type, file
// number, record number, record length).
void WriteReadFileRequest(PduWriter& out, const Pdu& pdu) {
  out.Byte(L"Byte Count: ", 0);
  const Offset m = pdu.Byte(0);
  if (m < 2) return;
  int index = 0;
  for (Offset p = 1; p < pdu.Length() && p < m; p += 7) {
    out.SubHeader(index++);
    out.DetailWord(L"File Number: ", p + 1);
    out.DetailWord(L"Record Number: ", p + 3);
    out.DetailWord(L"Record Length: ", p + 5);
  }
}

// Read File Record response: each sub-response is its length byte L, then L
// bytes counted by it: the reference type and L - 1 bytes of record data.
void WriteReadFileResponse(PduWriter& out, const Pdu& pdu) {
  out.Byte(L"Response data length: ", 0);
  const Offset m = pdu.Byte(0);
  if (m < 2) return;
  int index = 0;
  for (Offset p = 1; p < pdu.Length() && p < m;) {
    const Offset length = pdu.Byte(p);
    out.SubHeader(index++);
    out.DetailByte(L"File Response Length: ", p);
    out.DetailBytes(L"Record Data: ", p + 2, length - 1);
    p += length + 1;
  }
}

// Write File Record, request and its echo: sub-records of reference type, file
// number, record number, record length r and 2r bytes of data, until the one
// that reaches the request data length.
void WriteWriteFile(PduWriter& out, const Pdu& pdu) {
  out.Byte(L"Request data length: ", 0);
  const Offset e = pdu.Byte(0);
  if (e < 2) return;
  int index = 0;
  for (Offset p = 1; p < pdu.Length() && p <= e;) {
    out.SubHeader(index++);
    out.DetailWord(L"File Number: ", p + 1);
    out.DetailWord(L"Record Number: ", p + 3);
    out.DetailWord(L"Record Length: ", p + 5);
    const Offset recordLength = pdu.Be16(p + 5);
    out.DetailBytes(L"Record Data: ", p + 7, 2 * recordLength);
    p += 2 * recordLength + 7;
  }
}

void WriteRequest(PduWriter& out, const Pdu& pdu, unsigned code) {
  switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
      WriteAddressQuantity(out, L"Starting Address: ", L"Quantity: ");
      break;
    case 15:
    case 16: {
      const Offset first = pdu.Be16(0);
      WriteAddressQuantity(out, L"Starting Address: ", L"Quantity: ");
      out.Byte(L"Byte Count: ", 4);
      const Offset count = pdu.Has(4, 1) ? std::min<Offset>(pdu.Byte(4), pdu.Length() - 5) : 0;
      out.Bytes(L"Values: ", 5, count);
      if (code == 15) {
        out.Coils(5, count, first);
      } else {
        out.Registers(5, count / 2, first);
      }
      break;
    }
    case 20:
      WriteReadFileRequest(out, pdu);
      break;
    case 23: {
      WriteAddressQuantity(out, L"Read Starting Address: ", L"Quantity to Read: ");
      const Offset first = pdu.Be16(4);
      out.Word(L"Write Starting Address: ", 4);
      out.Word(L"Quantity to Write: ", 6);
      out.Byte(L"Write Byte Count: ", 8);
      const Offset count = pdu.Has(8, 1) ? std::min<Offset>(pdu.Byte(8), pdu.Length() - 9) : 0;
      out.Bytes(L"Write Registers Value: ", 9, count);
      out.Registers(9, count / 2, first);
      break;
    }
    case 24:
      out.Word(L"FIFO Pointer Address: ", 0);
      break;
    default:  // 7, 11, 12 and 17 carry no request data
      break;
  }
}

void WriteResponse(PduWriter& out, const Pdu& pdu, unsigned code) {
  switch (code) {
    case 1:
    case 2:
      out.Coils(1, CountedRun(out, pdu, L"Byte Count: ", L"Values: "), 0);
      break;
    case 3:
    case 4:
      out.Registers(1, CountedRun(out, pdu, L"Byte Count: ", L"Values: ") / 2, 0);
      break;
    case 7:
      out.Bytes(L"Output Data: ", 0, 1);
      out.Coils(0, 1, 0);
      break;
    case 11:
      out.Word(L"Status: ", 0);
      out.Word(L"Event Count: ", 2);
      break;
    case 12:
      out.Byte(L"Byte Count: ", 0);
      out.Word(L"Status: ", 1);
      out.Word(L"Event Count: ", 3);
      out.Word(L"Message Count: ", 5);
      // The byte count covers status and the two counters (6 bytes) before the events.
      out.Bytes(L"Events: ", 7, pdu.Has(0, 1) ? pdu.Byte(0) - 6 : 0);
      break;
    case 15:
    case 16:
      WriteAddressQuantity(out, L"Starting Address: ", L"Quantity: ");
      break;
    case 17:
      CountedRun(out, pdu, L"Byte Count: ", L"Data: ");
      break;
    case 20:
      WriteReadFileResponse(out, pdu);
      break;
    case 23:
      out.Registers(1, CountedRun(out, pdu, L"Byte Count: ", L"Registers Value: ") / 2, 0);
      break;
    case 24: {
      out.Word(L"Byte Count: ", 0);
      out.Word(L"FIFO Count: ", 2);
      const Offset count = pdu.Has(2, 2) ? std::min<Offset>({2 * Offset{pdu.Be16(2)}, pdu.Length() - 4, 255}) : 0;
      out.Bytes(L"FIFO Value Register: ", 4, count);
      out.Registers(4, std::max<Offset>(count, 0) / 2, 0);
      break;
    }
    default:
      break;
  }
}

}  // namespace

std::uint16_t ModbusCrc16(const std::uint8_t* data, std::size_t length) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ data[i]) & 0xFF]);
  }
  return crc;
}

std::uint8_t ModbusLrc(const std::uint8_t* data, std::size_t length) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
  return static_cast<std::uint8_t>(-sum);
}

namespace {

// The value of one character of a pair: "0" to "9", "A" to "F" and "a" to "f"
// give their digits; any other character still gives a value, so a frame with
// a damaged character shows (with a bad LRC) instead of vanishing. Only the
// low 8 bits of a pair's value count.
unsigned DigitValue(std::uint8_t c) {
  const auto fromZero = static_cast<std::uint8_t>(c - '0');
  if (fromZero <= 9) return fromZero;
  if (fromZero <= 41) return unsigned{c} - ('A' - 10);
  return unsigned{c} - ('a' - 10);
}

}  // namespace

bool DecodeModbusAsciiFrame(const std::uint8_t* chars, std::size_t length, std::vector<std::uint8_t>& out) {
  if (chars == nullptr || length < 3 || chars[0] != ':') return false;
  if (chars[length - 2] != '\r' && chars[length - 1] != '\n') return false;
  for (std::size_t i = 1; i + 1 < length; i += 2) {
    if (chars[i] == '\r' || chars[i + 1] == '\n') break;
    out.push_back(static_cast<std::uint8_t>((DigitValue(chars[i]) << 4) | DigitValue(chars[i + 1])));
  }
  return true;
}

const wchar_t* GetModbusFunctionName(unsigned code) { return FindName(kFunctionNames, code & 0x7F); }

const wchar_t* GetModbusDiagnosticName(unsigned subFunction) { return FindName(kDiagnosticNames, subFunction); }

void WriteModbusPdu(writer::Interface& writer, unsigned functionCode, const std::uint8_t* data, std::size_t length,
                    bool isRequest) {
  const Pdu pdu(data, length);
  PduWriter out(writer, pdu);
  if (functionCode & 0x80) {
    out.Byte(L"Exception Code: ", 0, kModbusStyleException);
    return;
  }
  switch (functionCode) {
    case 5:
    case 6:
      out.Word(L"Address: ", 0);
      out.Word(L"Value: ", 2);
      return;
    case 8:
      WriteRow(writer, kModbusStyleField, L"Sub-function: ", [&] {
        if (!pdu.Has(0, 2)) return;
        const unsigned sub = static_cast<unsigned>(pdu.Be16(0));
        writer.WriteNumber(static_cast<std::int32_t>(sub));
        const std::wstring name = GetModbusDiagnosticName(sub);
        if (!name.empty()) writer.Write(L" (" + name + L")");
      });
      out.Rest(L"Data: ", 2);
      return;
    case 21:
      WriteWriteFile(out, pdu);
      return;
    case 22:
      out.Word(L"Reference Address: ", 0);
      out.Bytes(L"And Mask: ", 2, pdu.Has(2, 2) ? 2 : 0);
      out.Bytes(L"Or Mask: ", 4, pdu.Has(4, 2) ? 2 : 0);
      return;
    case 43:
      out.Byte(L"MEI Type: ", 0);
      out.Rest(L"MEI type specific data: ", 1);
      return;
    default:
      break;
  }
  if (isRequest) {
    WriteRequest(out, pdu, functionCode);
  } else {
    WriteResponse(out, pdu, functionCode);
  }
}

namespace {

bool FunctionShown(ModbusFunctionFilter filter, unsigned functionCode, bool isRequest) {
  const std::size_t index = (isRequest ? 0u : 128u) + (functionCode & 0x7F);
  return index >= filter.size() || filter[index] != 0;
}

// A header row: one cell spanning three columns.
template <class Content>
void WriteHeaderRow(writer::Interface& w, int style, Content&& content) {
  w.BeginRow(style);
  writer::EndRowGuard row(w);
  w.BeginCell(3);
  writer::EndCellGuard cell(w);
  content();
}

// A frame as the view assembled it: where it starts and what it carries.
struct FrameContext {
  const IrpRecordPtr& record;
  const IrpRecordPtr& previous;
  std::uint64_t startTime;
  bool isRequest;
};

void WriteModbusHeader(writer::Interface& w, const FrameContext& frame, unsigned address, unsigned functionCode) {
  const IrpRecordPtr& record = frame.record;
  const bool isRequest = frame.isRequest;
  WriteHeaderRow(w, kModbusStyleTime,
                 [&] { WriteTimeColumn(w, true, *record, frame.previous.get(), frame.startTime); });
  WriteHeaderRow(w, kModbusStyleHeader, [&] {
    w.Write(isRequest ? L"Modbus Request (" : L"Modbus Response (");
    // The port name comes from the record, so the output format may have to escape it.
    w.WriteText(record->port);
    w.Write(L")");
  });
  WriteHeaderRow(w, kModbusStyleHeader, [&] {
    w.Write(L"Address: ");
    w.WriteNumber(static_cast<std::int32_t>(address));
  });
  WriteHeaderRow(w, kModbusStyleHeader, [&] {
    const unsigned code = functionCode & 0x7F;
    std::wstring text = fmt::format(L"Function: {} (0x{:02x})", code, code);
    const std::wstring name = GetModbusFunctionName(code);
    if (!name.empty()) text += L" - " + name;
    w.Write(text);
  });
}

void WriteModbusChecksum(writer::Interface& w, unsigned received, unsigned computed) {
  WriteHeaderRow(w, kModbusStyleChecksum, [&] {
    const bool good = (received & 0xFFFF) == (computed & 0xFFFF);
    std::wstring text = fmt::format(L"Checksum: 0x{:04x} - {}", received, good ? L"OK" : L"BAD");
    if (!good) text += fmt::format(L" (should be 0x{:04x})", computed);
    w.Write(text);
  });
  WriteHeaderRow(w, kModbusStyleSeparator, [&] { w.Separator(); });
}

// Header, PDU and checksum of a frame whose bytes are address, function code,
// `pduLength` bytes of PDU data, then the checksum.
void WriteFrame(writer::Interface& w, const FrameContext& frame, const std::uint8_t* bytes, std::size_t pduLength,
                unsigned received, unsigned computed) {
  const unsigned functionCode = bytes[1];
  WriteModbusHeader(w, frame, bytes[0], functionCode);
  if (pduLength > 0) WriteModbusPdu(w, functionCode, bytes + 2, pduLength, frame.isRequest);
  WriteModbusChecksum(w, received, computed);
}

}  // namespace

void DescribeModbusRtu(writer::Interface& writer, const IrpRecordPtr& record, const IrpRecordPtr& previous,
                       const std::uint8_t* frame, std::size_t length, bool isRequest, ModbusFunctionFilter filter,
                       std::uint64_t startTime) {
  if (!record || frame == nullptr || length < 4) return;
  if (!FunctionShown(filter, frame[1], isRequest)) return;
  const unsigned received = (unsigned{frame[length - 2]} << 8) | frame[length - 1];
  const std::uint16_t crc = ModbusCrc16(frame, length - 2);
  // The CRC travels low byte first, so the received number has its bytes swapped.
  const unsigned computed = static_cast<unsigned>(((crc & 0xFF) << 8) | (crc >> 8));
  WriteFrame(writer, {record, previous, startTime, isRequest}, frame, length - 4, received, computed);
}

void DescribeModbusAscii(writer::Interface& writer, const IrpRecordPtr& record, const IrpRecordPtr& previous,
                         const std::uint8_t* frame, std::size_t length, bool isRequest, ModbusFunctionFilter filter,
                         std::uint64_t startTime) {
  if (!record || frame == nullptr) return;
  std::vector<std::uint8_t> bytes;
  if (!DecodeModbusAsciiFrame(frame, length, bytes) || bytes.size() < 3) return;
  if (!FunctionShown(filter, bytes[1], isRequest)) return;
  const unsigned received = bytes.back();
  const unsigned computed = ModbusLrc(bytes.data(), bytes.size() - 1);
  WriteFrame(writer, {record, previous, startTime, isRequest}, bytes.data(), bytes.size() - 3, received, computed);
}
