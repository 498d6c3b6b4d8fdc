// The port host's service manager and device setup.
//
// TODO(issue 11): the port host's socket clients of the service manager and of
// device setup replace the interim answers below once they land. Until then the
// driver counts as running when its control device opens through the host, and
// everything that would change the machine is refused as needing the host.
#include "ui/host_services.h"

namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr const wchar_t* kControlDevice = L"\\\\.\\Kvtrace";
constexpr const wchar_t* kCaptureService = L"Kvtrace";

class InterimServiceManager : public platform::IServiceManager {
 public:
  explicit InterimServiceManager(platform::IDeviceIo& io) : m_io(io) {}
  std::uint32_t OpenManager(bool fullAccess) override { return fullAccess ? kErrorAccessDenied : 0; }
  std::uint32_t OpenService(const std::wstring& name) override {
    return name == kCaptureService && ControlDeviceOpens() ? 0 : platform::kErrorServiceDoesNotExist;
  }
  std::uint32_t CreateService(const platform::ServiceConfig&) override { return kErrorAccessDenied; }
  std::uint32_t StartService(const std::wstring&) override { return kErrorAccessDenied; }
  std::uint32_t StopService(const std::wstring&) override { return kErrorAccessDenied; }
  std::uint32_t DeleteService(const std::wstring&) override { return kErrorAccessDenied; }
  std::uint32_t QueryServiceState(const std::wstring& name, std::uint32_t& state) override {
    if (name != kCaptureService) return platform::kErrorServiceDoesNotExist;
    state = ControlDeviceOpens() ? platform::kServiceRunning : platform::kServiceStopped;
    return 0;
  }

 private:
  bool ControlDeviceOpens() {
    platform::IDeviceIo::Handle handle = platform::IDeviceIo::kInvalidHandle;
    if (m_io.Open(kControlDevice, handle) != platform::ERROR_SUCCESS) return false;
    m_io.Close(handle);
    return true;
  }
  platform::IDeviceIo& m_io;
};

class InterimDeviceSetup : public platform::IDeviceSetup {
 public:
  std::uint32_t ReadClassFilters(const std::wstring&, bool, platform::ClassFilters&) override {
    return kErrorFileNotFound;
  }
  std::uint32_t WriteClassFilters(const std::wstring&, bool, const platform::ClassFilters&) override {
    return kErrorAccessDenied;
  }
  // The port enumeration still finds the host's ports in its serial device map.
  std::vector<platform::DeviceEntry> PresentDevices(const std::wstring&) override { return {}; }
};

}  // namespace

HostServices MakeHostServices(platform::IDeviceIo& deviceIo) {
  HostServices host;
  host.services = std::make_unique<InterimServiceManager>(deviceIo);
  host.setup = std::make_unique<InterimDeviceSetup>();
  return host;
}
