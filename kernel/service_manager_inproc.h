// The service control manager of the user-mode kernel: the service keys of the HKLM
// hive, and the kernel's services, so that starting a service loads its driver here.
// A service deleted while its driver is loaded is marked ("DeleteFlag") and goes
// when the driver has been unloaded.
#pragma once

#include "kernel/services.h"
#include "platform/service_manager.h"

namespace kernel {

class InProcessServiceManager : public platform::IServiceManager {
 public:
  explicit InProcessServiceManager(services::KernelServices& services) : m_services(services) {}

  std::uint32_t OpenManager(bool fullAccess) override;
  std::uint32_t OpenService(const std::wstring& name) override;
  std::uint32_t OpenServiceFor(const std::wstring& name, std::uint32_t access) override;
  std::uint32_t CreateService(const platform::ServiceConfig& config) override;
  std::uint32_t StartService(const std::wstring& name) override;
  std::uint32_t StopService(const std::wstring& name) override;
  std::uint32_t DeleteService(const std::wstring& name) override;
  std::uint32_t QueryServiceState(const std::wstring& name, std::uint32_t& state) override;
  std::uint32_t QueryServiceStatus(const std::wstring& name, platform::ServiceStatus& status) override;

  // At the machine's start, before any service starts: the services that a
  // deletion marked while their drivers ran (and that the machine's end then
  // stopped) go, as they do at a boot.
  void DeleteMarkedServices();

 private:
  // Whether the service is there, after removing one that was marked for
  // deletion and has stopped since, however it stopped.
  bool Settle(const std::wstring& name);
  bool MarkedForDelete(const std::wstring& name) const;

  services::KernelServices& m_services;
};

}  // namespace kernel
