// The object manager: symbolic links and their queries, directory queries in
// batches, lookups by name, object names, reference counts of deleted devices,
// and device properties of physical device objects.
#include <set>

#include "kernel/tests/test_driver.h"

namespace {

using namespace kvtest;

// Length counts bytes, not characters, and the buffer need not be terminated. For example, Length
// 30 gives 15 characters.
std::u16string Text(const UNICODE_STRING& s) { return std::u16string(s.Buffer, s.Length / sizeof(WCHAR)); }

// On failure this records a test failure and returns a null handle instead of stopping the test.
HANDLE OpenDirectory(const char16_t* path) {
  UNICODE_STRING name = Ustr(path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  EXPECT_EQ(ZwOpenDirectoryObject(&handle, DIRECTORY_QUERY, &attributes), STATUS_SUCCESS);
  return handle;
}

// Every entry of a directory, read in batches of at most `batch` bytes.
std::vector<std::pair<std::u16string, std::u16string>> ReadDirectory(HANDLE directory, ULONG batch,
                                                                     int* batches = nullptr) {
  std::vector<std::pair<std::u16string, std::u16string>> entries;
  std::vector<unsigned char> buffer(batch);
  // Carries the read position between calls. restart is true only for the first call, so each
  // later batch continues where the previous one stopped.
  ULONG context = 0;
  bool restart = true;
  int count = 0;
  for (;;) {
    ULONG returned = 0;
    NTSTATUS status = ZwQueryDirectoryObject(directory, buffer.data(), batch, FALSE, restart, &context, &returned);
    // Reached when a call returns no entries at all, for example a directory that is already fully
    // read.
    if (status == STATUS_NO_MORE_ENTRIES) break;
    EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_MORE_ENTRIES) << std::hex << status;
    // Stops on any failure status so the loop cannot spin on a call that never advances the
    // position.
    if (!NT_SUCCESS(status)) break;
    EXPECT_LE(returned, batch);
    ++count;
    restart = false;
    // Each batch is an array of entries ended by one whose name length is 0; the walk relies on
    // that terminator, not on returned.
    for (auto* info = reinterpret_cast<POBJECT_DIRECTORY_INFORMATION>(buffer.data()); info->Name.Length != 0; ++info) {
      entries.emplace_back(Text(info->Name), Text(info->TypeName));
    }
    // STATUS_SUCCESS marks the last batch and STATUS_MORE_ENTRIES means another call is needed, so
    // only success ends the loop here.
    if (status == STATUS_SUCCESS) break;
  }
  if (batches != nullptr) *batches = count;
  return entries;
}

TEST_F(KernelTest, TheNamespaceHasItsStandardDirectoriesAndLinks) {
  HANDLE root = OpenDirectory(u"\\");
  auto entries = ReadDirectory(root, 4096);
  std::set<std::pair<std::u16string, std::u16string>> names(entries.begin(), entries.end());
  EXPECT_TRUE(names.count({u"Device", u"Directory"}));
  EXPECT_TRUE(names.count({u"Driver", u"Directory"}));
  EXPECT_TRUE(names.count({u"??", u"Directory"}));
  EXPECT_TRUE(names.count({u"DosDevices", u"SymbolicLink"}));
  EXPECT_EQ(ZwClose(root), STATUS_SUCCESS);
  // The first close invalidates the handle, so closing it again is rejected rather than ignored.
  EXPECT_EQ(ZwClose(root), STATUS_INVALID_HANDLE);
}

TEST_F(KernelTest, ADirectoryReadsInBatchesUntilNoEntryIsLeft) {
  const char16_t* names[] = {u"Alpha", u"Bravo", u"Charlie", u"Delta", u"EchoWithALongerName"};
  for (const char16_t* name : names) {
    ASSERT_NE(kernel::LoadDriver(name, TestDriverEntry), nullptr);
  }
  HANDLE directory = OpenDirectory(u"\\Driver");
  int batches = 0;
  // 160 bytes cannot hold all five entries with their names, so the reader must loop. The entries
  // come back in the order the drivers were loaded, which the index comparison below relies on.
  auto entries = ReadDirectory(directory, 160, &batches);
  ASSERT_EQ(entries.size(), std::size(names));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].first, names[i]);
    EXPECT_EQ(entries[i].second, u"Driver");
  }
  EXPECT_GT(batches, 1);
  // The same directory in one batch.
  EXPECT_EQ(ReadDirectory(directory, 4096, &batches), entries);
  EXPECT_EQ(batches, 1);

  std::vector<unsigned char> buffer(4096);
  ULONG context = 0, returned = 0;
  // One entry at a time, then nothing left.
  ASSERT_EQ(ZwQueryDirectoryObject(directory, buffer.data(), 4096, TRUE, TRUE, &context, &returned),
            STATUS_MORE_ENTRIES);
  EXPECT_EQ(context, 1u);
  // A context equal to the number of entries points past the last one, so the next query finds
  // nothing.
  context = static_cast<ULONG>(std::size(names));
  EXPECT_EQ(ZwQueryDirectoryObject(directory, buffer.data(), 4096, TRUE, FALSE, &context, &returned),
            STATUS_NO_MORE_ENTRIES);
  // A buffer too small for one entry says how much one needs.
  EXPECT_EQ(ZwQueryDirectoryObject(directory, buffer.data(), 8, FALSE, TRUE, &context, &returned),
            STATUS_BUFFER_TOO_SMALL);
  // A single entry needs its own record plus the terminating record, with both strings and their
  // terminators: "Alpha" is 5 characters plus 1, "Driver" is 6 plus 1, so 13 WCHARs, or 26 bytes,
  // follow the two records.
  EXPECT_EQ(returned, 2 * sizeof(OBJECT_DIRECTORY_INFORMATION) + (5 + 1 + 6 + 1) * sizeof(WCHAR));
  ZwClose(directory);
}

