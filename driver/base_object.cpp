// The object base, the device extension base and the routing of requests from
// the driver object's dispatch table to the extension objects.

#include "driver/base_object.h"

#include "driver/pool.h"

namespace kvtrace {

void* CBaseObject::operator new(size_t size) noexcept {
  return AllocatePool(NonPagedPool, size, kTagObject);
}

void CBaseObject::operator delete(void* memory) noexcept { FreePool(memory); }

CBaseDeviceExtension::CBaseDeviceExtension()
    : m_deviceObject(nullptr), m_pnpState(NotStarted), m_previousPnpState(NotStarted) {
  SetName("CBaseDeviceExtension");
  m_valid = 1;
}

void CBaseDeviceExtension::BindDevice(PDEVICE_OBJECT device) {
  m_deviceObject = device;
  *static_cast<CBaseDeviceExtension**>(device->DeviceExtension) = this;
}

void CBaseDeviceExtension::UnbindDevice() {
  if (m_deviceObject != nullptr && m_deviceObject->DeviceExtension != nullptr) {
    *static_cast<CBaseDeviceExtension**>(m_deviceObject->DeviceExtension) = nullptr;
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
  if (device == nullptr || device->DeviceExtension == nullptr) {
    return nullptr;
  }
  return *static_cast<CBaseDeviceExtension**>(device->DeviceExtension);
}

NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Each entry routine hands the request to the extension's operation of the same
// name; a device without an extension (being deleted) fails the request itself.
#define KV_ROUTE(entry, operation)                                   \
  NTSTATUS NTAPI entry(PDEVICE_OBJECT device, PIRP irp) {            \
    CBaseDeviceExtension* extension = GetExtension(device);          \
    if (extension == nullptr) {                                      \
      return CompleteRequest(irp, STATUS_NO_SUCH_DEVICE);            \
    }                                                                \
    return extension->operation(device, irp);                        \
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
