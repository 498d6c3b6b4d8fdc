// The port host's power calls, reached through its socket: the privilege is the
// host's judgement of this process, and a reboot is recorded in the host's state.
#pragma once

#include <filesystem>

#include "platform/host_management.h"
#include "platform/power.h"

namespace platform {

class SocketPower : public IPower {
 public:
  // The host of this machine (paths::HostSocket()).
  SocketPower();
  explicit SocketPower(std::filesystem::path socketPath);

  std::uint32_t EnableShutdownPrivilege() override;
  std::uint32_t Reboot(std::uint32_t flags, std::uint32_t reason) override;

 private:
  HostManagementClient m_host;
};

}  // namespace platform
