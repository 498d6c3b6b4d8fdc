// The capture pump: the port host's half of a streamed capture session (see
// platform/wire.h). It fetches the session's packets from the driver one after
// another and sends them to the client in batches, ahead of the client's fetches.
#include "host/capture_pump.h"

#include <chrono>
#include <cstring>

#include "kernel/device_io_inproc.h"
#include "platform/wire.h"
#include "protocol/capture.h"

namespace host {

using platform::wire::FrameWriter;
namespace wire = platform::wire;

namespace {

// The fetch buffer starts small and grows to the largest packet seen: a buffered
// request poisons its whole system buffer, however small the packet.
constexpr std::uint32_t kPumpBuffer = 4 * 1024;
constexpr std::size_t kBatchBytes = 64 * 1024;
// Far below the program's 100 ms poll of its fetch, so nobody sees the delay.
constexpr std::chrono::microseconds kPumpLinger{1000};

}  // namespace

void RunCapturePump(PEPROCESS process, PFILE_OBJECT file, std::uint64_t handle, std::mutex& lock,
                    std::condition_variable& wake, CaptureFlow& flow, FrameSink& sink) {
  std::vector<std::uint8_t> buffer(kPumpBuffer);
  // The Packets frame being filled: its header's room, then whole packets. It
  // is sent as it is, and its memory serves the next one when the socket took it.
  std::vector<std::uint8_t> batch(wire::kFrameHeaderSize);
  auto flush = [&] {
    if (batch.size() == wire::kFrameHeaderSize) return;
    wire::FrameHeader header{static_cast<std::uint32_t>(batch.size()), wire::kPackets, handle};
    std::memcpy(batch.data(), &header, sizeof header);
    if (!sink.SendOrQueue(batch)) batch = std::vector<std::uint8_t>();
    batch.resize(wire::kFrameHeaderSize);
  };
  for (;;) {
    {
      std::unique_lock guard(lock);
      if (flow.unacked >= wire::kStreamWindow) {
        guard.unlock();
        flush();
        guard.lock();
        wake.wait(guard, [&] { return flow.stop || flow.unacked < wire::kStreamWindow; });
      }
      if (flow.stop) break;
    }
    kernel::UserRequest fetch;
    fetch.major = IRP_MJ_DEVICE_CONTROL;
    fetch.ioControlCode = IOCTL_CAPTURE_GET_RECORD;
    // The driver reads nothing from a fetch's input, so none is sent: a buffered
    // request would copy it into the system buffer for nothing.
    fetch.output = buffer.data();
    fetch.outputLength = static_cast<ULONG>(buffer.size());
    ULONG_PTR fetched = 0;
    bool waited = false;
    NTSTATUS status = CallKernel(process, file, fetch, &fetched, [&] {
      waited = true;
      flush();
    });
    if (waited && NT_SUCCESS(status)) {
      // The queue had run dry: let the packets of the next moment gather, so that
      // busy traffic wakes the pump, the writer and the client once per batch
      // rather than once per packet.
      std::unique_lock guard(lock);
      wake.wait_for(guard, kPumpLinger, [&] { return flow.stop; });
    }
    if (!NT_SUCCESS(status)) {
      flush();
      std::lock_guard guard(lock);
      if (!flow.stop) {
        auto end = FrameWriter(wire::kStreamEnd, handle).U32(kernel::Win32ErrorFromStatus(status)).Finish();
        sink.SendOrQueue(end);
      }
      break;
    }
    auto information = static_cast<std::uint32_t>(fetched);
    CapturePacket header;
    if (information < kCapturePacketHeaderSize) continue;
    std::memcpy(&header, buffer.data(), sizeof header);
    if (header.RecordSize > buffer.size()) {
      // Never made by the driver: a packet travels in one frame.
      if (header.RecordSize > wire::kMaxFrameSize - wire::kFrameHeaderSize) break;
      buffer.resize(header.RecordSize);
      continue;
    }
    // A frame holds a batch, or one packet larger than that.
    if (batch.size() - wire::kFrameHeaderSize + information > kBatchBytes) flush();
    batch.insert(batch.end(), buffer.begin(), buffer.begin() + information);
    {
      std::lock_guard guard(lock);
      flow.unacked += information;
    }
    if (batch.size() - wire::kFrameHeaderSize >= kBatchBytes) flush();
  }
}

}  // namespace host
