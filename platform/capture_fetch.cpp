// Fetches of a streamed capture session answered from the packets the host sent
// ahead, as the driver answers them (protocol/capture.h): a packet that fits, or
// the empty answer that tells the size needed.
#include "platform/capture_fetch.h"

#include "protocol/capture.h"

namespace platform {

// Pairs the oldest waiting fetch with the oldest held packet for as long as both exist. A packet
// too large for its fetch is answered with the empty answer naming its size and stays held, so the
// next waiting fetch is offered the same packet. Acknowledgements are only collected into `acks`,
// for the caller to send.
void SocketDeviceIo::ServeWaitingFetchesLocked(HandleState& state, std::vector<std::uint32_t>& acks) {
  Stream& stream = *state.stream;
  while (!stream.waiting.empty() && !stream.Empty()) {
    std::shared_ptr<Stream::Fetch> fetch = stream.waiting.front();
    stream.waiting.pop_front();
    std::uint32_t recordSize;
    const std::uint8_t* packet = stream.Front(recordSize);
    if (recordSize > fetch->outputLength) {
      WriteEmptyFetchAnswer(fetch->output, fetch->outputLength, recordSize);
      fetch->target->Complete(ERROR_SUCCESS, kCapturePacketHeaderSize);
      continue;
    }
    std::memcpy(fetch->output, packet, recordSize);
    StampFetchedPacket(fetch->output, fetch->outputLength);
    stream.PopFront(recordSize);
    stream.consumed += recordSize;
    // `consumed` adds up the bytes fetched; once it reaches wire::kAckEvery, the whole sum is
    // queued as one acknowledgement and counting starts again at zero.
    if (stream.consumed >= wire::kAckEvery) {
      acks.push_back(stream.consumed);
      stream.consumed = 0;
    }
    fetch->target->Complete(ERROR_SUCCESS, recordSize);
  }
}

// The caller holds m_lock; adopt_lock hands it to `guard`, which releases it on every return.
std::uint32_t SocketDeviceIo::FetchFromStream(HandleState& state, void* output, std::uint32_t outputLength,
                                              std::uint32_t* bytes, Overlapped* overlapped) {
  // Called with m_lock held; releases it.
  std::unique_lock guard(m_lock, std::adopt_lock);
  Stream& stream = *state.stream;
  auto finish = [&](std::uint32_t error, std::uint32_t count) {
    if (bytes != nullptr) *bytes = count;
    if (overlapped != nullptr) {
      overlapped->Reset();
      overlapped->Complete(error, count);
    }
    return error;
  };
  // Even the empty answer writes a packet header, so a smaller buffer cannot take any answer.
  if (output == nullptr || outputLength < kCapturePacketHeaderSize) return finish(ERROR_INSUFFICIENT_BUFFER, 0);
  // With nothing held, an ended stream fails the fetch. Otherwise the fetch is queued and the lock
  // released, so ServeWaitingFetchesLocked can complete it later.
  if (stream.Empty()) {
    if (stream.ended) return finish(ERROR_INVALID_PARAMETER, 0);
    auto fetch = std::make_shared<Stream::Fetch>();
    fetch->output = output;
    fetch->outputLength = outputLength;
    fetch->thread = ThreadKey();
    // Without the caller's Overlapped, the fetch completes its own one, which this thread then
    // blocks on.
    fetch->target = overlapped != nullptr ? overlapped : &fetch->own;
    fetch->target->Reset();
    stream.waiting.push_back(fetch);
    guard.unlock();
    if (overlapped != nullptr) return ERROR_IO_PENDING;
    std::uint32_t count;
    std::uint32_t error = fetch->own.Wait(count);
    if (bytes != nullptr) *bytes = count;
    return error;
  }
  std::uint32_t recordSize;
  const std::uint8_t* packet = stream.Front(recordSize);
  // The packet is not popped here, so it is still held for a larger fetch.
  if (recordSize > outputLength) {
    WriteEmptyFetchAnswer(output, outputLength, recordSize);
    return finish(ERROR_SUCCESS, kCapturePacketHeaderSize);
  }
  std::memcpy(output, packet, recordSize);
  StampFetchedPacket(output, outputLength);
  stream.PopFront(recordSize);
  stream.consumed += recordSize;
  std::uint32_t ack = 0;
  if (stream.consumed >= wire::kAckEvery) {
    ack = stream.consumed;
    stream.consumed = 0;
  }
  guard.unlock();
  // Only the state is in hand, so its handle is found by scanning m_handles; it stays
  // kInvalidHandle if no entry matches.
  if (ack != 0) {
    Handle handle = kInvalidHandle;
    {
      std::lock_guard relock(m_lock);
      for (auto& [h, s] : m_handles) {
        if (s.get() == &state) handle = h;
      }
    }
    SendAcks(handle, ack);
  }
  return finish(ERROR_SUCCESS, recordSize);
}

}  // namespace platform
