// The capture thread and the packet checks. The thread never shows a window and
// never waits on the user-interface thread: it delivers records and posts its
// end through the sink. Stop only raises its run's flag and wakes it; the
// thread cancels its own request, closes its own handle and is joined later.
#include "app/capture_thread.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <set>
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

struct CCaptureThread::Buffers {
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

// The runs of the process whose control handle is still open, and among them
// those told to stop. Shared by every session: the one the user closed may
// still be ending when the next one starts.
class OpenRuns {
 public:
  static OpenRuns& Instance() {
    static auto* runs = new OpenRuns;
    return *runs;
  }
  // A new run: its number, and the runs it must let end first.
  std::uint64_t Add(std::vector<std::uint64_t>& ending) {
    std::lock_guard<std::mutex> guard(m_lock);
    ending.assign(m_stopping.begin(), m_stopping.end());
    m_open.insert(m_next);
    return m_next++;
  }
  void Stopping(std::uint64_t run) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_open.count(run) != 0) m_stopping.insert(run);
  }
  void WaitClosed(const std::vector<std::uint64_t>& runs) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [&] {
      return std::none_of(runs.begin(), runs.end(), [this](std::uint64_t run) { return m_open.count(run) != 0; });
    });
  }
  void Closed(std::uint64_t run) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_open.erase(run);
      m_stopping.erase(run);
    }
    m_changed.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::set<std::uint64_t> m_open;
  std::set<std::uint64_t> m_stopping;
  std::uint64_t m_next = 0;
};

}  // namespace

CCaptureThread::CCaptureThread(platform::IDeviceIo& io, CaptureSink& sink) : CCaptureThread(io, sink, Timing{}) {}

CCaptureThread::CCaptureThread(platform::IDeviceIo& io, CaptureSink& sink, Timing timing)
    : m_io(io), m_sink(sink), m_timing(timing) {}

CCaptureThread::~CCaptureThread() {
  Stop();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (Run& run : m_runs) run.state->stop = true;
  }
  m_changed.notify_all();
  for (Run& run : m_runs) run.thread.join();
  m_runs.clear();
}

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

  JoinFinished();
  auto buffers = std::make_shared<Buffers>();
  buffers->request = *request;
  auto state = std::make_shared<RunState>();
  state->device = device;
  state->order = OpenRuns::Instance().Add(state->ending);
  m_paused.store(false);
  m_runs.push_back(Run{state, std::thread(&CCaptureThread::CaptureThreadProc, this, state, std::move(buffers))});
  m_current = std::move(state);
  return true;
}

void CCaptureThread::Stop() {
  if (m_current != nullptr) {
    {
      // Under the lock: the thread cannot miss the wake-up between its look at
      // the flag and its wait, nor deliver after this.
      std::lock_guard<std::mutex> guard(m_lock);
      m_current->stop = true;
    }
    m_changed.notify_all();
    OpenRuns::Instance().Stopping(m_current->order);
    m_current.reset();
  }
  m_paused.store(false);
  JoinFinished();
}

void CCaptureThread::JoinFinished() {
  for (auto run = m_runs.begin(); run != m_runs.end();) {
    bool finished;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      finished = run->state->finished;
    }
    if (finished) {
      // It only has its return left.
      run->thread.join();
      run = m_runs.erase(run);
    } else {
      ++run;
    }
  }
}

bool CCaptureThread::WaitRetired(std::chrono::milliseconds bound) {
  std::vector<std::shared_ptr<RunState>> retiring;
  for (const Run& run : m_runs) {
    if (run.state != m_current) retiring.push_back(run.state);
  }
  bool ended;
  {
    std::unique_lock<std::mutex> guard(m_lock);
    ended = m_changed.wait_for(guard, bound, [&] {
      return std::all_of(retiring.begin(), retiring.end(), [](const auto& state) { return state->finished; });
    });
  }
  JoinFinished();
  return ended;
}

bool CCaptureThread::HasEnded() { return m_current == nullptr && WaitRetired(std::chrono::milliseconds(0)); }

bool CCaptureThread::StopRequested(const RunState& state) {
  std::lock_guard<std::mutex> guard(m_lock);
  return state.stop;
}

