// Device I/O through the port host's Unix socket: the frames both ends speak and
// the client the program uses. Requests keep their Win32 meaning (overlapped,
// pending, CancelIo of the calling thread, cancel on close); a started capture
// session is streamed, so fetches are answered from packets the host sent ahead.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/device_io.h"

namespace platform {

// Frames, little-endian. Every frame opens with a 16-byte header:
//   offset 0  u32 size   the whole frame, header included (kFrameHeaderSize..kMaxFrameSize)
//   offset 4  u32 type   FrameType
//   offset 8  u64 id     the request id the client gave, or the handle of a stream frame
// Bodies (offsets from the end of the header):
//   Hello     u32 error (0: served; ERROR_ACCESS_DENIED: refused, the host closes)
//   Open      UTF-16LE Win32 name (even length, at most kMaxNameBytes)
//   Opened    u32 error, u32 reserved, u64 handle
//   Control   u64 handle, u64 thread, u32 code, u32 inputLength, u32 outputLength, u32 0, input
//   Read      u64 handle, u64 thread, u32 length, u32 0
//   Write     u64 handle, u64 thread, u32 length, u32 0, data
//   Cancel    u64 handle, u64 thread
//   Close     u64 handle
//   Ack       u64 handle, u32 bytes consumed since the last Ack, u32 0
//   Done      u32 error, u32 information, u32 dataLength, u32 flags, data
//   Packets   whole capture packets, each RecordSize bytes (id: the handle)
//   StreamEnd u32 error (id: the handle); the session ended without a close
//   Pending   (no body) the request goes on; its Done follows
//   Manage    u32 operation, its arguments (platform/host_management.h)
//   Managed   u32 error, the operation's results
namespace wire {

enum FrameType : std::uint32_t {
  kHello = 1,
  kOpen = 2,
  kOpened = 3,
  kControl = 4,
  kRead = 5,
  kWrite = 6,
  kCancel = 7,
  kClose = 8,
  kAck = 9,
  kDone = 10,
  kPackets = 11,
  kStreamEnd = 12,
  kPending = 13,
  kManage = 14,
  kManaged = 15,
};

constexpr std::uint32_t kFrameHeaderSize = 16;
// Large enough for the largest transfer and a packet that carries it.
constexpr std::uint32_t kMaxTransfer = 16u << 20;
constexpr std::uint32_t kMaxFrameSize = kMaxTransfer + 4096;
constexpr std::uint32_t kMaxNameBytes = 2 * 1024;
// Done flag: the request started a capture session, whose packets now stream.
constexpr std::uint32_t kDoneStreamStarted = 1;
// The host sends at most this many packet bytes ahead of the client's Acks.
constexpr std::uint32_t kStreamWindow = 8u << 20;
constexpr std::uint32_t kAckEvery = 256u << 10;

struct FrameHeader {
  std::uint32_t size;
  std::uint32_t type;
  std::uint64_t id;
};
static_assert(sizeof(FrameHeader) == kFrameHeaderSize);

// Appends little-endian values to a frame being built.
class FrameWriter {
 public:
  FrameWriter(std::uint32_t type, std::uint64_t id);
  FrameWriter& U32(std::uint32_t value);
  FrameWriter& U64(std::uint64_t value);
  FrameWriter& Bytes(const void* data, std::size_t length);
  // Sets the size field and hands the bytes over.
  std::vector<std::uint8_t> Finish();