TEST_F(KernelTest, ASymbolicLinkIsQueriedAndFollowedUntilItIsDeleted) {
  PDRIVER_OBJECT driver = LoadTestDriver(u"Links");
  TestDevice& device = CreateDevice(driver, u"\\Device\\Serial3");
  Link(u"\\DosDevices\\COM3", u"\\Device\\Serial3");

  UNICODE_STRING name = Ustr(u"\\??\\com3");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE link = nullptr;
  ASSERT_EQ(ZwOpenSymbolicLinkObject(&link, SYMBOLIC_LINK_QUERY, &attributes), STATUS_SUCCESS);
  WCHAR small[4];
  UNICODE_STRING target{0, sizeof(small), small};
  ULONG needed = 0;
  // The target "\Device\Serial3" is 15 characters; needed adds a terminator, giving 16 WCHARs, or
  // 32 bytes, while the buffer offers only 8.
  EXPECT_EQ(ZwQuerySymbolicLinkObject(link, &target, &needed), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, (15u + 1) * sizeof(WCHAR));
  std::vector<WCHAR> room(needed / sizeof(WCHAR));
  target = UNICODE_STRING{0, static_cast<USHORT>(needed), room.data()};
  ASSERT_EQ(ZwQuerySymbolicLinkObject(link, &target, &needed), STATUS_SUCCESS);
  EXPECT_EQ(Text(target), u"\\Device\\Serial3");
  // The buffer has room for the terminator, and the query writes it there.
  EXPECT_EQ(room.back(), 0);
  ZwClose(link);

  // Opening the device through the link reaches the device itself.
  auto handle = Open(L"COM3");
  EXPECT_EQ(device.Majors(), std::vector<UCHAR>{IRP_MJ_CREATE});
  Io().Close(handle);

  UNICODE_STRING linkName = Ustr(u"\\DosDevices\\COM3");
  EXPECT_EQ(IoDeleteSymbolicLink(&linkName), STATUS_SUCCESS);
  // The first delete removes the name, so a second delete cannot find it, and an open through the
  // old name fails.
  EXPECT_EQ(IoDeleteSymbolicLink(&linkName), STATUS_OBJECT_NAME_NOT_FOUND);
  platform::IDeviceIo::Handle gone;
  EXPECT_EQ(Io().Open(L"\\\\.\\COM3", gone), platform::ERROR_FILE_NOT_FOUND);
  // A link name may be created only once.
  Link(u"\\DosDevices\\COM3", u"\\Device\\Serial3");
  UNICODE_STRING target2 = Ustr(u"\\Device\\Serial3");
  // Link has just created the name again, so a second creation under the same name collides.
  EXPECT_EQ(IoCreateSymbolicLink(&linkName, &target2), STATUS_OBJECT_NAME_COLLISION);
}

