// The frame format of the port host's socket: building and reading frames, and
// whole-frame I/O on a blocking socket.
#include "platform/wire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/device_io.h"

// Builds and parses the port host's length-prefixed frames and moves them over a blocking stream
// socket. FrameWriter appends fields and fills in the size last; BodyReader walks a received body
// with a bounds check on every read. ReceiveFrame reads one frame with two exact reads, while
// FrameReader reads ahead so that several small frames cost one recv. Fields are copied with
// memcpy in native order, so this assert ties that order to the little-endian wire format.
static_assert(std::endian::native == std::endian::little, "frames are built in memory order");

namespace platform {
namespace wire {

FrameWriter::FrameWriter(std::uint32_t type, std::uint64_t id) {
  m_bytes.reserve(64);
  // The size slot starts as 0 and Finish patches it once every field is in.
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
  // The whole vector, header included, becomes the size: a Notice naming "COM1" gives 16 + 4 + 4 +
  // 8 = 32.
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
  // Comparing against the bytes left, rather than advancing first, means an oversized length
  // cannot move the pointer past the body; on failure nothing moves.
  if (length > m_left) return false;
  data = m_data;
  m_data += length;
  m_left -= length;
  return true;
}

bool SendAll(int fd, const void* data, std::size_t length) {
  auto* p = static_cast<const char*>(data);
  while (length > 0) {
    // With MSG_NOSIGNAL a closed peer yields an error and false, not SIGPIPE ending the process.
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
    // 0 is the peer's orderly close; a short positive read just loops for the rest.
    if (got <= 0) return false;
    p += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

bool ReceiveFrame(int fd, FrameHeader& header, std::vector<std::uint8_t>& body) {
  if (!ReceiveAll(fd, &header, sizeof header)) return false;
  // Checked before the subtraction, so a size under 16 cannot wrap around and a huge size cannot
  // allocate beyond kMaxFrameSize.
  if (header.size < kFrameHeaderSize || header.size > kMaxFrameSize) return false;
  body.resize(header.size - kFrameHeaderSize);
  return body.empty() || ReceiveAll(fd, body.data(), body.size());
}

bool FrameReader::Fill(std::size_t need) {
  if (m_end - m_begin >= need) return true;
  // Moves the held bytes to the front so the recv below has the most room; bytes beyond `need`
  // stay held for later frames.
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
  // The header is consumed before this check, so after a false the reader stands mid-stream.
  if (header.size < kFrameHeaderSize || header.size > kMaxFrameSize) return false;
  const std::size_t length = header.size - kFrameHeaderSize;
  // Only this body's share of the held bytes is taken; any beyond it begin the next frame.
  const std::size_t held = std::min(length, m_end - m_begin);
  body.assign(m_buffer.data() + m_begin, m_buffer.data() + m_begin + held);
  m_begin += held;
  // The body grows with the bytes that arrive, never ahead of them by more than
  // what already came: a header that announces a large body costs nothing until
  // the body itself is sent.
  while (body.size() < length) {
    const std::size_t have = body.size();
    // Example: a 1 MiB body with 10 KiB held reads 64 KiB first (have 74 KiB), then 74 KiB, then
    // 148 KiB, doubling until the last step is cut to what remains.
    const std::size_t step = std::min(length - have, std::max<std::size_t>(have, kBodyStep));
    body.resize(have + step);
    if (!ReceiveAll(m_fd, body.data() + have, step)) return false;
  }
  return true;
}

std::vector<std::uint8_t> MakeNotice(std::uint32_t event, const std::u16string& portName) {
  // Byte count of the UTF-16 units, copied below in memory order.
  const auto bytes = static_cast<std::uint32_t>(portName.size() * sizeof(char16_t));
  return FrameWriter(kNotice, 0).U32(event).U32(bytes).Bytes(portName.data(), bytes).Finish();
}

bool ReadNotice(const std::uint8_t* body, std::size_t length, std::uint32_t& event, std::u16string& portName) {
  BodyReader reader(body, length);
  std::uint32_t bytes;
  const std::uint8_t* name;
  // An odd count would split a char16_t, and bytes left over mean the body does not match its
  // count.
  if (!reader.U32(event) || !reader.U32(bytes) || bytes % 2 != 0 || bytes > kMaxNameBytes ||
      !reader.Bytes(name, bytes) || reader.Left() != 0) {
    return false;
  }
  portName.assign(bytes / 2, u'\0');
  std::memcpy(portName.data(), name, bytes);
  return true;
}

std::uint32_t ConnectAndGreet(int fd, const std::string& path, std::uint32_t unavailable) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL copied below, hence >=.
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    ::close(fd);
    return unavailable;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // errno is saved first because close may overwrite it.
    const int error = errno;
    ::close(fd);
    // A socket this user may not even reach is the host's refusal too.
    return error == EACCES ? ERROR_ACCESS_DENIED : unavailable;
  }
  FrameHeader header;
  std::vector<std::uint8_t> body;
  std::uint32_t answer = unavailable;
  // A failed read, a frame other than Hello, or a body shorter than 4 bytes all leave
  // `unavailable`.
  if (ReceiveFrame(fd, header, body) && header.type == kHello) {
    BodyReader reader(body.data(), body.size());
    if (!reader.U32(answer)) answer = unavailable;
  }
  // The socket stays open only on ERROR_SUCCESS, and the caller then owns it.
  if (answer != ERROR_SUCCESS) ::close(fd);
  return answer;
}

}  // namespace wire

}  // namespace platform
