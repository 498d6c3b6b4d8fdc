// Loading and unloading kernel drivers by service name, with the services kept in
// the HKLM hive.
#include "kernel/services.h"

#include <algorithm>

#include "kernel/kernel.h"
#include "kernel/services_registry.h"
#include "platform/text.h"

#ifndef STATUS_IMAGE_ALREADY_LOADED
// Each status is defined here only when the included headers did not define it.
#define STATUS_IMAGE_ALREADY_LOADED KV_STATUS(0xC000010E)
#endif
#ifndef STATUS_INVALID_IMAGE_FORMAT
#define STATUS_INVALID_IMAGE_FORMAT KV_STATUS(0xC000007B)
#endif
#ifndef STATUS_DRIVER_UNABLE_TO_LOAD
#define STATUS_DRIVER_UNABLE_TO_LOAD KV_STATUS(0xC000026C)
#endif
#ifndef STATUS_DEVICE_BUSY
#define STATUS_DEVICE_BUSY KV_STATUS(0x80000011)
#endif

namespace services {
namespace {

// Upcases each unit through RtlUpcaseUnicodeChar so that names are keyed and compared without
// regard to case: u"Serial" and u"SERIAL" fold alike.
std::u16string Fold(const std::u16string& name) {
  std::u16string folded = name;
  for (char16_t& c : folded) c = RtlUpcaseUnicodeChar(c);
  return folded;
}

}  // namespace

std::wstring ServiceKey(const std::u16string& name) {
  return std::wstring(kServicesRoot) + L"\\" + text::FromUtf16(name);
}

KernelServices::KernelServices() = default;

// The list is taken out under the lock and the drivers are unloaded after it is released, newest
// first, since m_running is kept in load order.
KernelServices::~KernelServices() {
  std::vector<std::pair<std::u16string, PDRIVER_OBJECT>> running;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    running.swap(m_running);
  }
  for (auto it = running.rbegin(); it != running.rend(); ++it) kernel::UnloadDriver(it->second);
}

// A second registration under a name that folds the same replaces the first.
void KernelServices::RegisterDriver(const std::u16string& name, PDRIVER_INITIALIZE entry) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_registered[Fold(name)] = entry;
}

// The writes stop at the first failure, leaving the values already written in place.
bool KernelServices::Install(const std::u16string& name, std::uint32_t startType, const std::wstring& imagePath) {
  std::wstring key = ServiceKey(name);
  return reg::WriteDword(key, L"Type", kKernelDriver) && reg::WriteDword(key, L"Start", startType) &&
         reg::WriteDword(key, L"ErrorControl", 1) &&
         reg::WriteString(key, L"ImagePath", imagePath, reg::kExpandString) &&
         reg::WriteString(key, L"DisplayName", text::FromUtf16(name));
}

// The registry checks come first and take no lock; a service with no Start value is not treated as
// disabled.
NTSTATUS KernelServices::Start(const std::u16string& name) {
  std::wstring key = ServiceKey(name);
  if (!reg::KeyExists(key)) return STATUS_OBJECT_NAME_NOT_FOUND;
  auto type = reg::ReadDword(key, L"Type");
  if (!type || (*type != kKernelDriver && *type != kFileSystemDriver)) return STATUS_INVALID_IMAGE_FORMAT;
  auto start = reg::ReadDword(key, L"Start");
  if (start && *start == kDisabled) return STATUS_DRIVER_UNABLE_TO_LOAD;
  PDRIVER_INITIALIZE entry = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    std::u16string folded = Fold(name);
    for (const auto& r : m_running) {
      if (Fold(r.first) == folded) return STATUS_IMAGE_ALREADY_LOADED;
    }
    auto found = m_registered.find(folded);
    if (found == m_registered.end()) return STATUS_DRIVER_UNABLE_TO_LOAD;
    entry = found->second;
  }
  // The name is used here as the caller spelled it, not folded.
  std::u16string registryPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + name;
  NTSTATUS status = STATUS_SUCCESS;
  // m_lock is not held while LoadDriver runs the driver's entry routine.
  PDRIVER_OBJECT driver = kernel::LoadDriver(name, entry, &status, registryPath);
  // A null driver with a success status is still reported as a failure to load.
  if (driver == nullptr) return NT_SUCCESS(status) ? STATUS_DRIVER_UNABLE_TO_LOAD : status;
  std::lock_guard<std::mutex> guard(m_lock);
  m_running.emplace_back(name, driver);
  return STATUS_SUCCESS;
}

NTSTATUS KernelServices::Stop(const std::u16string& name) {
  PDRIVER_OBJECT driver = Driver(name);
  if (driver == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (driver->DriverUnload == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  // The in-use check is copied under the lock and called without it.
  std::function<bool(PDRIVER_OBJECT)> inUse;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    inUse = m_inUse;
  }
  // A driver whose devices sit in port stacks stays until those devices are removed.
  if (inUse && inUse(driver)) return STATUS_DEVICE_BUSY;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_running.erase(
        std::find_if(m_running.begin(), m_running.end(), [&](const auto& r) { return r.second == driver; }));
  }
  kernel::UnloadDriver(driver);
  return STATUS_SUCCESS;
}

// Names are gathered first; then each service whose Start value is 0, 1 or 2 and whose driver is
// registered is started. A service with no Start value is skipped, and only successful starts are
// counted.
int KernelServices::StartAutomatic() {
  std::vector<std::u16string> names;
  for (const std::wstring& name : reg::Subkeys(kServicesRoot)) names.push_back(text::ToUtf16(name));
  int started = 0;
  for (const std::u16string& name : names) {
    auto start = reg::ReadDword(ServiceKey(name), L"Start");
    if (!start || *start > kAutoStart) continue;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (!m_registered.count(Fold(name))) continue;
    }
    if (Start(name) == STATUS_SUCCESS) ++started;
  }
  return started;
}

bool KernelServices::IsRunning(const std::u16string& name) const { return Driver(name) != nullptr; }

// A linear scan in load order comparing folded names; nullptr when no match is running.
PDRIVER_OBJECT KernelServices::Driver(const std::u16string& name) const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::u16string folded = Fold(name);
  for (const auto& r : m_running) {
    if (Fold(r.first) == folded) return r.second;
  }
  return nullptr;
}

// Replaces any earlier check; an empty function means Stop never reports busy.
void KernelServices::SetInUseCheck(std::function<bool(PDRIVER_OBJECT)> inUse) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_inUse = std::move(inUse);
}

}  // namespace services
