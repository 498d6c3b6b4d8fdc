/*
 * Serves the platform service-manager interface from the service keys of the HKLM hive and the
 * KernelServices driver table, returning 0 or a Win32-style error number. Each call that takes a
 * name first rejects names that are empty or hold a slash or backslash, then calls Settle, which
 * removes a service marked for deletion once its driver is no longer running. DeleteService on a
 * running driver only writes the DeleteFlag value; the StopService that unloads it, or
 * DeleteMarkedServices at start, later removes the key. NTSTATUS results from starting and
 * stopping are mapped to the error numbers callers expect.
 */
#include "kernel/service_manager_inproc.h"

#include "kernel/services_registry.h"
#include "platform/text.h"

namespace kernel {
namespace {

constexpr std::uint32_t kErrorGenFailure = 31;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorBadExeFormat = 193;
constexpr std::uint32_t kErrorInvalidServiceControl = 1052;
constexpr std::uint32_t kErrorBadDriver = 2001;

constexpr std::uint32_t kErrorInvalidName = 123;

// A nonzero DWORD under this name in a service key marks the service for deletion.
constexpr wchar_t kDeleteFlag[] = L"DeleteFlag";

// A service name is one key below the services key: no separator may turn it
// into the path of another key (a subkey of some other service).
bool ValidName(const std::wstring& name) { return !name.empty() && name.find_first_of(L"\\/") == std::wstring::npos; }

std::wstring KeyOf(const std::wstring& name) { return services::ServiceKey(text::ToUtf16(name)); }

bool Exists(const std::wstring& name) { return services::reg::KeyExists(KeyOf(name)); }

}  // namespace

// A missing or unreadable value counts as 0, so the service is not marked.
bool InProcessServiceManager::MarkedForDelete(const std::wstring& name) const {
  return services::reg::ReadDword(KeyOf(name), kDeleteFlag).value_or(0) != 0;
}

// The running check comes before deleting, so a marked service whose driver is loaded stays and
// reports as present.
bool InProcessServiceManager::Settle(const std::wstring& name) {
  if (!Exists(name)) return false;
  if (MarkedForDelete(name) && !m_services.IsRunning(text::ToUtf16(name))) {
    services::reg::DeleteTree(KeyOf(name));
    return false;
  }
  return true;
}

void InProcessServiceManager::DeleteMarkedServices() {
  for (const std::wstring& name : services::reg::Subkeys(services::kServicesRoot)) Settle(name);
}

// No handles are kept, so opening the manager always succeeds whatever access is asked.
std::uint32_t InProcessServiceManager::OpenManager(bool) { return 0; }

std::uint32_t InProcessServiceManager::OpenService(const std::wstring& name) {
  if (!ValidName(name)) return kErrorInvalidName;
  return Settle(name) ? 0 : platform::kErrorServiceDoesNotExist;
}

// The access mask is ignored; this behaves as OpenService.
std::uint32_t InProcessServiceManager::OpenServiceFor(const std::wstring& name, std::uint32_t) {
  return OpenService(name);
}

// An existing key refuses creation, with the marked-for-delete error when a deletion is pending.
// Install writes Type 1 and ErrorControl 1, then the config's Type and ErrorControl overwrite
// them, and DisplayName replaces the one Install wrote only when the config gives one.
std::uint32_t InProcessServiceManager::CreateService(const platform::ServiceConfig& config) {
  if (!ValidName(config.name)) return kErrorInvalidParameter;
  if (Settle(config.name)) {
    return MarkedForDelete(config.name) ? platform::kErrorServiceMarkedForDelete : platform::kErrorServiceExists;
  }
  std::u16string name = text::ToUtf16(config.name);
  if (!m_services.Install(name, config.startType, config.imagePath)) return kErrorGenFailure;
  std::wstring key = services::ServiceKey(name);
  services::reg::WriteDword(key, L"Type", config.type);
  services::reg::WriteDword(key, L"ErrorControl", config.errorControl);
  if (!config.displayName.empty()) services::reg::WriteString(key, L"DisplayName", config.displayName);
  return 0;
}

std::uint32_t InProcessServiceManager::StartService(const std::wstring& name) {
  if (!ValidName(name)) return kErrorInvalidName;
  if (!Settle(name)) return platform::kErrorServiceDoesNotExist;
  if (MarkedForDelete(name)) return platform::kErrorServiceMarkedForDelete;
  std::wstring key = services::ServiceKey(text::ToUtf16(name));
  // Checked here so that a disabled service reports the disabled error rather than the bad-driver
  // error that Start's own check would map to; a missing Start value never equals kDisabled.
  if (services::reg::ReadDword(key, L"Start") == services::kDisabled) return platform::kErrorServiceDisabled;
  NTSTATUS status = m_services.Start(text::ToUtf16(name));
  if (status == STATUS_SUCCESS) return 0;
  switch (static_cast<std::uint32_t>(status)) {
    case 0xC000010E:
      return platform::kErrorServiceAlreadyRunning;  // image already loaded
    case 0xC0000034:
      return platform::kErrorServiceDoesNotExist;  // object name not found
    case 0xC000007B:
      return kErrorBadExeFormat;
    case 0xC000026C:
      return kErrorBadDriver;  // unable to load
    default:
      return kErrorGenFailure;
  }
}

std::uint32_t InProcessServiceManager::StopService(const std::wstring& name) {
  if (!ValidName(name)) return kErrorInvalidName;
  if (!Settle(name)) return platform::kErrorServiceDoesNotExist;
  NTSTATUS status = m_services.Stop(text::ToUtf16(name));
  if (status == STATUS_SUCCESS) {
    // Stopping may be what a pending deletion waited for; this removes the key in that case.
    Settle(name);
    return 0;
  }
  switch (static_cast<std::uint32_t>(status)) {
    case 0xC0000034:
      return platform::kErrorServiceNotActive;
    case 0xC0000010:
      return kErrorInvalidServiceControl;  // no unload routine
    default:
      return platform::kErrorServiceCannotAcceptCtrl;  // devices still in stacks
  }
}

std::uint32_t InProcessServiceManager::DeleteService(const std::wstring& name) {
  if (!ValidName(name)) return kErrorInvalidName;
  if (!Settle(name)) return platform::kErrorServiceDoesNotExist;
  if (MarkedForDelete(name)) return platform::kErrorServiceMarkedForDelete;
  // A driver still loaded keeps its service until it is stopped.
  if (m_services.IsRunning(text::ToUtf16(name))) {
    // Returns 0 with the key left in place; until the driver stops, the service still reads as
    // present, with deletePending set.
    return services::reg::WriteDword(KeyOf(name), kDeleteFlag, 1) ? 0 : kErrorGenFailure;
  }
  return services::reg::DeleteTree(KeyOf(name)) ? 0 : kErrorGenFailure;
}

std::uint32_t InProcessServiceManager::QueryServiceState(const std::wstring& name, std::uint32_t& state) {
  platform::ServiceStatus status;
  std::uint32_t error = QueryServiceStatus(name, status);
  if (error == 0) state = status.state;
  return error;
}

std::uint32_t InProcessServiceManager::QueryServiceStatus(const std::wstring& name, platform::ServiceStatus& status) {
  if (!ValidName(name)) return kErrorInvalidName;
  if (!Settle(name)) return platform::kErrorServiceDoesNotExist;
  // Drivers load and unload within the call that asks for it: nothing is pending.
  status = {};
  status.state = m_services.IsRunning(text::ToUtf16(name)) ? platform::kServiceRunning : platform::kServiceStopped;
  status.deletePending = MarkedForDelete(name);
  return 0;
}

}  // namespace kernel
