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

void ModbusAssembler::Add(const IrpRecordPtr& record) {
  if (!record) return;
  const IrpRecord& r = *record;
  Stream& stream = m_streams[r.port];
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
    std::vector<std::uint8_t>& buffer = stream.buffer;
    if (buffer.empty()) return;
    if (buffer.front() != ':') {
      // Not a frame: handed over whole, for the decoder to show what it can.
      Flush(stream);
      return;
    }
    std::size_t end = 0;
    for (std::size_t i = 1; i + 1 < buffer.size(); ++i) {
      if (buffer[i] == '\r' && buffer[i + 1] == '\n') {
        end = i + 2;
        break;
      }
    }
    if (end == 0) {
      if (buffer.size() > kMaxAsciiChars) Flush(stream);
      return;
    }
    if (end == buffer.size()) {
      Flush(stream);
      return;
    }
    FlushPart(stream, end);
  }
}

void ModbusAssembler::FlushDue(std::uint64_t now) {
  if (m_mode != kModbusModeRtu) return;
  for (auto& [port, stream] : m_streams) {
    if (stream.record && MillisecondsBetween(stream.record->time, now) > static_cast<std::int64_t>(stream.gapMs)) {
      Flush(stream);
    }
  }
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
