// Device and driver objects: creation and deletion, device stacks (attach,
// detach, the devices above and below), device properties of physical device
// objects, and loading and unloading drivers.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_set>

#include "kernel/internal.h"

using kernel::verifier::Report;
using kernel::verifier::Rule;

namespace kernel::detail {
namespace {

// A lock that readers take without writing a line that other readers write:
// each reader counts itself in a slot of its own thread, and a writer waits
// until every slot is empty. Every request reads the device stacks, often from
// several threads at once; writers (creating, deleting, attaching devices) are
// rare. Readers never wait while counted, and no section takes it again.
class ReaderBiasedLock {
 public:
  // Counts this thread in its own slot before it reads the writer flag; with both steps
  // sequentially consistent and the writer raising its flag before scanning the slots, either this
  // reader sees the flag or the writer sees the count. If a writer is active, the reader takes its
  // count back, waits for the flag to clear, and tries again.
  void lock_shared() {
    std::atomic<long>& slot = Slot();
    for (;;) {
      slot.fetch_add(1, std::memory_order_seq_cst);
      if (!m_writer.load(std::memory_order_seq_cst)) return;
      // Withdrawing the count is what lets a waiting writer see this slot empty; a reader that
      // stayed counted while spinning would leave the writer and itself each waiting on the other.
      slot.fetch_sub(1, std::memory_order_release);
      while (m_writer.load(std::memory_order_acquire)) std::this_thread::yield();
    }
  }
  // Decrements the calling thread's own slot, so a shared hold must be released on the thread that
  // took it.
  void unlock_shared() { Slot().fetch_sub(1, std::memory_order_release); }
  // The mutex lets only one writer in at a time. Once the flag is up, new readers back off, and
  // the writer waits until every slot has drained to zero.
  void lock() {
    m_writers.lock();
    m_writer.store(true, std::memory_order_seq_cst);
    for (ReaderSlot& slot : m_slots) {
      while (slot.count.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    }
  }
  // The flag drops before the mutex is released; readers spinning in lock_shared can then count
  // themselves, and the next writer must raise the flag and scan again.
  void unlock() {
    m_writer.store(false, std::memory_order_release);
    m_writers.unlock();
  }

 private:
  // Threads are given slots round-robin, so with more than 32 threads some share a slot; the
  // counts add up and stay correct, and those threads only share a cache line.
  static constexpr std::size_t kSlots = 32;
  // Each count gets a 64-byte line of its own, so readers on different slots do not write the same
  // line.
  struct alignas(64) ReaderSlot {
    std::atomic<long> count{0};
  };
  std::atomic<long>& Slot() {
    static std::atomic<std::size_t> next{0};
    // Each thread picks its slot once, on first use. For example, the 33rd thread gets index 32 %
    // 32 = 0 and shares slot 0 with the first thread. The counter is static, so every instance of
    // the lock shares it.
    thread_local const std::size_t index = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return m_slots[index].count;
  }

  // The flag sits on a line apart from the slots, so readers' count writes do not share a line
  // with the flag they read.
  alignas(64) std::atomic<bool> m_writer{false};
  std::mutex m_writers;
  ReaderSlot m_slots[kSlots];
};

// The live set, driver device lists and stack links. Every request's routing
// only reads them, so readers share the lock.
ReaderBiasedLock gDevicesLock;
// Holds device objects from IoCreateDevice until they are erased when their last reference drops
// or they are destroyed; deleted devices stay here until then. The deleted-device checks test
// membership here before they touch a body.
std::unordered_set<PDEVICE_OBJECT> gLiveDevices;
ULONG gNextAutoName = 0;

// Only reports the IRQL rule; the caller goes on regardless.
void CheckPassive(const char* routine) {
  if (Current().irql != PASSIVE_LEVEL) {
    Report(Rule::Irql, std::string(routine) + " called at IRQL " + std::to_string(Current().irql) +
                           "; it is allowed only at PASSIVE_LEVEL");
  }
}

// Completes the request with STATUS_INVALID_DEVICE_REQUEST and no information; LoadDriver installs
// it for every major function a driver leaves unset.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

// Works because the DRIVER_OBJECT is the first member of DriverBody.
DriverBody* DriverBodyOf(PDRIVER_OBJECT driver) { return reinterpret_cast<DriverBody*>(driver); }

// Callers hold gDevicesLock, so no attachment changes during the walk up.
PDEVICE_OBJECT TopOf(PDEVICE_OBJECT device) {
  while (device->AttachedDevice != nullptr) device = device->AttachedDevice;
  return device;
}

// Writes the digits from the right, four bits at a time, zero-padded to eight: 26 gives
// "0000001a".
std::u16string Hex8(ULONG value) {
  static const char16_t digits[] = u"0123456789abcdef";
  std::u16string text(8, u'0');
  for (int i = 7; i >= 0; --i, value >>= 4) text[i] = digits[value & 0xF];
  return text;
}

}  // namespace

bool IsKnownDevice(PDEVICE_OBJECT device) {
  std::shared_lock guard(gDevicesLock);
  return gLiveDevices.count(device) != 0;
}

// The reference is taken while the lock is still held, so no attach or detach can change the top
// between the walk and the reference.
PDEVICE_OBJECT AttachedTopReference(PDEVICE_OBJECT device) {
  std::shared_lock guard(gDevicesLock);
  PDEVICE_OBJECT top = TopOf(device);
  ObfReferenceObject(top);
  return top;
}

std::u16string DriverName(PDRIVER_OBJECT driver) {
  return driver != nullptr ? DriverBodyOf(driver)->name : u"(the kernel)";
}

// Reports when the last reference drops on a device not yet marked deleted. Then it leaves the
// live set and drops the driver reference that IoCreateDevice took.
void DeviceObjectDeleted(PDEVICE_OBJECT device) {
  if (!DeviceBodyOf(device)->priv.deleted) {
    Report(Rule::DeletedDevice, "a device object's last reference dropped before IoDeleteDevice");
  }
  {
    std::lock_guard guard(gDevicesLock);
    gLiveDevices.erase(device);
  }
  if (device->DriverObject != nullptr) ObfDereferenceObject(device->DriverObject);
}

// Frees the extension that IoCreateDevice allocated with operator new.
void DeviceObjectDestroyed(PDEVICE_OBJECT device) {
  {
    std::lock_guard guard(gDevicesLock);
    gLiveDevices.erase(device);
  }
  ::operator delete(device->DeviceExtension);
  device->DeviceExtension = nullptr;
}

void DriverObjectDeleted(PDRIVER_OBJECT) {}

// Forgets every device and restarts the naming counter; it does not touch the objects themselves.
void ResetDevices() {
  std::lock_guard guard(gDevicesLock);
  gLiveDevices.clear();
  gNextAutoName = 0;
}

}  // namespace kernel::detail

using namespace kernel::detail;

namespace kernel {

// For name "Foo" this builds "\Driver\Foo", service key "Foo", and a default registry path ending
// in "\Services\Foo" when no path is given.
PDRIVER_OBJECT LoadDriver(std::u16string_view name, PDRIVER_INITIALIZE entry, NTSTATUS* status,
                          std::u16string_view registryPath) {
  CheckPassive("loading a driver");
  auto* body = CreateObject<DriverBody>(&gDriverType);
  PDRIVER_OBJECT driver = &body->driver;
  driver->Type = IO_TYPE_DRIVER;
  driver->Size = sizeof(DRIVER_OBJECT);
  driver->DriverExtension = &body->extension;
  body->extension.DriverObject = driver;
  body->name = u"\\Driver\\" + std::u16string(name);
  body->serviceKey = std::u16string(name);
  // The lengths are in bytes without a terminator, and Buffer points into the string itself, so
  // the string must outlive the UNICODE_STRING.
  auto setString = [](UNICODE_STRING& target, std::u16string& text) {
    target.Buffer = text.data();
    target.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    target.MaximumLength = target.Length;
  };
  setString(driver->DriverName, body->name);
  setString(body->extension.ServiceKeyName, body->serviceKey);
  driver->DriverInit = entry;
  // Every major function starts as InvalidDeviceRequest, so DriverEntry only has to set the ones
  // it handles.
  for (auto& dispatch : driver->MajorFunction) dispatch = InvalidDeviceRequest;

  // If the name cannot be inserted, dropping the creation reference releases the object, and
  // DriverEntry never runs.
  NTSTATUS result = InsertObject(driver, body->name, false);
  if (!NT_SUCCESS(result)) {
    ObfDereferenceObject(driver);
    if (status != nullptr) *status = result;
    return nullptr;
  }
  std::u16string path = registryPath.empty()
                            ? u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + std::u16string(name)
                            : std::u16string(registryPath);
  UNICODE_STRING registry;
  setString(registry, path);
  {
    // DriverScope charges the pool that DriverEntry allocates to this driver.
    DriverScope scope(driver);
    result = entry(driver, &registry);
  }
  CheckIrqlRestored(PASSIVE_LEVEL, "DriverEntry");
  if (status != nullptr) *status = result;
  // After a failed DriverEntry, deferred work is drained before the pool check, then the name and
  // the last reference are dropped.
  if (!NT_SUCCESS(result)) {
    DrainDeferredWork();
    CheckPoolAtUnload(driver);
    RemoveObjectName(driver);
    ObfDereferenceObject(driver);
    return nullptr;
  }
  // The guard holds until return, while DO_DEVICE_INITIALIZING is cleared on each device that
  // DriverEntry created.
  std::lock_guard guard(gDevicesLock);
  for (PDEVICE_OBJECT d = driver->DeviceObject; d != nullptr; d = d->NextDevice) {
    d->Flags &= ~DO_DEVICE_INITIALIZING;
  }
  return driver;
}

// With no unload routine, the driver stays loaded and nothing is drained.
bool UnloadDriver(PDRIVER_OBJECT driver) {
  CheckPassive("unloading a driver");
  if (driver->DriverUnload == nullptr) return false;
  // Closes that completions handed to the I/O worker are references to the
  // driver's devices still being dropped: they reach the driver before it goes.
  DrainDeferredWork();
  {
    DriverScope scope(driver);
    driver->DriverUnload(driver);
  }
  CheckIrqlRestored(PASSIVE_LEVEL, "a driver's unload routine");
  // Draining again lets the work that the unload routine queued run before the pool check.
  DrainDeferredWork();
  CheckPoolAtUnload(driver);
  RemoveObjectName(driver);
  ObfDereferenceObject(driver);
  return true;
}

// Marks the device physical, then replaces the value of a property already present or appends a
// new one, so each property appears at most once.
void SetDeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property, std::u16string value) {
  DevicePrivate& p = DeviceBodyOf(device)->priv;
  p.physical = true;
  for (auto& [key, text] : p.properties) {
    if (key == property) {
      text = std::move(value);
      return;
    }
  }
  p.properties.emplace_back(property, std::move(value));
}

// A device already freed counts as deleted; the short-circuit keeps its body from being read.
bool IsDeviceDeleted(PDEVICE_OBJECT device) {
  std::lock_guard guard(gDevicesLock);
  return gLiveDevices.count(device) == 0 || DeviceBodyOf(device)->priv.deleted;
}

}  // namespace kernel

