#include "app/driver_install.h"

#include <cstdio>
#include <cwctype>
#include <system_error>

#include "platform/host_management.h"
#include "platform/paths.h"

namespace {

bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

void AddBothFilters(platform::IDeviceSetup& setup) {
  // A filter that cannot be written does not undo a running service.
  AddClassFilter(setup, kPortsClass, kDriverService, true);
  AddClassFilter(setup, kSecondClass, kDriverService, true);
}

}  // namespace

std::filesystem::path ProgramFolder(const std::filesystem::path& executable) { return executable.parent_path(); }

DriverResult InstallDriver(platform::IServiceManager& services, platform::IDeviceSetup& setup,
                           const std::filesystem::path& programFolder) {
  std::filesystem::path binary = programFolder / kDriverBinary;
  std::filesystem::path inf = programFolder / kDriverInf;

  std::error_code error;
  std::filesystem::path store = paths::DriverStore();
  std::filesystem::create_directories(store, error);
  if (error ||
      !std::filesystem::copy_file(inf, store / kDriverInf, std::filesystem::copy_options::overwrite_existing, error)) {
    std::fputs("Cannot copy Kvtrace.inf\n", stdout);
    std::fflush(stdout);
  }

  platform::ServiceStatus status;
  const bool running = services.OpenManager(false) == 0 && services.QueryServiceStatus(kDriverService, status) == 0 &&
                       status.state == platform::kServiceRunning;
  if (running && !status.deletePending) return {true, 0};

  if (std::uint32_t code = services.OpenManager(true)) return {false, code};
  if (running) {
    // An uninstallation that found the driver in use took its filters away and
    // left it running, marked for deletion: it goes the moment it stops, and a
    // marked service can neither be started again nor created anew. Stopped now,
    // it goes, and is installed afresh below; still in use, it cannot be kept.
    std::uint32_t stopped = services.StopService(kDriverService);
    if (stopped != 0 && stopped != platform::kErrorServiceNotActive) {
      std::fputs(kDriverMarkedInUse, stderr);
      std::fputc('\n', stderr);
      return {false, platform::kErrorServiceMarkedForDelete};
    }
  }
  platform::ServiceConfig config;
  config.name = kDriverService;
  config.displayName = kDriverService;
  config.type = platform::kServiceKernelDriver;
  config.startType = platform::kServiceAutoStart;
  config.errorControl = platform::kServiceErrorNormal;
  config.imagePath = binary.wstring();
  std::uint32_t code = services.CreateService(config);
  if (code == 0) {
    // A created service that does not start stays for the next attempt.
    if (std::uint32_t started = services.StartService(kDriverService)) return {false, started};
    AddBothFilters(setup);
    return {true, 0};
  }
  if (code != platform::kErrorServiceExists) return {false, code};
  if (std::uint32_t opened = services.OpenService(kDriverService)) return {false, opened};
  std::uint32_t started = services.StartService(kDriverService);
  if (started != 0 && started != platform::kErrorServiceAlreadyRunning) return {false, started};
  AddBothFilters(setup);
  return {true, 0};
}

bool IsDriverRunning(platform::IServiceManager& services) {
  if (services.OpenManager(false) != 0) return false;
  std::uint32_t state = 0;
  return services.QueryServiceState(kDriverService, state) == 0 && state == platform::kServiceRunning;
}

bool HostAnswers(platform::IServiceManager& services) {
  return services.OpenManager(false) != platform::kErrorHostUnavailable;
}

DriverResult UninstallDriver(platform::IServiceManager& services, platform::IDeviceSetup& setup) {
  if (std::uint32_t code = services.OpenManager(true)) return {false, code};
  // Without the service the filters stay: they may belong to an installation
  // that this manager does not see.
  if (std::uint32_t code = services.OpenService(kDriverService)) return {false, code};
  RemoveClassFilter(setup, kPortsClass, kDriverService, true);
  RemoveClassFilter(setup, kSecondClass, kDriverService, true);
  std::uint32_t stopped = services.StopService(kDriverService);
  std::uint32_t deleted = services.DeleteService(kDriverService);
  // A service that an earlier uninstallation marked for deletion goes the
  // moment it stops: after a stop that succeeded, its absence is the success.
  const bool goneWithStop = stopped == 0 && deleted == platform::kErrorServiceDoesNotExist;
  if (deleted != 0 && !goneWithStop) return {false, deleted};
  if (stopped != 0 && stopped != platform::kErrorServiceNotActive) return {false, stopped};
  return {true, 0};
}

bool AddClassFilter(platform::IDeviceSetup& setup, const std::wstring& classGuid, const std::wstring& service,
                    bool upper) {
  platform::ClassFilters filters;
  std::uint32_t code = setup.ReadClassFilters(classGuid, upper, filters);
  if (code != 0 && code != 2) return false;  // 2: no class key yet, created by the write
  if (code == 2) filters = {};
  for (const std::wstring& entry : filters.entries)
    if (SameName(entry, service)) return true;
  filters.entries.insert(filters.entries.begin(), service);
  filters.type = platform::kRegMultiSz;
  return setup.WriteClassFilters(classGuid, upper, filters) == 0;
}

bool RemoveClassFilter(platform::IDeviceSetup& setup, const std::wstring& classGuid, const std::wstring& service,
                       bool upper) {
  platform::ClassFilters filters;
  if (setup.ReadClassFilters(classGuid, upper, filters) != 0) return false;
  for (auto it = filters.entries.begin(); it != filters.entries.end(); ++it) {
    if (SameName(*it, service)) {
      filters.entries.erase(it);
      return setup.WriteClassFilters(classGuid, upper, filters) == 0;
    }
  }
  return false;
}
