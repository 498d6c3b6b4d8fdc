// Connections of the port host's socket: frames in, requests into the kernel,
// answers out through one writer thread per connection so that no kernel thread
// ever waits on a client; a started capture streams through its pump
// (host/capture_pump.h, the why in platform/wire.h).
#include "host/socket_server.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <system_error>

#include "host/capture_pump.h"
#include "host/kernel_io.h"
#include "host/manage_requests.h"
#include "host/pty_front.h"
#include "kernel/device_io_inproc.h"
#include "platform/device_io.h"
#include "platform/wire.h"
#include "protocol/capture.h"

namespace host {

using platform::wire::BodyReader;
using platform::wire::FrameWriter;
namespace wire = platform::wire;

namespace {

constexpr std::size_t kKeptBodyBytes = 256 * 1024;
constexpr std::size_t kMaxPendingRequests = 4096;
// The buffers of a connection's requests in the kernel, and of all connections':
// a request past either fails with ERROR_NO_SYSTEM_RESOURCES.
// One transfer of the largest size with room for small ones beside it.
constexpr std::size_t kMaxPendingBytes = std::size_t{wire::kMaxTransfer} + (1u << 20);
constexpr std::size_t kMaxPendingBytesTotal = 16 * std::size_t{wire::kMaxTransfer};
std::atomic<std::size_t> g_pendingBytes{0};
// Answers a client has not read yet: past this, the host reads no further
// requests of that client until it has taken its answers. (Answers of requests
// already in the kernel still queue; they are bounded by the pending limits.)
constexpr std::size_t kMaxUnsentBytes = 4u << 20;
// What a queued frame costs beyond its bytes (its allocation and queue entry).
constexpr std::size_t kFrameOverhead = 64;

// The kernel's issuer of a client thread's requests: never 0, which the kernel
// keeps for requests nobody cancels by issuer.
std::uint64_t IssuerOf(std::uint64_t clientThread) { return clientThread + 1 != 0 ? clientThread + 1 : 1; }

}  // namespace

std::optional<gid_t> DialoutGroup() {
  group* entry = ::getgrnam("dialout");
  if (entry == nullptr) return std::nullopt;
  return entry->gr_gid;
}

bool PeerMayUsePorts(pid_t pid, uid_t uid, gid_t gid) {
  if (uid == 0) return true;
  std::optional<gid_t> dialout = DialoutGroup();
  if (!dialout) return false;
  if (gid == *dialout) return true;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Groups:", 0) != 0) continue;
    std::istringstream groups(line.substr(7));
    gid_t group;
    while (groups >> group) {
      if (group == *dialout) return true;
    }
  }
  return false;
}

class Connection final : public std::enable_shared_from_this<Connection>, private FrameSink {
 public:
  Connection(int fd, pid_t pid, bool root, Management* management, std::function<void()> ended)
      : m_fd(fd), m_process(CreateProcessFor(pid)), m_root(root), m_management(management), m_ended(std::move(ended)) {}
  ~Connection() { ObfDereferenceObject(m_process); }

  // Starts the connection's reader (its writer starts when an answer first has
  // to wait for the socket). Throws std::system_error when no thread can be made;
  // the socket is then still the caller's.
  void Start() {
    auto self = shared_from_this();
    m_reader = std::thread([self] { self->ReaderLoop(); });
  }
  // Ends the connection from outside (the host stops).
  void Shutdown() { ::shutdown(m_fd, SHUT_RDWR); }
  void Join() {
    if (m_reader.joinable()) m_reader.join();
  }
  bool Finished() const { return m_finished; }
  // A frame the host sends on its own. It is not held back by the limit on
  // unread answers (it answers nothing and is rare); it goes only to a
  // connection that has been greeted, so that the greeting stays first.
  void Notice(std::vector<std::uint8_t> frame) {
    {
      std::lock_guard guard(m_outLock);
      if (!m_greeted) return;
    }
    SendOrQueue(frame);
  }

