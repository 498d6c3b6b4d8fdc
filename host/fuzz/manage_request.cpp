// Feeds arbitrary Manage bodies to the host's answer. A body that is not read
// whole and well formed reaches no manager call at all, and a caller that is not
// root never reaches a call that changes services, class filters or devices, or
// asks for a reboot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/manage_requests.h"

namespace {

// Managers that remember whether anything reached them and whether it was a
// change; what they answer comes from the input, so both answers' paths run.
struct Recorder final : platform::IServiceManager, platform::IDeviceSetup, platform::IPower {
  bool called = false;
  bool changed = false;
  bool fullAccess = false;
  std::uint32_t error = platform::ERROR_SUCCESS;

  std::uint32_t Read() {
    called = true;
    return error;
  }
  std::uint32_t Change() {
    changed = true;
    return Read();
  }

  std::uint32_t OpenManager(bool full) override {
    fullAccess = full;
    return Read();
  }
  std::uint32_t OpenService(const std::wstring&) override { return Read(); }
  std::uint32_t OpenServiceFor(const std::wstring&, std::uint32_t access) override {
    if ((access & ~platform::kServiceReadAccess) != 0) fullAccess = true;
    return Read();
  }
  std::uint32_t CreateService(const platform::ServiceConfig&) override { return Change(); }
  std::uint32_t StartService(const std::wstring&) override { return Change(); }
  std::uint32_t StopService(const std::wstring&) override { return Change(); }
  std::uint32_t DeleteService(const std::wstring&) override { return Change(); }
  std::uint32_t QueryServiceState(const std::wstring&, std::uint32_t& state) override {
    state = 4;
    return Read();
  }
  std::uint32_t QueryServiceStatus(const std::wstring&, platform::ServiceStatus& status) override {
    status.state = 3;
    status.waitHint = 500;
    return Read();
  }
  std::uint32_t ReadClassFilters(const std::wstring&, bool, platform::ClassFilters& filters) override {
    filters.entries = {L"Kvtrace", L"other"};
    return Read();
  }
  std::uint32_t WriteClassFilters(const std::wstring&, bool, const platform::ClassFilters&) override {
    return Change();
  }
  std::vector<platform::DeviceEntry> PresentDevices(const std::wstring&) override {
    Read();
    platform::DeviceEntry port;
    port.instanceId = L"ROOT\\PORTS\\0000";
    port.portName = L"COM1";
    port.description = L"Virtual port";
    return {port};
  }
  std::uint32_t AllPresentDevices(std::vector<platform::DeviceEntry>& devices) override {
    devices = PresentDevices({});
    devices.front().hardwareIds = std::vector<std::wstring>{L"Zelnod"};
    return Read();
  }
  std::uint32_t RemoveDevice(const std::wstring&) override { return Change(); }
  std::uint32_t EnableShutdownPrivilege() override { return Read(); }
  std::uint32_t Reboot(std::uint32_t, std::uint32_t) override { return Change(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool root = (data[0] & 1) != 0;
  Recorder recorder;
  recorder.error = (data[0] & 2) != 0 ? platform::ERROR_ACCESS_DENIED : platform::ERROR_SUCCESS;
  host::Management management;
  management.services = &recorder;
  management.setup = &recorder;
  management.power = &recorder;
  platform::wire::BodyReader body(data + 1, size - 1);
  platform::wire::FrameWriter answer(platform::wire::kManaged, 1);
  const bool wellFormed = host::AnswerManageRequest(management, root, body, answer);
  if (!wellFormed && recorder.called) std::abort();
  if (!root && (recorder.changed || recorder.fullAccess)) std::abort();
  if (wellFormed) answer.Finish();
  return 0;
}
