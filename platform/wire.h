// The frame format of the port host's socket, spoken by both ends: the device
// I/O client (platform/device_io_socket.h), the service manager and device setup
// clients, and the host's server (host/socket_server.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The frames carry device I/O with its Win32 meaning and know nothing of what a
// request holds, with one exception, the capture protocol:
// - A control request IOCTL_CAPTURE_START that succeeds on a handle of the
//   capture driver's control device (kCaptureControlDeviceType) turns that handle
//   into a stream: its Done carries kDoneStreamStarted, and from then on the host
//   itself issues IOCTL_CAPTURE_GET_RECORD to the driver, one after another
//   (host/capture_pump.h), and sends the packets ahead in Packets frames; the
//   client answers the program's fetches from them (platform/capture_fetch.cpp)
//   exactly as the driver answers a fetch (protocol/capture.h), and sends no
//   fetch over the socket.
// - The host stays at most kStreamWindow bytes ahead of the client's Acks; a
//   StreamEnd frame says the session ended without a close.
// Why: the program fetches one packet per request and polls its fetch; one round
// trip through the socket per packet would cap a busy port at the pace of the
// round trips and leave packets waiting in the driver's bounded queue, where they
// are dropped when it fills. Fetching ahead in the host keeps the driver's queue
// drained and moves packets in batches.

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
//   Notice    u32 event, u32 nameBytes, the port's name in UTF-16LE (id 0): sent by
//             the host on its own to every connection when a port arrives or
//             leaves; it answers nothing, and a client that wants none skips it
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
  kNotice = 16,
};

// The events of a Notice: the values of the device-change events a program's
// windows take (a device arrived, a device's removal is complete).
constexpr std::uint32_t kNoticePortArrival = 0x8000;
constexpr std::uint32_t kNoticePortRemoval = 0x8004;

// A Notice frame for `event` about the port `portName` (UTF-16).
std::vector<std::uint8_t> MakeNotice(std::uint32_t event, const std::u16string& portName);
// The event and port name of a Notice body; false when the body is malformed
// (an odd or lying length, a name longer than kMaxNameBytes, bytes left over).
bool ReadNotice(const std::uint8_t* body, std::size_t length, std::uint32_t& event, std::u16string& portName);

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
// into it, which grows as the bytes arrive (so a lying size costs no memory).
// Only the reader of a socket may use one: it keeps bytes ahead.
class FrameReader {
 public:
  explicit FrameReader(int fd, std::size_t bufferBytes = 16 * 1024) : m_fd(fd), m_buffer(bufferBytes) {}
  // The next frame; false on a closed or bad stream, as ReceiveFrame.
  bool Next(FrameHeader& header, std::vector<std::uint8_t>& body);

 private:
  // Makes at least `need` (at most the buffer's size) bytes held.
  bool Fill(std::size_t need);

  // The first piece of a body beyond the bytes held; each further piece doubles it.
  static constexpr std::size_t kBodyStep = 64 * 1024;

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

}  // namespace platform