 private:
  struct Pending {
    std::uint64_t id;
    std::uint64_t thread;
    std::shared_ptr<KernelRequest> request;
  };
  struct File {
    PFILE_OBJECT file = nullptr;
    bool controlDevice = false;
    std::map<std::uint64_t, Pending> pending;
    // The capture stream.
    std::thread pump;
    CaptureFlow flow;
  };

  // Sends a frame in order after those before it. With nothing ahead, the calling
  // thread offers it to the socket itself without waiting (sparing the writer's
  // wake-up on each answer); what the socket does not take at once is the writer's.
  void Enqueue(std::vector<std::uint8_t> frame) { SendOrQueue(frame); }

  // As Enqueue; true when the socket took the whole frame at once, and `frame`
  // keeps its memory for the caller's next one. False: the writer has it.
  bool SendOrQueue(std::vector<std::uint8_t>& frame) override {
    {
      std::lock_guard guard(m_outLock);
      if (m_out.empty() && !m_writing && !m_outClosed) {
        ssize_t sent = ::send(m_fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(frame.size())) return true;
        if (sent > 0) frame.erase(frame.begin(), frame.begin() + sent);
      }
      if (m_outClosed || m_broken) return false;  // nobody will send it
      if (!m_writer.joinable()) {
        try {
          m_writer = std::thread([self = shared_from_this()] { self->WriterLoop(); });
        } catch (const std::system_error&) {
          // No thread for this connection's answers: it ends, the others go on.
          m_broken = true;
          ::shutdown(m_fd, SHUT_RDWR);
          m_roomCv.notify_all();
          return false;
        }
      }
      m_outBytes += frame.size() + kFrameOverhead;
      m_out.push_back(std::move(frame));
    }
    m_outCv.notify_one();
    return false;
  }

  // Waits while the client has too many answers unread; false once the
  // connection broke.
  bool WaitForRoom() {
    std::unique_lock guard(m_outLock);
    m_roomCv.wait(guard, [this] { return m_outBytes <= kMaxUnsentBytes || m_broken; });
    return !m_broken;
  }

  void WriterLoop() {
    for (;;) {
      std::deque<std::vector<std::uint8_t>> frames;
      {
        std::unique_lock guard(m_outLock);
        m_writing = false;
        m_outCv.wait(guard, [this] { return !m_out.empty() || m_outClosed; });
        if (m_out.empty()) return;
        frames.swap(m_out);
        m_writing = true;
      }
      std::size_t bytes = 0;
      for (const auto& frame : frames) bytes += frame.size() + kFrameOverhead;
      if (!SendFrames(frames)) {
        ::shutdown(m_fd, SHUT_RDWR);  // the reader ends the connection
        std::unique_lock guard(m_outLock);
        m_broken = true;
        m_roomCv.notify_all();
        m_outCv.wait(guard, [this] { return m_outClosed; });
        return;
      }
      {
        std::lock_guard guard(m_outLock);
        m_outBytes -= bytes;
      }
      m_roomCv.notify_all();
    }
  }

  // Sends the frames in order, as many as one call takes at a time: answers
  // that queued up while the socket was full leave together.
  bool SendFrames(const std::deque<std::vector<std::uint8_t>>& frames) {
    constexpr std::size_t kMaxPieces = 64;
    std::size_t next = 0;    // the first frame not wholly sent
    std::size_t offset = 0;  // bytes of it already sent
    while (next < frames.size()) {
      iovec pieces[kMaxPieces];
      std::size_t count = 0;
      for (std::size_t i = next; i < frames.size() && count < kMaxPieces; ++i) {
        std::size_t skip = i == next ? offset : 0;
        pieces[count].iov_base = const_cast<std::uint8_t*>(frames[i].data()) + skip;
        pieces[count].iov_len = frames[i].size() - skip;
        ++count;
      }
      msghdr message{};
      message.msg_iov = pieces;
      message.msg_iovlen = count;
      ssize_t sent = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      auto left = static_cast<std::size_t>(sent);
      while (next < frames.size() && left >= frames[next].size() - offset) {
        left -= frames[next].size() - offset;
        offset = 0;
        ++next;
      }
      offset += left;
    }
    return true;
  }