extern "C" {

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject) {
  CheckPassive("IoCreateDevice");
  auto* body = CreateObject<DeviceBody>(&gDeviceType);
  PDEVICE_OBJECT device = &body->device;
  device->Type = IO_TYPE_DEVICE;
  // The size covers the extension and is truncated to USHORT.
  device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + DeviceExtensionSize);
  device->DriverObject = DriverObject;
  // The device keeps its driver referenced; DeviceObjectDeleted drops that reference.
  ObfReferenceObject(DriverObject);
  device->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0);
  device->Characteristics = DeviceCharacteristics & ~FILE_AUTOGENERATED_DEVICE_NAME;
  device->DeviceType = DeviceType;
  // Starts at 1; attaching sets it to one more than the device below.
  device->StackSize = 1;
  device->DeviceObjectExtension = &body->extension;
  body->extension.Type = 13;
  body->extension.Size = sizeof(DEVOBJ_EXTENSION);
  body->extension.DeviceObject = device;
  KeInitializeEvent(&device->DeviceLock, SynchronizationEvent, TRUE);
  if (DeviceExtensionSize != 0) {
    device->DeviceExtension = ::operator new(DeviceExtensionSize);
    std::memset(device->DeviceExtension, 0, DeviceExtensionSize);
  }
  {
    std::lock_guard guard(gDevicesLock);
    // The device joins the live set before it is named, so the failure path's dereference finds it
    // there to erase.
    gLiveDevices.insert(device);
  }
  std::u16string name;
  if ((DeviceCharacteristics & FILE_AUTOGENERATED_DEVICE_NAME) != 0) {
    std::lock_guard guard(gDevicesLock);
    name = u"\\Device\\" + Hex8(++gNextAutoName);
  } else if (DeviceName != nullptr) {
    name = FromUnicodeString(DeviceName);
  }
  if (!name.empty()) {
    device->Flags |= DO_DEVICE_HAS_NAME;
    NTSTATUS status = InsertObject(device, name, false);
    if (!NT_SUCCESS(status)) {
      // Marked deleted first so that the last-reference check does not report it; the device never
      // joins the driver's list.
      body->priv.deleted = true;
      ObfDereferenceObject(device);
      return status;
    }
  }
  {
    std::lock_guard guard(gDevicesLock);
    // Pushed on the front, so the driver's list runs newest first.
    device->NextDevice = DriverObject->DeviceObject;
    DriverObject->DeviceObject = device;
  }
  *DeviceObject = device;
  return STATUS_SUCCESS;
}

VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
  PDEVICE_OBJECT deferred = nullptr;  // the attachment's reference to drop
  {
    std::lock_guard guard(gDevicesLock);
    if (gLiveDevices.count(DeviceObject) == 0) {
      Report(Rule::DeletedDevice, "IoDeleteDevice on a device object that has been freed");
      return;
    }
    DevicePrivate& p = DeviceBodyOf(DeviceObject)->priv;
    if (p.deleted) {
      Report(Rule::DeletedDevice, "IoDeleteDevice on a device object that is already deleted");
      return;
    }
    const auto& removing = Current().removing;
    // The thread's removing list names devices whose remove request it is handling; only there may
    // a device with one attached above it be deleted.
    bool inRemove = std::find(removing.begin(), removing.end(), DeviceObject) != removing.end();
    if (DeviceObject->AttachedDevice != nullptr && !inRemove) {
      Report(Rule::DeleteAttachedDevice,
             "IoDeleteDevice on a device that still has a device attached above it, outside the "
             "handling of its remove request");
    }
    PDEVICE_OBJECT below = DeviceObject->DeviceObjectExtension->AttachedTo;
    if (below != nullptr) {
      Report(Rule::DeleteAttachedDevice,
             "IoDeleteDevice on a device still attached to the device below it; IoDetachDevice comes first");
      // At the top of its stack it is taken off, so that the device below
      // points at no freed device; in the middle, the device above keeps it.
      if (DeviceObject->AttachedDevice == nullptr) {
        below->AttachedDevice = nullptr;
        DeviceObject->DeviceObjectExtension->AttachedTo = nullptr;
        // This reference is held by the attachment and dropped only after the lock is released.
        deferred = below;
      }
    }
    p.deleted = true;
    PDRIVER_OBJECT driver = DeviceObject->DriverObject;
    // The pointer-to-pointer walk unlinks the device wherever it sits; a device not in the list
    // leaves the list as it was.
    for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link != nullptr; link = &(*link)->NextDevice) {
      if (*link == DeviceObject) {
        *link = DeviceObject->NextDevice;
        break;
      }
    }
    DeviceObject->NextDevice = nullptr;
  }
  // Dropped outside the lock: a last dereference reaches DeviceObjectDeleted, which takes
  // gDevicesLock, and that lock cannot be taken twice.
  if (deferred != nullptr) ObfDereferenceObject(deferred);
  if ((DeviceObject->Flags & DO_DEVICE_HAS_NAME) != 0) RemoveObjectName(DeviceObject);
  // Drops the creation reference; the object stays in the live set until its last reference goes.
  ObfDereferenceObject(DeviceObject);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
  PDEVICE_OBJECT lower = nullptr;
  // The Safe variant sets the output to null before any check, so a failed attach returns null
  // here.
  IoAttachDeviceToDeviceStackSafe(SourceDevice, TargetDevice, &lower);
  return lower;
}

