// The fetch side of a streamed capture session on a socket handle (see
// platform/wire.h): the packets the host sent ahead, held until the program
// fetches them, and the fetches waiting for packets. Private to the socket
// client of device I/O; its lock guards all of it.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/device_io_socket.h"

namespace platform {

// The key of the calling thread, which CancelIo matches requests by.
inline std::uint64_t ThreadKey() { return std::hash<std::thread::id>{}(std::this_thread::get_id()); }

struct SocketDeviceIo::Stream {
  static constexpr std::size_t kSpareFrames = 4;
  // A frame that carried one large transfer is let go rather than kept.
  static constexpr std::size_t kSpareFrameBytes = 1u << 20;
  struct Fetch {
    void* output;
    std::uint32_t outputLength;
    std::uint64_t thread;
    Overlapped* target;
    Overlapped own;
  };
  // Packets frames are kept whole as they came, each with the offset of its
  // first packet not yet fetched, so a busy stream costs no allocation per packet.
  struct Held {
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
  };
  std::deque<Held> held;
  // Frames fetched to the end, their memory kept for the next ones: a fresh
  // buffer per frame costs more in page faults than the packets in it.
  std::vector<std::vector<std::uint8_t>> spare;
  std::deque<std::shared_ptr<Fetch>> waiting;
  std::uint32_t consumed = 0;  // bytes not yet acknowledged
  bool ended = false;

  bool Empty() const { return held.empty(); }
  // The oldest packet held; the reader checked every record size of its frame.
  const std::uint8_t* Front(std::uint32_t& recordSize) const {
    const Held& frame = held.front();
    const std::uint8_t* packet = frame.bytes.data() + frame.offset;
    std::memcpy(&recordSize, packet + 4, sizeof recordSize);
    return packet;
  }
  void PopFront(std::uint32_t recordSize) {
    Held& frame = held.front();
    frame.offset += recordSize;
    if (frame.offset >= frame.bytes.size()) {
      if (spare.size() < kSpareFrames && frame.bytes.capacity() <= kSpareFrameBytes) {
        spare.push_back(std::move(frame.bytes));
      }
      held.pop_front();
    }
  }
};

struct SocketDeviceIo::HandleState {
  bool dead = false;  // the connection was lost
  std::unique_ptr<Stream> stream;
};

}  // namespace platform
