// The program's side of a live capture: the start request, the packet buffer and
// the checks a delivered packet passes, and the capture thread that sends the
// start request and fetches packets from the driver's control device until the
// session document stops it. The document owns one CCaptureThread, which runs
// one capture thread per run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/irp_record.h"
#include "platform/device_io.h"
#include "protocol/capture.h"

// ---------------------------------------------------------------- start request

// Units of PortList that can hold names; the last one is the terminator.
constexpr std::size_t kMaxPortListUnits = kCapturePortListUnits - 1;

// The start request for a port list and the three capture switches; none when
// the list does not fit PortList whole (a cut list would name another port).
std::optional<CaptureStartRequest> BuildStartRequest(const std::wstring& portList, std::uint32_t createClose,
                                                     std::uint32_t readWrite, std::uint32_t deviceControl);

// ---------------------------------------------------------------- packets

// The largest packet the program accepts: far above anything a serial request
// carries, it bounds what a faulty driver can make the program allocate.
constexpr std::uint32_t kMaxPacketSize = 64u << 20;

// The buffer of IOCTL_CAPTURE_GET_RECORD, input and output of every fetch. It
// only grows, so steady traffic needs no allocation.
class PacketBuffer {
 public:
  static constexpr std::size_t kInitialBytes = 280;
  static constexpr std::uint32_t kInitialBufferSize = 90;  // a four-letter port, no data

  PacketBuffer();

  // The BufferSize bytes offered to the driver. The size is kept here as well
  // as in the header, since the driver writes the header.
  std::uint8_t* Data() { return m_bytes.data(); }
  std::uint32_t BufferSize() const { return m_bufferSize; }
  std::size_t Capacity() const { return m_bytes.size(); }
  // Puts BufferSize into the header before a fetch.
  void PrepareFetch();

  const CapturePacket& Packet() const { return *reinterpret_cast<const CapturePacket*>(m_bytes.data()); }

  // Exactly `size` bytes (the new ones zero), and BufferSize = `size`.
  void GrowTo(std::uint32_t size);

 private:
  std::vector<std::uint8_t> m_bytes;
  std::uint32_t m_bufferSize;
};

enum class PacketCheck {
  Complete,   // a whole packet; its port name and data lie inside RecordSize
  TooSmall,   // it did not fit: grow the buffer to RecordSize and ask again
  Malformed,  // sizes or offsets that do not hold: drop it
  TooLarge,   // it did not fit and is larger than kMaxPacketSize
};

// Checks the packet in `buffer` after a fetch that delivered `delivered` bytes.
// Nothing past the delivered bytes is read.
PacketCheck CheckPacket(const PacketBuffer& buffer, std::size_t delivered);

// True when the packet did not fit and the buffer was grown to its RecordSize
// (ask again); false when the packet in the buffer is complete. The packet has
// passed CheckPacket, so RecordSize is at most kMaxPacketSize.
bool GrowPacketBuffer(PacketBuffer& buffer);

// The driver's link name; the program opens no other.
inline constexpr const wchar_t* kCaptureDevicePath = L"\\\\.\\Kvtrace";

// ---------------------------------------------------------------- thread

// Where the capture thread delivers. Both calls come on the capture thread.
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  // One record of a complete packet, fetched while not paused. The document
  // marks itself modified and appends it to its incoming queue.
  virtual void AddRecord(const IrpRecordPtr& record) = 0;
  // The capture ended by itself while monitoring: the driver refused the start
  // request, a fetch failed, or a packet could not be received. This must only
  // post: the user-interface thread then shows `message` when it is not empty
  // (caption messages::kErrorCaption) and runs Stop.
  virtual void PostCaptureEnded(const std::wstring& message) = 0;
};

// Each Start begins a run: its own control-device handle, stop flag and
// buffers, served by its own thread. Stop only raises the run's flag and
// returns: the thread cancels its request, closes its handle and ends by
// itself, so the user-interface thread never waits for the driver. A run that
// is still ending when the next one starts is kept among the retiring runs.
// A run's thread sends its start request only once every run stopped before
// its Start, of this session or of one closed meanwhile, has closed its
// handle: their driver sessions, and the ports they held, are gone then.
// Retired threads are joined once they have ended, and all of them by the
// destructor.
class CCaptureThread {
 public:
  struct Timing {
    // Between two looks at a pending request.
    std::chrono::milliseconds pollStep{100};
    // How long a cancelled request may take to complete. One that does not
    // complete by then is abandoned with its buffers, which stay allocated.
    std::chrono::milliseconds cancelGrace{5000};
  };

