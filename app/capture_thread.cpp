// The capture thread and the packet checks. The thread never shows a window and
// never waits on the user-interface thread: it delivers records and posts its
// end through the sink, and Stop wakes it, lets it cancel its own request and
// joins it.
#include "app/capture_thread.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "app/irp_store.h"
#include "app/messages.h"
#include "platform/text.h"

// ---------------------------------------------------------------- start request

std::optional<CaptureStartRequest> BuildStartRequest(const std::wstring& portList, std::uint32_t createClose,
                                                     std::uint32_t readWrite, std::uint32_t deviceControl) {
  const std::u16string units = text::ToUtf16(portList);
  if (units.size() > kMaxPortListUnits) return std::nullopt;
  CaptureStartRequest request;
  std::memset(&request, 0, sizeof request);
  request.FallbackSearch = 1;
  request.CreateClose = createClose;
  request.ReadWrite = readWrite;
  request.DeviceControl = deviceControl;
  std::copy(units.begin(), units.end(), request.PortList);
  return request;
}

// ---------------------------------------------------------------- packets

PacketBuffer::PacketBuffer() : m_bytes(kInitialBytes, 0), m_bufferSize(kInitialBufferSize) {}

void PacketBuffer::PrepareFetch() {
  const std::uint32_t size = m_bufferSize;
  std::memcpy(m_bytes.data() + offsetof(CapturePacket, BufferSize), &size, sizeof size);
}

void PacketBuffer::GrowTo(std::uint32_t size) {
  m_bytes.resize(size, 0);
  m_bufferSize = size;
}

PacketCheck CheckPacket(const PacketBuffer& buffer, std::size_t delivered) {
  // The driver answers a buffer that is too small with the header alone.
  if (delivered < kCapturePacketHeaderSize || delivered > buffer.BufferSize()) {
    return PacketCheck::Malformed;
  }
  const CapturePacket& packet = buffer.Packet();
  if (packet.RecordSize < kCapturePacketHeaderSize) return PacketCheck::Malformed;
  if (packet.RecordSize > buffer.BufferSize()) {
    return packet.RecordSize > kMaxPacketSize ? PacketCheck::TooLarge : PacketCheck::TooSmall;
  }
  if (packet.RecordSize > delivered) return PacketCheck::Malformed;

  // 64-bit sums: a lying length cannot wrap around into range.
  const std::uint64_t size = packet.RecordSize;
  const auto inside = [size](std::uint32_t offset, std::uint32_t length) {
    return offset >= kCapturePacketHeaderSize && std::uint64_t{offset} + length <= size;
  };
  if (!inside(packet.PortNameOffset, packet.PortNameLength)) return PacketCheck::Malformed;
  if (!inside(packet.DataOffset, packet.DataLength)) return PacketCheck::Malformed;
  return PacketCheck::Complete;
}

bool GrowPacketBuffer(PacketBuffer& buffer) {
  const std::uint32_t needed = buffer.Packet().RecordSize;
  if (buffer.BufferSize() >= needed) return false;
  buffer.GrowTo(needed);
  return true;
}

// ---------------------------------------------------------------- thread

struct CCaptureThread::Run {
  CaptureStartRequest request;
  PacketBuffer buffer;
  platform::Overlapped overlapped;
};

namespace {

// Buffers of a request that did not complete after its cancel: the driver may
// still write into them, so they live as long as the process.
void KeepForever(std::shared_ptr<void> resource) {
  static std::mutex lock;
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  std::lock_guard<std::mutex> guard(lock);
  kept->push_back(std::move(resource));
}

}  // namespace

CCaptureThread::CCaptureThread(platform::IDeviceIo& io, CaptureSink& sink) : CCaptureThread(io, sink, Timing{}) {}

CCaptureThread::CCaptureThread(platform::IDeviceIo& io, CaptureSink& sink, Timing timing)
    : m_io(io), m_sink(sink), m_timing(timing) {}

CCaptureThread::~CCaptureThread() { Stop(); }

bool CCaptureThread::Start(const std::wstring& portList, std::uint32_t createClose, std::uint32_t readWrite,
                           std::uint32_t deviceControl, std::wstring& message) {
  if (IsMonitoring()) return true;
  std::optional<CaptureStartRequest> request = BuildStartRequest(portList, createClose, readWrite, deviceControl);
  if (!request) {
    message = messages::kPortListTooLong;
    return false;
  }
  Handle device = platform::IDeviceIo::kInvalidHandle;
  if (m_io.Open(kCaptureDevicePath, device) != platform::ERROR_SUCCESS ||
      device == platform::IDeviceIo::kInvalidHandle) {
    message = m_io.Reachable() ? messages::kDriverNotOpened : messages::kNoPortHost;
    return false;
  }

  auto run = std::make_unique<Run>();
  run->request = *request;
  m_paused.store(false);
  m_device.store(device);
  m_captureThread = std::thread(&CCaptureThread::CaptureThreadProc, this, device, std::move(run));
  return true;
}

