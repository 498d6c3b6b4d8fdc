// The management connection to the port host: texts in frames, and calls that
// wait for their answer on a connection of their own, apart from device I/O.
#include "platform/host_management.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/text.h"

namespace platform {
namespace wire {

// A text fits when its UTF-16 length in units, at two bytes each, is at most kMaxTextBytes: 32768
// units give 65536 bytes and fit, while 32769 units do not.
bool TextFits(const std::wstring& text) { return text::Utf16Length(text) * 2 <= kMaxTextBytes; }

// The u32 byte count goes first and the UTF-16LE bytes after it. This does not check TextFits, so
// callers check before they build the frame.
FrameWriter& PutText(FrameWriter& frame, const std::wstring& text) {
  std::vector<std::uint8_t> bytes;
  text::AppendUtf16Le(bytes, text);
  return frame.U32(static_cast<std::uint32_t>(bytes.size())).Bytes(bytes.data(), bytes.size());
}

bool GetText(BodyReader& reader, std::wstring& text) {
  std::uint32_t length;
  const std::uint8_t* bytes;
  // The checks run in order: the count must be read, be even (whole UTF-16 units) and stay within
  // kMaxTextBytes, and the body must still hold that many bytes. On any failure `text` is left as
  // it was.
  if (!reader.U32(length) || length % 2 != 0 || length > kMaxTextBytes || !reader.Bytes(bytes, length)) return false;
  text = text::FromUtf16Le(bytes, length);
  return true;
}

FrameWriter& PutTextList(FrameWriter& frame, const std::vector<std::wstring>& texts) {
  frame.U32(static_cast<std::uint32_t>(texts.size()));
  for (const std::wstring& text : texts) PutText(frame, text);
  return frame;
}

bool GetTextList(BodyReader& reader, std::vector<std::wstring>& texts) {
  std::uint32_t count;
  // The count is bounded before any entry is read, so a bad frame cannot make the loop run beyond
  // kMaxListEntries. If an entry fails partway, `texts` holds the entries read before it.
  if (!reader.U32(count) || count > kMaxListEntries) return false;
  texts.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::wstring text;
    if (!GetText(reader, text)) return false;
    texts.push_back(std::move(text));
  }
  return true;
}

}  // namespace wire

namespace {

// A host that stopped answering mid-call is treated as gone rather than waited for.
constexpr int kAnswerTimeoutSeconds = 60;

}  // namespace

// Only the path is stored; the connection is made by the first Call.
HostManagementClient::HostManagementClient(std::filesystem::path socketPath) : m_socketPath(std::move(socketPath)) {}

HostManagementClient::~HostManagementClient() {
  std::lock_guard guard(m_lock);
  DisconnectLocked();
}

// Callers hold m_lock. Setting m_fd to -1 makes the next ConnectLocked open a fresh connection.
void HostManagementClient::DisconnectLocked() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// This returns at once when a connection is already open. The receive timeout makes a ReceiveFrame
// on this socket fail after kAnswerTimeoutSeconds instead of blocking. m_fd is set only after the
// greeting succeeds.
std::uint32_t HostManagementClient::ConnectLocked() {
  if (m_fd >= 0) return ERROR_SUCCESS;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kErrorHostUnavailable;
  timeval timeout{kAnswerTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::uint32_t answer = wire::ConnectAndGreet(fd, m_socketPath.string(), kErrorHostUnavailable);
  if (answer != ERROR_SUCCESS) return answer;
  m_fd = fd;
  return ERROR_SUCCESS;
}

// Only the id counter needs the lock. Ids start at 1 and rise by one per frame, which lets Call
// match each answer to its frame. The operation number is the first word of the body.
wire::FrameWriter HostManagementClient::Begin(wire::ManageOperation operation) {
  std::uint64_t id;
  {
    std::lock_guard guard(m_lock);
    id = m_nextId++;
  }
  wire::FrameWriter frame(wire::kManage, id);
  frame.U32(operation);
  return frame;
}

// The id is read back from the finished frame's header. m_lock is held from the send until the
// answer arrives, so only one call uses the connection at a time.
std::uint32_t HostManagementClient::Call(wire::FrameWriter& frame, std::vector<std::uint8_t>& results) {
  results.clear();
  std::vector<std::uint8_t> bytes = frame.Finish();
  wire::FrameHeader sent;
  std::memcpy(&sent, bytes.data(), sizeof sent);
  const std::uint64_t id = sent.id;
  std::lock_guard guard(m_lock);
  if (std::uint32_t error = ConnectLocked()) return error;
  if (!wire::SendAll(m_fd, bytes.data(), bytes.size())) {
    DisconnectLocked();
    return kErrorHostUnavailable;
  }
  wire::FrameHeader header;
  std::vector<std::uint8_t> body;
  // Frames that are not the Managed answer with this id are read and dropped, such as a late
  // answer to an earlier call.
  for (;;) {
    if (!wire::ReceiveFrame(m_fd, header, body)) {
      DisconnectLocked();
      return kErrorHostUnavailable;
    }
    if (header.type == wire::kManaged && header.id == id) break;
  }
  wire::BodyReader reader(body.data(), body.size());
  std::uint32_t error;
  // A body too short to hold the error word means the stream is out of step, so the connection is
  // dropped and made again on the next call.
  if (!reader.U32(error)) {
    DisconnectLocked();
    return kErrorHostUnavailable;
  }
  // The results are the body after the 4-byte error word, and they are kept even when the error is
  // nonzero.
  results.assign(body.begin() + 4, body.end());
  return error;
}

}  // namespace platform
