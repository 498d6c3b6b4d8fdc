// ModbusAssembler: joins the data of consecutive reads or writes of each port
// into Modbus frames, RTU (ended by a silent gap of three and a half characters)
// or ASCII (":" to CR LF), and hands each finished frame to a sink. Frame
// boundaries come from the records' capture times only, so a live capture, a
// refill and a replay of the same records give the same frames.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/irp_record.h"

inline constexpr int kModbusModeRtu = 1;
inline constexpr int kModbusModeAscii = 2;

// One finished frame: its bytes, whether its record is a write, and the record
// of the port's frame before it (relative times).
struct ModbusFrame {
  bool write = false;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  IrpRecordPtr previous;
};

class ModbusAssembler {
 public:
  // Called with the record the frame is stored under (the last one appended).
  using Sink = std::function<void(const IrpRecordPtr& record, const ModbusFrame& frame)>;

  // The smallest RTU gap, and the gap before a port's baud rate is known.
  static constexpr std::uint32_t kMinimumGapMs = 2;
  // An ASCII frame longer than this (":", 255 bytes as hex pairs, CR LF) is no
  // frame; the buffer is handed over whole.
  static constexpr std::size_t kMaxAsciiChars = 513;

  explicit ModbusAssembler(Sink sink) : m_sink(std::move(sink)) {}

  // 1 RTU, 2 ASCII; any other mode assembles nothing.
  void SetMode(int mode) { m_mode = mode; }
  int Mode() const { return m_mode; }

  // A completed record of any kind: a baud rate sets its port's gap, data joins
  // its port's frame.
  void Add(const IrpRecordPtr& record);
  // Ends every RTU frame whose last chunk lies more than its gap before `now`
  // (100-ns units): no later chunk can still join it.
  void FlushDue(std::uint64_t now);
  // Ends every frame being assembled (end of a replay, a redirect that stops,
  // the view going away).
  void FlushAll();
  // Forgets every stream (clear, refill).
  void Reset() { m_streams.clear(); }

  // The RTU gap of a baud rate: 3.5 characters of 11 bits, whole milliseconds,
  // at least 2; a rate below 11 gives the minimum.
  static std::uint32_t GapForBaud(std::uint32_t baud);

  // The gap of a port; the minimum for a port not seen yet.
  std::uint32_t GapOf(const std::wstring& port) const;
  // Whether a frame of the port is being assembled.
  bool Pending(const std::wstring& port) const;

 private:
  struct Stream {
    std::vector<std::uint8_t> buffer;
    IrpRecordPtr previous;
    IrpRecordPtr record;
    std::uint32_t gapMs = kMinimumGapMs;
  };

  void Flush(Stream& stream);
  // Hands over the first `length` bytes of the buffer as a frame; the rest stays.
  void FlushPart(Stream& stream, std::size_t length);
  void AddAscii(Stream& stream);

  Sink m_sink;
  int m_mode = kModbusModeRtu;
  // By port text, compared exactly: "COM1" and "com1" are two streams.
  std::map<std::wstring, Stream> m_streams;
};