void CCaptureThread::SleepStep(const RunState& state) {
  std::unique_lock<std::mutex> guard(m_lock);
  m_changed.wait_for(guard, m_timing.pollStep, [&state] { return state.stop; });
}

CCaptureThread::IoResult CCaptureThread::Send(RunState& state, Buffers& buffers, std::uint32_t code, const void* input,
                                              std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                                              std::uint32_t& transferred) {
  transferred = 0;
  std::uint32_t error = m_io.DeviceIoControl(state.device, code, input, inputLength, output, outputLength, &transferred,
                                             &buffers.overlapped);
  if (error != platform::ERROR_IO_PENDING) {
    return error == platform::ERROR_SUCCESS ? IoResult::Completed : IoResult::Failed;
  }
  while (!StopRequested(state)) {
    error = m_io.GetOverlappedResult(state.device, buffers.overlapped, transferred, false);
    if (error != platform::ERROR_IO_INCOMPLETE) {
      return error == platform::ERROR_SUCCESS ? IoResult::Completed : IoResult::Failed;
    }
    SleepStep(state);
  }

  // Stop: the buffers may be released only once the request has completed.
  // CancelIo reaches the requests of the calling thread, so it is sent here.
  m_io.CancelIo(state.device);
  const auto deadline = std::chrono::steady_clock::now() + m_timing.cancelGrace;
  while (m_io.GetOverlappedResult(state.device, buffers.overlapped, transferred, false) ==
         platform::ERROR_IO_INCOMPLETE) {
    if (std::chrono::steady_clock::now() >= deadline) return IoResult::Abandoned;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return IoResult::Failed;
}

CCaptureThread::IoResult CCaptureThread::Capture(RunState& state, Buffers& buffers, std::wstring& endMessage) {
  std::uint32_t transferred = 0;
  IoResult last =
      Send(state, buffers, IOCTL_CAPTURE_START, &buffers.request, sizeof buffers.request, nullptr, 0, transferred);
  if (last == IoResult::Failed) endMessage = messages::kStartRefused;

  PacketBuffer& buffer = buffers.buffer;
  while (last == IoResult::Completed && !StopRequested(state)) {
    buffer.PrepareFetch();
    last = Send(state, buffers, IOCTL_CAPTURE_GET_RECORD, buffer.Data(), buffer.BufferSize(), buffer.Data(),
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
    if (grown) continue;
    // What the driver could not queue before this packet is lost, paused or not.
    m_dropped += buffer.Packet().DroppedBefore;
    if (m_paused.load()) continue;
    try {
      IrpRecordPtr record = IrpRecordFromPacket(buffer.Packet(), buffer.Packet().RecordSize);
      std::lock_guard<std::mutex> guard(m_lock);
      // A record fetched after Stop belongs to no run the user still sees.
      if (!state.stop) m_sink.AddRecord(record);
    } catch (const std::bad_alloc&) {
      ++m_dropped;  // no memory for the record: the capture goes on
    }
  }
  return last;
}

// The thread holds its own references: the run outlives Stop and the object's
// current run until the thread has closed its handle.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void CCaptureThread::CaptureThreadProc(std::shared_ptr<RunState> state, std::shared_ptr<Buffers> buffers) {
  // A run stopped before may still have its driver session, and the ports with it.
  OpenRuns::Instance().WaitClosed(state->ending);

  std::wstring endMessage;
  IoResult last = IoResult::Failed;
  const bool started = !StopRequested(*state);
  if (started) last = Capture(*state, *buffers, endMessage);

  if (last == IoResult::Abandoned) {
    ++m_abandoned;
    KeepForever(std::move(buffers));
  }
  // Closing the handle ends the driver's capture session; it may take the
  // driver a while, which only this thread waits for.
  m_io.Close(state->device);
  OpenRuns::Instance().Closed(state->order);
  // A request that failed because the port host went away is not the driver's
  // refusal nor a quiet end: the user is told.
  if (started && last == IoResult::Failed && !m_io.Reachable()) endMessage = messages::kPortHostGone;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // After Stop nothing is posted: the user-interface thread already ended
    // the capture, and a refused start it interrupted is no news to the user.
    if (!state->stop) m_sink.PostCaptureEnded(endMessage);
    state->finished = true;
  }
  m_changed.notify_all();
}
