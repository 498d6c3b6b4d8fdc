// The control device through which the program talks to the driver: one capture
// session per handle, started by IOCTL_CAPTURE_START and read by
// IOCTL_CAPTURE_GET_RECORD; and the binding of named ports to a session.
#pragma once

#include "driver/base_object.h"
#include "driver/io_counter.h"
#include "driver/kvtrace.h"
#include "driver/list.h"
#include "protocol/capture.h"

namespace kvtrace {

class CFilterExtension;
class CSerialSniffer;
class CSerialSnifferHub;

// Device type of the control device, also how it is found among the driver's devices.
constexpr DEVICE_TYPE CONTROL_DEVICE_TYPE = kCaptureControlDeviceType;

class CControlDeviceExtension : public CBaseDeviceExtension {
 public:
  CControlDeviceExtension();
  ~CControlDeviceExtension() override;

  NTSTATUS DispatchCreate(PDEVICE_OBJECT device, PIRP irp) override;
  NTSTATUS DispatchClose(PDEVICE_OBJECT device, PIRP irp) override;
  NTSTATUS DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) override;
  NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) override;
  NTSTATUS DispatchDevCtrl(PDEVICE_OBJECT device, PIRP irp) override;
  NTSTATUS DispatchDefault(PDEVICE_OBJECT device, PIRP irp) override;

  NTSTATUS CreateDevice(PDRIVER_OBJECT driver);
  // True when the device object is gone; false when its link could not be
  // deleted and the device (with this extension) stays.
  bool DeleteDevice();

  NTSTATUS StartCapture(PIRP irp);
  NTSTATUS GetRecord(PIRP irp);
  // With the lock of m_hubs held for the whole search.
  CSerialSniffer* FindSniffer(const WCHAR* portName, const WCHAR* pdoName, const WCHAR* driverKeyName);
  void ReleaseHub(CSerialSnifferHub* hub);
  // Links a filter on a re-plugged port's new stack to the sniffer of the session
  // that monitors it; false when no session does.
  bool LinkReappearedPort(const WCHAR* pdoName, const WCHAR* driverKeyName, CFilterExtension* filter);
  // Ends every session (driver unload).
  void ReleaseAllHubs();

  // The session of a handle, with its counter acquired so that it outlives the
  // caller's use; none when the handle has no session or it is ending.
  CSerialSnifferHub* ReferenceHub(PFILE_OBJECT fileObject);

  UNICODE_STRING m_deviceName;
  UNICODE_STRING m_linkName;
  CIoCounter m_ioCounter;
  CList m_hubs;  // its lock also guards the session word of every handle
  // Set under the lock of m_hubs once the unload ends the sessions: a start
  // request still under way then binds none.
  LONG m_unloading;
  // Held (a synchronization event, signalled while free) by the start request
  // that binds ports, so that a port is bound by one session only.
  KEVENT m_bindGate;

 private:
  friend struct HubTestAccess;  // the tests' hold on the single steps of a close

  NTSTATUS EndHandleSession(PIRP irp);
  NTSTATUS BindPorts(PFILE_OBJECT fileObject, CSerialSnifferHub* hub, WCHAR* portList, bool fallback, ULONG createClose,
                     ULONG readWrite, ULONG deviceControl);
  // Takes the handle's session out of its file object and out of m_hubs, or
  // none.
  CSerialSnifferHub* DetachHub(PFILE_OBJECT fileObject);
};

// The control device's extension among the devices of the driver, or none.
CControlDeviceExtension* GetControlExtension();

// The driver's entry, add-device and unload routines.
NTSTATUS NTAPI DriverAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
VOID NTAPI DriverUnload(PDRIVER_OBJECT driver);

// Reads a device property of a physical device object into the non-paged pool
// (tag KVTR), terminated; none when it cannot be read.
WCHAR* ReadDeviceProperty(PDEVICE_OBJECT physicalDevice, DEVICE_REGISTRY_PROPERTY property);

}  // namespace kvtrace