  void ReaderLoop() {
    Enqueue(FrameWriter(wire::kHello, 0).U32(platform::ERROR_SUCCESS).Finish());
    {
      std::lock_guard guard(m_outLock);
      m_greeted = true;
    }
    wire::FrameHeader header;
    std::vector<std::uint8_t> body;
    wire::FrameReader frames(m_fd);
    while (WaitForRoom() && frames.Next(header, body)) {
      if (!Handle(header, body)) break;  // malformed: this connection ends
      // A large body's memory goes back rather than staying with an idle client.
      if (body.capacity() > kKeptBodyBytes) std::vector<std::uint8_t>().swap(body);
    }
    // Close what the client left open; their requests end as cancelled.
    std::vector<std::uint64_t> handles;
    {
      std::lock_guard guard(m_lock);
      for (auto& [handle, file] : m_files) handles.push_back(handle);
    }
    for (std::uint64_t handle : handles) CloseHandle(handle);
    {
      std::lock_guard guard(m_outLock);
      m_outClosed = true;
    }
    m_outCv.notify_one();
    if (m_writer.joinable()) m_writer.join();
    ::close(m_fd);
    m_finished = true;
    m_ended();
  }

  std::shared_ptr<File> FindFile(std::uint64_t handle) {
    std::lock_guard guard(m_lock);
    auto it = m_files.find(handle);
    return it == m_files.end() ? nullptr : it->second;
  }

  void SendDone(std::uint64_t id, std::uint32_t error, std::uint32_t information, const std::uint8_t* data = nullptr,
                std::uint32_t dataLength = 0, std::uint32_t flags = 0) {
    Enqueue(FrameWriter(wire::kDone, id)
                .U32(error)
                .U32(information)
                .U32(dataLength)
                .U32(flags)
                .Bytes(data, dataLength)
                .Finish());
  }

