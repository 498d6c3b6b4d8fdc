// The capture pump of the port host: for a handle whose capture session streams
// (platform/wire.h says how and why), it fetches the session's packets from the
// driver and sends them to the client ahead of the client's fetches.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/kernel_io.h"

namespace host {

// What a pump shares with its connection, guarded by the connection's lock.
struct CaptureFlow {
  bool stop = false;          // the handle closes: the pump ends
  std::uint64_t unacked = 0;  // packet bytes sent and not yet acknowledged
};

// The socket of a pump's connection.
class FrameSink {
 public:
  // Sends a frame in order after those before it; true when the socket took it
  // at once, and `frame` keeps its memory for the next one.
  virtual bool SendOrQueue(std::vector<std::uint8_t>& frame) = 0;

 protected:
  ~FrameSink() = default;
};

// Fetches the packets of a started capture on `file` one after another and sends
// them in Packets frames of the stream `handle`; a fetch that has to wait sends
// what is held first. Waits while the client is a window ahead; returns when
// `flow.stop` is set, or after telling the client with a StreamEnd frame that the
// session ended. `lock` guards `flow`; `wake` is notified when it changes. Runs in
// the context of the client's process.
void RunCapturePump(PEPROCESS process, PFILE_OBJECT file, std::uint64_t handle, std::mutex& lock,
                    std::condition_variable& wake, CaptureFlow& flow, FrameSink& sink);

}  // namespace host
