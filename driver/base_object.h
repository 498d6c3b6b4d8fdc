// The common base of every object of the capture driver, the base of its two
// device extensions, and the entry routines that route each request of a device
// object to the extension object kept in that device's one-word extension.
#pragma once

#include "driver/kvtrace_kernel.h"

namespace kvtrace {

class CBaseObject {
 public:
  // Driver objects live in the non-paged pool (tag CBDE); a failed allocation
  // yields no object, and the constructor does not run.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* memory) noexcept;

  virtual ~CBaseObject() {}

  // Debug names and traces: the release build emits nothing. Levels in use:
  // 1 the control device or its link could not be created, 4 the flow of the
  // routines, 5 details.
  void SetName(const char* name) { (void)name; }
  void Trace(ULONG level, const char* format, ...) const {
    (void)level;
    (void)format;
  }
  static const char* GetIrpName(PIRP irp) {
    (void)irp;
    return "";
  }

  LONG m_valid;  // set to 1 by the most derived constructor as its last step

 protected:
  CBaseObject() : m_valid(0) {}

 private:
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
};

enum DevicePnpState {
  NotStarted = 0,
  Started = 1,
  StopPending = 2,
  Stopped = 3,
  RemovePending = 4,
  SurpriseRemovePending = 5,
  Deleted = 6,
};

// The device extension of every device the driver creates. Besides the
// extension object it counts the entry routines running on the device: the
// device object (and so this count) outlives every request routed to it, while
// the extension object may be deleted as soon as no entry routine can still be
// about to use it.
struct DeviceSlot {
  class CBaseDeviceExtension* volatile extension;
  volatile LONG entries;
};

class CBaseDeviceExtension : public virtual CBaseObject {
 public:
  CBaseDeviceExtension();

  void SetNewPnpState(DevicePnpState state) {
    m_previousPnpState = m_pnpState;
    m_pnpState = state;
  }
  void RestorePnpState() { m_pnpState = m_previousPnpState; }

  // Each takes the device object and the request and returns the request's
  // status; the base traces and hands every one to DispatchDefault.
  virtual NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp);
  virtual NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp);
  virtual NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp);
  virtual NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp);
  virtual NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp);
  virtual NTSTATUS DispatchRead(PDEVICE_OBJECT device, PIRP irp);
  virtual NTSTATUS DispatchWrite(PDEVICE_OBJECT device, PIRP irp);
  virtual NTSTATUS DispatchDevCtrl(PDEVICE_OBJECT device, PIRP irp);
  virtual NTSTATUS DispatchOther(PDEVICE_OBJECT device, PIRP irp);
  virtual NTSTATUS DispatchDefault(PDEVICE_OBJECT device, PIRP irp) = 0;

  PDEVICE_OBJECT m_deviceObject;
  DevicePnpState m_pnpState;
  DevicePnpState m_previousPnpState;

 protected:
  // Stores this extension in the device's slot.
  void BindDevice(PDEVICE_OBJECT device);
  // Clears the slot's extension: requests that still arrive find no extension.
  // Then waits until the entry routines that found it have returned, but for
  // `ownEntries` of them (the caller's own, when it runs inside one).
  void UnbindDevice(LONG ownEntries = 0);
};

// The driver object, stored by the driver entry while it fills the dispatch table.
extern PDRIVER_OBJECT g_driverObject;

// The extension object of a device, or none when the slot is cleared.
CBaseDeviceExtension* GetExtension(PDEVICE_OBJECT device);

// Entry routines installed in the driver object's dispatch table.
NTSTATUS NTAPI DriverDispatchCreate(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS NTAPI DriverDispatchClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS NTAPI DriverDispatchCleanup(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS NTAPI DriverDispatchRead(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS NTAPI DriverDispatchWrite(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS NTAPI DriverDispatchDevCtrl(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS NTAPI DriverDispatchPower(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS NTAPI DriverDispatchPnp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS NTAPI DriverDispatchOther(PDEVICE_OBJECT device, PIRP irp);

// Completes a request with a status and no data; returns the status.
NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);

}  // namespace kvtrace
