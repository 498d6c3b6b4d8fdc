// ModbusAssembler: joins the data of consecutive reads or writes of each port
// into Modbus frames, RTU (ended by a silent gap of three and a half characters)
// or ASCII (":" to CR LF), and hands each finished frame to a sink. Frame
// boundaries come from the records' capture times only, so a live capture, a
// refill and a replay of the same records give the same frames. While live, a
// one-shot gap timer per port ends the frame of a port that has gone quiet
// between drain ticks.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/irp_record.h"
#include "platform/timer_service.h"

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
  // The longest ASCII frame (":", 255 bytes as hex pairs, CR LF). A buffer is
  // handed over in pieces of at most this many characters: each ends at its
  // first CR LF or before a colon after its first character (a colon starts
  // a frame, so noise or a frame cut short never hides the next); a buffer
  // without either that can no longer become a frame (too long, or not
  // starting with ":") goes as far as this length allows. The rest starts the
  // next piece.
  static constexpr std::size_t kMaxAsciiChars = 513;
  // The longest RTU frame (address, 253 bytes of PDU, CRC). A port that sends
  // on without a gap cannot extend a frame beyond it: the frame ends there and
  // the bytes after it, of the same chunk or the next, start the next frame.
  static constexpr std::size_t kMaxRtuBytes = 256;

  // What a gap timer consults when it fires, on the user-interface thread.
  struct LiveHooks {
    // The current time, 100-ns units since 1601: the clock of the capture times.
    std::function<std::uint64_t()> now;
    // True while the frame of the port may not end although its gap has passed:
    // a newer record of the port still waits to be handed over (it decides the
    // frame when it comes), or the owner cannot take frames now.
    std::function<bool(const PortName& port)> hold;
    // After a gap timer ended a frame.
    std::function<void()> framesEnded;
  };

  // Without timers (or without a clock) frames end only by the records and by
  // FlushDue and FlushAll.
  explicit ModbusAssembler(Sink sink, platform::ITimerService* timers = nullptr, LiveHooks hooks = {});
  // Cancels the armed gap timers.
  ~ModbusAssembler();
  ModbusAssembler(const ModbusAssembler&) = delete;
  ModbusAssembler& operator=(const ModbusAssembler&) = delete;

  // 1 RTU, 2 ASCII; any other mode assembles nothing.
  void SetMode(int mode) { m_mode = mode; }
  int Mode() const { return m_mode; }

  // A completed record of any kind: a baud rate sets its port's gap, data joins
  // its port's frame.
  void Add(const IrpRecordPtr& record);
  // At the end of a drain tick: ends every RTU frame whose last chunk lies more
  // than its gap before `now` (100-ns units) unless the port is held (a later
  // chunk may still join only then), and arms the gap timer of every RTU frame
  // still being assembled.
  void FlushDue(std::uint64_t now);
  // Ends every frame being assembled (end of a replay, a redirect that stops,
  // the view going away).
  void FlushAll();
  // Forgets every frame being assembled and cancels its timer (clear,
  // refill); each port keeps the gap its baud rate gave.
  void Reset();

  // The RTU gap of a baud rate: 3.5 characters of 11 bits, whole milliseconds,
  // at least 2; a rate below 11 gives the minimum.
  static std::uint32_t GapForBaud(std::uint32_t baud);

  // The gap of a port; the minimum for a port not seen yet.
  std::uint32_t GapOf(const std::wstring& port) const;
  // Whether a frame of the port is being assembled.
  bool Pending(const std::wstring& port) const;
  // Whether the gap timer of the port is armed.
  bool TimerArmed(const std::wstring& port) const;

 private:
  struct Stream {
    // Frames leave from the front, many from one long chunk: a deque lets
    // each go in the time of its own length.
    std::deque<std::uint8_t> buffer;
    IrpRecordPtr previous;
    IrpRecordPtr record;
    std::uint32_t gapMs = kMinimumGapMs;
    platform::ITimerService::TimerId timer = 0;
    bool armed = false;
  };

  Stream& StreamOf(const std::wstring& port);
  // Whether `now` lies more than the stream's gap after its last chunk.
  static bool GapPassed(const Stream& stream, std::uint64_t now);
  bool Held(const Stream& stream) const;
  // Arms the stream's timer for when its gap will have passed.
  void ArmGapTimer(const std::wstring& port, Stream& stream, std::uint64_t now);
  void OnGapTimer(const std::wstring& port);
  void CancelTimers();

  void Flush(Stream& stream);
  // Hands over the first `length` bytes of the buffer as a frame; the rest stays.
  void FlushPart(Stream& stream, std::size_t length);
  void AddAscii(Stream& stream);

  Sink m_sink;
  platform::ITimerService* m_timers;
  LiveHooks m_hooks;
  platform::ITimerService::TimerId m_nextTimer = 1;
  int m_mode = kModbusModeRtu;
  // By port text, compared exactly: "COM1" and "com1" are two streams.
  std::map<std::wstring, Stream> m_streams;
};
