// A port host of the test's own: a temporary KESTROVA_ROOT with the capture
// driver installed, the built kestrova-host started by fork and exec, waited for
// by its "ready" line and stopped by its process id; and small helpers for peers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/device_io_socket.h"
#include "protocol/capture.h"

namespace hosttest {

class HostProcess {
 public:
  // A fresh root, with "Kvtrace" installed as its installation leaves it (a
  // service for automatic start and the Ports class's upper filter) unless
  // told otherwise.
  explicit HostProcess(bool captureServiceInstalled = true);
  ~HostProcess();

  // Starts the host and waits for "ready"; false (with the host's output) when it did not come.
  bool Start(std::string& output);
  // Variables ("NAME=value") the host runs with beside KESTROVA_ROOT.
  void SetEnvironment(std::vector<std::string> env) { m_env = std::move(env); }
  // Runs a second host on the same root and returns its exit code.
  int RunSecond() { return Run({}, nullptr); }
  // Runs the host binary with `args` on this root to its end: its exit code, its
  // standard output in `output` when given.
  int Run(const std::vector<std::string>& args, std::string* output);
  void Stop();

  const std::filesystem::path& Root() const { return m_root; }
  pid_t Pid() const { return m_pid; }
  std::filesystem::path Socket() const { return m_root / "run" / "host.sock"; }
  std::filesystem::path Front(const char* port) const { return m_root / "run" / "ports" / port; }

 private:
  std::filesystem::path m_root;
  std::vector<std::string> m_env;
  pid_t m_pid = -1;
};

// A child process with its standard output read line by line.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& argv);
  ~Peer();
  // The next line, or false at the end or after `timeout`.
  bool ReadLine(std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  int Wait();
  // Asks the child to end (SIGTERM); its output can still be read to its end.
  void Terminate();

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_pending;
};

// One capture packet as the test reads it.
struct Captured {
  std::uint32_t major = 0;
  std::uint32_t code = 0;
  bool completed = false;
  std::uint64_t irpId = 0;
  std::uint32_t status = 0;
  std::string port;
  std::vector<std::uint8_t> data;
};
Captured ParsePacket(const std::uint8_t* packet);

// Opens \\.\Kvtrace and starts a capture of `ports`; the handle, or kInvalidHandle.
platform::IDeviceIo::Handle StartCapture(platform::IDeviceIo& io, const std::wstring& ports);
// Fetches one packet, waiting up to `timeout`; false on a timeout or error.
bool FetchPacket(platform::IDeviceIo& io, platform::IDeviceIo::Handle handle, Captured& packet,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A bare connection to the host's socket, without the client's handshake; -1 on failure.
int RawConnect(const std::filesystem::path& path);
// The host's first frame: its answer to the peer (0 when served), 0xFFFFFFFF when
// that frame is not a greeting.
std::uint32_t ReadHello(int fd);

}  // namespace hosttest
