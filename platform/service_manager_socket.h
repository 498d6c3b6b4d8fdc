// The service manager of the port host, reached through its socket: the program's
// own, since the program never embeds a kernel. With no host answering every call
// fails, so the driver is not running.
#pragma once

#include <filesystem>

#include "platform/host_management.h"
#include "platform/service_manager.h"

namespace platform {

class SocketServiceManager : public IServiceManager {
 public:
  // The host of this machine (paths::HostSocket()).
  SocketServiceManager();
  explicit SocketServiceManager(std::filesystem::path socketPath);

  std::uint32_t OpenManager(bool fullAccess) override;
  std::uint32_t OpenService(const std::wstring& name) override;
  std::uint32_t OpenServiceFor(const std::wstring& name, std::uint32_t access) override;
  std::uint32_t CreateService(const ServiceConfig& config) override;
  std::uint32_t StartService(const std::wstring& name) override;
  std::uint32_t StopService(const std::wstring& name) override;
  std::uint32_t DeleteService(const std::wstring& name) override;
  std::uint32_t QueryServiceState(const std::wstring& name, std::uint32_t& state) override;
  std::uint32_t QueryServiceStatus(const std::wstring& name, ServiceStatus& status) override;

 private:
  std::uint32_t ByName(wire::ManageOperation operation, const std::wstring& name, std::vector<std::uint8_t>& results);

  HostManagementClient m_host;
};

}  // namespace platform
