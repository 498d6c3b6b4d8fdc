// Modbus frame decoder: checks one RTU or ASCII frame (CRC-16 or LRC) and writes
// its header, the fields of its PDU by function code and its checksum as rows
// through a writer. The Modbus view renders its lines, tooltips and files with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "app/irp_record.h"

namespace writer {
class Interface;
}

// Row styles of a decoded frame; the Modbus view gives each its own colour.
enum ModbusStyle : int {
  kModbusStyleTime = 0,
  kModbusStyleHeader = 1,
  kModbusStyleField = 2,
  kModbusStyleDetail = 3,
  kModbusStyleChecksum = 4,
  kModbusStyleException = 5,
  kModbusStyleSeparator = 6,
};

// One flag per function code and direction: index (code & 0x7F) for requests,
// 128 + (code & 0x7F) for responses; 0 hides the frame. An index beyond the
// span counts as shown, so an empty span shows every frame.
using ModbusFunctionFilter = std::span<const std::uint8_t>;

// CRC-16/MODBUS (reflected polynomial 0xA001, initial value 0xFFFF) as a
// number; on the wire its low byte goes first.
std::uint16_t ModbusCrc16(const std::uint8_t* data, std::size_t length);

// Modbus LRC: the two's complement of the 8-bit sum of the bytes.
std::uint8_t ModbusLrc(const std::uint8_t* data, std::size_t length);

// Turns ":" hex-pairs CR LF into bytes appended to `out`, up to the pair that
// holds the CR or the LF. False (and nothing appended) when the delimiters are
// missing. A character that is no hexadecimal digit still gives a value, so a
// damaged frame decodes (and its LRC shows it).
bool DecodeModbusAsciiFrame(const std::uint8_t* chars, std::size_t length, std::vector<std::uint8_t>& out);

// Names by function code (bit 7 ignored) and by diagnostic sub-function; the
// empty text when the code has none.
const wchar_t* GetModbusFunctionName(unsigned code);
const wchar_t* GetModbusDiagnosticName(unsigned subFunction);

// The fields of one PDU (the bytes after the function code, without the
// checksum) as field and detail rows. A function code with bit 7 set is an
// exception response whatever `isRequest` says. Every value is read only when
// its bytes lie inside the PDU.
void WriteModbusPdu(writer::Interface& writer, unsigned functionCode, const std::uint8_t* data, std::size_t length,
                    bool isRequest);

// Decode one complete frame. `record` starts the frame (time, port); `previous`
// is the record accepted before it and may be empty; `startTime` is the start of
// the session, the base of the relative time format. A frame too short to
// decode, an ASCII frame without its delimiters or a filtered-out function
// writes nothing; a short PDU writes the labels whose values are missing.
void DescribeModbusRtu(writer::Interface& writer, const IrpRecordPtr& record, const IrpRecordPtr& previous,
                       const std::uint8_t* frame, std::size_t length, bool isRequest, ModbusFunctionFilter filter,
                       std::uint64_t startTime);
void DescribeModbusAscii(writer::Interface& writer, const IrpRecordPtr& record, const IrpRecordPtr& previous,
                         const std::uint8_t* frame, std::size_t length, bool isRequest, ModbusFunctionFilter filter,
                         std::uint64_t startTime);
