// Modbus frame assembly by port and capture time.
#include "views/modbus_assembler.h"

#include <algorithm>
#include <cstring>

#include "protocol/ntddser.h"
#include "protocol/requests.h"

namespace {

std::int64_t MillisecondsBetween(std::uint64_t earlier, std::uint64_t later) {
  return (static_cast<std::int64_t>(later) - static_cast<std::int64_t>(earlier)) / 10000;
}

}  // namespace

ModbusAssembler::ModbusAssembler(Sink sink, platform::ITimerService* timers, LiveHooks hooks)
    : m_sink(std::move(sink)), m_timers(timers), m_hooks(std::move(hooks)) {
  // A timer decides by the clock; without one it could only guess.
  if (!m_hooks.now) m_timers = nullptr;
}

ModbusAssembler::~ModbusAssembler() { CancelTimers(); }

void ModbusAssembler::Reset() {
  CancelTimers();
  // The gap a port's baud rate gave stays: the record that told the rate may
  // have left the store, and a refill from it would leave the port at the
  // smallest gap, cutting every slower frame into pieces.
  for (auto& [port, stream] : m_streams) {
    stream.buffer.clear();
    stream.previous.reset();
    stream.record.reset();
  }
}

void ModbusAssembler::CancelTimers() {
  for (auto& [port, stream] : m_streams) {
    if (stream.armed) m_timers->Cancel(stream.timer);
    stream.armed = false;
  }
}

ModbusAssembler::Stream& ModbusAssembler::StreamOf(const std::wstring& port) {
  const auto [it, created] = m_streams.try_emplace(port);
  if (created) it->second.timer = m_nextTimer++;
  return it->second;
}

std::uint32_t ModbusAssembler::GapForBaud(std::uint32_t baud) {
  const std::uint32_t charactersPerSecond = baud / 11;
  if (charactersPerSecond == 0) return kMinimumGapMs;
  const auto gap = static_cast<std::uint32_t>(3500.0f / static_cast<float>(charactersPerSecond));
  return std::max(gap, kMinimumGapMs);
}

std::uint32_t ModbusAssembler::GapOf(const std::wstring& port) const {
  const auto it = m_streams.find(port);
  return it == m_streams.end() ? kMinimumGapMs : it->second.gapMs;
}

bool ModbusAssembler::Pending(const std::wstring& port) const {
  const auto it = m_streams.find(port);
  return it != m_streams.end() && it->second.record != nullptr;
}

bool ModbusAssembler::TimerArmed(const std::wstring& port) const {
  const auto it = m_streams.find(port);
  return it != m_streams.end() && it->second.armed;
}

void ModbusAssembler::Add(const IrpRecordPtr& record) {
  if (!record) return;
  const IrpRecord& r = *record;
  Stream& stream = StreamOf(r.port);
  if (r.majorFunction == kvproto::kMajorDeviceControl) {
    const RecordBytes* data = nullptr;
    if (r.ioControlCode == IOCTL_SERIAL_SET_BAUD_RATE) {
      if (r.pair) data = &r.pair->data;
    } else if (r.ioControlCode == IOCTL_SERIAL_GET_BAUD_RATE) {
      data = &r.data;
    }
    if (data != nullptr && data->size() >= 4) {
      std::uint32_t baud = 0;
      std::memcpy(&baud, data->data(), 4);
      stream.gapMs = GapForBaud(baud);
    }
    return;
  }
  if (r.majorFunction != kvproto::kMajorRead && r.majorFunction != kvproto::kMajorWrite) return;
  if (r.data.empty()) return;
  if (m_mode == kModbusModeRtu) {
    if (stream.record) {
      const IrpRecord& last = *stream.record;
      if (MillisecondsBetween(last.time, r.time) > static_cast<std::int64_t>(stream.gapMs) ||
          last.majorFunction != r.majorFunction) {
        Flush(stream);
      }
    }
    stream.record = record;
    stream.buffer.insert(stream.buffer.end(), r.data.begin(), r.data.end());
    while (stream.buffer.size() >= kMaxRtuBytes) {
      if (stream.buffer.size() == kMaxRtuBytes) {
        Flush(stream);
        break;
      }
      FlushPart(stream, kMaxRtuBytes);
    }
  } else if (m_mode == kModbusModeAscii) {
    // A change of direction ends the frame of the other direction.
    if (stream.record && stream.record->majorFunction != r.majorFunction) Flush(stream);
    stream.record = record;
    stream.buffer.insert(stream.buffer.end(), r.data.begin(), r.data.end());
    AddAscii(stream);
  }
}

