// Device setup over the user-mode kernel: class keys in the HKLM hive, the PnP
// manager's present ports, and the devices of the root enumerator that the hive
// records (the root bus enumerates its devices from the registry; those that have
// no driver on this machine are present without a stack).
#pragma once

#include <functional>
#include <string>

#include "kernel/pnp.h"
#include "platform/device_setup.h"

namespace kernel {

class InProcessDeviceSetup : public platform::IDeviceSetup {
 public:
  explicit InProcessDeviceSetup(pnp::PnpManager& pnp) : m_pnp(pnp) {}

  std::uint32_t ReadClassFilters(const std::wstring& classGuid, bool upper, platform::ClassFilters& filters) override;
  std::uint32_t WriteClassFilters(const std::wstring& classGuid, bool upper,
                                  const platform::ClassFilters& filters) override;
  std::vector<platform::DeviceEntry> PresentDevices(const std::wstring& classGuid) override;
  std::uint32_t AllPresentDevices(std::vector<platform::DeviceEntry>& devices) override;
  std::uint32_t RemoveDevice(const std::wstring& instanceId) override;

  // Who removes a present port's device (by its port name) in the PnP manager's
  // stead: the owner of the ports, which learns of the removal that way. Set
  // before any call.
  using PortRemoval = std::function<NTSTATUS(const std::u16string& portName)>;
  void SetPortRemoval(PortRemoval removal) { m_portRemoval = std::move(removal); }

 private:
  pnp::PnpManager& m_pnp;
  PortRemoval m_portRemoval;
};

}  // namespace kernel
