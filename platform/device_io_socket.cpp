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

#include "platform/text.h"
#include "protocol/capture.h"

static_assert(std::endian::native == std::endian::little, "frames are built in memory order");

namespace platform {
namespace wire {

FrameWriter::FrameWriter(std::uint32_t type, std::uint64_t id) {
  m_bytes.reserve(64);
  U32(0).U32(type).U64(id);
}
FrameWriter& FrameWriter::U32(std::uint32_t value) { return Bytes(&value, sizeof value); }
FrameWriter& FrameWriter::U64(std::uint64_t value) { return Bytes(&value, sizeof value); }
FrameWriter& FrameWriter::Bytes(const void* data, std::size_t length) {
  if (length != 0) {
    auto* p = static_cast<const std::uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + length);
  }
  return *this;
}
std::vector<std::uint8_t> FrameWriter::Finish() {
  auto size = static_cast<std::uint32_t>(m_bytes.size());
  std::memcpy(m_bytes.data(), &size, sizeof size);
  return std::move(m_bytes);
}

bool BodyReader::U32(std::uint32_t& value) {
  const std::uint8_t* p;
  if (!Bytes(p, sizeof value)) return false;
  std::memcpy(&value, p, sizeof value);
  return true;
}
bool BodyReader::U64(std::uint64_t& value) {
  const std::uint8_t* p;
  if (!Bytes(p, sizeof value)) return false;
  std::memcpy(&value, p, sizeof value);
  return true;
}
bool BodyReader::Bytes(const std::uint8_t*& data, std::size_t length) {
  if (length > m_left) return false;
  data = m_data;
  m_data += length;
  m_left -= length;
  return true;
}

bool SendAll(int fd, const void* data, std::size_t length) {
  auto* p = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t sent = ::send(fd, p, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    p += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool ReceiveAll(int fd, void* data, std::size_t length) {
  auto* p = static_cast<char*>(data);
  while (length > 0) {
    ssize_t got = ::recv(fd, p, length, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

bool ReceiveFrame(int fd, FrameHeader& header, std::vector<std::uint8_t>& body) {
  if (!ReceiveAll(fd, &header, sizeof header)) return false;
  if (header.size < kFrameHeaderSize || header.size > kMaxFrameSize) return false;
  body.resize(header.size - kFrameHeaderSize);
  return body.empty() || ReceiveAll(fd, body.data(), body.size());
}

bool FrameReader::Fill(std::size_t need) {
  if (m_end - m_begin >= need) return true;
  if (m_begin != 0) {
    std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
    m_end -= m_begin;
    m_begin = 0;
  }
  while (m_end < need) {
    ssize_t got = ::recv(m_fd, m_buffer.data() + m_end, m_buffer.size() - m_end, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    m_end += static_cast<std::size_t>(got);
  }
  return true;
}

bool FrameReader::Next(FrameHeader& header, std::vector<std::uint8_t>& body) {
  if (!Fill(kFrameHeaderSize)) return false;
  std::memcpy(&header, m_buffer.data() + m_begin, kFrameHeaderSize);
  m_begin += kFrameHeaderSize;
  if (header.size < kFrameHeaderSize || header.size > kMaxFrameSize) return false;
  const std::size_t length = header.size - kFrameHeaderSize;
  body.resize(length);
  const std::size_t held = std::min(length, m_end - m_begin);
  if (held != 0) std::memcpy(body.data(), m_buffer.data() + m_begin, held);
  m_begin += held;
  return held == length || ReceiveAll(m_fd, body.data() + held, length - held);
}

std::uint32_t ConnectAndGreet(int fd, const std::string& path, std::uint32_t unavailable) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    ::close(fd);
    return unavailable;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    // A socket this user may not even reach is the host's refusal too.
    return error == EACCES ? ERROR_ACCESS_DENIED : unavailable;
  }
  FrameHeader header;
  std::vector<std::uint8_t> body;
  std::uint32_t answer = unavailable;
  if (ReceiveFrame(fd, header, body) && header.type == kHello) {
    BodyReader reader(body.data(), body.size());
    if (!reader.U32(answer)) answer = unavailable;
  }
  if (answer != ERROR_SUCCESS) ::close(fd);
  return answer;
}

}  // namespace wire

namespace {

std::uint64_t ThreadKey() { return std::hash<std::thread::id>{}(std::this_thread::get_id()); }

// The answer the driver writes when it delivers no packet: a zero header but for
// the offered size and the size needed.
void WriteAnswerHeader(void* output, std::uint32_t outputLength, std::uint32_t recordSize) {
  CapturePacket header{};
  header.BufferSize = outputLength;
  header.RecordSize = recordSize;
  std::memcpy(output, &header, sizeof header);
}

}  // namespace

struct SocketDeviceIo::Request {
  Handle handle = kInvalidHandle;
  void* output = nullptr;
  std::uint32_t outputLength = 0;
  Overlapped* target = nullptr;  // the caller's, or `own` for a call that waits
  Overlapped own;
  Overlapped answered;  // the host said "pending" or "done"
  bool pending = false;
  Handle openedHandle = kInvalidHandle;
};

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

SocketDeviceIo::SocketDeviceIo(std::filesystem::path socketPath) : m_socketPath(std::move(socketPath)) {}

SocketDeviceIo::~SocketDeviceIo() {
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
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  if (m_reader.joinable()) m_reader.join();
  if (fd >= 0) ::close(fd);
}

std::uint32_t SocketDeviceIo::Connect() {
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
  if (answer != ERROR_SUCCESS) return answer;
  {
    std::lock_guard guard(m_lock);
    m_fd = fd;
    m_connected = true;
  }
  m_reader = std::thread([this, fd] { ReaderLoop(fd); });
  return ERROR_SUCCESS;
}

bool SocketDeviceIo::Send(const std::vector<std::uint8_t>& frame) {
  int fd;
  {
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
  while (frames.Next(header, body)) {
    wire::BodyReader reader(body.data(), body.size());
    if (header.type == wire::kPending || header.type == wire::kOpened || header.type == wire::kDone) {
      std::shared_ptr<Request> request;
      {
        std::lock_guard guard(m_lock);
        auto it = m_requests.find(header.id);
        if (it == m_requests.end()) continue;
        request = it->second;
        if (header.type != wire::kPending) m_requests.erase(it);
      }
      if (header.type == wire::kPending) {
        request->pending = true;
        request->answered.Complete(ERROR_IO_PENDING, 0);
        continue;
      }
      std::uint32_t error = ERROR_GEN_FAILURE, information = 0, dataLength = 0, flags = 0;
      if (header.type == wire::kOpened) {
        std::uint32_t reserved;
        std::uint64_t handle;
        if (!reader.U32(error) || !reader.U32(reserved) || !reader.U64(handle)) break;
        request->openedHandle = static_cast<Handle>(handle);
      } else {
        const std::uint8_t* data;
        if (!reader.U32(error) || !reader.U32(information) || !reader.U32(dataLength) || !reader.U32(flags) ||
            !reader.Bytes(data, dataLength) || dataLength > request->outputLength) {
          break;
        }
        if (dataLength != 0) std::memcpy(request->output, data, dataLength);
        if ((flags & wire::kDoneStreamStarted) != 0) {
          std::lock_guard guard(m_lock);
          auto it = m_handles.find(request->handle);
          if (it != m_handles.end() && !it->second->stream) it->second->stream = std::make_unique<Stream>();
        }
      }
      request->target->Complete(error, information);
      request->answered.Complete(error, information);
    } else if (header.type == wire::kPackets) {
      std::vector<std::uint32_t> acks;
      bool bad = false;
      {
        std::lock_guard guard(m_lock);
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
          std::memcpy(&recordSize, body.data() + good + 4, sizeof recordSize);
          if (recordSize < kCapturePacketHeaderSize || !reader.Bytes(packet, recordSize)) {
            bad = true;
            break;
          }
          good += recordSize;
        }
        if (stream != nullptr && !stream->ended && good != 0) {
          body.resize(good);
          stream->held.push_back(Stream::Held{std::move(body), 0});
          body = std::vector<std::uint8_t>();
          if (!stream->spare.empty()) {
            body = std::move(stream->spare.back());
            stream->spare.pop_back();
          }
        }
        if (stream != nullptr) ServeWaitingFetchesLocked(*it->second, acks);
      }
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
      for (auto& fetch : waiting) {
        fetch->target->Complete(ERROR_OPERATION_ABORTED, kCapturePacketHeaderSize);
      }
    } else {
      break;  // a frame a host never sends
    }
  }
  ConnectionLost();
}

void SocketDeviceIo::ConnectionLost() {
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
    request->target->Complete(ERROR_OPERATION_ABORTED, 0);
    request->answered.Complete(ERROR_OPERATION_ABORTED, 0);
  }
  for (auto& fetch : fetches) fetch->target->Complete(ERROR_OPERATION_ABORTED, 0);
}

std::uint32_t SocketDeviceIo::Open(const std::wstring& path, Handle& handle) {
  handle = kInvalidHandle;
  std::u16string name = text::ToUtf16(path);
  if (name.size() * 2 > wire::kMaxNameBytes) return ERROR_FILE_NOT_FOUND;
  std::uint32_t error = Connect();
  if (error != ERROR_SUCCESS) return error;
  std::uint64_t id = NextId();
  auto request = std::make_shared<Request>();
  request->target = &request->own;
  request->own.Reset();
  request->answered.Reset();
  {
    std::lock_guard guard(m_lock);
    m_requests[id] = request;
  }
  if (!Send(wire::FrameWriter(wire::kOpen, id).Bytes(name.data(), name.size() * 2).Finish())) {
    std::lock_guard guard(m_lock);
    m_requests.erase(id);
    return ERROR_FILE_NOT_FOUND;
  }
  std::uint32_t bytes;
  error = request->own.Wait(bytes);
  if (error != ERROR_SUCCESS) return error == ERROR_OPERATION_ABORTED ? ERROR_FILE_NOT_FOUND : error;
  std::lock_guard guard(m_lock);
  handle = request->openedHandle;
  m_handles[handle] = std::make_shared<HandleState>();
  return ERROR_SUCCESS;
}

std::uint32_t SocketDeviceIo::Issue(Handle handle, std::vector<std::uint8_t> frame, std::uint64_t id, void* output,
                                    std::uint32_t outputLength, std::uint32_t* bytes, Overlapped* overlapped,
                                    bool startsStream) {
  (void)startsStream;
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
    if (it == m_handles.end()) return ERROR_INVALID_HANDLE;
    if (it->second->dead) {
      request->target->Complete(ERROR_DEVICE_REMOVED, 0);
      return ERROR_DEVICE_REMOVED;
    }
    m_requests[id] = request;
  }
  if (!Send(frame)) {
    // The reader ends the request when it notices the lost connection.
    std::uint32_t ignored;
    request->answered.Wait(ignored);
  }
  std::uint32_t count = 0;
  std::uint32_t answer = request->answered.Wait(count);
  if (answer == ERROR_IO_PENDING && overlapped != nullptr) return ERROR_IO_PENDING;
  std::uint32_t error = request->target->Wait(count);
  if (bytes != nullptr) *bytes = count;
  return error;
}

void SocketDeviceIo::SendAcks(Handle handle, std::uint32_t bytes) {
  Send(wire::FrameWriter(wire::kAck, 0).U64(static_cast<std::uint64_t>(handle)).U32(bytes).U32(0).Finish());
}

void SocketDeviceIo::ServeWaitingFetchesLocked(HandleState& state, std::vector<std::uint32_t>& acks) {
  Stream& stream = *state.stream;
  while (!stream.waiting.empty() && !stream.Empty()) {
    std::shared_ptr<Stream::Fetch> fetch = stream.waiting.front();
    stream.waiting.pop_front();
    std::uint32_t recordSize;
    const std::uint8_t* packet = stream.Front(recordSize);
    if (recordSize > fetch->outputLength) {
      WriteAnswerHeader(fetch->output, fetch->outputLength, recordSize);
      fetch->target->Complete(ERROR_SUCCESS, kCapturePacketHeaderSize);
      continue;
    }
    std::memcpy(fetch->output, packet, recordSize);
    auto* header = static_cast<CapturePacket*>(fetch->output);
    header->BufferSize = fetch->outputLength;
    header->Reserved3 = 0;
    stream.PopFront(recordSize);
    stream.consumed += recordSize;
    if (stream.consumed >= wire::kAckEvery) {
      acks.push_back(stream.consumed);
      stream.consumed = 0;
    }
    fetch->target->Complete(ERROR_SUCCESS, recordSize);
  }
}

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
  if (output == nullptr || outputLength < kCapturePacketHeaderSize) return finish(ERROR_INSUFFICIENT_BUFFER, 0);
  if (stream.Empty()) {
    if (stream.ended) return finish(ERROR_INVALID_PARAMETER, 0);
    auto fetch = std::make_shared<Stream::Fetch>();
    fetch->output = output;
    fetch->outputLength = outputLength;
    fetch->thread = ThreadKey();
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
  if (recordSize > outputLength) {
    WriteAnswerHeader(output, outputLength, recordSize);
    return finish(ERROR_SUCCESS, kCapturePacketHeaderSize);
  }
  std::memcpy(output, packet, recordSize);
  auto* header = static_cast<CapturePacket*>(output);
  header->BufferSize = outputLength;
  header->Reserved3 = 0;
  stream.PopFront(recordSize);
  stream.consumed += recordSize;
  std::uint32_t ack = 0;
  if (stream.consumed >= wire::kAckEvery) {
    ack = stream.consumed;
    stream.consumed = 0;
  }
  guard.unlock();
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

std::uint32_t SocketDeviceIo::DeviceIoControl(Handle handle, std::uint32_t code, const void* input,
                                              std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                                              std::uint32_t* bytesReturned, Overlapped* overlapped) {
  if (input == nullptr) inputLength = 0;
  if (output == nullptr) outputLength = 0;
  if (code == IOCTL_CAPTURE_GET_RECORD) {
    m_lock.lock();
    auto it = m_handles.find(handle);
    if (it != m_handles.end() && it->second->stream && !it->second->dead) {
      std::shared_ptr<HandleState> state = it->second;
      return FetchFromStream(*state, output, outputLength, bytesReturned, overlapped);
    }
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
  return Issue(handle, std::move(frame), id, output, outputLength, bytesReturned, overlapped,
               code == IOCTL_CAPTURE_START);
}

std::uint32_t SocketDeviceIo::Read(Handle handle, void* buffer, std::uint32_t length, std::uint32_t* bytesRead,
                                   Overlapped* overlapped) {
  if (length > wire::kMaxTransfer) return ERROR_NO_SYSTEM_RESOURCES;
  std::uint64_t id = NextId();
  auto frame = wire::FrameWriter(wire::kRead, id)
                   .U64(static_cast<std::uint64_t>(handle))
                   .U64(ThreadKey())
                   .U32(length)
                   .U32(0)
                   .Finish();
  return Issue(handle, std::move(frame), id, buffer, length, bytesRead, overlapped, false);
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
  return Issue(handle, std::move(frame), id, nullptr, 0, bytesWritten, overlapped, false);
}

std::uint32_t SocketDeviceIo::GetOverlappedResult(Handle handle, Overlapped& overlapped, std::uint32_t& bytes,
                                                  bool wait) {
  {
    std::lock_guard guard(m_lock);
    if (m_handles.count(handle) == 0) return ERROR_INVALID_HANDLE;
  }
  return wait ? overlapped.Wait(bytes) : overlapped.Poll(bytes);
}

// A cancelled fetch gets the driver's empty answer in its system buffer, which an
// error never copies back: the program's buffer is left as it was.
std::uint32_t SocketDeviceIo::CancelIo(Handle handle) {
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
  if (dead) return ERROR_SUCCESS;
  std::uint64_t id = NextId();
  auto frame = wire::FrameWriter(wire::kCancel, id).U64(static_cast<std::uint64_t>(handle)).U64(thread).Finish();
  std::uint32_t error = Issue(handle, std::move(frame), id, nullptr, 0, nullptr, nullptr, false);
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
  if (!state->dead) {
    std::uint64_t id = NextId();
    auto frame = wire::FrameWriter(wire::kClose, id).U64(static_cast<std::uint64_t>(handle)).Finish();
    Issue(handle, std::move(frame), id, nullptr, 0, nullptr, nullptr, false);
  }
  std::deque<std::shared_ptr<Stream::Fetch>> waiting;
  {
    std::lock_guard guard(m_lock);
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
