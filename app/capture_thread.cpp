// The capture thread and the packet checks. The thread never shows a window and
// never waits on the user-interface thread: it delivers records and posts its
// end through the sink, and Stop wakes it, lets it cancel its own request and
// joins it.
#include "app/capture_thread.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/irp_store.h"
#include "app/messages.h"
#include "platform/text.h"

// ---------------------------------------------------------------- start request

std::optional<CaptureStartRequest> BuildStartRequest(const std::wstring& portList,
                                                     std::uint32_t createClose,
                                                     std::uint32_t readWrite,
                                                     std::uint32_t deviceControl) {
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
};

namespace {

// Buffers and devices of requests that never completed after their cancel.
// The driver may still write into them, so they live as long as the process.
void KeepForever(std::shared_ptr<void> resource) {
  static std::mutex lock;
  static std::vector<std::shared_ptr<void>>* kept = new std::vector<std::shared_ptr<void>>;
  std::lock_guard<std::mutex> guard(lock);
  kept->push_back(std::move(resource));
}

}  // namespace

CCaptureThread::CCaptureThread(CaptureDeviceOpener opener, CaptureSink& sink)
    : CCaptureThread(std::move(opener), sink, Timing{}) {}

CCaptureThread::CCaptureThread(CaptureDeviceOpener opener, CaptureSink& sink, Timing timing)
    : m_opener(std::move(opener)), m_sink(sink), m_timing(timing) {}

CCaptureThread::~CCaptureThread() { Stop(); }

bool CCaptureThread::Start(const std::wstring& portList, std::uint32_t createClose,
                           std::uint32_t readWrite, std::uint32_t deviceControl,
                           std::wstring& message) {
  if (IsMonitoring()) return true;
  std::optional<CaptureStartRequest> request =
      BuildStartRequest(portList, createClose, readWrite, deviceControl);
  if (!request) {
    message = messages::kPortListTooLong;
    return false;
  }
  std::unique_ptr<CaptureDevice> device = m_opener ? m_opener(kCaptureDevicePath) : nullptr;
  if (!device) {
    message = messages::kDriverNotOpened;
    return false;
  }
  Stop();  // joins a thread of an earlier run, should one still be held

  auto run = std::make_unique<Run>();
  run->request = *request;
  m_openDevice = std::move(device);
  m_runAbandoned.store(false);
  m_paused.store(false);
  m_device.store(m_openDevice.get());
  m_captureThread = std::thread(&CCaptureThread::CaptureThreadProc, this, m_openDevice.get(),
                                std::move(run));
  return true;
}

void CCaptureThread::Stop() {
  if (!m_captureThread.joinable()) return;
  {
    // Under the lock, so that the thread cannot miss the wake-up between its
    // look at m_device and its wait.
    std::lock_guard<std::mutex> guard(m_wakeLock);
    m_device.store(nullptr);
  }
  m_paused.store(false);
  m_wake.notify_all();
  m_captureThread.join();
  if (m_runAbandoned.load()) {
    // Its request may still complete into memory the device object holds.
    KeepForever(std::shared_ptr<CaptureDevice>(std::move(m_openDevice)));
  }
  m_openDevice.reset();
}

void CCaptureThread::SleepStep() {
  std::unique_lock<std::mutex> guard(m_wakeLock);
  m_wake.wait_for(guard, m_timing.pollStep, [this] { return StopRequested(); });
}

CaptureDevice::IoResult CCaptureThread::Send(CaptureDevice& device, std::uint32_t code,
                                             const void* input, std::uint32_t inputLength,
                                             void* output, std::uint32_t outputLength,
                                             std::uint32_t& transferred) {
  using IoResult = CaptureDevice::IoResult;
  transferred = 0;
  IoResult result = device.Control(code, input, inputLength, output, outputLength, transferred);
  while (result == IoResult::Pending && !StopRequested()) {
    result = device.Poll(transferred);
    if (result == IoResult::Pending) SleepStep();
  }
  if (result != IoResult::Pending) return result;

  // Stop: the buffers may be released only once the request has completed.
  device.Cancel();
  const auto deadline = std::chrono::steady_clock::now() + m_timing.cancelGrace;
  for (;;) {
    result = device.Poll(transferred);
    if (result != IoResult::Pending) return IoResult::Failed;
    if (std::chrono::steady_clock::now() >= deadline) return IoResult::Pending;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CCaptureThread::CaptureThreadProc(CaptureDevice* device, std::unique_ptr<Run> run) {
  using IoResult = CaptureDevice::IoResult;
  std::uint32_t transferred = 0;
  std::wstring endMessage;

  IoResult last = Send(*device, IOCTL_CAPTURE_START, &run->request, sizeof run->request,
                       nullptr, 0, transferred);
  if (last == IoResult::Failed) endMessage = messages::kStartRefused;

  PacketBuffer& buffer = run->buffer;
  while (last == IoResult::Completed && !StopRequested()) {
    buffer.PrepareFetch();
    last = Send(*device, IOCTL_CAPTURE_GET_RECORD, buffer.Data(), buffer.BufferSize(),
                buffer.Data(), buffer.BufferSize(), transferred);
    if (last != IoResult::Completed) break;

    const PacketCheck check = CheckPacket(buffer, transferred);
    if (check == PacketCheck::TooLarge) {
      // It stays at the head of the driver's queue: every later fetch would
      // meet it again.
      ++m_malformed;
      endMessage = messages::kPacketTooLarge;
      break;
    }
    if (check == PacketCheck::Malformed) {
      ++m_malformed;
    } else if (!GrowPacketBuffer(buffer) && !m_paused.load()) {
      m_sink.AddRecord(IrpRecordFromPacket(buffer.Packet(), buffer.Packet().RecordSize));
    }
  }

  if (last == IoResult::Pending) {
    // A cancelled request that never completed: the driver may still write
    // into these buffers.
    ++m_abandoned;
    m_runAbandoned.store(true);
    KeepForever(std::shared_ptr<Run>(std::move(run)));
    return;
  }
  // After Stop nothing is posted: the user-interface thread is already ending
  // the capture, and a refused start it interrupted is no news to the user.
  if (!StopRequested()) m_sink.PostCaptureEnded(endMessage);
}
