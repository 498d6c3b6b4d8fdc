// The registry's declarations come before the kernel's headers, whose DELETE
// access-right macro would otherwise rewrite the registry's constant of that name.
#include "platform/registry.h"

#include <algorithm>
#include <cwctype>
#include <optional>

#include "kernel/device_setup_inproc.h"
#include "kernel/services_registry.h"
#include "platform/device_io.h"
#include "platform/text.h"

namespace kernel {
namespace {

const wchar_t* FilterValue(bool upper) { return upper ? L"UPPERFILTERS" : L"LOWERFILTERS"; }

std::wstring ClassKey(const std::wstring& classGuid) { return std::wstring(pnp::kClassRoot) + L"\\" + classGuid; }

bool SameText(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

constexpr wchar_t kHardwareId[] = L"HardwareID";

// The ids of a device's "HardwareID" value: a multi-string, or a single string
// that some installers write instead; a value of any other type names none.
std::optional<std::vector<std::wstring>> HardwareIds(const std::wstring& enumKey) {
  std::vector<std::wstring> ids = services::reg::ReadStringList(enumKey, kHardwareId);
  if (ids.empty()) return std::nullopt;
  return ids;
}

// A root-enumerated device recorded in the hive: "ROOT\<enumerator>\<instance>"
// with its class. The PnP manager's own ports are not among them.
struct RootDevice {
  std::wstring instanceId;
  std::wstring classGuid;
};

std::vector<RootDevice> RootDevices(const std::vector<pnp::PortInfo>& ports) {
  std::vector<RootDevice> devices;
  const std::wstring root = std::wstring(pnp::kEnumRoot) + L"\\ROOT";
  for (const std::wstring& enumerator : services::reg::Subkeys(root)) {
    for (const std::wstring& instance : services::reg::Subkeys(root + L"\\" + enumerator)) {
      std::wstring id = L"ROOT\\" + enumerator + L"\\" + instance;
      bool isPort = std::any_of(ports.begin(), ports.end(), [&](const pnp::PortInfo& port) {
        return SameText(text::FromUtf16(port.instanceId), id);
      });
      if (isPort) continue;
      auto classGuid = services::reg::ReadString(root + L"\\" + enumerator + L"\\" + instance, L"ClassGUID");
      if (!classGuid) continue;  // an instance without a class was never set up
      devices.push_back({id, *classGuid});
    }
  }
  return devices;
}

// A device as AllPresentDevices lists it, every member set at its construction.
platform::DeviceEntry PresentDevice(const std::wstring& instanceId, const std::wstring& classGuid) {
  return platform::DeviceEntry{.instanceId = instanceId,
                               .portName = std::nullopt,
                               .description = std::nullopt,
                               .classGuid = classGuid,
                               .hardwareIds = HardwareIds(std::wstring(pnp::kEnumRoot) + L"\\" + instanceId)};
}

struct Key {
  win::HKEY handle = nullptr;
  ~Key() {
    if (handle) win::RegCloseKey(handle);
  }
};

}  // namespace

std::uint32_t InProcessDeviceSetup::ReadClassFilters(const std::wstring& classGuid, bool upper,
                                                     platform::ClassFilters& filters) {
  filters = {};
  Key key;
  win::LSTATUS status =
      win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, ClassKey(classGuid).c_str(), 0, win::KEY_READ, &key.handle);
  if (status != win::ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
  win::DWORD type = 0, size = 0;
  status = win::RegQueryValueExW(key.handle, FilterValue(upper), nullptr, &type, nullptr, &size);
  if (status == win::ERROR_FILE_NOT_FOUND) return 0;
  if (status != win::ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
  std::vector<win::BYTE> data(size);
  status = win::RegQueryValueExW(key.handle, FilterValue(upper), nullptr, &type, data.data(), &size);
  if (status != win::ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
  filters.type = type;
  // A value of a type that is no list names no filter: the PnP manager loads
  // none from it.
  filters.entries = text::StringListValue(type, data.data(), std::min<std::size_t>(size, data.size()))
                        .value_or(std::vector<std::wstring>{});
  return 0;
}

std::uint32_t InProcessDeviceSetup::WriteClassFilters(const std::wstring& classGuid, bool upper,
                                                      const platform::ClassFilters& filters) {
  Key key;
  win::LSTATUS status =
      win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, ClassKey(classGuid).c_str(), 0, nullptr,
                           win::REG_OPTION_NON_VOLATILE, win::KEY_ALL_ACCESS, nullptr, &key.handle, nullptr);
  if (status != win::ERROR_SUCCESS) return static_cast<std::uint32_t>(status);
  std::vector<std::uint8_t> data;
  for (const std::wstring& entry : filters.entries) {
    text::AppendUtf16Le(data, entry);
    data.push_back(0), data.push_back(0);
  }
  data.push_back(0), data.push_back(0);
  if (filters.type == platform::kRegMultiSz) {
    // The list read from the value ends at its first empty entry; whatever the
    // value holds after that is not part of the list and stays as it is.
    win::DWORD oldType = 0, oldSize = 0;
    if (win::RegQueryValueExW(key.handle, FilterValue(upper), nullptr, &oldType, nullptr, &oldSize) ==
            win::ERROR_SUCCESS &&
        oldType == platform::kRegMultiSz) {
      std::vector<win::BYTE> old(oldSize);
      if (win::RegQueryValueExW(key.handle, FilterValue(upper), nullptr, &oldType, old.data(), &oldSize) ==
              win::ERROR_SUCCESS &&
          oldType == platform::kRegMultiSz) {
        std::vector<std::uint8_t> after =
            text::AfterMultiStringEnd(old.data(), std::min<std::size_t>(oldSize, old.size()));
        data.insert(data.end(), after.begin(), after.end());
      }
    }
  }
  status = win::RegSetValueExW(key.handle, FilterValue(upper), 0, filters.type, data.data(),
                               static_cast<win::DWORD>(data.size()));
  if (status == win::ERROR_SUCCESS) status = win::RegFlushKey(key.handle);
  return static_cast<std::uint32_t>(status);
}

std::vector<platform::DeviceEntry> InProcessDeviceSetup::PresentDevices(const std::wstring& classGuid) {
  std::vector<platform::DeviceEntry> devices;
  if (!SameText(classGuid, text::FromUtf16(pnp::kPortsClassGuid))) return devices;
  for (const pnp::PortInfo& port : m_pnp.Ports()) {
    if (!port.present) continue;
    platform::DeviceEntry entry;
    entry.instanceId = text::FromUtf16(port.instanceId);
    std::wstring enumKey = std::wstring(pnp::kEnumRoot) + L"\\" + entry.instanceId;
    entry.portName = services::reg::ReadString(enumKey + L"\\Device Parameters", L"PortName");
    entry.description = services::reg::ReadString(enumKey, L"DeviceDesc");
    devices.push_back(std::move(entry));
  }
  return devices;
}

std::uint32_t InProcessDeviceSetup::AllPresentDevices(std::vector<platform::DeviceEntry>& devices) {
  devices.clear();
  std::vector<pnp::PortInfo> ports = m_pnp.Ports();
  for (const pnp::PortInfo& port : ports) {
    if (!port.present) continue;
    devices.push_back(PresentDevice(text::FromUtf16(port.instanceId), text::FromUtf16(pnp::kPortsClassGuid)));
  }
  for (const RootDevice& device : RootDevices(ports))
    devices.push_back(PresentDevice(device.instanceId, device.classGuid));
  return 0;
}

std::uint32_t InProcessDeviceSetup::RemoveDevice(const std::wstring& instanceId) {
  std::vector<pnp::PortInfo> ports = m_pnp.Ports();
  for (const pnp::PortInfo& port : ports) {
    if (!port.present || !SameText(text::FromUtf16(port.instanceId), instanceId)) continue;
    // An orderly removal, which the port's drivers may refuse.
    NTSTATUS status = m_portRemoval ? m_portRemoval(port.portName) : m_pnp.RemovePort(port.portName);
    return NT_SUCCESS(status) ? 0 : platform::ERROR_GEN_FAILURE;
  }
  for (const RootDevice& device : RootDevices(ports)) {
    if (!SameText(device.instanceId, instanceId)) continue;
    std::wstring enumKey = std::wstring(pnp::kEnumRoot) + L"\\" + device.instanceId;
    // The driver key goes with the device: "{class}\\NNNN" below the class key,
    // and nothing else, whatever the value says.
    if (auto driver = services::reg::ReadString(enumKey, L"Driver")) {
      std::size_t slash = driver->find(L'\\');
      if (slash != std::wstring::npos && slash > 0 && slash + 1 < driver->size() &&
          driver->find(L'\\', slash + 1) == std::wstring::npos) {
        services::reg::DeleteTree(std::wstring(pnp::kClassRoot) + L"\\" + *driver);
      }
    }
    return services::reg::DeleteTree(enumKey) ? 0 : platform::ERROR_GEN_FAILURE;
  }
  return platform::kErrorNoSuchDevinst;
}

}  // namespace kernel
