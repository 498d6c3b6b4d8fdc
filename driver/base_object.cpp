// The object base, the device extension base and the routing of requests from
// the driver object's dispatch table to the extension objects.

#include "driver/base_object.h"

#include "driver/pool.h"

namespace kvtrace {

void* CBaseObject::operator new(size_t size) noexcept { return AllocatePool(NonPagedPool, size, kTagObject); }

void CBaseObject::operator delete(void* memory) noexcept { FreePool(memory); }

CBaseDeviceExtension::CBaseDeviceExtension()
    : m_deviceObject(nullptr), m_pnpState(NotStarted), m_previousPnpState(NotStarted) {
  SetName("CBaseDeviceExtension");
  m_valid = 1;
}

namespace {
DeviceSlot* SlotOf(PDEVICE_OBJECT device) {
  return device != nullptr ? static_cast<DeviceSlot*>(device->DeviceExtension) : nullptr;
}
}  // namespace

void CBaseDeviceExtension::BindDevice(PDEVICE_OBJECT device) {
  m_deviceObject = device;
  DeviceSlot* slot = SlotOf(device);
  slot->entries = 0;
  InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&slot->extension), this);
}

void CBaseDeviceExtension::UnbindDevice(LONG ownEntries) {
  DeviceSlot* slot = SlotOf(m_deviceObject);
  if (slot == nullptr) {
    return;
  }
  InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&slot->extension), nullptr);
  // An entry routine that read the slot just before it was cleared may still
  // be about to call this object; it finds the object's counter closed and
  // returns at once.
  LARGE_INTEGER delay;
  delay.QuadPart = -10000;  // 1 ms, relative
  while (InterlockedCompareExchange(&slot->entries, 0, 0) > ownEntries) {
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
  }
}

NTSTATUS CBaseDeviceExtension::DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  Trace(4, "DispatchCreate %s", GetIrpName(irp));
  return DispatchDefault(device, irp);
}
NTSTATUS CBaseDeviceExtension::DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  Trace(4, "DispatchClose %s", GetIrpName(irp));
  return DispatchDefault(device, irp);
}
NTSTATUS CBaseDeviceExtension::DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
  Trace(4, "DispatchCleanup %s", GetIrpName(irp));
  return DispatchDefault(device, irp);
}
NTSTATUS CBaseDeviceExtension::DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  Trace(4, "DispatchPnp %s", GetIrpName(irp));
  return DispatchDefault(device, irp);
}
NTSTATUS CBaseDeviceExtension::DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  Trace(4, "DispatchPower %s", GetIrpName(irp));
  return DispatchDefault(device, irp);
}
NTSTATUS CBaseDeviceExtension::DispatchRead(PDEVICE_OBJECT device, PIRP irp) {
  Trace(4, "DispatchRead %s", GetIrpName(irp));
  return DispatchDefault(device, irp);
}
NTSTATUS CBaseDeviceExtension::DispatchWrite(PDEVICE_OBJECT device, PIRP irp) {
  Trace(4, "DispatchWrite %s", GetIrpName(irp));
  return DispatchDefault(device, irp);
}
NTSTATUS CBaseDeviceExtension::DispatchDevCtrl(PDEVICE_OBJECT device, PIRP irp) {
  Trace(4, "DispatchDevCtrl %s", GetIrpName(irp));
  return DispatchDefault(device, irp);
}
NTSTATUS CBaseDeviceExtension::DispatchOther(PDEVICE_OBJECT device, PIRP irp) {
  Trace(4, "DispatchOther %s", GetIrpName(irp));
  return DispatchDefault(device, irp);
}

CBaseDeviceExtension* GetExtension(PDEVICE_OBJECT device) {
  DeviceSlot* slot = SlotOf(device);
  return slot != nullptr ? slot->extension : nullptr;
}

NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Each entry routine hands the request to the extension's operation of the same
// name; a device without an extension (being deleted) fails the request itself.
// The slot counts the routine while it runs, so that the extension object is
// not deleted under it.
#define KV_ROUTE(entry, operation)                                                                              \
  NTSTATUS NTAPI entry(PDEVICE_OBJECT device, PIRP irp) {                                                       \
    DeviceSlot* slot = SlotOf(device);                                                                          \
    if (slot == nullptr) {                                                                                      \
      return CompleteRequest(irp, STATUS_NO_SUCH_DEVICE);                                                       \
    }                                                                                                           \
    InterlockedIncrement(&slot->entries);                                                                       \
    CBaseDeviceExtension* extension = slot->extension;                                                          \
    NTSTATUS status =                                                                                           \
        extension != nullptr ? extension->operation(device, irp) : CompleteRequest(irp, STATUS_NO_SUCH_DEVICE); \
    InterlockedDecrement(&slot->entries);                                                                       \
    return status;                                                                                              \
  }

KV_ROUTE(DriverDispatchCreate, DispatchCreate)
KV_ROUTE(DriverDispatchClose, DispatchClose)
KV_ROUTE(DriverDispatchCleanup, DispatchCleanup)
KV_ROUTE(DriverDispatchRead, DispatchRead)
KV_ROUTE(DriverDispatchWrite, DispatchWrite)
KV_ROUTE(DriverDispatchDevCtrl, DispatchDevCtrl)
KV_ROUTE(DriverDispatchPower, DispatchPower)
KV_ROUTE(DriverDispatchPnp, DispatchPnp)
KV_ROUTE(DriverDispatchOther, DispatchOther)

#undef KV_ROUTE

}  // namespace kvtrace