void ModbusAssembler::AddAscii(Stream& stream) {
  for (;;) {
    const std::deque<std::uint8_t>& buffer = stream.buffer;
    if (buffer.empty()) return;
    // A piece ends with its first CR LF, before a colon that starts the next
    // frame (a receiver starts over at every colon, so a frame cut short or
    // line noise does not swallow the frame behind it), and within the
    // longest frame.
    const std::size_t limit = std::min(buffer.size(), kMaxAsciiChars);
    std::size_t end = 0;
    for (std::size_t i = 0; i < limit; ++i) {
      if (i > 0 && buffer[i] == ':') {
        end = i;
        break;
      }
      if (i + 1 < limit && buffer[i] == '\r' && buffer[i + 1] == '\n') {
        end = i + 2;
        break;
      }
    }
    if (end == 0) {
      // A frame that can still end within the longest frame waits for its CR LF.
      if (buffer.front() == ':' && buffer.size() < kMaxAsciiChars) return;
      // Not a frame, or one too long to be: handed over for the decoder to show
      // what it can, at most the longest frame at a time; the rest goes on.
      end = limit;
    }
    if (end == buffer.size()) {
      Flush(stream);
      return;
    }
    FlushPart(stream, end);
  }
}

bool ModbusAssembler::GapPassed(const Stream& stream, std::uint64_t now) {
  return MillisecondsBetween(stream.record->time, now) > static_cast<std::int64_t>(stream.gapMs);
}

bool ModbusAssembler::Held(const Stream& stream) const { return m_hooks.hold && m_hooks.hold(stream.record->port); }

void ModbusAssembler::FlushDue(std::uint64_t now) {
  if (m_mode != kModbusModeRtu) return;
  for (auto& [port, stream] : m_streams) {
    if (!stream.record) continue;
    if (GapPassed(stream, now) && !Held(stream)) {
      Flush(stream);
    } else if (m_timers) {
      ArmGapTimer(port, stream, now);
    }
  }
}

void ModbusAssembler::ArmGapTimer(const std::wstring& port, Stream& stream, std::uint64_t now) {
  // The gap has passed once `now` is a whole millisecond beyond it (the test
  // of GapPassed); a capture time ahead of the clock waits at most the gap.
  const std::int64_t end =
      static_cast<std::int64_t>(stream.record->time) + (static_cast<std::int64_t>(stream.gapMs) + 1) * 10000;
  const std::int64_t left = end - static_cast<std::int64_t>(now);
  const std::int64_t ms = std::clamp<std::int64_t>((left + 9999) / 10000, 1, stream.gapMs + 1);
  stream.armed = true;
  m_timers->Arm(stream.timer, static_cast<std::uint32_t>(ms), [this, port] { OnGapTimer(port); });
}

void ModbusAssembler::OnGapTimer(const std::wstring& port) {
  const auto it = m_streams.find(port);
  if (it == m_streams.end()) return;
  Stream& stream = it->second;
  stream.armed = false;
  if (m_mode != kModbusModeRtu || !stream.record) return;
  const std::uint64_t now = m_hooks.now();
  if (!GapPassed(stream, now)) {
    // Woken before the capture clock has passed the gap: a chunk may still come.
    ArmGapTimer(port, stream, now);
    return;
  }
  // A waiting record of the port reaches the next drain tick, which decides.
  if (Held(stream)) return;
  Flush(stream);
  if (m_hooks.framesEnded) m_hooks.framesEnded();
}

void ModbusAssembler::FlushAll() {
  for (auto& [port, stream] : m_streams) Flush(stream);
}

void ModbusAssembler::Flush(Stream& stream) {
  if (!stream.record) return;
  FlushPart(stream, stream.buffer.size());
  stream.record.reset();
}

void ModbusAssembler::FlushPart(Stream& stream, std::size_t length) {
  if (!stream.record) return;
  ModbusFrame frame;
  frame.write = stream.record->majorFunction == kvproto::kMajorWrite;
  frame.previous = stream.previous;
  frame.bytes = std::make_shared<const std::vector<std::uint8_t>>(
      stream.buffer.begin(), stream.buffer.begin() + static_cast<std::ptrdiff_t>(length));
  stream.buffer.erase(stream.buffer.begin(), stream.buffer.begin() + static_cast<std::ptrdiff_t>(length));
  // The sink may show the frame; the stream is already consistent.
  const IrpRecordPtr record = stream.record;
  stream.previous = record;
  if (m_sink) m_sink(record, frame);
}