  bool Handle(const wire::FrameHeader& header, const std::vector<std::uint8_t>& body) {
    BodyReader reader(body.data(), body.size());
    switch (header.type) {
      case wire::kOpen: {
        if (body.size() % 2 != 0 || body.size() > wire::kMaxNameBytes) return false;
        std::u16string name(body.size() / 2, u'\0');
        std::memcpy(name.data(), body.data(), body.size());
        PFILE_OBJECT file = nullptr;
        NTSTATUS status = OpenWin32Device(m_process, name, &file);
        std::uint64_t handle = 0;
        if (NT_SUCCESS(status)) {
          auto entry = std::make_shared<File>();
          entry->file = file;
          entry->controlDevice = file->DeviceObject->DeviceType == kCaptureControlDeviceType;
          std::lock_guard guard(m_lock);
          handle = m_nextHandle;
          m_nextHandle += 4;
          m_files[handle] = entry;
        }
        Enqueue(FrameWriter(wire::kOpened, header.id)
                    .U32(kernel::Win32ErrorFromStatus(status))
                    .U32(0)
                    .U64(handle)
                    .Finish());
        return true;
      }
      case wire::kControl:
      case wire::kRead:
      case wire::kWrite: {
        std::uint64_t handle, thread;
        std::uint32_t code = 0, inputLength = 0, outputLength = 0, length = 0, reserved;
        if (!reader.U64(handle) || !reader.U64(thread)) return false;
        auto request = std::make_shared<KernelRequest>();
        const std::uint8_t* input = nullptr;
        if (header.type == wire::kControl) {
          if (!reader.U32(code) || !reader.U32(inputLength) || !reader.U32(outputLength) || !reader.U32(reserved) ||
              inputLength > wire::kMaxTransfer || outputLength > wire::kMaxTransfer ||
              !reader.Bytes(input, inputLength)) {
            return false;
          }
          request->major = IRP_MJ_DEVICE_CONTROL;
          request->ioControlCode = code;
        } else {
          if (!reader.U32(length) || !reader.U32(reserved) || length > wire::kMaxTransfer) return false;
          if (header.type == wire::kWrite) {
            if (!reader.Bytes(input, length)) return false;
            inputLength = length;
            request->major = IRP_MJ_WRITE;
          } else {
            outputLength = length;
            request->major = IRP_MJ_READ;
          }
        }
        if (reader.Left() != 0) return false;
        request->issuer = IssuerOf(thread);
        Issue(header.id, handle, thread, request, input, inputLength, outputLength);
        return true;
      }
      case wire::kCancel: {
        std::uint64_t handle, thread;
        if (!reader.U64(handle) || !reader.U64(thread) || reader.Left() != 0) return false;
        std::shared_ptr<File> file = FindFile(handle);
        if (!file) {
          SendDone(header.id, platform::ERROR_INVALID_HANDLE, 0);
          return true;
        }
        CancelKernelRequests(file->file, IssuerOf(thread));
        SendDone(header.id, platform::ERROR_SUCCESS, 0);
        return true;
      }
      case wire::kClose: {
        std::uint64_t handle;
        if (!reader.U64(handle) || reader.Left() != 0) return false;
        bool known = CloseHandle(handle);
        SendDone(header.id, known ? platform::ERROR_SUCCESS : platform::ERROR_INVALID_HANDLE, 0);
        return true;
      }
      case wire::kManage: {
        if (m_management == nullptr) {
          Enqueue(FrameWriter(wire::kManaged, header.id).U32(platform::ERROR_NOT_SUPPORTED).Finish());
          return true;
        }
        FrameWriter answer(wire::kManaged, header.id);
        if (!AnswerManageRequest(*m_management, m_root, reader, answer)) return false;
        Enqueue(answer.Finish());
        return true;
      }
      case wire::kAck: {
        std::uint64_t handle;
        std::uint32_t bytes, reserved;
        if (!reader.U64(handle) || !reader.U32(bytes) || !reader.U32(reserved) || reader.Left() != 0) return false;
        std::shared_ptr<File> file = FindFile(handle);
        if (file) {
          std::lock_guard guard(m_lock);
          file->flow.unacked -= std::min<std::uint64_t>(file->flow.unacked, bytes);
          m_pumpCv.notify_all();
        }
        return true;
      }
      default:
        return false;
    }
  }

  // Reserves a request's buffers against the connection's and the host's
  // limits (with m_lock held); false when either would be passed.
  bool ReserveBytes(std::size_t bytes) {
    if (m_pendingBytes + bytes > kMaxPendingBytes) return false;
    std::size_t total = g_pendingBytes.load();
    do {
      if (total + bytes > kMaxPendingBytesTotal) return false;
    } while (!g_pendingBytes.compare_exchange_weak(total, total + bytes));
    m_pendingBytes += bytes;
    return true;
  }
  void ReleaseBytes(std::size_t bytes) {  // with m_lock held
    m_pendingBytes -= bytes;
    g_pendingBytes -= bytes;
  }

