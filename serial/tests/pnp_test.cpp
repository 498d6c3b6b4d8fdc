// The PnP manager: each port's stack of bus device, our serial function device and
// the class upper filters named in the HKLM hive, in order; start (failing, or
// finished later by a filter), stop, query and cancel, surprise removal with a handle
// open, orderly removal, device usage and power passing through; unplug and re-plug.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/services_registry.h"
#include "kernel/verifier.h"
#include "platform/text.h"
#include "serial/backend_scripted.h"
#include "serial/tests/serial_fixture.h"

namespace serialtest {
namespace {

// ---- A class upper filter for the tests: it attaches in its add-device routine,
// passes every request down, and writes what it sees into a log.
struct FilterLog {
  // Guards `lines` and `finishers`. The logging helpers take it, and so does FilterPnp when it
  // queues a finisher thread.
  std::mutex lock;
  std::vector<std::string> lines;
  // When set, FilterPnp holds each start request and completes it later from a finisher thread.
  // SetUp clears it for every test.
  bool pendStart = false;
  // When set, FilterAddDevice for TestFilterA allocates pool that nothing frees, so a later stop
  // of that driver has something to report.
  bool leakInAddDevice = false;
  // Threads that pass a held start down the stack. TearDown joins every one of them, so none
  // outlives its test.
  std::vector<std::thread> finishers;

  void Add(std::string line) {
    std::lock_guard<std::mutex> guard(lock);
    lines.push_back(std::move(line));
  }
  // Returns a copy taken under the lock, so callers can scan it while filter threads keep adding
  // lines.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock);
    return lines;
  }
  // Compares whole lines, such as "TestFilterA:pnp:23". A line that only contains the text does
  // not match.
  bool Has(const std::string& line) {
    auto all = Lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock);
    lines.clear();
  }
} g_log;

// Per-device state of a test filter: the device it attached above, and the driver's short name,
// which prefixes its log lines.
struct FilterExtension {
  PDEVICE_OBJECT lower;
  // Filled by snprintf in FilterAddDevice, so a name longer than 31 characters is cut to fit with
  // its terminator.
  char name[32];
};

// Keeps the part after the last backslash, so "\Driver\TestFilterA" gives "TestFilterA". Length
// counts bytes, hence the division by sizeof(WCHAR). With no backslash, rfind gives npos, npos + 1
// wraps to 0, and the whole name is kept.
std::string DriverNameOf(PDRIVER_OBJECT driver) {
  std::u16string name(driver->DriverName.Buffer, driver->DriverName.Length / sizeof(WCHAR));
  return text::ToUtf8(text::FromUtf16(name.substr(name.rfind(u'\\') + 1)));
}

// Default dispatch for every major function. Skipping the stack location hands the lower driver
// this filter's own parameters unchanged.
NTSTATUS FilterPassDown(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<FilterExtension*>(device->DeviceExtension);
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(ext->lower, irp);
}

// Logs each PnP request as "name:pnp:minor", with the minor in decimal, then sends it down. A
// start can be held for later, and a removal also takes this filter's device out of the stack.
NTSTATUS FilterPnp(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<FilterExtension*>(device->DeviceExtension);
  UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  g_log.Add(std::string(ext->name) + ":pnp:" + std::to_string(minor));
  // The held start is marked pending before STATUS_PENDING is returned, so the caller waits for
  // the later completion instead of taking the return as final.
  if (minor == IRP_MN_START_DEVICE && g_log.pendStart) {
    // Finishes the start later, from another thread.
    IoMarkIrpPending(irp);
    // Copied out of the extension so the finisher thread needs only the IRP and the lower device.
    PDEVICE_OBJECT lower = ext->lower;
    // Taken so this emplace and TearDown's swap never touch the vector at the same time.
    std::lock_guard<std::mutex> guard(g_log.lock);
    g_log.finishers.emplace_back([irp, lower] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      g_log.Add("start finished later");
      // Gives the lower stack location this filter's parameters before sending the start on. The
      // lower drivers' completion then finishes the IRP.
      IoCopyCurrentIrpStackLocationToNext(irp);
      IoCallDriver(lower, irp);
    });
    return STATUS_PENDING;
  }
  // The removal goes down the stack first. Only then does the filter detach and delete its device.
  // `lower` is held locally because the extension goes away with IoDeleteDevice.
  if (minor == IRP_MN_REMOVE_DEVICE) {
    PDEVICE_OBJECT lower = ext->lower;
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS status = IoCallDriver(lower, irp);
    IoDetachDevice(lower);
    IoDeleteDevice(device);
    return status;
  }
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(ext->lower, irp);
}

