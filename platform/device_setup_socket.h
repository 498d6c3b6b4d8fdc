// Device setup of the port host, reached through its socket: class filter lists
// in the host's HKLM hive and the devices of its kernel. With no host answering
// every call fails and no device is present.
#pragma once

#include <filesystem>

#include "platform/device_setup.h"
#include "platform/host_management.h"

namespace platform {

class SocketDeviceSetup : public IDeviceSetup {
 public:
  // The host of this machine (paths::HostSocket()).
  SocketDeviceSetup();
  explicit SocketDeviceSetup(std::filesystem::path socketPath);

  std::uint32_t ReadClassFilters(const std::wstring& classGuid, bool upper, ClassFilters& filters) override;
  std::uint32_t WriteClassFilters(const std::wstring& classGuid, bool upper, const ClassFilters& filters) override;
  std::vector<DeviceEntry> PresentDevices(const std::wstring& classGuid) override;
  std::uint32_t AllPresentDevices(std::vector<DeviceEntry>& devices) override;
  std::uint32_t RemoveDevice(const std::wstring& instanceId) override;

 private:
  HostManagementClient m_host;
};

}  // namespace platform