NTSTATUS IoAttachDeviceToDeviceStackSafe(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice,
                                         PDEVICE_OBJECT* AttachedToDeviceObject) {
  std::lock_guard guard(gDevicesLock);
  *AttachedToDeviceObject = nullptr;
  if (gLiveDevices.count(TargetDevice) == 0 || DeviceBodyOf(TargetDevice)->priv.deleted) {
    Report(Rule::DeletedDevice, "IoAttachDeviceToDeviceStack onto a deleted device object");
    return STATUS_NO_SUCH_DEVICE;
  }
  // The source attaches to the current top of the stack, not necessarily to TargetDevice itself.
  PDEVICE_OBJECT top = TopOf(TargetDevice);
  if (DeviceBodyOf(top)->priv.deleted) return STATUS_NO_SUCH_DEVICE;  // the stack is being torn down
  // The caller learns the device below before any request can find the new top:
  // both happen under the lock that routing to a stack's top takes.
  *AttachedToDeviceObject = top;
  ObfReferenceObject(top);  // the attachment keeps the device below
  SourceDevice->DeviceObjectExtension->AttachedTo = top;
  // If the top has StackSize 2, the source gets 3.
  SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  SourceDevice->AlignmentRequirement = top->AlignmentRequirement;
  SourceDevice->SectorSize = top->SectorSize;
  top->AttachedDevice = SourceDevice;
  return STATUS_SUCCESS;
}

