// One captured event of a monitored port (a request on its way down, or its
// completion), with the session totals and port state the record store keeps.
// Records are created by MakeIrpRecord and always shared, never copied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

struct IrpRecord {
  std::uint64_t time = 0;  // 100-ns units since 1601-01-01 UTC
  std::uint32_t number = 0;
  std::uint32_t majorFunction = 0;
  std::uint32_t ioControlCode = 0;
  std::uint32_t status = 0;
  std::uint32_t requestedLength = 0;
  std::uint64_t irpId = 0;
  bool completed = false;
  std::vector<std::uint8_t> data;
  std::wstring port;
  std::wstring comment;
  std::uint32_t totalIrps = 0;
  std::uint32_t totalRead = 0;
  std::uint32_t totalWritten = 0;
  boost::shared_ptr<IrpRecord> pair;
};

using IrpRecordPtr = boost::shared_ptr<IrpRecord>;

inline IrpRecordPtr MakeIrpRecord() { return boost::make_shared<IrpRecord>(); }

// Counters of a session; all three wrap modulo 2^32.
struct SessionTotals {
  std::uint32_t irps = 0;          // completions counted
  std::uint32_t bytesRead = 0;     // data bytes of completed reads
  std::uint32_t bytesWritten = 0;  // data bytes of completed writes

  friend bool operator==(const SessionTotals&, const SessionTotals&) = default;
};

// Settings and line states of the monitored port, followed from the captured
// control requests. 0xFFFFFFFF and 255 mean "not yet seen".
struct PortState {
  static constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
  static constexpr std::uint8_t kUnknownLine = 255;

  std::uint32_t baudRate = kUnknown;
  std::uint32_t wordLength = kUnknown;
  std::uint32_t parity = kUnknown;
  std::uint32_t stopBits = kUnknown;
  std::uint32_t controlHandShake = kUnknown;
  std::uint32_t flowReplace = kUnknown;
  std::uint8_t rts = kUnknownLine;
  std::uint8_t cts = kUnknownLine;
  std::uint8_t dsr = kUnknownLine;
  std::uint8_t dcd = kUnknownLine;
  std::uint8_t dtr = kUnknownLine;
  std::uint8_t ri = kUnknownLine;

  friend bool operator==(const PortState&, const PortState&) = default;
};