  CCaptureThread(platform::IDeviceIo& io, CaptureSink& sink);
  CCaptureThread(platform::IDeviceIo& io, CaptureSink& sink, Timing timing);
  // Stops every run and joins its thread: this waits, bounded by the cancel
  // grace and the handle's close, for runs that are still ending.
  ~CCaptureThread();
  CCaptureThread(const CCaptureThread&) = delete;
  CCaptureThread& operator=(const CCaptureThread&) = delete;

  // User-interface thread. Opens the driver and starts a run for the ports and
  // switches. Nothing happens while monitoring (true). False, with the text to
  // show in `message`, when the port list does not fit the start request or
  // the driver does not open; nothing has changed then.
  bool Start(const std::wstring& portList, std::uint32_t createClose, std::uint32_t readWrite,
             std::uint32_t deviceControl, std::wstring& message);
  // User-interface thread. Ends the capture at once: the run is told to stop
  // and the pause is cleared; no record and no end of that run reaches the
  // sink after this returns. The run's thread cancels its request and closes
  // its handle by itself.
  void Stop();

  // User-interface thread.
  bool IsMonitoring() const { return m_current != nullptr; }
  bool IsPaused() const { return m_paused.load(); }
  void TogglePause() { m_paused.store(!m_paused.load()); }

  // Waits at most `bound` until the threads of every stopped run have ended;
  // true when none is left. Not for the user-interface thread.
  bool WaitRetired(std::chrono::milliseconds bound);
  // User-interface thread: true when nothing is monitoring and every stopped
  // run's thread has ended (and is joined); never waits for one that has not.
  bool HasEnded();

  // Packets dropped because their sizes or offsets did not hold, because
  // there was no memory for them, or by the driver, which could not queue them
  // (it tells their number with the next packet it delivers).
  std::uint64_t DroppedPackets() const { return m_dropped.load(); }
  // Runs whose cancelled request never completed (their buffers are kept).
  std::uint64_t AbandonedRequests() const { return m_abandoned.load(); }

 private:
  using Handle = platform::IDeviceIo::Handle;
  enum class IoResult { Completed, Failed, Abandoned };
  struct Buffers;  // the buffers of one run, alive while a request may use them
  // What a run's thread and the user-interface thread share; the flags are
  // under m_lock.
  struct RunState {
    Handle device = platform::IDeviceIo::kInvalidHandle;
    bool stop = false;                   // Stop was asked: deliver nothing more, end
    bool finished = false;               // the thread closed its handle and is leaving
    std::uint64_t order = 0;             // among the runs of the process, by their Start
    std::vector<std::uint64_t> ending;   // runs stopped before this one started, to let end first
  };
  struct Run {
    std::shared_ptr<RunState> state;
    std::thread thread;
  };

  void CaptureThreadProc(std::shared_ptr<RunState> state, std::shared_ptr<Buffers> buffers);
  // The capture itself: the start request and the fetch loop. Returns how the
  // last request ended and sets the message to post for an end by itself.
  IoResult Capture(RunState& state, Buffers& buffers, std::wstring& endMessage);
  // Sends a request and waits for its end, polling while it is pending.
  // Abandoned: Stop cancelled it and it did not complete within the grace time.
  IoResult Send(RunState& state, Buffers& buffers, std::uint32_t code, const void* input, std::uint32_t inputLength,
                void* output, std::uint32_t outputLength, std::uint32_t& transferred);
  bool StopRequested(const RunState& state);
  // Sleeps one poll step, or less when Stop wakes the thread.
  void SleepStep(const RunState& state);
  // Joins the threads of the runs that have ended. User-interface thread.
  void JoinFinished();

  platform::IDeviceIo& m_io;
  CaptureSink& m_sink;
  Timing m_timing;

  std::atomic<bool> m_paused{false};
  // Guards the runs' flags; held while a record or an end is handed to the
  // sink, so that Stop cannot fall between a run's look at its flag and the
  // delivery.
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::shared_ptr<RunState> m_current;  // the run while monitoring; user-interface thread
  std::vector<Run> m_runs;              // every run not joined yet, oldest first; user-interface thread

  std::atomic<std::uint64_t> m_dropped{0};
  std::atomic<std::uint64_t> m_abandoned{0};
};