 private:
  std::vector<std::uint8_t> m_bytes;
};

// Reads a body; each read checks the room left, so a short body is noticed.
class BodyReader {
 public:
  BodyReader(const std::uint8_t* data, std::size_t length) : m_data(data), m_left(length) {}
  bool U32(std::uint32_t& value);
  bool U64(std::uint64_t& value);
  bool Bytes(const std::uint8_t*& data, std::size_t length);
  std::size_t Left() const { return m_left; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_left;
};

// Whole-buffer I/O on a blocking socket, retried on EINTR; false when the peer went away.
bool SendAll(int fd, const void* data, std::size_t length);
bool ReceiveAll(int fd, void* data, std::size_t length);
// Reads one frame (header checked against kMaxFrameSize); false on a closed or bad stream.
bool ReceiveFrame(int fd, FrameHeader& header, std::vector<std::uint8_t>& body);

// Reads the frames of one socket as ReceiveFrame does, but takes whatever the
// socket holds in one read, so that small frames arriving together cost one
// system call rather than two each. The rest of a large body is read straight
// into it. Only the reader of a socket may use one: it keeps bytes ahead.
class FrameReader {
 public:
  explicit FrameReader(int fd, std::size_t bufferBytes = 16 * 1024) : m_fd(fd), m_buffer(bufferBytes) {}
  // The next frame; false on a closed or bad stream, as ReceiveFrame.
  bool Next(FrameHeader& header, std::vector<std::uint8_t>& body);

 private:
  // Makes at least `need` (at most the buffer's size) bytes held.
  bool Fill(std::size_t need);

  int m_fd;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_begin = 0;  // held bytes are [m_begin, m_end)
  std::size_t m_end = 0;
};

// Connects the socket `fd` to the host at `path` and reads the host's greeting:
// ERROR_SUCCESS when the host takes this peer, else its refusal, ERROR_ACCESS_DENIED
// when the socket itself is closed to this user, or `unavailable` when nobody
// answers there. On failure `fd` is closed.
std::uint32_t ConnectAndGreet(int fd, const std::string& path, std::uint32_t unavailable);

}  // namespace wire

class SocketDeviceIo : public IDeviceIo {
 public:
  // Connects on the first Open; with no host answering, opens fail with
  // ERROR_FILE_NOT_FOUND (the device does not exist).
  explicit SocketDeviceIo(std::filesystem::path socketPath);
  // Closes every handle still open, then the connection.
  ~SocketDeviceIo() override;

  std::uint32_t Open(const std::wstring& path, Handle& handle) override;
  std::uint32_t DeviceIoControl(Handle handle, std::uint32_t code, const void* input,
                                std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                                std::uint32_t* bytesReturned, Overlapped* overlapped) override;
  std::uint32_t Read(Handle handle, void* buffer, std::uint32_t length, std::uint32_t* bytesRead,
                     Overlapped* overlapped) override;
  std::uint32_t Write(Handle handle, const void* buffer, std::uint32_t length,
                      std::uint32_t* bytesWritten, Overlapped* overlapped) override;
  std::uint32_t GetOverlappedResult(Handle handle, Overlapped& overlapped, std::uint32_t& bytes,
                                    bool wait) override;
  std::uint32_t CancelIo(Handle handle) override;
  std::uint32_t Close(Handle handle) override;

 private:
  struct Request;
  struct Stream;
  struct HandleState;

  std::uint32_t Connect();
  void ReaderLoop(int fd);
  void ConnectionLost();
  bool Send(const std::vector<std::uint8_t>& frame);
  // Sends a request frame and waits for, or hands to the Overlapped, its Done.
  std::uint32_t Issue(Handle handle, std::vector<std::uint8_t> frame, std::uint64_t id, void* output,
                      std::uint32_t outputLength, std::uint32_t* bytes, Overlapped* overlapped,
                      bool startsStream);
  std::uint32_t FetchFromStream(HandleState& state, void* output, std::uint32_t outputLength,
                                std::uint32_t* bytes, Overlapped* overlapped);
  // With m_lock held: answers the oldest waiting fetches from the held packets.
  void ServeWaitingFetchesLocked(HandleState& state, std::vector<std::uint32_t>& acks);
  void SendAcks(Handle handle, std::uint32_t bytes);
  std::uint64_t NextId() { return m_nextId.fetch_add(1); }

  std::filesystem::path m_socketPath;
  std::mutex m_connectLock;  // one connect at a time
  std::mutex m_sendLock;     // whole frames on the socket
  std::mutex m_lock;         // everything below
  int m_fd = -1;
  bool m_connected = false;
  std::thread m_reader;
  std::map<std::uint64_t, std::shared_ptr<Request>> m_requests;
  std::map<Handle, std::shared_ptr<HandleState>> m_handles;
  std::atomic<std::uint64_t> m_nextId{1};
};

}  // namespace platform