// Logs each power request, lets the next power IRP reach this device with PoStartNextPowerIrp, and
// sends this one down with PoCallDriver.
NTSTATUS FilterPower(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<FilterExtension*>(device->DeviceExtension);
  g_log.Add(std::string(ext->name) + ":power:" + std::to_string(IoGetCurrentIrpStackLocation(irp)->MinorFunction));
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(ext->lower, irp);
}

NTSTATUS FilterAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  PDEVICE_OBJECT device = nullptr;
  // An unnamed device with room for a FilterExtension. On failure nothing is attached and the
  // status goes back to the PnP manager.
  NTSTATUS status = IoCreateDevice(driver, sizeof(FilterExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  auto* ext = static_cast<FilterExtension*>(device->DeviceExtension);
  std::string name = DriverNameOf(driver);
  std::snprintf(ext->name, sizeof ext->name, "%s", name.c_str());
  // Attaches to whatever is on top of pdo's stack at this moment, so the order in which filters
  // are added decides their order in the stack. Null means the attach failed, and the new device
  // is deleted.
  ext->lower = IoAttachDeviceToDeviceStack(device, pdo);
  if (ext->lower == nullptr) {
    IoDeleteDevice(device);
    return STATUS_NO_SUCH_DEVICE;
  }
  // Copies the lower device's buffering and power-pagable flags and its type, so requests pass
  // through this filter the way the device below expects them.
  device->Flags |= ext->lower->Flags & (DO_BUFFERED_IO | DO_DIRECT_IO | DO_POWER_PAGABLE);
  device->DeviceType = ext->lower->DeviceType;
  // Until this flag is cleared, the device is still being initialized and does not take requests.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  // Logged only after a successful attach, so the order of the "add:" lines is the attach order.
  g_log.Add("add:" + name);
  if (g_log.leakInAddDevice && name == "TestFilterA")
    ExAllocatePoolWithTag(NonPagedPoolNx, 16, 0x4B41454C /* "LEAK" */);
  return STATUS_SUCCESS;
}

// Logged so a test can see that stopping the service reached this unload routine.
VOID FilterUnload(PDRIVER_OBJECT driver) { g_log.Add("unload:" + DriverNameOf(driver)); }

// The entry point of both test filter services. They share every routine and tell their devices
// apart only by driver name.
NTSTATUS FilterEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  for (auto& entry : driver->MajorFunction) entry = FilterPassDown;
  driver->MajorFunction[IRP_MJ_PNP] = FilterPnp;
  driver->MajorFunction[IRP_MJ_POWER] = FilterPower;
  driver->DriverExtension->AddDevice = FilterAddDevice;
  driver->DriverUnload = FilterUnload;
  return STATUS_SUCCESS;
}

// The Ports class key under the class root. SetUp and the tests write its UpperFilters value.
std::wstring PortsClassKey() { return std::wstring(pnp::kClassRoot) + L"\\" + text::FromUtf16(pnp::kPortsClassGuid); }

