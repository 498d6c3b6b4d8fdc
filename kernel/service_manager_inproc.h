// The service control manager of the user-mode kernel: the service keys of the HKLM
// hive, and the kernel's services, so that starting a service loads its driver here.
#pragma once

#include "kernel/services.h"
#include "platform/service_manager.h"

namespace kernel {

class InProcessServiceManager : public platform::IServiceManager {
 public:
  explicit InProcessServiceManager(services::KernelServices& services) : m_services(services) {}

  std::uint32_t OpenManager(bool fullAccess) override;
  std::uint32_t OpenService(const std::wstring& name) override;
  std::uint32_t CreateService(const platform::ServiceConfig& config) override;
  std::uint32_t StartService(const std::wstring& name) override;
  std::uint32_t StopService(const std::wstring& name) override;
  std::uint32_t DeleteService(const std::wstring& name) override;
  std::uint32_t QueryServiceState(const std::wstring& name, std::uint32_t& state) override;

 private:
  services::KernelServices& m_services;
};

}  // namespace kernel
