// Names of what a captured record carries: its major function, its serial
// control code and its completion status, the record class behind the Table
// view's row colours, and the names of the line settings.
// Names are constant wide strings; null means "no name" unless said otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/ntddser.h"
#include "protocol/requests.h"

constexpr int IrpMajorCount = static_cast<int>(kvproto::kMajorCount);        // major function codes 0-27
constexpr int IoctlCount = static_cast<int>(kvproto::kSerialFunctionCount);  // serial function numbers 1-39

constexpr std::uint32_t SerialIoctlCode(int function) {
  return kvproto::SerialControlCode(static_cast<std::uint32_t>(function));
}

// Indexed by major function code. An empty description is "".
extern const std::array<const wchar_t*, IrpMajorCount> IrpMajorNames;
extern const std::array<const wchar_t*, IrpMajorCount> IrpMajorDescriptions;

// Indexed by serial function number - 1; IoctlNames ends in one null entry.
extern const std::array<const wchar_t*, IoctlCount + 1> IoctlNames;
extern const std::array<const wchar_t*, IoctlCount> IoctlDescriptions;

// Also the index of the six Table row colours of the settings.
enum class RecordClass : int {
  Other = 0,  // every major but read, write and device control
  IoctlGet = 1,
  IoctlSet = 2,
  IoctlOther = 3,  // also control codes outside the serial table
  Read = 4,
  Write = 5,
};
constexpr int RecordClassCount = 6;

struct NtStatusNameEntry {
  std::uint32_t code;
  const wchar_t* name;
};

// The status codes shown by name, in ascending order of code (generated).
constexpr std::size_t NtStatusNameCount = 939;
extern const NtStatusNameEntry NtStatusNames[NtStatusNameCount];

// Units of the text of a status code that has no name.
constexpr std::size_t StatusNameBufferUnits = 20;

// Null for majors outside 0-27, negative ones included.
const wchar_t* GetIrpMajorName(std::int32_t major);

// Only the low eight bits of the function number count; device type, access
// and method are ignored. Null for code 0 and for functions 0 and 40-255.
const wchar_t* GetIoctlName(std::uint32_t code);

// Never null. A code without a name is written as signed decimal into a buffer
// of the calling thread, which the next such call on that thread reuses: copy
// the text before naming another status.
const wchar_t* GetNtStatusName(std::uint32_t status);

RecordClass GetRecordClass(std::uint32_t majorFunction, std::uint32_t ioControlCode);

// Values as in the serial line-control structure; others are "unknown".
const wchar_t* GetParityName(std::uint8_t parity, bool shortForm);
const wchar_t* GetStopBitsName(std::uint8_t stopBits, bool shortForm);  // one form only

// "XON/XOFF", "hardware flow control" or "" for any other handshake.
const wchar_t* GetFlowControlName(std::uint32_t controlHandShake, std::uint32_t flowReplace, bool shortForm);