// Completion routine for AskBaudRate. It wakes the waiting caller and returns
// STATUS_MORE_PROCESSING_REQUIRED, so completion stops here and the caller can read the status and
// free the IRP.
NTSTATUS AnswerDone(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Asks `device` alone for the port's rate, as the port host looks at a port.
NTSTATUS AskBaudRate(PDEVICE_OBJECT device, SERIAL_BAUD_RATE& rate) {
  // Sized by the device's own StackSize, so the IRP enters at that device and nothing stacked
  // above it sees the request.
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  // The answer lands directly in the caller's `rate`, since it is the IRP's system buffer.
  irp->AssociatedIrp.SystemBuffer = &rate;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_SERIAL_GET_BAUD_RATE;
  next->Parameters.DeviceIoControl.OutputBufferLength = sizeof rate;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // Fires on success, error and cancel alike, so the wait below always ends.
  IoSetCompletionRoutine(irp, AnswerDone, &done, TRUE, TRUE, TRUE);
  IoCallDriver(device, irp);
  // Waits even if IoCallDriver already finished, because the completion routine signals the event
  // in every case.
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  // Read before IoFreeIrp. The IRP still belongs to this function because its completion was
  // stopped.
  NTSTATUS status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  return status;
}

// The names of the drivers of a port's stack, from the bus device up.
std::vector<std::string> StackDrivers(PDEVICE_OBJECT pdo) {
  std::vector<std::string> names;
  // Climbs through AttachedDevice, so the list runs from the bus device up to the topmost filter.
  for (PDEVICE_OBJECT d = pdo; d != nullptr; d = d->AttachedDevice) names.push_back(DriverNameOf(d->DriverObject));
  return names;
}

// Each test gets a fresh KernelWorld and scripted line. SetUp installs two filter services and
// lists them as the Ports class's upper filters, A before B.
class PnpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // g_log is shared by the whole file, so its lines and both flags are reset for every test.
    g_log.Clear();
    g_log.pendStart = false;
    g_log.leakInAddDevice = false;
    for (const char16_t* name : {u"TestFilterA", u"TestFilterB"}) {
      // Both services register the same entry point and image path and differ only in name.
      world.services.RegisterDriver(name, FilterEntry);
      world.services.Install(name, services::kDemandStart, L"\\SystemRoot\\System32\\drivers\\testfilter.sys");
    }
    // The order of this multi-string is the order in which the filters are stacked above Serial.
    services::reg::WriteMultiString(PortsClassKey(), L"UpperFilters", {L"TestFilterA", L"TestFilterB"});
  }
  // Joins the finisher threads outside the lock, because each finisher calls g_log.Add, which
  // takes that same lock.
  void TearDown() override {
    std::vector<std::thread> finishers;
    {
      std::lock_guard<std::mutex> guard(g_log.lock);
      finishers.swap(g_log.finishers);
    }
    for (auto& t : finishers) t.join();
  }

  // Finds the port by name among those the manager reports. An unknown name fails the test and
  // returns a default PortInfo.
  pnp::PortInfo Info(const std::u16string& port) {
    for (const auto& p : world.pnp.Ports()) {
      if (p.portName == port) return p;
    }
    ADD_FAILURE() << "no such port";
    return {};
  }

  // Declared before `world`, so it is destroyed after it and outlives any stack still using it.
  serial::ScriptedBackend line;
  KernelWorld world;
};

TEST_F(PnpTest, APortsStackHasTheBusDeviceTheSerialDeviceAndTheFiltersInOrder) {
  ASSERT_EQ(world.pnp.PlugPort(u"COM3", line, L"Test port"), STATUS_SUCCESS);
  PDEVICE_OBJECT pdo = world.pnp.PhysicalDevice(u"COM3");
  ASSERT_NE(pdo, nullptr);
  // Bus device at the bottom, then Serial, then the filters in UpperFilters order.
  EXPECT_EQ(StackDrivers(pdo), (std::vector<std::string>{"PnpManager", "Serial", "TestFilterA", "TestFilterB"}));
  EXPECT_TRUE(g_log.Has("TestFilterB:pnp:0")) << "the start went through the whole stack";
  // Comparing the two iterators checks that "add:TestFilterA" appears earlier in the log than
  // "add:TestFilterB".
  EXPECT_LT(std::find(g_log.lines.begin(), g_log.lines.end(), "add:TestFilterA"),
            std::find(g_log.lines.begin(), g_log.lines.end(), "add:TestFilterB"));

  pnp::PortInfo info = Info(u"COM3");
  EXPECT_TRUE(info.started);
  EXPECT_EQ(info.deviceName, u"\\Device\\Serial0");
  // The first port gets instance 0000. EachPortHasAnInstanceOfItsOwn shows that a second port gets
  // 0001.
  EXPECT_EQ(info.instanceId, u"ROOT\\PORTS\\0000");
  EXPECT_EQ(info.driverKeyName, std::u16string(pnp::kPortsClassGuid) + u"\\0000");

  // What the driver and the program read about the device.
  WCHAR buffer[128];
  ULONG length = 0;
  // Properties are read from the bus device. `sizeof buffer` passes the byte size of the
  // 128-character buffer.
  ASSERT_EQ(IoGetDeviceProperty(pdo, DevicePropertyDriverKeyName, sizeof buffer, buffer, &length), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), info.driverKeyName);
  ASSERT_EQ(IoGetDeviceProperty(pdo, DevicePropertyPhysicalDeviceObjectName, sizeof buffer, buffer, &length),
            STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), info.pdoName);
  // The port name is stored under the instance's Device Parameters key, and its description on the
  // instance key itself.
  std::wstring enumKey = std::wstring(pnp::kEnumRoot) + L"\\ROOT\\PORTS\\0000";
  EXPECT_EQ(services::reg::ReadString(enumKey + L"\\Device Parameters", L"PortName"), L"COM3");
  EXPECT_EQ(services::reg::ReadString(enumKey, L"DeviceDesc"), L"Test port");
  // The device map holds a value named after the device, whose data is the port name.
  EXPECT_EQ(services::reg::ReadString(pnp::kSerialDeviceMap, L"\\Device\\Serial0"), L"COM3");

  // Requests of a program go through the filters to the port.
  Handle com = world.Open(L"COM3");
  ASSERT_NE(com, platform::IDeviceIo::kInvalidHandle);
  // The write passes TestFilterB, TestFilterA and Serial before it reaches the scripted line.
  EXPECT_EQ(world.WriteAll(com, {'o', 'k'}), platform::ERROR_SUCCESS);
  EXPECT_EQ(line.Transmitted(), (Bytes{'o', 'k'}));
  world.io.Close(com);
}

