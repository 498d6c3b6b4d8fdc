// The test's own port host and peers.
#include "host/tests/host_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "app/driver_install.h"
#include "kernel/services_registry.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/wire.h"

namespace hosttest {
namespace {

// Reads one line from `fd` into `line`, keeping the rest in `pending`.
bool ReadLineFrom(int fd, std::string& pending, std::string& line, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so the polls and reads below share one timeout rather than each
  // restarting it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A line already buffered by an earlier read is handed out before anything new is read, so one
    // read that brings several lines serves several calls.
    auto newline = pending.find('\n');
    if (newline != std::string::npos) {
      line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A poll that times out or fails (for instance, when interrupted) loops back, and the
    // remaining-time check above then ends the call.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[512];
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // Zero means the writing end closed. A partial line still in `pending` is never returned as a
    // line.
    if (got <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

// Builds the argv pointers before fork, so the child only redirects, sets variables and execs. The
// pipe's ends carry O_CLOEXEC, and dup2 gives the child a descriptor 1 without that flag.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int& out) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    // putenv keeps the pointer itself. These strings stay valid in the child until execv replaces
    // its image.
    for (const auto& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // The parent keeps only the read end. With its own write end closed, a read returns 0 once the
  // child and whatever inherited its stdout have closed it.
  out = pipeFds[0];
  return pid;
}

}  // namespace

HostProcess::HostProcess(bool captureServiceInstalled) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kv-host-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, hence the mutable buffer of `pattern`.
  m_root = ::mkdtemp(pattern.data());
  // Peers of other users must reach the socket for the host to judge them.
  std::filesystem::permissions(m_root, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
  std::filesystem::create_directories(m_root / "state");
  // Without the capture service, the root holds only its empty state directory.
  if (!captureServiceInstalled) return;
  // Registry writes from here until the reset to an empty path land in this root's hive file,
  // which the host later reads under KESTROVA_ROOT.
  registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, m_root / "state" / "HKLM.reg");
  // The capture driver's service as its installation leaves it: a kernel driver, automatic start.
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\Kvtrace";
  services::reg::WriteDword(key, L"Type", 1);
  services::reg::WriteDword(key, L"Start", 2);
  services::reg::WriteDword(key, L"ErrorControl", 1);
  services::reg::WriteString(key, L"ImagePath", L"/usr/lib/kestrova/Kvtrace.sys", services::reg::kExpandString);
  // And the upper filter of the Ports class, so that it follows a monitored
  // port that leaves and comes back.
  services::reg::WriteMultiString(std::wstring(L"SYSTEM\\CurrentControlSet\\Control\\Class\\") + kPortsClass,
                                  L"UpperFilters", {kDriverService});
  registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, {});
}

HostProcess::~HostProcess() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(m_root, ignored);
}

// The variables are copied, so KESTROVA_ROOT is added for this start without piling up in `m_env`
// across starts.
bool HostProcess::Start(std::string& output) {
  int out;
  std::vector<std::string> env = m_env;
  env.push_back("KESTROVA_ROOT=" + m_root.string());
  m_pid = Spawn({KESTROVA_HOST_BINARY}, env, out);
  std::string pending, line;
  bool ready = false;
  // Each line gets its own 30 seconds. Every line before "ready" is kept in `output` so a failed
  // start shows what the host printed. End of output also ends the wait.
  while (ReadLineFrom(out, pending, line, std::chrono::seconds(30))) {
    output += line + "\n";
    if (line == "ready") {
      ready = true;
      break;
    }
  }
  ::close(out);
  return ready;
}

// Unlike Start, this runs without `m_env` and does not touch `m_pid`.
int HostProcess::Run(const std::vector<std::string>& args, std::string* output) {
  int out;
  std::vector<std::string> argv{KESTROVA_HOST_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = Spawn(argv, {"KESTROVA_ROOT=" + m_root.string()}, out);
  // A host that should have ended but serves instead is stopped after a while.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string pending, line;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left shrinks with each line, so the 20 seconds bound the whole run. The loop
    // normally ends when the host's exit closes its output.
    if (left.count() <= 0 || !ReadLineFrom(out, pending, line, left)) break;
    if (output) *output += line + "\n";
  }
  if (std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out);
  // A host ended by a signal, including the SIGKILL above, gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pid of -1 covers a host never started, one whose spawn failed and one already stopped, so the
// destructor's call after an explicit Stop does nothing.
void HostProcess::Stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  int status;
  ::waitpid(m_pid, &status, 0);
  m_pid = -1;
}

Peer::Peer(const std::vector<std::string>& argv) { m_pid = Spawn(argv, {}, m_out); }

// A child still running is asked to end and reaped, so none outlives the test unreaped.
Peer::~Peer() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    Wait();
  }
  if (m_out >= 0) ::close(m_out);
}

bool Peer::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
  return ReadLineFrom(m_out, m_pending, line, timeout);
}

