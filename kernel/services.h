// Kernel services: drivers the machine can load, each under a service name. A
// service is a key SYSTEM\CurrentControlSet\Services\<name> of the HKLM hive with
// its Type, Start, ErrorControl and ImagePath values, as the service control manager
// writes and reads it; starting it calls the DriverEntry of the driver registered
// under that name, stopping it calls the driver's unload routine. The image path is
// kept and shown but no file is opened: the drivers are linked in.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/wdm.h"

namespace services {

// Service types and start types, with the numbers the registry gives them.
enum : std::uint32_t {
  kKernelDriver = 1,
  kFileSystemDriver = 2,
  kBootStart = 0,
  kSystemStart = 1,
  kAutoStart = 2,
  kDemandStart = 3,
  kDisabled = 4,
};

inline constexpr wchar_t kServicesRoot[] = L"SYSTEM\\CurrentControlSet\\Services";
// L"SYSTEM\\CurrentControlSet\\Services\\<name>"
std::wstring ServiceKey(const std::u16string& name);

class KernelServices {
 public:
  KernelServices();
  // Unloads every driver still loaded, the last loaded first.
  ~KernelServices();
  KernelServices(const KernelServices&) = delete;
  KernelServices& operator=(const KernelServices&) = delete;

  // The driver code the machine holds for a service name.
  void RegisterDriver(const std::u16string& name, PDRIVER_INITIALIZE entry);

  // Writes the service's key (a kernel driver, normal error control).
  bool Install(const std::u16string& name, std::uint32_t startType, const std::wstring& imagePath);

  // STATUS_SUCCESS when the driver is loaded now. STATUS_OBJECT_NAME_NOT_FOUND: no
  // service key; STATUS_IMAGE_ALREADY_LOADED: already running; STATUS_INVALID_IMAGE_FORMAT:
  // the service is not a kernel or file-system driver; STATUS_DRIVER_UNABLE_TO_LOAD:
  // the service is disabled or no driver is registered under its name; otherwise the
  // failure that DriverEntry returned.
  NTSTATUS Start(const std::u16string& name);
  // STATUS_SUCCESS when the driver was unloaded. STATUS_OBJECT_NAME_NOT_FOUND: not
  // running; STATUS_INVALID_DEVICE_REQUEST: it has no unload routine;
  // STATUS_DEVICE_BUSY: it still has devices in Plug and Play stacks.
  NTSTATUS Stop(const std::u16string& name);
  // Starts every installed service with a boot, system or automatic start type whose
  // driver is registered, in the order of the service keys. Returns how many started.
  int StartAutomatic();

  bool IsRunning(const std::u16string& name) const;
  PDRIVER_OBJECT Driver(const std::u16string& name) const;

  // The PnP manager's answer to "does this driver still have devices in a stack".
  void SetInUseCheck(std::function<bool(PDRIVER_OBJECT)> inUse);

 private:
  mutable std::mutex m_lock;
  std::map<std::u16string, PDRIVER_INITIALIZE> m_registered;         // folded names
  std::vector<std::pair<std::u16string, PDRIVER_OBJECT>> m_running;  // load order
  std::function<bool(PDRIVER_OBJECT)> m_inUse;
};

}  // namespace services