void CCaptureThread::Stop() {
  if (!m_captureThread.joinable()) return;
  Handle device;
  {
    // Under the lock, so that the thread cannot miss the wake-up between its
    // look at m_device and its wait.
    std::lock_guard<std::mutex> guard(m_wakeLock);
    device = m_device.exchange(platform::IDeviceIo::kInvalidHandle);
  }
  m_paused.store(false);
  m_wake.notify_all();
  m_captureThread.join();
  // Closing the handle ends the driver's capture session.
  m_io.Close(device);
}

void CCaptureThread::SleepStep() {
  std::unique_lock<std::mutex> guard(m_wakeLock);
  m_wake.wait_for(guard, m_timing.pollStep, [this] { return StopRequested(); });
}

CCaptureThread::IoResult CCaptureThread::Send(Handle device, Run& run, std::uint32_t code, const void* input,
                                              std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                                              std::uint32_t& transferred) {
  transferred = 0;
  std::uint32_t error =
      m_io.DeviceIoControl(device, code, input, inputLength, output, outputLength, &transferred, &run.overlapped);
  if (error != platform::ERROR_IO_PENDING) {
    return error == platform::ERROR_SUCCESS ? IoResult::Completed : IoResult::Failed;
  }
  while (!StopRequested()) {
    error = m_io.GetOverlappedResult(device, run.overlapped, transferred, false);
    if (error != platform::ERROR_IO_INCOMPLETE) {
      return error == platform::ERROR_SUCCESS ? IoResult::Completed : IoResult::Failed;
    }
    SleepStep();
  }

  // Stop: the buffers may be released only once the request has completed.
  // CancelIo reaches the requests of the calling thread, so it is sent here.
  m_io.CancelIo(device);
  const auto deadline = std::chrono::steady_clock::now() + m_timing.cancelGrace;
  while (m_io.GetOverlappedResult(device, run.overlapped, transferred, false) == platform::ERROR_IO_INCOMPLETE) {
    if (std::chrono::steady_clock::now() >= deadline) return IoResult::Abandoned;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return IoResult::Failed;
}

void CCaptureThread::CaptureThreadProc(Handle device, std::unique_ptr<Run> run) {
  std::uint32_t transferred = 0;
  std::wstring endMessage;

  IoResult last = Send(device, *run, IOCTL_CAPTURE_START, &run->request, sizeof run->request, nullptr, 0, transferred);
  if (last == IoResult::Failed) endMessage = messages::kStartRefused;

  PacketBuffer& buffer = run->buffer;
  while (last == IoResult::Completed && !StopRequested()) {
    buffer.PrepareFetch();
    last = Send(device, *run, IOCTL_CAPTURE_GET_RECORD, buffer.Data(), buffer.BufferSize(), buffer.Data(),
                buffer.BufferSize(), transferred);
    if (last != IoResult::Completed) break;

    const PacketCheck check = CheckPacket(buffer, transferred);
    if (check == PacketCheck::Malformed) {
      ++m_dropped;
      continue;
    }
    bool grown = false;
    if (check == PacketCheck::TooSmall) {
      try {
        grown = GrowPacketBuffer(buffer);
      } catch (const std::bad_alloc&) {
        grown = false;
      }
    }
    if (check == PacketCheck::TooLarge || (check == PacketCheck::TooSmall && !grown)) {
      // It stays at the head of the driver's queue: every later fetch would
      // meet it again.
      ++m_dropped;
      endMessage = messages::kPacketTooLarge;
      break;
    }
    if (grown || m_paused.load()) continue;
    try {
      m_sink.AddRecord(IrpRecordFromPacket(buffer.Packet(), buffer.Packet().RecordSize));
    } catch (const std::bad_alloc&) {
      ++m_dropped;  // no memory for the record: the capture goes on
    }
  }

  if (last == IoResult::Abandoned) {
    ++m_abandoned;
    KeepForever(std::shared_ptr<Run>(std::move(run)));
    return;
  }
  // After Stop nothing is posted: the user-interface thread is already ending
  // the capture, and a refused start it interrupted is no news to the user.
  if (StopRequested()) return;
  // A request that failed because the port host went away is not the driver's
  // refusal nor a quiet end: the user is told.
  if (last == IoResult::Failed && !m_io.Reachable()) endMessage = messages::kPortHostGone;
  m_sink.PostCaptureEnded(endMessage);
}