// Detaches whatever sits directly above TargetDevice, and does nothing when nothing is attached.
VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
  PDEVICE_OBJECT source;
  {
    std::lock_guard guard(gDevicesLock);
    if (gLiveDevices.count(TargetDevice) == 0) {
      Report(Rule::DeletedDevice, "IoDetachDevice from a device object that has been freed");
      return;
    }
    source = TargetDevice->AttachedDevice;
    if (source == nullptr) return;
    source->DeviceObjectExtension->AttachedTo = nullptr;
    TargetDevice->AttachedDevice = nullptr;
  }
  // Drops the reference that the attachment took on the device below, outside the lock for the
  // same reason as in IoDeleteDevice.
  ObfDereferenceObject(TargetDevice);
}

// Returns the top without taking a reference.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject) {
  std::shared_lock guard(gDevicesLock);
  return TopOf(DeviceObject);
}

// Reports a deleted device but still returns its stack's top, referenced.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
  if (kernel::IsDeviceDeleted(DeviceObject)) {
    Report(Rule::DeletedDevice, "IoGetAttachedDeviceReference on a deleted device object");
  }
  return AttachedTopReference(DeviceObject);
}

// Returns null for a deleted device or one at the bottom of its stack; otherwise the device below,
// referenced for the caller.
PDEVICE_OBJECT IoGetLowerDeviceObject(PDEVICE_OBJECT DeviceObject) {
  std::lock_guard guard(gDevicesLock);
  if (DeviceBodyOf(DeviceObject)->priv.deleted) return nullptr;
  PDEVICE_OBJECT lower = DeviceObject->DeviceObjectExtension->AttachedTo;
  if (lower != nullptr) ObfReferenceObject(lower);
  return lower;
}

// Follows AttachedTo down to the bottom of the stack and references it.
PDEVICE_OBJECT IoGetDeviceAttachmentBaseRef(PDEVICE_OBJECT DeviceObject) {
  std::lock_guard guard(gDevicesLock);
  PDEVICE_OBJECT bottom = DeviceObject;
  while (bottom->DeviceObjectExtension->AttachedTo != nullptr) bottom = bottom->DeviceObjectExtension->AttachedTo;
  ObfReferenceObject(bottom);
  return bottom;
}

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT FileObject) {
  return IoGetAttachedDevice(FileObject->DeviceObject);
}

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                             PVOID PropertyBuffer, PULONG ResultLength) {
  CheckPassive("IoGetDeviceProperty");
  if (ResultLength != nullptr) *ResultLength = 0;
  DevicePrivate& p = DeviceBodyOf(DeviceObject)->priv;
  // Only devices that SetDeviceProperty has marked physical have properties.
  if (!p.physical) return STATUS_INVALID_DEVICE_REQUEST;
  std::u16string value;
  bool found = false;
  // The object-namespace path serves as the name, but a stored property of the same kind, found in
  // the loop below, takes its place.
  if (DeviceProperty == DevicePropertyPhysicalDeviceObjectName) {
    value = ObjectPath(DeviceObject);
    found = !value.empty();
  }
  for (const auto& [key, text] : p.properties) {
    if (key == DeviceProperty) {
      value = text;
      found = true;
    }
  }
  if (!found) return STATUS_OBJECT_NAME_NOT_FOUND;
  // The size counts the terminator: "ab" needs 6 bytes.
  ULONG bytes = static_cast<ULONG>((value.size() + 1) * sizeof(WCHAR));
  if (ResultLength != nullptr) *ResultLength = bytes;
  // ResultLength is set even when the buffer is too small or null, so the caller learns the size
  // it needs.
  if (BufferLength < bytes || PropertyBuffer == nullptr) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(PropertyBuffer, value.c_str(), bytes);
  return STATUS_SUCCESS;
}

}  // extern "C"