void Peer::Terminate() {
  if (m_pid > 0) ::kill(m_pid, SIGTERM);
}

// Wait resets the pid, so a second Wait returns -1 and the destructor sends no signal to a child
// already reaped.
int Peer::Wait() {
  if (m_pid <= 0) return -1;
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  m_pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Captured ParsePacket(const std::uint8_t* bytes) {
  CapturePacket header;
  // The header is copied out because `bytes` need not be aligned for CapturePacket. The name and
  // data offsets below count from the start of the packet.
  std::memcpy(&header, bytes, sizeof header);
  Captured packet;
  packet.major = header.MajorFunction;
  packet.code = header.IoControlCode;
  packet.completed = header.Completed != 0;
  packet.irpId = header.IrpId;
  packet.status = header.Status;
  std::wstring port = text::FromUtf16Le(bytes + header.PortNameOffset, header.PortNameLength, true);
  packet.port = text::ToUtf8(port);
  packet.data.assign(bytes + header.DataOffset, bytes + header.DataOffset + header.DataLength);
  return packet;
}

platform::IDeviceIo::Handle StartCapture(platform::IDeviceIo& io, const std::wstring& ports) {
  platform::IDeviceIo::Handle handle;
  if (io.Open(L"\\\\.\\Kvtrace", handle) != platform::ERROR_SUCCESS) return platform::IDeviceIo::kInvalidHandle;
  CaptureStartRequest start{};
  start.FallbackSearch = 1;
  start.CreateClose = 1;
  start.ReadWrite = 1;
  start.DeviceControl = 1;
  std::u16string list = text::ToUtf16(ports);
  // `start{}` zero-fills PortList, so the copied UTF-16 list, for example "COM1;COM2" as 18 bytes,
  // is followed by zero units.
  std::memcpy(start.PortList, list.data(), list.size() * 2);
  std::uint32_t bytes;
  if (io.DeviceIoControl(handle, IOCTL_CAPTURE_START, &start, sizeof start, nullptr, 0, &bytes, nullptr) !=
      platform::ERROR_SUCCESS) {
    // On a refused start, the handle is closed, so callers only ever hold a running capture or
    // kInvalidHandle.
    io.Close(handle);
    return platform::IDeviceIo::kInvalidHandle;
  }
  return handle;
}

bool FetchPacket(platform::IDeviceIo& io, platform::IDeviceIo::Handle handle, Captured& packet,
                 std::chrono::milliseconds timeout) {
  // The same buffer serves as the request's input and its output.
  std::vector<std::uint8_t> buffer(64 * 1024);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    platform::Overlapped overlapped;
    std::uint32_t bytes = 0;
    std::uint32_t error =
        io.DeviceIoControl(handle, IOCTL_CAPTURE_GET_RECORD, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                           buffer.data(), static_cast<std::uint32_t>(buffer.size()), &bytes, &overlapped);
    // Polls every 2 ms without blocking, so the deadline is checked while the fetch pends.
    while (error == platform::ERROR_IO_PENDING || error == platform::ERROR_IO_INCOMPLETE) {
      if (std::chrono::steady_clock::now() > deadline) {
        // The cancelled fetch is waited for, because it writes into `buffer`, which is freed when
        // this function returns.
        io.CancelIo(handle);
        io.GetOverlappedResult(handle, overlapped, bytes, true);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      error = io.GetOverlappedResult(handle, overlapped, bytes, false);
    }
    if (error != platform::ERROR_SUCCESS || bytes < kCapturePacketHeaderSize) return false;
    CapturePacket header;
    std::memcpy(&header, buffer.data(), sizeof header);
    // A packet larger than the buffer stays queued and only its size comes:
    // the next fetch, with room for it, brings it whole.
    if (header.RecordSize > buffer.size()) {
      // For example, a 100 KiB write record exceeds the 64 KiB buffer. The buffer grows to
      // RecordSize and the fetch repeats, still against the original deadline.
      buffer.resize(header.RecordSize);
      continue;
    }
    // A record whose stated size differs from the bytes delivered is treated as an error.
    if (header.RecordSize != bytes) return false;
    packet = ParsePacket(buffer.data());
    return true;
  }
}

int RawConnect(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  // A failed socket() returns its -1 unchanged. A failed connect closes the socket first.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint32_t ReadHello(int fd) {
  platform::wire::FrameHeader header;
  std::vector<std::uint8_t> body;
  // A greeting carries exactly one 32-bit error code. Anything else, including a closed
  // connection, yields 0xFFFFFFFF.
  if (!platform::wire::ReceiveFrame(fd, header, body) || header.type != platform::wire::kHello || body.size() != 4) {
    return 0xFFFFFFFF;
  }
  std::uint32_t error;
  std::memcpy(&error, body.data(), 4);
  return error;
}

}  // namespace hosttest
