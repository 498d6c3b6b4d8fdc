// The socket client of device I/O: one connection to the port host per client
// object, a reader thread that ends requests as their answers arrive, and the
// packets of started capture sessions held for the program's fetches.
#include "platform/device_io_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/capture_fetch.h"
#include "platform/text.h"
#include "protocol/capture.h"

namespace platform {

// One request sent to the host and not yet ended, shared by the calling thread and the reader
// thread; it stays in m_requests under its frame id until its Opened or Done arrives or the
// connection is lost.
struct SocketDeviceIo::Request {
  Handle handle = kInvalidHandle;
  void* output = nullptr;
  // Done data longer than this drops the connection; it is 0 when the caller passed no output
  // buffer, so then any data at all does.
  std::uint32_t outputLength = 0;
  Overlapped* target = nullptr;  // the caller's, or `own` for a call that waits
  Overlapped own;
  Overlapped answered;  // the host said "pending" or "done"
  bool pending = false;
  // Filled from an Opened answer before `target` is completed, so Open can read it once its wait
  // returns.
  Handle openedHandle = kInvalidHandle;
};

SocketDeviceIo::SocketDeviceIo(std::filesystem::path socketPath) : m_socketPath(std::move(socketPath)) {}

SocketDeviceIo::~SocketDeviceIo() {
  // Handles are closed while the reader still runs, since each Close waits for a Done that only
  // the reader delivers.
  std::vector<Handle> open;
  {
    std::lock_guard guard(m_lock);
    for (const auto& [handle, state] : m_handles) open.push_back(handle);
  }
  for (Handle handle : open) Close(handle);
  int fd;
  {
    std::lock_guard guard(m_lock);
    fd = m_fd;
  }
  // shutdown wakes the reader's blocked read so that it ends through ConnectionLost; the
  // descriptor is closed only after the join, so its number cannot be reused while the reader
  // still reads it.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  if (m_reader.joinable()) m_reader.join();
  if (fd >= 0) ::close(fd);
}

std::uint32_t SocketDeviceIo::Connect() {
  // m_reader and m_fd are used outside m_lock here only because m_connectLock keeps any other
  // Connect out.
  std::lock_guard connectGuard(m_connectLock);
  {
    std::lock_guard guard(m_lock);
    if (m_connected) return ERROR_SUCCESS;
  }
  // A previous connection that was lost: its reader has ended or is ending.
  if (m_reader.joinable()) m_reader.join();
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ERROR_NO_SYSTEM_RESOURCES;
  const std::uint32_t answer = wire::ConnectAndGreet(fd, m_socketPath.string(), ERROR_FILE_NOT_FOUND);
  // On a failed greeting its code is returned and m_connected stays false, so the next call tries
  // again.
  if (answer != ERROR_SUCCESS) return answer;
  {
    std::lock_guard guard(m_lock);
    m_fd = fd;
    m_connected = true;
  }
  // The reader gets its own copy of the descriptor, so a later connection does not change which
  // socket an older reader reads.
  m_reader = std::thread([this, fd] { ReaderLoop(fd); });
  return ERROR_SUCCESS;
}

bool SocketDeviceIo::Reachable() {
  std::lock_guard guard(m_lock);
  return m_connected;
}

bool SocketDeviceIo::Send(const std::vector<std::uint8_t>& frame) {
  int fd;
  {
    // m_lock is released before the write, so a slow socket never holds up the reader; m_sendLock
    // keeps frames from two threads from interleaving.
    std::lock_guard guard(m_lock);
    if (!m_connected) return false;
    fd = m_fd;
  }
  std::lock_guard guard(m_sendLock);
  return wire::SendAll(fd, frame.data(), frame.size());
}

void SocketDeviceIo::ReaderLoop(int fd) {
  wire::FrameHeader header;
  std::vector<std::uint8_t> body;
  wire::FrameReader frames(fd);
  // Frames are read until the socket ends or a frame is malformed or unknown; every break falls
  // through to ConnectionLost.
  while (frames.Next(header, body)) {
    wire::BodyReader reader(body.data(), body.size());
    if (header.type == wire::kPending || header.type == wire::kOpened || header.type == wire::kDone) {
      std::shared_ptr<Request> request;
      {
        std::lock_guard guard(m_lock);
        auto it = m_requests.find(header.id);
        // An answer whose id is no longer registered, such as one already ended by a lost
        // connection, is dropped.
        if (it == m_requests.end()) continue;
        request = it->second;
        // Pending leaves the request registered, since its Done is still to come; Opened and Done
        // end it.
        if (header.type != wire::kPending) m_requests.erase(it);
      }
      if (header.type == wire::kPending) {
        request->pending = true;
        // Only `answered` is completed, so Issue learns the host took the request while the
        // caller's Overlapped stays unfinished until Done.
        request->answered.Complete(ERROR_IO_PENDING, 0);
        continue;
      }
      std::uint32_t error = ERROR_GEN_FAILURE, information = 0, dataLength = 0, flags = 0;
      if (header.type == wire::kOpened) {
        std::uint32_t reserved;
        std::uint64_t handle;
        // Opened body: error, a reserved word and a 64-bit handle; a short body drops the
        // connection.
        if (!reader.U32(error) || !reader.U32(reserved) || !reader.U64(handle)) break;
        request->openedHandle = static_cast<Handle>(handle);
      } else {
        const std::uint8_t* data;
        // Done body: error, information, data length, flags, then the data; data longer than the
        // caller's buffer, e.g. 20 bytes for a 16-byte output, drops the connection.
        if (!reader.U32(error) || !reader.U32(information) || !reader.U32(dataLength) || !reader.U32(flags) ||
            !reader.Bytes(data, dataLength) || dataLength > request->outputLength) {
          break;
        }
        if (dataLength != 0) std::memcpy(request->output, data, dataLength);
        // The Stream is created once per handle, when the host flags that this Done started a
        // capture session.
        if ((flags & wire::kDoneStreamStarted) != 0) {
          std::lock_guard guard(m_lock);
          auto it = m_handles.find(request->handle);
          if (it != m_handles.end() && !it->second->stream) it->second->stream = std::make_unique<Stream>();
        }
      }
      // `target` is completed before `answered`, so once Issue sees `answered` finished, `target`
      // already holds the result.
      request->target->Complete(error, information);
      request->answered.Complete(error, information);
    } else if (header.type == wire::kPackets) {
      std::vector<std::uint32_t> acks;
      bool bad = false;
      {
        std::lock_guard guard(m_lock);
        // For Packets the frame id is the handle, not a request id.
        auto it = m_handles.find(static_cast<Handle>(header.id));
        Stream* stream = it != m_handles.end() ? it->second->stream.get() : nullptr;
        // The packets before a bad one are kept, as they would be one by one; the
        // connection is dropped after them.
        std::size_t good = 0;
        while (reader.Left() != 0) {
          std::uint32_t recordSize;
          const std::uint8_t* packet;
          if (reader.Left() < kCapturePacketHeaderSize) {
            bad = true;
            break;
          }
          // Each record holds its own size in its bytes 4 to 7, and `good` is the offset of the
          // record being checked; records of 40 and 60 bytes followed by a 10-byte fragment leave
          // good at 100 and set bad.
          std::memcpy(&recordSize, body.data() + good + 4, sizeof recordSize);
          if (recordSize < kCapturePacketHeaderSize || !reader.Bytes(packet, recordSize)) {
            bad = true;
            break;
          }
          good += recordSize;
        }
        // Only whole records are kept, and only while the session runs; packets for a handle with
        // no stream or an ended one are dropped.
        if (stream != nullptr && !stream->ended && good != 0) {
          body.resize(good);
          stream->held.push_back(Stream::Held{std::move(body), 0});
          body = std::vector<std::uint8_t>();
          // The body moved into `held` is replaced by a spare buffer when one exists, so the next
          // frame reuses that storage.
          if (!stream->spare.empty()) {
            body = std::move(stream->spare.back());
            stream->spare.pop_back();
          }
        }
        if (stream != nullptr) ServeWaitingFetchesLocked(*it->second, acks);
      }
      // Acks are sent only after m_lock is released, since Send takes m_lock and std::mutex is not
      // recursive.
      for (std::uint32_t bytes : acks) SendAcks(static_cast<Handle>(header.id), bytes);
      if (bad) break;
    } else if (header.type == wire::kStreamEnd) {
      std::deque<std::shared_ptr<Stream::Fetch>> waiting;
      {
        std::lock_guard guard(m_lock);
        auto it = m_handles.find(static_cast<Handle>(header.id));
        if (it != m_handles.end() && it->second->stream) {
          Stream& stream = *it->second->stream;
          // As in the kernel, the ended session's packets nobody fetched are gone.
          stream.ended = true;
          stream.held.clear();
          waiting.swap(stream.waiting);
        }
      }
      // Waiting fetches end outside m_lock, with kCapturePacketHeaderSize as their information, as
      // CancelIo and Close end theirs.
      for (auto& fetch : waiting) {
        fetch->target->Complete(ERROR_OPERATION_ABORTED, kCapturePacketHeaderSize);
      }
    } else if (header.type == wire::kNotice) {
      std::uint32_t event;
      std::u16string port;
      if (!wire::ReadNotice(body.data(), body.size(), event, port)) break;
      // The handler runs under m_noticeLock, which WatchDeviceChanges takes to replace it; that is
      // what keeps an old handler from being called after it is replaced.
      std::lock_guard guard(m_noticeLock);
      if (m_noticeHandler) m_noticeHandler(event, text::FromUtf16(port));
    } else {
      break;  // a frame a host never sends
    }
  }
  ConnectionLost();
}

void SocketDeviceIo::ConnectionLost() {
  // The request map is swapped out and each handle marked dead, so later requests on those handles
  // fail with ERROR_DEVICE_REMOVED even after a new connection; completions run after m_lock is
  // released.
  std::map<std::uint64_t, std::shared_ptr<Request>> requests;
  std::vector<std::shared_ptr<Stream::Fetch>> fetches;
  {
    std::lock_guard guard(m_lock);
    m_connected = false;
    requests.swap(m_requests);
    for (auto& [handle, state] : m_handles) {
      state->dead = true;
      if (state->stream) {
        for (auto& fetch : state->stream->waiting) fetches.push_back(fetch);
        state->stream->waiting.clear();
        state->stream->held.clear();
      }
    }
  }
  for (auto& [id, request] : requests) {
    // Both are completed, so Issue's wait on `answered` returns and overlapped callers see the
    // abort.
    request->target->Complete(ERROR_OPERATION_ABORTED, 0);
    request->answered.Complete(ERROR_OPERATION_ABORTED, 0);
  }
  for (auto& fetch : fetches) fetch->target->Complete(ERROR_OPERATION_ABORTED, 0);
}

std::uint32_t SocketDeviceIo::WatchDeviceChanges(DeviceChangeHandler handler) {
  // The handler is stored before connecting, so notices from the new connection reach it; a null
  // handler leaves the connection as it is.
  const bool watch = static_cast<bool>(handler);
  {
    std::lock_guard guard(m_noticeLock);
    m_noticeHandler = std::move(handler);
  }
  return watch ? Connect() : ERROR_SUCCESS;
}

std::uint32_t SocketDeviceIo::Open(const std::wstring& path, Handle& handle) {
  handle = kInvalidHandle;
  std::u16string name = text::ToUtf16(path);
  // The limit is in bytes of UTF-16: a 10-unit name is 20 bytes.
  if (name.size() * 2 > wire::kMaxNameBytes) return ERROR_FILE_NOT_FOUND;
  std::uint32_t error = Connect();
  if (error != ERROR_SUCCESS) return error;
  std::uint64_t id = NextId();
  auto request = std::make_shared<Request>();
  // Open always waits, so it uses the Request's own Overlapped.
  request->target = &request->own;
  request->own.Reset();
  request->answered.Reset();
  {
    std::lock_guard guard(m_lock);
    // The request is registered before its frame is sent, so a quick answer always finds it.
    m_requests[id] = request;
  }
  if (!Send(wire::FrameWriter(wire::kOpen, id).Bytes(name.data(), name.size() * 2).Finish())) {
    std::lock_guard guard(m_lock);
    m_requests.erase(id);
    return ERROR_FILE_NOT_FOUND;
  }
  std::uint32_t bytes;
  error = request->own.Wait(bytes);
  // A lost connection (ERROR_OPERATION_ABORTED) is reported as a missing device; other host errors
  // pass through.
  if (error != ERROR_SUCCESS) return error == ERROR_OPERATION_ABORTED ? ERROR_FILE_NOT_FOUND : error;
  std::lock_guard guard(m_lock);
  handle = request->openedHandle;
  auto state = std::make_shared<HandleState>();
  // The connection may have gone right after the answer.
  state->dead = !m_connected;
  m_handles[handle] = state;
  return ERROR_SUCCESS;
}

std::uint32_t SocketDeviceIo::Issue(Handle handle, const std::vector<std::uint8_t>& frame, std::uint64_t id,
                                    void* output, std::uint32_t outputLength, std::uint32_t* bytes,
                                    Overlapped* overlapped, bool startsStream) {
  (void)startsStream;
  // Zeroed first, so every early return leaves 0.
  if (bytes != nullptr) *bytes = 0;
  auto request = std::make_shared<Request>();
  request->handle = handle;
  request->output = output;
  request->outputLength = output != nullptr ? outputLength : 0;
  request->target = overlapped != nullptr ? overlapped : &request->own;
  request->target->Reset();
  request->answered.Reset();
  {
    std::lock_guard guard(m_lock);
    auto it = m_handles.find(handle);
    // An unknown handle fails without touching the Overlapped; a dead one completes it too, so a
    // caller waiting on it also sees ERROR_DEVICE_REMOVED.
    if (it == m_handles.end()) return ERROR_INVALID_HANDLE;
    if (it->second->dead) {
      request->target->Complete(ERROR_DEVICE_REMOVED, 0);
      return ERROR_DEVICE_REMOVED;
    }
    m_requests[id] = request;
  }
  if (!Send(frame)) {
    // The reader ends the request when it notices the lost connection; when it
    // has already ended, the request is ended here.
    bool lost;
    {
      std::lock_guard guard(m_lock);
      lost = !m_connected && m_requests.erase(id) != 0;
    }
    if (lost) {
      request->target->Complete(ERROR_OPERATION_ABORTED, 0);
      request->answered.Complete(ERROR_OPERATION_ABORTED, 0);
    }
    std::uint32_t ignored;
    // Either way the request has ended before its result is read below.
    request->answered.Wait(ignored);
  }
  std::uint32_t count = 0;
  std::uint32_t answer = request->answered.Wait(count);
  // With the caller's Overlapped, Pending returns at once and the later Done completes that
  // Overlapped; without one, the wait on `own` below lasts until Done.
  if (answer == ERROR_IO_PENDING && overlapped != nullptr) return ERROR_IO_PENDING;
  std::uint32_t error = request->target->Wait(count);
  if (bytes != nullptr) *bytes = count;
  return error;
}

void SocketDeviceIo::SendAcks(Handle handle, std::uint32_t bytes) {
  // Ack frames use id 0 and carry the handle, the byte count and a zero word; a failed send is not
  // reported.
  Send(wire::FrameWriter(wire::kAck, 0).U64(static_cast<std::uint64_t>(handle)).U32(bytes).U32(0).Finish());
}

std::uint32_t SocketDeviceIo::DeviceIoControl(Handle handle, std::uint32_t code, const void* input,
                                              std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                                              std::uint32_t* bytesReturned, Overlapped* overlapped) {
  // A null buffer counts as zero length, so no length is sent for a buffer that is not there.
  if (input == nullptr) inputLength = 0;
  if (output == nullptr) outputLength = 0;
  // Record fetches on a live streamed handle are served from the held packets without a trip to
  // the host.
  if (code == IOCTL_CAPTURE_GET_RECORD) {
    m_lock.lock();
    auto it = m_handles.find(handle);
    if (it != m_handles.end() && it->second->stream && !it->second->dead) {
      std::shared_ptr<HandleState> state = it->second;
      // FetchFromStream is entered with m_lock still held; the shared_ptr copy keeps the
      // HandleState alive even if Close erases it from m_handles.
      return FetchFromStream(*state, output, outputLength, bytesReturned, overlapped);
    }
    // Every other case releases the lock and sends the control request.
    m_lock.unlock();
  }
  if (inputLength > wire::kMaxTransfer || outputLength > wire::kMaxTransfer) return ERROR_NO_SYSTEM_RESOURCES;
  std::uint64_t id = NextId();
  auto frame = wire::FrameWriter(wire::kControl, id)
                   .U64(static_cast<std::uint64_t>(handle))
                   .U64(ThreadKey())
                   .U32(code)
                   .U32(inputLength)
                   .U32(outputLength)
                   .U32(0)
                   .Bytes(input, inputLength)
                   .Finish();
  return Issue(handle, frame, id, output, outputLength, bytesReturned, overlapped, code == IOCTL_CAPTURE_START);
}

std::uint32_t SocketDeviceIo::Read(Handle handle, void* buffer, std::uint32_t length, std::uint32_t* bytesRead,
                                   Overlapped* overlapped) {
  // Done's data is copied into `buffer`, at most `length` bytes.
  if (length > wire::kMaxTransfer) return ERROR_NO_SYSTEM_RESOURCES;
  std::uint64_t id = NextId();
  auto frame = wire::FrameWriter(wire::kRead, id)
                   .U64(static_cast<std::uint64_t>(handle))
                   .U64(ThreadKey())
                   .U32(length)
                   .U32(0)
                   .Finish();
  return Issue(handle, frame, id, buffer, length, bytesRead, overlapped, false);
}

std::uint32_t SocketDeviceIo::Write(Handle handle, const void* buffer, std::uint32_t length,
                                    std::uint32_t* bytesWritten, Overlapped* overlapped) {
  if (length > wire::kMaxTransfer) return ERROR_NO_SYSTEM_RESOURCES;
  std::uint64_t id = NextId();
  auto frame = wire::FrameWriter(wire::kWrite, id)
                   .U64(static_cast<std::uint64_t>(handle))
                   .U64(ThreadKey())
                   .U32(length)
                   .U32(0)
                   .Bytes(buffer, length)
                   .Finish();
  // Write passes no output, so a Done for it must carry no data.
  return Issue(handle, frame, id, nullptr, 0, bytesWritten, overlapped, false);
}

std::uint32_t SocketDeviceIo::GetOverlappedResult(Handle handle, Overlapped& overlapped, std::uint32_t& bytes,
                                                  bool wait) {
  {
    std::lock_guard guard(m_lock);
    // Only the handle is checked; the result comes from the Overlapped itself, which the reader
    // completes.
    if (m_handles.count(handle) == 0) return ERROR_INVALID_HANDLE;
  }
  return wait ? overlapped.Wait(bytes) : overlapped.Poll(bytes);
}

// A cancelled fetch gets the driver's empty answer in its system buffer, which an
// error never copies back: the program's buffer is left as it was.
std::uint32_t SocketDeviceIo::CancelIo(Handle handle) {
  // Only fetches issued by this thread are cancelled, matched against the ThreadKey each fetch
  // holds.
  std::uint64_t thread = ThreadKey();
  std::vector<std::shared_ptr<Stream::Fetch>> cancelled;
  bool dead;
  {
    std::lock_guard guard(m_lock);
    auto it = m_handles.find(handle);
    if (it == m_handles.end()) return ERROR_INVALID_HANDLE;
    dead = it->second->dead;
    if (it->second->stream) {
      auto& waiting = it->second->stream->waiting;
      for (auto fetch = waiting.begin(); fetch != waiting.end();) {
        if ((*fetch)->thread == thread) {
          cancelled.push_back(*fetch);
          fetch = waiting.erase(fetch);
        } else {
          ++fetch;
        }
      }
    }
  }
  for (auto& fetch : cancelled) {
    fetch->target->Complete(ERROR_OPERATION_ABORTED, kCapturePacketHeaderSize);
  }
  // A dead handle has no host side left to cancel.
  if (dead) return ERROR_SUCCESS;
  std::uint64_t id = NextId();
  auto frame = wire::FrameWriter(wire::kCancel, id).U64(static_cast<std::uint64_t>(handle)).U64(thread).Finish();
  std::uint32_t error = Issue(handle, frame, id, nullptr, 0, nullptr, nullptr, false);
  // An abort from a lost connection still counts as success, since nothing is left running.
  return error == ERROR_OPERATION_ABORTED ? ERROR_SUCCESS : error;
}

std::uint32_t SocketDeviceIo::Close(Handle handle) {
  std::shared_ptr<HandleState> state;
  {
    std::lock_guard guard(m_lock);
    auto it = m_handles.find(handle);
    if (it == m_handles.end()) return ERROR_INVALID_HANDLE;
    state = it->second;
  }
  // The host is told only while the connection is live; its answer is not checked, and the handle
  // is dropped either way.
  if (!state->dead) {
    std::uint64_t id = NextId();
    auto frame = wire::FrameWriter(wire::kClose, id).U64(static_cast<std::uint64_t>(handle)).Finish();
    Issue(handle, frame, id, nullptr, 0, nullptr, nullptr, false);
  }
  std::deque<std::shared_ptr<Stream::Fetch>> waiting;
  {
    std::lock_guard guard(m_lock);
    // Once erased, DeviceIoControl no longer finds the handle, so no new fetch joins the waiting
    // ones ended below.
    m_handles.erase(handle);
    if (state->stream) waiting.swap(state->stream->waiting);
  }
  // The session ended with the handle: fetches still waiting end as cancelled.
  for (auto& fetch : waiting) {
    fetch->target->Complete(ERROR_OPERATION_ABORTED, kCapturePacketHeaderSize);
  }
  return ERROR_SUCCESS;
}

}  // namespace platform
