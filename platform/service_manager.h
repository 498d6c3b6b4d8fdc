// The service control manager, as the program sees it: kernel services that are
// created, started, stopped, deleted and asked for their state by name. Every call
// answers with a Win32 error code (0 on success). The in-process implementation is
// in kernel/; the program itself reaches the port host's.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t kErrorServiceDisabled = 1058;
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kErrorServiceCannotAcceptCtrl = 1061;
inline constexpr std::uint32_t kErrorServiceNotActive = 1062;
inline constexpr std::uint32_t kErrorServiceMarkedForDelete = 1072;
inline constexpr std::uint32_t kErrorServiceExists = 1073;

inline constexpr std::uint32_t kServiceKernelDriver = 1;
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kServiceDemandStart = 3;
inline constexpr std::uint32_t kServiceErrorNormal = 1;

// The states a service reports.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;

// Access rights on a service. Rights beyond those that only read need
// administrator rights where the manager checks them.
inline constexpr std::uint32_t kServiceQueryConfig = 0x0001;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceEnumerateDependents = 0x0008;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kServiceInterrogate = 0x0080;
inline constexpr std::uint32_t kServiceDelete = 0x00010000;
inline constexpr std::uint32_t kServiceReadControl = 0x00020000;
inline constexpr std::uint32_t kServiceReadAccess =
    kServiceQueryConfig | kServiceQueryStatus | kServiceEnumerateDependents | kServiceInterrogate | kServiceReadControl;

// What a service reports of itself: its state, how long (milliseconds) a pending
// change is expected to take, and whether it is marked for deletion (it goes
// once it has stopped).
struct ServiceStatus {
  std::uint32_t state = kServiceStopped;
  std::uint32_t waitHint = 0;
  bool deletePending = false;
};

struct ServiceConfig {
  std::wstring name;
  std::wstring displayName;
  std::uint32_t type = kServiceKernelDriver;
  std::uint32_t startType = kServiceDemandStart;
  std::uint32_t errorControl = kServiceErrorNormal;
  std::wstring imagePath;
};

class IServiceManager {
 public:
  virtual ~IServiceManager() = default;
  // Opening the manager itself: full access needs administrator rights where the
  // manager checks them.
  virtual std::uint32_t OpenManager(bool fullAccess) = 0;
  // 0 when the service exists, kErrorServiceDoesNotExist otherwise.
  virtual std::uint32_t OpenService(const std::wstring& name) = 0;
  // Opening a service for `access` (kService* rights): kErrorServiceDoesNotExist,
  // or ERROR_ACCESS_DENIED when the caller may not have those rights.
  virtual std::uint32_t OpenServiceFor(const std::wstring& name, std::uint32_t access) = 0;
  // kErrorServiceExists when a service of that name is there (it is left as it is).
  virtual std::uint32_t CreateService(const ServiceConfig& config) = 0;
  virtual std::uint32_t StartService(const std::wstring& name) = 0;
  virtual std::uint32_t StopService(const std::wstring& name) = 0;
  // A service that still runs is marked for deletion and goes when it stops;
  // deleting a marked one again gives kErrorServiceMarkedForDelete.
  virtual std::uint32_t DeleteService(const std::wstring& name) = 0;
  virtual std::uint32_t QueryServiceState(const std::wstring& name, std::uint32_t& state) = 0;
  virtual std::uint32_t QueryServiceStatus(const std::wstring& name, ServiceStatus& status) = 0;
};

}  // namespace platform