TEST_F(KernelTest, ObjectsAreFoundByNameWithTheirType) {
  PDRIVER_OBJECT driver = LoadTestDriver(u"Serial");
  CreateDevice(driver, u"\\Device\\Serial0");
  PVOID object = nullptr;
  UNICODE_STRING name = Ustr(u"\\driver\\SERIAL");
  ASSERT_EQ(ObReferenceObjectByName(&name, OBJ_CASE_INSENSITIVE, nullptr, 0, *IoDriverObjectType, KernelMode, nullptr,
                                    &object),
            STATUS_SUCCESS);
  EXPECT_EQ(object, driver);
  ObDereferenceObject(object);
  // The name matches, but the object is a driver and not a device, so the type check fails.
  EXPECT_EQ(ObReferenceObjectByName(&name, OBJ_CASE_INSENSITIVE, nullptr, 0, *IoDeviceObjectType, KernelMode, nullptr,
                                    &object),
            STATUS_OBJECT_TYPE_MISMATCH);
  UNICODE_STRING missing = Ustr(u"\\Driver\\Parallel");
  EXPECT_EQ(ObReferenceObjectByName(&missing, OBJ_CASE_INSENSITIVE, nullptr, 0, *IoDriverObjectType, KernelMode,
                                    nullptr, &object),
            STATUS_OBJECT_NAME_NOT_FOUND);
  UNICODE_STRING noPath = Ustr(u"\\Nowhere\\Serial");
  // An intermediate directory that is missing gives PATH_NOT_FOUND, while a missing final name
  // gives NAME_NOT_FOUND.
  EXPECT_EQ(ObReferenceObjectByName(&noPath, OBJ_CASE_INSENSITIVE, nullptr, 0, nullptr, KernelMode, nullptr, &object),
            STATUS_OBJECT_PATH_NOT_FOUND);
  UNICODE_STRING relative = Ustr(u"Driver\\Serial");
  // A name without a leading backslash and with no root directory is rejected before any lookup.
  EXPECT_EQ(ObReferenceObjectByName(&relative, OBJ_CASE_INSENSITIVE, nullptr, 0, nullptr, KernelMode, nullptr, &object),
            STATUS_OBJECT_NAME_INVALID);
  // The driver object knows its devices; the driver's name is its full path.
  EXPECT_NE(driver->DeviceObject, nullptr);
  EXPECT_EQ(Text(driver->DriverName), u"\\Driver\\Serial");
}

