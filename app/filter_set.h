// The display filter of a monitoring session: one flag per request kind and
// phase, one per Modbus function code and direction, and a port filter. The
// document owns one FilterSet, the filter dialog edits it in place and the
// views read it through the document.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "app/irp_record.h"

// Request kinds: the major function (0-27) for every request but device control,
// 27 + the serial function number (1-39) for device control.
constexpr int kRequestKindCount = 67;
constexpr int kTypeFlagCount = 2 * kRequestKindCount;  // requests, then completions
constexpr int kModbusFunctionCount = 128;
constexpr int kModbusFlagCount = 2 * kModbusFunctionCount;  // requests, then responses

// The kind of a request, or none for a major above 27 or a device-control
// function outside 1-39 (only a session file brings those).
std::optional<int> GetRequestKind(std::uint32_t majorFunction, std::uint32_t ioControlCode);

// Port names as the filter keeps and compares them: upper case. The program runs
// in the C locale, where only a-z have capitals; other letters stay as they are,
// so the result does not depend on the user's locale.
std::wstring ToUpperPortName(std::wstring_view port);

// Orders names by their UTF-16 units, so that the order is the same as where
// the names are stored as UTF-16 (a character above U+FFFF sorts as its
// surrogates, below U+E000).
struct Utf16Less {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};
using PortSet = std::set<std::wstring, Utf16Less>;

struct FilterSet {
  // Every flag shown, port mode 0 and no ports: nothing is filtered.
  FilterSet();

  // The flag of a kind and phase; null for a kind outside the 67 known ones.
  std::uint8_t* GetTypeFlag(std::uint32_t majorFunction, std::uint32_t ioControlCode, bool completed);
  const std::uint8_t* GetTypeFlag(std::uint32_t majorFunction, std::uint32_t ioControlCode, bool completed) const;
  std::uint8_t* GetRecordFlag(const IrpRecord& record) {
    return GetTypeFlag(record.majorFunction, record.ioControlCode, record.completed);
  }
  // The flag of a Modbus function code and direction; null outside 0-127.
  std::uint8_t* GetModbusFlag(std::uint8_t functionCode, bool response);
  // The table (typeFlags or modbusFlags) that holds `flag`; empty for a pointer
  // into neither.
  std::span<std::uint8_t> GetTable(const std::uint8_t* flag);

  // The port filter alone: with no ports listed every port passes; mode 0 passes
  // the listed ports only, mode 1 the unlisted ones, any other mode none.
  bool PassesPort(std::wstring_view port) const;

  bool operator==(const FilterSet&) const = default;

  std::array<std::uint8_t, kTypeFlagCount> typeFlags;      // 1 = shown
  std::array<std::uint8_t, kModbusFlagCount> modbusFlags;  // 1 = shown
  std::int16_t portMode = 0;                               // 0 show only the listed ports, 1 hide them
  PortSet ports;                                           // upper case; empty = no port filter
};