// The way a capture driver finds a port: the COMn link names \Device\SerialN, a
// device of the driver object \Driver\Serial, whose stack ends in the bus device.
TEST_F(PnpTest, ThePortIsFoundByItsLinkAndInTheSerialDriver) {
  ASSERT_EQ(world.pnp.PlugPort(u"COM3", line), STATUS_SUCCESS);
  std::u16string linkPath = u"\\??\\COM3";
  // Both lengths are in bytes, two per UTF-16 unit, with no terminator counted.
  UNICODE_STRING linkName{static_cast<USHORT>(linkPath.size() * 2), static_cast<USHORT>(linkPath.size() * 2),
                          linkPath.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &linkName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE link = nullptr;
  ASSERT_EQ(ZwOpenSymbolicLinkObject(&link, SYMBOLIC_LINK_QUERY, &attributes), STATUS_SUCCESS);
  WCHAR target[128];
  // Starts empty with a maximum of 256 bytes. The query sets Length to the size of the target.
  UNICODE_STRING targetName{0, sizeof target, target};
  ASSERT_EQ(ZwQuerySymbolicLinkObject(link, &targetName, nullptr), STATUS_SUCCESS);
  ZwClose(link);
  EXPECT_EQ(std::u16string(target, targetName.Length / 2), u"\\Device\\Serial0");

  std::u16string driverPath = u"\\Driver\\Serial";
  UNICODE_STRING driverName{static_cast<USHORT>(driverPath.size() * 2), static_cast<USHORT>(driverPath.size() * 2),
                            driverPath.data()};
  PVOID object = nullptr;
  // Returns a referenced driver object, which the ObDereferenceObject at the end gives back.
  ASSERT_EQ(ObReferenceObjectByName(&driverName, OBJ_CASE_INSENSITIVE, nullptr, 0, *IoDriverObjectType, KernelMode,
                                    nullptr, &object),
            STATUS_SUCCESS);
  auto* driver = static_cast<PDRIVER_OBJECT>(object);
  // The driver object's DeviceObject list holds Serial's function device for this single port.
  ASSERT_NE(driver->DeviceObject, nullptr);
  EXPECT_EQ(driver->DeviceObject->DeviceType, static_cast<DEVICE_TYPE>(FILE_DEVICE_SERIAL_PORT));
  // The device directly below Serial's function device is the bus device of COM3.
  EXPECT_EQ(IoGetLowerDeviceObject(driver->DeviceObject), world.pnp.PhysicalDevice(u"COM3"));
  ObDereferenceObject(IoGetLowerDeviceObject(driver->DeviceObject));
  ObDereferenceObject(object);
}

TEST_F(PnpTest, UnplugAndReplugAttachesTheFiltersAgainInOrder) {
  ASSERT_EQ(world.pnp.PlugPort(u"COM4", line), STATUS_SUCCESS);
  pnp::PortInfo first = Info(u"COM4");
  PDRIVER_OBJECT filterA = world.services.Driver(u"TestFilterA");
  ASSERT_NE(filterA, nullptr);

  ASSERT_EQ(world.pnp.UnplugPort(u"COM4"), STATUS_SUCCESS);
  // Unplugging sends the top filter a surprise removal and then a removal.
  EXPECT_TRUE(g_log.Has("TestFilterA:pnp:23")) << "surprise removal";
  EXPECT_TRUE(g_log.Has("TestFilterA:pnp:2")) << "removal";
  // FilterPnp deleted the filter's only device when the removal passed through.
  EXPECT_EQ(filterA->DeviceObject, nullptr) << "the filter deleted its device";
  EXPECT_EQ(world.pnp.PhysicalDevice(u"COM4"), nullptr);
  EXPECT_FALSE(Info(u"COM4").present);
  // The device map value for \Device\Serial0 is deleted along with the port.
  EXPECT_EQ(services::reg::ReadString(pnp::kSerialDeviceMap, L"\\Device\\Serial0"), std::nullopt);
  std::uint32_t error = 0;
  world.Open(L"COM4", &error);
  EXPECT_EQ(error, platform::ERROR_FILE_NOT_FOUND);

  // Cleared so the re-plug's own lines start at index 0.
  g_log.Clear();
  ASSERT_EQ(world.pnp.PlugPort(u"COM4", line), STATUS_SUCCESS);
  EXPECT_EQ(g_log.Lines().at(0), "add:TestFilterA");
  EXPECT_EQ(g_log.Lines().at(1), "add:TestFilterB");
  PDEVICE_OBJECT pdo = world.pnp.PhysicalDevice(u"COM4");
  EXPECT_EQ(StackDrivers(pdo), (std::vector<std::string>{"PnpManager", "Serial", "TestFilterA", "TestFilterB"}));
  pnp::PortInfo second = Info(u"COM4");
  EXPECT_EQ(second.driverKeyName, first.driverKeyName) << "the same device comes back under its driver key";
  EXPECT_NE(second.pdoName, first.pdoName) << "a new bus device";
  Handle com = world.Open(L"COM4", &error);
  EXPECT_EQ(error, platform::ERROR_SUCCESS);
  world.io.Close(com);
}

// The port host looks at a port's settings on its function device while an
// administrator removes the port: the removal waits until the look is over, so
// no request reaches a deleted device, and then goes through.
TEST_F(PnpTest, ARemovalWaitsWhileTheFunctionDeviceIsInUse) {
  ASSERT_EQ(world.pnp.PlugPort(u"COM6", line), STATUS_SUCCESS);
  // Collects verifier violations raised from here on. They are checked at the end of the test.
  kernel::verifier::Collector violations;
  // What the removal has come to: it waits its turn, or it is over.
  std::mutex stateLock;
  std::condition_variable changed;
  bool waiting = false;
  bool done = false;
  // Runs when the removal starts waiting for the device in use. It records that and wakes the
  // waiter below.
  world.pnp.SetRemovalWaitHook([&] {
    std::lock_guard<std::mutex> guard(stateLock);
    waiting = true;
    changed.notify_all();
  });
  std::future<NTSTATUS> removal;
  bool waitedInUse = false;
  bool doneInUse = true;
  std::string driver;
  NTSTATUS asked = STATUS_UNSUCCESSFUL;
  SERIAL_BAUD_RATE rate{};
  // Calls the lambda with Serial's function device held in use. The removal is started inside it,
  // so the removal finds the device busy.
  const bool used = world.pnp.UseFunctionDevice(u"COM6", [&](PDEVICE_OBJECT function) {
    driver = DriverNameOf(function->DriverObject);
    // Runs RemovePort on its own thread. The future keeps its status until get() below.
    removal = std::async(std::launch::async, [&] {
      const NTSTATUS status = world.pnp.RemovePort(u"COM6");
      std::lock_guard<std::mutex> guard(stateLock);
      done = true;
      changed.notify_all();
      return status;
    });
    {
      std::unique_lock<std::mutex> state(stateLock);
      // Only a hang takes this long.
      changed.wait_for(state, std::chrono::seconds(60), [&] { return waiting || done; });
      waitedInUse = waiting;
    }
    // Sent to the function device alone while the removal is held back. It must still be answered
    // with a real rate.
    asked = AskBaudRate(function, rate);
    std::lock_guard<std::mutex> state(stateLock);
    // Sampled before the device is released. False shows the removal has not finished while the
    // device is in use.
    doneInUse = done;
  });
  ASSERT_TRUE(used);
  EXPECT_EQ(driver, "Serial") << "the function device, below the filters";
  EXPECT_TRUE(waitedInUse) << "the removal did not wait for the device in use";
  EXPECT_FALSE(doneInUse) << "the removal went through while the device was in use";
  EXPECT_EQ(asked, STATUS_SUCCESS);
  EXPECT_NE(rate.BaudRate, 0u);
  // Waits for the removal thread, which can finish only after UseFunctionDevice has released the
  // device.
  EXPECT_EQ(removal.get(), STATUS_SUCCESS);
  // Cleared because the hook captures locals of this test.
  world.pnp.SetRemovalWaitHook(nullptr);
  EXPECT_FALSE(Info(u"COM6").present);
  // With no stack left, UseFunctionDevice returns false and never calls the lambda.
  EXPECT_FALSE(world.pnp.UseFunctionDevice(u"COM6", [](PDEVICE_OBJECT) { ADD_FAILURE() << "no stack to use"; }));
  EXPECT_TRUE(violations.Violations().empty()) << violations.Violations().front().message;
}

TEST_F(PnpTest, AFilterCanFinishTheStartLater) {
  // Set before plugging, so the first start goes through the held path in FilterPnp.
  g_log.pendStart = true;
  ASSERT_EQ(world.pnp.PlugPort(u"COM5", line), STATUS_SUCCESS);
  // Checked as soon as PlugPort returns, so the plug must have waited for the held start to be
  // finished.
  EXPECT_TRUE(g_log.Has("start finished later"));
  EXPECT_TRUE(Info(u"COM5").started);
  Handle com = world.Open(L"COM5");
  EXPECT_NE(com, platform::IDeviceIo::kInvalidHandle);
  world.io.Close(com);
}

TEST_F(PnpTest, AFailingStartTakesTheStackDownAndLeavesThePortNotStarted) {
  // The scripted line refuses to open, so Serial's start fails and PlugPort returns
  // STATUS_DEVICE_NOT_CONNECTED.
  line.FailOpen("no such line");
  EXPECT_EQ(world.pnp.PlugPort(u"COM6", line), STATUS_DEVICE_NOT_CONNECTED);
  pnp::PortInfo info = Info(u"COM6");
  // The port stays present but not started, and it keeps the failing status.
  EXPECT_TRUE(info.present);
  EXPECT_FALSE(info.started);
  EXPECT_EQ(info.startStatus, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(g_log.Has("TestFilterB:pnp:2")) << "the filters were removed again";
  EXPECT_EQ(world.services.Driver(u"TestFilterB")->DeviceObject, nullptr);
  std::uint32_t error = 0;
  world.Open(L"COM6", &error);
  EXPECT_EQ(error, platform::ERROR_FILE_NOT_FOUND);

  line.FailOpen("");
  // StartPort builds and starts the stack again for the port that is still present.
  EXPECT_EQ(world.pnp.StartPort(u"COM6"), STATUS_SUCCESS);
  Handle com = world.Open(L"COM6", &error);
  EXPECT_EQ(error, platform::ERROR_SUCCESS);
  world.io.Close(com);
}

TEST_F(PnpTest, SurpriseRemovalEndsPendingRequestsAndRemovalWaitsForTheLastHandle) {
  ASSERT_EQ(world.pnp.PlugPort(u"COM8", line), STATUS_SUCCESS);
  Handle com = world.Open(L"COM8");
  ASSERT_NE(com, platform::IDeviceIo::kInvalidHandle);
  Bytes buffer(4);
  platform::Overlapped overlapped;
  std::uint32_t bytes = 0;
  // The read stays pending, so the surprise removal has an outstanding request to end.
  ASSERT_EQ(world.io.Read(com, buffer.data(), 4, &bytes, &overlapped), platform::ERROR_IO_PENDING);

  // UsesLine tells whether a port stack still refers to this scripted line.
  EXPECT_TRUE(world.pnp.UsesLine(line));
  ASSERT_EQ(world.pnp.UnplugPort(u"COM8"), STATUS_SUCCESS);
  EXPECT_TRUE(world.pnp.UsesLine(line)) << "the stack waits for its handle and still stands on the line";
  // Waits for the pending read, which the surprise removal ended as aborted.
  EXPECT_EQ(world.io.GetOverlappedResult(com, overlapped, bytes, true), platform::ERROR_OPERATION_ABORTED);
  EXPECT_NE(world.WriteAll(com, {'x'}), platform::ERROR_SUCCESS) << "the device is gone";
  EXPECT_TRUE(g_log.Has("TestFilterA:pnp:23"));
  EXPECT_FALSE(g_log.Has("TestFilterA:pnp:2")) << "no removal while a handle is open";

  world.io.Close(com);
  // Completes removals that were waiting for their last handle to close.
  world.pnp.FinishRemovals();
  EXPECT_FALSE(world.pnp.UsesLine(line));
  EXPECT_TRUE(g_log.Has("TestFilterA:pnp:2"));
  EXPECT_EQ(world.services.Driver(u"TestFilterA")->DeviceObject, nullptr);
}

TEST_F(PnpTest, QueriesAreRefusedWhileThePortIsOpenAndCancelledQueriesChangeNothing) {
  ASSERT_EQ(world.pnp.PlugPort(u"COM10", line), STATUS_SUCCESS);
  Handle com = world.Open(L"COM10");
  ASSERT_NE(com, platform::IDeviceIo::kInvalidHandle);
  // The status returned by both refused queries here, and by the refused service stop in
  // AFilterWithDevicesInAStackCannotBeUnloaded.
  const NTSTATUS busy = static_cast<NTSTATUS>(0x80000011);
  // With a handle open, the query is refused, so neither the removal nor the stop is carried out.
  EXPECT_EQ(world.pnp.RemovePort(u"COM10"), busy);
  EXPECT_EQ(world.pnp.StopPort(u"COM10"), busy);
  EXPECT_TRUE(g_log.Has("TestFilterA:pnp:3")) << "the refused query was cancelled";
  EXPECT_EQ(world.WriteAll(com, {'s'}), platform::ERROR_SUCCESS) << "the port goes on working";
  world.io.Close(com);

  // Sends the stop query and then its cancel, so the port is left started.
  EXPECT_EQ(world.pnp.QueryAndCancel(u"COM10", IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_TRUE(g_log.Has("TestFilterB:pnp:6"));
  com = world.Open(L"COM10");
  EXPECT_NE(com, platform::IDeviceIo::kInvalidHandle) << "a cancelled stop leaves the port started";
  world.io.Close(com);

  // With no handle open, the stop goes through, and the port cannot be opened until it is started
  // again.
  EXPECT_EQ(world.pnp.StopPort(u"COM10"), STATUS_SUCCESS);
  std::uint32_t error = 0;
  world.Open(L"COM10", &error);
  EXPECT_NE(error, platform::ERROR_SUCCESS) << "a stopped port cannot be opened";
  EXPECT_EQ(world.pnp.StartPort(u"COM10"), STATUS_SUCCESS);
  com = world.Open(L"COM10", &error);
  EXPECT_EQ(error, platform::ERROR_SUCCESS);
  world.io.Close(com);

  EXPECT_EQ(world.pnp.RemovePort(u"COM10"), STATUS_SUCCESS);
  // An orderly removal shows the top filter minor 1 and then minor 2.
  EXPECT_TRUE(g_log.Has("TestFilterB:pnp:1"));
  EXPECT_TRUE(g_log.Has("TestFilterB:pnp:2"));
  EXPECT_FALSE(Info(u"COM10").present);
}

TEST_F(PnpTest, DeviceUsageAndPowerPassThroughTheStack) {
  ASSERT_EQ(world.pnp.PlugPort(u"COM11", line), STATUS_SUCCESS);
  // The paging usage notification passes through the filters as minor 22.
  EXPECT_EQ(world.pnp.DeviceUsageNotification(u"COM11", DeviceUsageTypePaging, true), STATUS_SUCCESS);
  EXPECT_TRUE(g_log.Has("TestFilterA:pnp:22"));
  // Setting power to D3 sends a power request through both filters, each logging minor 2.
  EXPECT_EQ(world.pnp.SetDevicePower(u"COM11", PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_TRUE(g_log.Has("TestFilterB:power:2"));
  EXPECT_TRUE(g_log.Has("TestFilterA:power:2"));
}

TEST_F(PnpTest, AFilterWithDevicesInAStackCannotBeUnloaded) {
  ASSERT_EQ(world.pnp.PlugPort(u"COM12", line), STATUS_SUCCESS);
  // Stopping the service is refused while TestFilterA still has a device in a stack. Once the port
  // is unplugged, that device is gone and the stop runs the unload routine.
  EXPECT_EQ(world.services.Stop(u"TestFilterA"), static_cast<NTSTATUS>(0x80000011));
  ASSERT_EQ(world.pnp.UnplugPort(u"COM12"), STATUS_SUCCESS);
  EXPECT_EQ(world.services.Stop(u"TestFilterA"), STATUS_SUCCESS);
  EXPECT_TRUE(g_log.Has("unload:TestFilterA"));
}

TEST_F(PnpTest, PoolTakenInAnAddDeviceRoutineCountsToItsDriver) {
  g_log.leakInAddDevice = true;
  ASSERT_EQ(world.pnp.PlugPort(u"COM15", line), STATUS_SUCCESS);
  ASSERT_EQ(world.pnp.UnplugPort(u"COM15"), STATUS_SUCCESS);
  // Created after the unplug, so only what the service stop reports is checked. The pool taken in
  // FilterAddDevice counts to TestFilterA.
  kernel::verifier::Collector violations;
  EXPECT_EQ(world.services.Stop(u"TestFilterA"), STATUS_SUCCESS);
  EXPECT_TRUE(violations.Fired(kernel::verifier::Rule::PoolLeak));
}

TEST_F(PnpTest, AFilterThatCannotBeLoadedIsLeftOut) {
  // NotInstalled names no installed service, so it is skipped and TestFilterB still attaches above
  // Serial.
  services::reg::WriteMultiString(PortsClassKey(), L"UpperFilters", {L"NotInstalled", L"TestFilterB"});
  ASSERT_EQ(world.pnp.PlugPort(u"COM13", line), STATUS_SUCCESS);
  EXPECT_EQ(StackDrivers(world.pnp.PhysicalDevice(u"COM13")),
            (std::vector<std::string>{"PnpManager", "Serial", "TestFilterB"}));
}

TEST_F(PnpTest, AnUpperFiltersValueOfAnotherTypeNamesNoFilter) {
  // Deleted first, so the value is written again with the expand-string type.
  services::reg::DeleteValue(PortsClassKey(), L"UpperFilters");
  services::reg::WriteString(PortsClassKey(), L"UpperFilters", L"TestFilterA", services::reg::kExpandString);
  ASSERT_EQ(world.pnp.PlugPort(u"COM14", line), STATUS_SUCCESS);
  EXPECT_EQ(StackDrivers(world.pnp.PhysicalDevice(u"COM14")), (std::vector<std::string>{"PnpManager", "Serial"}));
}

TEST_F(PnpTest, AnUpperFiltersValueThatIsASingleStringNamesOneFilter) {
  services::reg::DeleteValue(PortsClassKey(), L"UpperFilters");
  // The length of 23 keeps the embedded null (11 characters, a null, then 11). Written as a single
  // string, the value names only TestFilterA, as the expectation shows.
  services::reg::WriteString(PortsClassKey(), L"UpperFilters", std::wstring(L"TestFilterA\0TestFilterB", 23));
  ASSERT_EQ(world.pnp.PlugPort(u"COM15", line), STATUS_SUCCESS);
  EXPECT_EQ(StackDrivers(world.pnp.PhysicalDevice(u"COM15")),
            (std::vector<std::string>{"PnpManager", "Serial", "TestFilterA"}));
}

TEST_F(PnpTest, EachPortHasAnInstanceOfItsOwn) {
  ASSERT_EQ(world.pnp.PlugPort(u"COM20", line), STATUS_SUCCESS);
  serial::ScriptedBackend other;
  ASSERT_EQ(world.pnp.PlugPort(u"COM21", other), STATUS_SUCCESS);
  // The second port gets the next instance number.
  EXPECT_EQ(Info(u"COM21").instanceId, u"ROOT\\PORTS\\0001");
  // Plugging a port name that is already present fails with a name collision and leaves the
  // existing port in place.
  EXPECT_EQ(world.pnp.PlugPort(u"COM21", other), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(world.pnp.UnplugPort(u"COM21"), STATUS_SUCCESS);  // before its line goes
}

}  // namespace
}  // namespace serialtest
