// The host's answers to Manage bodies without a socket: a device list the answer
// frame cannot carry is refused whole, never cut or sent oversized.
#include "host/manage_requests.h"

#include <gtest/gtest.h>

#include "platform/host_management.h"

namespace hosttest {
namespace {

namespace wire = platform::wire;

// Answers every list with the devices a test gives it; the rest is never asked.
struct ListedSetup final : platform::IServiceManager, platform::IDeviceSetup {
  // Both listing calls hand back this vector whole. Every other member does nothing and reports 0,
  // so only the device list shapes the answer.
  std::vector<platform::DeviceEntry> devices;

  std::uint32_t OpenManager(bool) override { return 0; }
  std::uint32_t OpenService(const std::wstring&) override { return 0; }
  std::uint32_t OpenServiceFor(const std::wstring&, std::uint32_t) override { return 0; }
  std::uint32_t CreateService(const platform::ServiceConfig&) override { return 0; }
  std::uint32_t StartService(const std::wstring&) override { return 0; }
  std::uint32_t StopService(const std::wstring&) override { return 0; }
  std::uint32_t DeleteService(const std::wstring&) override { return 0; }
  std::uint32_t QueryServiceState(const std::wstring&, std::uint32_t&) override { return 0; }
  std::uint32_t QueryServiceStatus(const std::wstring&, platform::ServiceStatus&) override { return 0; }
  std::uint32_t ReadClassFilters(const std::wstring&, bool, platform::ClassFilters&) override { return 0; }
  std::uint32_t WriteClassFilters(const std::wstring&, bool, const platform::ClassFilters&) override { return 0; }
  std::vector<platform::DeviceEntry> PresentDevices(const std::wstring&) override { return devices; }
  std::uint32_t AllPresentDevices(std::vector<platform::DeviceEntry>& all) override {
    all = devices;
    return 0;
  }
  std::uint32_t RemoveDevice(const std::wstring&) override { return 0; }
};

// The error of the answer to a request for every present device, and its size.
std::uint32_t AskAllDevices(ListedSetup& setup, std::size_t& frameBytes) {
  // One ListedSetup serves as both the service manager and the device setup, since it implements
  // both interfaces.
  host::Management management;
  management.services = &setup;
  management.setup = &setup;
  // Only the first byte is set, and it selects the every-device request; the other three bytes
  // stay zero.
  std::vector<std::uint8_t> request(4);
  request[0] = wire::kAllPresentDevices;
  wire::BodyReader body(request.data(), request.size());
  wire::FrameWriter answer(wire::kManaged, 1);
  // Even a refused list must produce an answer frame, so the call is expected to succeed in every
  // case.
  EXPECT_TRUE(host::AnswerManageRequest(management, true, body, answer));
  std::vector<std::uint8_t> bytes = answer.Finish();
  frameBytes = bytes.size();
  // The answer body starts after the frame header, and its first u32 is the error code.
  wire::BodyReader reader(bytes.data() + wire::kFrameHeaderSize, bytes.size() - wire::kFrameHeaderSize);
  // This starts at ~0u so that a failed read cannot pass for success, which is 0.
  std::uint32_t error = ~0u;
  EXPECT_TRUE(reader.U32(error));
  return error;
}

// Builds a device with `ids` hardware ids, each made of `idLength` copies of L'z'. Only these two
// sizes vary between cases.
platform::DeviceEntry Device(std::size_t idLength, std::size_t ids) {
  platform::DeviceEntry device;
  device.instanceId = L"ROOT\\USB\\0000";
  device.classGuid = L"{36FC9E60-C465-11CF-8056-444553540000}";
  device.hardwareIds = std::vector<std::wstring>(ids, std::wstring(idLength, L'z'));
  return device;
}

TEST(ManageAnswer, ADeviceListTheFrameCannotCarryIsRefusedWhole) {
  struct Case {
    const char* what;
    std::size_t devices, idLength, ids;
    std::uint32_t error;
  };
  // Each refused case breaks one limit: the entry count, the hardware-id count, the length of one
  // text, or the total frame size. In the last case every text fits on its own, but 300 devices
  // together pass kMaxFrameSize.
  const Case cases[] = {
      {"a small list", 3, 6, 2, 0},
      {"more devices than a list holds", wire::kMaxListEntries + 1, 6, 1, platform::ERROR_MORE_DATA},
      {"more ids than a list holds", 1, 6, wire::kMaxListEntries + 1, platform::ERROR_MORE_DATA},
      {"an id longer than a text", 1, wire::kMaxTextBytes / 2 + 1, 1, platform::ERROR_MORE_DATA},
      {"fitting texts beyond the frame", 300, wire::kMaxTextBytes / 2, 1, platform::ERROR_MORE_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListedSetup setup;
    setup.devices.assign(c.devices, Device(c.idLength, c.ids));
    std::size_t frameBytes = 0;
    EXPECT_EQ(AskAllDevices(setup, frameBytes), c.error);
    // This holds for refusals too: a list that does not fit is answered with ERROR_MORE_DATA, not
    // with a cut or oversized frame.
    EXPECT_LE(frameBytes, wire::kMaxFrameSize);
  }
}

}  // namespace
}  // namespace hosttest