  void Issue(std::uint64_t id, std::uint64_t handle, std::uint64_t thread,
             const std::shared_ptr<KernelRequest>& request, const std::uint8_t* input, std::uint32_t inputLength,
             std::uint32_t outputLength) {
    std::shared_ptr<File> file;
    {
      std::lock_guard guard(m_lock);
      auto it = m_files.find(handle);
      if (it != m_files.end()) file = it->second;
      if (file && (m_pendingCount >= kMaxPendingRequests || !ReserveBytes(std::size_t{inputLength} + outputLength))) {
        file.reset();
        SendDone(id, platform::ERROR_NO_SYSTEM_RESOURCES, 0);
        return;
      }
      if (file) {
        file->pending[id] = Pending{id, thread, request};
        ++m_pendingCount;
      }
    }
    if (!file) {
      SendDone(id, platform::ERROR_INVALID_HANDLE, 0);
      return;
    }
    request->input.assign(input, input + inputLength);
    request->output.resize(outputLength);
    bool startsCapture =
        file->controlDevice && request->major == IRP_MJ_DEVICE_CONTROL && request->ioControlCode == IOCTL_CAPTURE_START;
    const std::size_t bytes = std::size_t{inputLength} + outputLength;
    auto done = [this, self = shared_from_this(), file, id, request, startsCapture, bytes](NTSTATUS status,
                                                                                           ULONG_PTR information) {
      std::uint32_t dataLength = 0;
      if (!NT_ERROR(status)) {
        dataLength = static_cast<std::uint32_t>(std::min<ULONG_PTR>(information, request->output.size()));
      }
      bool stream = startsCapture && NT_SUCCESS(status);
      std::lock_guard guard(m_lock);
      // The answer goes out before any packet of the stream it starts.
      SendDone(id, kernel::Win32ErrorFromStatus(status), static_cast<std::uint32_t>(information),
               request->output.data(), dataLength, stream ? wire::kDoneStreamStarted : 0);
      if (file->pending.erase(id) != 0) --m_pendingCount;
      ReleaseBytes(bytes);
      if (stream && !file->pump.joinable() && !file->flow.stop) {
        std::uint64_t handle = HandleOf(*file);
        ObfReferenceObject(file->file);  // released by the pump: it may outlive the handle
        try {
          file->pump = std::thread([self, file, handle] { self->PumpLoop(file, handle); });
        } catch (const std::system_error&) {
          // No thread for the stream: this connection ends, the others go on.
          ObfDereferenceObject(file->file);
          ::shutdown(m_fd, SHUT_RDWR);
        }
      }
      m_pumpCv.notify_all();
    };
    NTSTATUS status = IssueKernelRequest(m_process, file->file, request, std::move(done));
    if (status == STATUS_PENDING) Enqueue(FrameWriter(wire::kPending, id).Finish());
  }

  std::uint64_t HandleOf(const File& file) {  // with m_lock held
    for (auto& [handle, entry] : m_files) {
      if (entry.get() == &file) return handle;
    }
    return 0;
  }

  // Runs the capture pump of a handle whose session streams, on its own thread.
  void PumpLoop(const std::shared_ptr<File>& file, std::uint64_t handle) {
    kernel::ProcessScope scope(m_process);
    RunCapturePump(m_process, file->file, handle, m_lock, m_pumpCv, file->flow, *this);
    ObfDereferenceObject(file->file);
  }

  // Closes a handle as the last handle of a process would: its requests are
  // cancelled and answered, cleanup and close follow. False for an unknown handle.
  bool CloseHandle(std::uint64_t handle) {
    std::shared_ptr<File> file;
    {
      std::lock_guard guard(m_lock);
      auto it = m_files.find(handle);
      if (it == m_files.end()) return false;
      file = it->second;
      m_files.erase(it);
      file->flow.stop = true;
    }
    m_pumpCv.notify_all();
    CloseDevice(m_process, file->file);
    // The client may have changed a port's settings: its front shows them now.
    if (!file->controlDevice) PortReleased();
    if (file->pump.joinable()) file->pump.join();
    std::unique_lock guard(m_lock);
    m_pumpCv.wait(guard, [&] { return file->pending.empty(); });
    return true;
  }

  int m_fd;
  PEPROCESS m_process;
  bool m_root;
  Management* m_management;
  std::thread m_reader;
  std::thread m_writer;
  std::atomic<bool> m_finished{false};
  std::function<void()> m_ended;

  std::mutex m_outLock;
  std::condition_variable m_outCv;
  std::deque<std::vector<std::uint8_t>> m_out;
  bool m_writing = false;  // the writer is sending frames it took from m_out
  bool m_outClosed = false;
  bool m_broken = false;       // the socket failed or no writer could start
  bool m_greeted = false;      // the greeting is queued: notices may follow it
  std::size_t m_outBytes = 0;  // queued and not yet sent
  std::condition_variable m_roomCv;

  std::mutex m_lock;
  std::condition_variable m_pumpCv;
  std::map<std::uint64_t, std::shared_ptr<File>> m_files;
  std::uint64_t m_nextHandle = 0x100;
  std::size_t m_pendingCount = 0;
  std::size_t m_pendingBytes = 0;  // the buffers of its requests in the kernel
};

