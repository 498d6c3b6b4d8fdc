// The machine of machine.h bound to the port host's state: its HKLM hive file
// (the registry), and its service manager, device setup and power through its
// socket. Nothing reaches this computer itself: with no host, nothing is done.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/device_setup_socket.h"
#include "platform/power_socket.h"
#include "platform/service_manager_socket.h"
#include "reset/machine.h"

namespace reset {

class HostRegistry : public Registry {
 public:
  std::uint32_t ReadValue(View view, const std::wstring& key, const std::wstring& name, RegistryValue& value) override;
  std::uint32_t WriteValue(View view, const std::wstring& key, const std::wstring& name,
                           const RegistryValue& value) override;
  std::uint32_t Subkeys(View view, const std::wstring& key, std::vector<std::wstring>& names) override;
};

class HostServices : public Services {
 public:
  explicit HostServices(platform::IServiceManager& manager) : m_manager(manager) {}
  std::uint32_t OpenManager(std::uint32_t access) override;
  std::uint32_t OpenService(const std::wstring& name, std::uint32_t access) override;
  std::uint32_t Stop(const std::wstring& name, platform::ServiceStatus& status) override;
  std::uint32_t QueryStatus(const std::wstring& name, platform::ServiceStatus& status) override;
  std::uint32_t Delete(const std::wstring& name) override;

 private:
  platform::IServiceManager& m_manager;
};

class HostDevices : public Devices {
 public:
  explicit HostDevices(platform::IDeviceSetup& setup) : m_setup(setup) {}
  std::uint32_t OpenList(std::uint32_t& list) override;
  std::uint32_t Enumerate(std::uint32_t list, std::uint32_t index) override;
  std::uint32_t HardwareIds(std::uint32_t list, std::uint32_t index, std::uint8_t* buffer, std::uint32_t size,
                            std::uint32_t& required) override;
  std::uint32_t Remove(std::uint32_t list, std::uint32_t index) override;
  void CloseList(std::uint32_t list) override;

 private:
  const platform::DeviceEntry* Find(std::uint32_t list, std::uint32_t index) const;

  platform::IDeviceSetup& m_setup;
  std::map<std::uint32_t, std::vector<platform::DeviceEntry>> m_lists;
  std::uint32_t m_nextList = 1;
};

class HostSystem : public System {
 public:
  explicit HostSystem(platform::IPower& power) : m_power(power) {}
  std::uint32_t EnableShutdownPrivilege() override;
  std::uint32_t Reboot(std::uint32_t flags, std::uint32_t reason) override;
  void Sleep(std::uint32_t milliseconds) override;
  void Print(const char* line) override;

 private:
  platform::IPower& m_power;
};

// The port host that the environment names (KESTROVA_ROOT, else the machine's),
// with the HKLM hive bound to its state for as long as this object lives.
class HostMachine {
 public:
  HostMachine();
  ~HostMachine();
  HostMachine(const HostMachine&) = delete;
  HostMachine& operator=(const HostMachine&) = delete;

  // Whether the host answers this process; when it does not, nothing may be done.
  bool Reachable();
  Machine& Get() { return m_machine; }

 private:
  platform::SocketServiceManager m_manager;
  platform::SocketDeviceSetup m_setup;
  platform::SocketPower m_power;
  HostRegistry m_registry;
  HostServices m_services{m_manager};
  HostDevices m_devices{m_setup};
  HostSystem m_system{m_power};
  Machine m_machine{m_registry, m_services, m_devices, m_system};
};

}  // namespace reset