TEST_F(KernelTest, ObjectNamesAreTheirFullPaths) {
  PDRIVER_OBJECT driver = LoadTestDriver(u"Names");
  TestDevice& named = CreateDevice(driver, u"\\Device\\Serial1");
  TestDevice& unnamed = CreateDevice(driver);
  alignas(8) unsigned char buffer[256];
  auto* info = reinterpret_cast<POBJECT_NAME_INFORMATION>(buffer);
  ULONG needed = 0;
  ASSERT_EQ(ObQueryNameString(named.device, info, sizeof(buffer), &needed), STATUS_SUCCESS);
  EXPECT_EQ(Text(info->Name), u"\\Device\\Serial1");
  // The size includes the header and the 15-character name with a terminator; one byte less is
  // rejected with INFO_LENGTH_MISMATCH.
  EXPECT_EQ(needed, sizeof(OBJECT_NAME_INFORMATION) + (15 + 1) * sizeof(WCHAR));
  EXPECT_EQ(ObQueryNameString(named.device, info, needed - 1, &needed), STATUS_INFO_LENGTH_MISMATCH);
  ASSERT_EQ(ObQueryNameString(unnamed.device, info, sizeof(buffer), &needed), STATUS_SUCCESS);
  // An unnamed device still succeeds, with an empty name.
  EXPECT_EQ(info->Name.Length, 0);
  EXPECT_EQ((named.device->Flags & DO_DEVICE_HAS_NAME) != 0, true);
  EXPECT_EQ((unnamed.device->Flags & DO_DEVICE_HAS_NAME) != 0, false);

  PDEVICE_OBJECT twin;
  UNICODE_STRING same = Ustr(u"\\Device\\SERIAL1");
  // Names collide regardless of case, so SERIAL1 clashes with Serial1.
  EXPECT_EQ(IoCreateDevice(driver, 0, &same, FILE_DEVICE_UNKNOWN, 0, FALSE, &twin), STATUS_OBJECT_NAME_COLLISION);
}

TEST_F(KernelTest, ADeletedDeviceLosesItsNameAndLivesUntilItsLastReference) {
  PDRIVER_OBJECT driver = LoadTestDriver(u"Lifetime");
  TestDevice& device = CreateDevice(driver, u"\\Device\\Gone0");
  PDEVICE_OBJECT pointer = device.device;
  // The extra reference keeps the object readable after IoDeleteDevice; deletion only unlinks it
  // from its name and from its driver's list.
  ObReferenceObject(pointer);
  IoDeleteDevice(pointer);
  EXPECT_TRUE(kernel::IsDeviceDeleted(pointer));
  EXPECT_EQ(pointer->Type, IO_TYPE_DEVICE);  // still readable while referenced
  // This was the driver's only device, so its list is now empty.
  EXPECT_EQ(driver->DeviceObject, nullptr);
  PVOID object;
  UNICODE_STRING name = Ustr(u"\\Device\\Gone0");
  EXPECT_EQ(ObReferenceObjectByName(&name, 0, nullptr, 0, nullptr, KernelMode, nullptr, &object),
            STATUS_OBJECT_NAME_NOT_FOUND);
  ObDereferenceObject(pointer);
  EXPECT_TRUE(kernel::IsDeviceDeleted(pointer));
}

TEST_F(KernelTest, ADriverListsItsDevicesNewestFirst) {
  PDRIVER_OBJECT driver = LoadTestDriver(u"Many");
  TestDevice& a = CreateDevice(driver, u"\\Device\\ManyA");
  TestDevice& b = CreateDevice(driver);
  TestDevice& c = CreateDevice(driver, u"\\Device\\ManyC");
  std::vector<PDEVICE_OBJECT> listed;
  // New devices go to the head of the NextDevice chain, so the walk sees them newest first.
  for (PDEVICE_OBJECT d = driver->DeviceObject; d != nullptr; d = d->NextDevice) listed.push_back(d);
  EXPECT_EQ(listed, (std::vector<PDEVICE_OBJECT>{c.device, b.device, a.device}));
  IoDeleteDevice(b.device);
  listed.clear();
  for (PDEVICE_OBJECT d = driver->DeviceObject; d != nullptr; d = d->NextDevice) listed.push_back(d);
  // Deleting the middle device relinks its neighbours.
  EXPECT_EQ(listed, (std::vector<PDEVICE_OBJECT>{c.device, a.device}));
}