SocketServer::~SocketServer() { Stop(); }

bool SocketServer::Listen(const std::filesystem::path& path, std::string& error) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::filesystem::remove(path, ignored);
  m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = path.string();
  if (m_listenFd < 0 || text.size() >= sizeof address.sun_path) {
    error = "cannot create the socket " + text;
    return false;
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(text.c_str(), 0666) != 0 || ::listen(m_listenFd, 64) != 0 || ::pipe2(m_stopPipe, O_CLOEXEC) != 0 ||
      ::pipe2(m_reapPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = "cannot listen on " + text + ": " + std::strerror(errno);
    return false;
  }
  m_path = path;
  m_acceptor = std::thread([this] { AcceptLoop(); });
  return true;
}

void SocketServer::AcceptLoop() {
  for (;;) {
    pollfd fds[3] = {{m_listenFd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}, {m_reapPipe[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[2].revents != 0) {
      std::lock_guard guard(m_lock);
      ReapFinished();
    }
    if (fds[0].revents == 0) continue;
    int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        !PeerMayUsePorts(peer.pid, peer.uid, peer.gid)) {
      Refuse(fd, platform::ERROR_ACCESS_DENIED);
      continue;
    }
    std::lock_guard guard(m_lock);
    ReapFinished();
    std::unique_lock count(m_countLock);
    if (m_connections.size() >= kMaxConnections || m_perUser[peer.uid] >= kMaxConnectionsPerUser) {
      Refuse(fd, platform::ERROR_NO_SYSTEM_RESOURCES);
      continue;
    }
    auto connection =
        std::make_shared<Connection>(fd, peer.pid, peer.uid == 0, m_management, [this, uid = peer.uid] { Ended(uid); });
    try {
      connection->Start();
    } catch (const std::system_error&) {
      // No thread for this client: it is refused, the others go on.
      Refuse(fd, platform::ERROR_NO_SYSTEM_RESOURCES);
      continue;
    }
    ++m_perUser[peer.uid];
    count.unlock();
    m_connections.push_back(connection);
  }
}

void SocketServer::Broadcast(const std::vector<std::uint8_t>& frame) {
  std::lock_guard guard(m_lock);
  for (auto& connection : m_connections) {
    if (!connection->Finished()) connection->Notice(frame);
  }
}

void SocketServer::Refuse(int fd, std::uint32_t error) {
  auto refusal = FrameWriter(wire::kHello, 0).U32(error).Finish();
  wire::SendAll(fd, refusal.data(), refusal.size());
  ::close(fd);
}

void SocketServer::Ended(uid_t uid) {
  {
    std::lock_guard guard(m_countLock);
    if (--m_perUser[uid] == 0) m_perUser.erase(uid);
  }
  // The acceptor joins the connection's thread.
  char wake = 0;
  (void)!::write(m_reapPipe[1], &wake, 1);
}

void SocketServer::ReapFinished() {  // with m_lock held
  char drained[64];
  while (::read(m_reapPipe[0], drained, sizeof drained) > 0) {}
  for (auto it = m_connections.begin(); it != m_connections.end();) {
    if ((*it)->Finished()) {
      (*it)->Join();
      it = m_connections.erase(it);
    } else {
      ++it;
    }
  }
}

void SocketServer::Stop() {
  if (m_acceptor.joinable()) {
    char stop = 1;
    (void)!::write(m_stopPipe[1], &stop, 1);
    m_acceptor.join();
  }
  std::list<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard guard(m_lock);
    connections.swap(m_connections);
  }
  for (auto& connection : connections) connection->Shutdown();
  for (auto& connection : connections) connection->Join();
  for (int& fd : {std::ref(m_listenFd), std::ref(m_stopPipe[0]), std::ref(m_stopPipe[1]), std::ref(m_reapPipe[0]),
                  std::ref(m_reapPipe[1])}) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (!m_path.empty()) {
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
    m_path.clear();
  }
}

}  // namespace host
