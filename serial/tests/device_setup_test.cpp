// Device setup over the kernel: the present devices of every class (the PnP
// manager's ports and the root devices the hive records) with their hardware ids,
// and their removal with their keys.
#include "kernel/device_setup_inproc.h"

#include "kernel/services_registry.h"
#include "serial/backend_scripted.h"
#include "serial/tests/serial_fixture.h"

namespace serialtest {
namespace {

// Also the first part of the Driver value of ROOT\USB\0000, so that device's class key is kClass +
// kUsbClass + "\\0000".
constexpr wchar_t kUsbClass[] = L"{36FC9E60-C465-11CF-8056-444553540000}";
const std::wstring kEnum = L"SYSTEM\\CurrentControlSet\\Enum\\";
const std::wstring kClass = L"SYSTEM\\CurrentControlSet\\Control\\Class\\";

// Writes an instance key under Enum with DeviceDesc set to the instance id. ClassGUID is written
// only for a non-null classGuid, and HardwareID only for a non-empty list. A driver adds both a
// Driver value and a class key holding DriverDesc, and removal is checked to delete that key.
void RootDevice(const std::wstring& instance, const wchar_t* classGuid, const std::vector<std::wstring>& ids,
                const std::wstring& driver = {}) {
  std::wstring key = kEnum + instance;
  services::reg::WriteString(key, L"DeviceDesc", instance);
  if (classGuid) services::reg::WriteString(key, L"ClassGUID", classGuid);
  if (!ids.empty()) services::reg::WriteMultiString(key, L"HardwareID", ids);
  if (!driver.empty()) {
    services::reg::WriteString(key, L"Driver", driver);
    services::reg::WriteString(kClass + driver, L"DriverDesc", instance);
  }
}

// Turns AllPresentDevices into one line per device: the instance id, the class, then each hardware
// id after a space. A whole listing, order included, then compares in one EXPECT_EQ. A device
// without hardwareIds gets no ids on its line.
std::vector<std::wstring> Listed(platform::IDeviceSetup& setup) {
  std::vector<platform::DeviceEntry> devices;
  EXPECT_EQ(setup.AllPresentDevices(devices), 0u);
  std::vector<std::wstring> lines;
  for (const platform::DeviceEntry& device : devices) {
    std::wstring line = device.instanceId + L" " + device.classGuid;
    if (device.hardwareIds)
      for (const std::wstring& id : *device.hardwareIds) line += L" " + id;
    lines.push_back(line);
  }
  return lines;
}

TEST(InProcessDeviceSetup, DevicesOfEveryClassWithTheirHardwareIdsAndTheirRemoval) {
  KernelWorld world;
  serial::ScriptedBackend line;
  // The PnP manager's port is listed first, as ROOT\PORTS\0000 with the ports class and no
  // hardware ids.
  ASSERT_EQ(world.pnp.PlugPort(u"COM5", line), STATUS_SUCCESS);
  RootDevice(L"ROOT\\USB\\0000", kUsbClass, {L"USB\\ROOT_HUB", L"Zelnod"}, std::wstring(kUsbClass) + L"\\0000");
  RootDevice(L"ROOT\\USB\\0001", nullptr, {L"Zelnod"});  // never set up: no class
  RootDevice(L"ROOT\\SYSTEM\\0000", L"{4D36E97D-E325-11CE-BFC1-08002BE10318}", {});
  // A driver value that names more than one instance key leaves the class alone.
  RootDevice(L"ROOT\\USB\\0002", kUsbClass, {L"Zelnod"});
  // Here Driver is the bare class GUID, which names the whole USB class key rather than one
  // instance key under it.
  services::reg::WriteString(kEnum + L"ROOT\\USB\\0002", L"Driver", kUsbClass);
  kernel::InProcessDeviceSetup setup(world.pnp);

  const std::wstring ports = L" {4D36E978-E325-11CE-BFC1-08002BE10318}";
  // ROOT\USB\0001 is missing because it has no ClassGUID.
  EXPECT_EQ(Listed(setup), (std::vector<std::wstring>{
                               L"ROOT\\PORTS\\0000" + ports,
                               L"ROOT\\USB\\0000 " + std::wstring(kUsbClass) + L" USB\\ROOT_HUB Zelnod",
                               L"ROOT\\USB\\0002 " + std::wstring(kUsbClass) + L" Zelnod",
                               L"ROOT\\SYSTEM\\0000 {4D36E97D-E325-11CE-BFC1-08002BE10318}",
                           }));

  // A lower-case instance id removes the upper-case key, together with the class key its Driver
  // value named.
  EXPECT_EQ(setup.RemoveDevice(L"root\\usb\\0000"), 0u);
  EXPECT_FALSE(services::reg::KeyExists(kEnum + L"ROOT\\USB\\0000"));
  EXPECT_FALSE(services::reg::KeyExists(kClass + kUsbClass + L"\\0000"));
  // A device already removed, or one never listed, gives no such devinst.
  EXPECT_EQ(setup.RemoveDevice(L"ROOT\\USB\\0000"), platform::kErrorNoSuchDevinst);
  EXPECT_EQ(setup.RemoveDevice(L"ROOT\\USB\\0001"), platform::kErrorNoSuchDevinst);
  EXPECT_EQ(setup.RemoveDevice(L"ROOT\\USB\\0002"), 0u);
  // The removal succeeds, but the class key named by the bare Driver value stays.
  EXPECT_TRUE(services::reg::KeyExists(kClass + kUsbClass));

  EXPECT_EQ(setup.RemoveDevice(L"ROOT\\PORTS\\0000"), 0u);
  EXPECT_EQ(Listed(setup), (std::vector<std::wstring>{L"ROOT\\SYSTEM\\0000 {4D36E97D-E325-11CE-BFC1-08002BE10318}"}));
  EXPECT_EQ(setup.RemoveDevice(L"ROOT\\PORTS\\0000"), platform::kErrorNoSuchDevinst);
}

// Types 7 and 3 are the registry's multi-string and binary types. Only a multi-string or a plain
// kString yields ids; an expandable string and binary give none.
TEST(InProcessDeviceSetup, HardwareIdsFromAMultiStringOrASingleStringAndNoOtherType) {
  const struct {
    const char* what;
    std::uint32_t type;
    std::wstring data;  // stored with one more terminator
    std::wstring listed;
  } cases[] = {
      {"a multi-string", 7, std::wstring(L"USB\\ROOT_HUB\0Zelnod\0", 19), L" USB\\ROOT_HUB Zelnod"},
      {"a multi-string without its list terminator", 7, std::wstring(L"A\0Zelnod", 8), L" A Zelnod"},
      {"a multi-string with no ids", 7, L"", L""},
      {"a single string", services::reg::kString, L"Zelnod", L" Zelnod"},
      {"a single string ends at its terminator", services::reg::kString, std::wstring(L"Zelnod\0B", 8), L" Zelnod"},
      {"an empty string", services::reg::kString, L"", L""},
      {"an expandable string", services::reg::kExpandString, L"Zelnod", L""},
      {"binary", 3, L"Zelnod", L""},
  };
  // A fresh KernelWorld and setup for each case, so each listing shows only that case's HardwareID
  // value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KernelWorld world;
    // No ids here, so the next line writes HardwareID once, with the case's type.
    RootDevice(L"ROOT\\USB\\0000", kUsbClass, {});
    ASSERT_TRUE(services::reg::WriteString(kEnum + L"ROOT\\USB\\0000", L"HardwareID", c.data, c.type));
    kernel::InProcessDeviceSetup setup(world.pnp);
    EXPECT_EQ(Listed(setup), (std::vector<std::wstring>{L"ROOT\\USB\\0000 " + std::wstring(kUsbClass) + c.listed}));
  }
}

}  // namespace
}  // namespace serialtest