TEST_F(KernelTest, APhysicalDeviceAnswersItsPropertiesInTwoSteps) {
  PDRIVER_OBJECT bus = LoadTestDriver(u"Bus");
  PDEVICE_OBJECT pdo;
  ASSERT_EQ(IoCreateDevice(bus, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo),
            STATUS_SUCCESS);
  const std::u16string key = u"{4d36e978-e325-11ce-bfc1-08002be10318}\\0003";
  kernel::SetDeviceProperty(pdo, DevicePropertyDriverKeyName, key);

  struct PropertyCase {
    DEVICE_REGISTRY_PROPERTY property;
    std::u16string expected;
  };
  const PropertyCase cases[] = {{DevicePropertyPhysicalDeviceObjectName, u"\\Device\\00000001"},
                                {DevicePropertyDriverKeyName, key}};
  for (const auto& c : cases) {
    ULONG size = 0;
    // A first call with no buffer only reports the size needed, including a terminator; the second
    // call fills a buffer of exactly that size.
    EXPECT_EQ(IoGetDeviceProperty(pdo, c.property, 0, nullptr, &size), STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(size, (c.expected.size() + 1) * sizeof(WCHAR));
    std::vector<WCHAR> value(size / sizeof(WCHAR));
    ASSERT_EQ(IoGetDeviceProperty(pdo, c.property, size, value.data(), &size), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(value.data()), c.expected);
  }
  ULONG size = 0;
  // This property was never set, so there is no value to report.
  EXPECT_EQ(IoGetDeviceProperty(pdo, DevicePropertyFriendlyName, 0, nullptr, &size), STATUS_OBJECT_NAME_NOT_FOUND);
  // Only a physical device object has properties.
  TestDevice& fdo = CreateDevice(bus);
  EXPECT_EQ(IoGetDeviceProperty(fdo.device, DevicePropertyDriverKeyName, 0, nullptr, &size),
            STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(KernelTest, DetachingTakesADeviceOffItsStack) {
  PDRIVER_OBJECT driver = LoadTestDriver(u"Detach");
  TestDevice& bottom = CreateDevice(driver, u"\\Device\\Detach0");
  TestDevice& filter = AttachDevice(driver, bottom);
  EXPECT_EQ(bottom.device->AttachedDevice, filter.device);
  // Detaching is done on the lower device, and it clears both directions of the link.
  IoDetachDevice(bottom.device);
  EXPECT_EQ(bottom.device->AttachedDevice, nullptr);
  EXPECT_EQ(filter.device->DeviceObjectExtension->AttachedTo, nullptr);
  // With nothing attached, the bottom is its own top.
  EXPECT_EQ(IoGetAttachedDevice(bottom.device), bottom.device);
  IoDeleteDevice(filter.device);
  IoDeleteDevice(bottom.device);
  EXPECT_TRUE(kernel::IsDeviceDeleted(bottom.device));
}

TEST_F(KernelTest, AThreadIsReferencedByItsHandleAndWaitedOn) {
  // Static so that a captureless lambda, which converts to a routine pointer, can be handed the
  // counter through the context argument. It is reset because its value outlives each run.
  static std::atomic<int> ran{0};
  ran = 0;
  HANDLE handle;
  ASSERT_EQ(PsCreateSystemThread(
                &handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                [](PVOID context) {
                  ++*static_cast<std::atomic<int>*>(context);
                  PsTerminateSystemThread(STATUS_SUCCESS);
                },
                &ran),
            STATUS_SUCCESS);
  PVOID thread = nullptr;
  // This takes a reference that keeps the thread object valid after its handle is closed below.
  ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
            STATUS_SUCCESS);
  PVOID wrongType;
  // The handle refers to a thread, so asking for a file object fails.
  EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, &wrongType, nullptr),
            STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
  // A thread object becomes signaled when the thread terminates, so the wait returns only after
  // the routine has counted.
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
  EXPECT_EQ(ran, 1);
  ObDereferenceObject(thread);
  // The handle was closed above, so it no longer resolves.
  EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, *PsThreadType, KernelMode, &wrongType, nullptr),
            STATUS_INVALID_HANDLE);
}

}  // namespace
