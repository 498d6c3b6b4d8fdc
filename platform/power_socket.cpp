// Power calls as Manage frames to the port host.
#include "platform/power_socket.h"

#include "platform/paths.h"

namespace platform {

// Uses this machine's host socket; the connection itself is made on the first call.
SocketPower::SocketPower() : SocketPower(paths::HostSocket()) {}

SocketPower::SocketPower(std::filesystem::path socketPath) : m_host(std::move(socketPath)) {}

// The operation takes no arguments. The answer is the host's error word, and any results are
// ignored.
std::uint32_t SocketPower::EnableShutdownPrivilege() {
  wire::FrameWriter frame = m_host.Begin(wire::kEnableShutdownPrivilege);
  std::vector<std::uint8_t> results;
  return m_host.Call(frame, results);
}

std::uint32_t SocketPower::Reboot(std::uint32_t flags, std::uint32_t reason) {
  wire::FrameWriter frame = m_host.Begin(wire::kReboot);
  // The flags come first and the reason second, in the order kReboot lays out.
  frame.U32(flags).U32(reason);
  std::vector<std::uint8_t> results;
  return m_host.Call(frame, results);
}

}  // namespace platform
