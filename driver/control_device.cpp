// The control device: handles, the two control codes and the sessions of the
// driver.

#include "driver/control_device.h"

#include "driver/pool.h"
#include "driver/sniffer.h"
#include "driver/sniffer_hub.h"
#include "protocol/capture.h"

namespace kvtrace {

// The bind gate is a synchronization event created signalled, so the first start request that
// waits on it passes at once and the event resets itself; each later waiter needs it set again.
CControlDeviceExtension::CControlDeviceExtension() : m_unloading(0) {
  RtlInitUnicodeString(&m_deviceName, KV_TEXT("\\Device\\Kvtrace"));
  RtlInitUnicodeString(&m_linkName, KV_TEXT("\\DosDevices\\Kvtrace"));
  SetName("CControlDeviceExtension");
  KeInitializeEvent(&m_bindGate, SynchronizationEvent, TRUE);
  m_valid = 1;
}

CControlDeviceExtension::~CControlDeviceExtension() {}

// The device extension space is only a DeviceSlot, and BindDevice ties it to this object. If the
// link fails, the device is unbound and deleted, so the caller is left with no device.
NTSTATUS CControlDeviceExtension::CreateDevice(PDRIVER_OBJECT driver) {
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(DeviceSlot), &m_deviceName, CONTROL_DEVICE_TYPE,
                                   FILE_DEVICE_SECURE_OPEN, FALSE, &device);
  if (!NT_SUCCESS(status)) {
    Trace(1, "Did not create control device %S", m_deviceName.Buffer);
    return status;
  }
  BindDevice(device);
  status = IoCreateSymbolicLink(&m_linkName, &m_deviceName);
  if (!NT_SUCCESS(status)) {
    Trace(1, "Did not create symbol link %S", m_linkName.Buffer);
    UnbindDevice();
    IoDeleteDevice(device);
    // Cleared here so that a later DeleteDevice finds no device and returns true without touching
    // the link.
    m_deviceObject = nullptr;
    return status;
  }
  // The initializing flag is cleared only once both the device and its link exist.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

bool CControlDeviceExtension::DeleteDevice() {
  if (m_deviceObject == nullptr) {
    return true;
  }
  // The link goes first: if it cannot be deleted, the device and this extension stay and false is
  // returned, which DriverUnload uses to keep the extension alive.
  if (NT_SUCCESS(IoDeleteSymbolicLink(&m_linkName))) {
    // Copied before UnbindDevice so that the device can still be deleted once it is unbound from
    // this extension.
    PDEVICE_OBJECT device = m_deviceObject;
    UnbindDevice();
    IoDeleteDevice(device);
    m_deviceObject = nullptr;
    return true;
  }
  Trace(1, "Did not delete symbol link %S", m_linkName.Buffer);
  return false;
}

// Returns the first device of the driver with the control type, or null before the driver entry
// has stored the driver object.
CControlDeviceExtension* GetControlExtension() {
  if (g_driverObject == nullptr) {
    return nullptr;
  }
  for (PDEVICE_OBJECT device = g_driverObject->DeviceObject; device != nullptr; device = device->NextDevice) {
    if (device->DeviceType == CONTROL_DEVICE_TYPE) {
      return static_cast<CControlDeviceExtension*>(GetExtension(device));
    }
  }
  return nullptr;
}

// Any number of handles may be open; completes the request.
NTSTATUS CControlDeviceExtension::DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  // Acquire fails once the counter has been closed by the unload's ReleaseAndWait, so late opens
  // get STATUS_DELETE_PENDING.
  if (!m_ioCounter.Acquire()) {
    return CompleteRequest(irp, STATUS_DELETE_PENDING);
  }
  NTSTATUS status = CompleteRequest(irp, STATUS_SUCCESS);
  m_ioCounter.Release();
  return status;
}

CSerialSnifferHub* CControlDeviceExtension::DetachHub(PFILE_OBJECT fileObject) {
  if (fileObject == nullptr) {
    return nullptr;
  }
  // The session leaves the handle and the list in one hold of the lock: the
  // unload, which takes the sessions from the list, then never finds one that
  // a closing handle took, and never ends it a second time.
  KIRQL irql = m_hubs.Lock();
  auto* hub = static_cast<CSerialSnifferHub*>(fileObject->FsContext);
  // Clearing the word means a second end on the same handle finds no session. For example, a
  // cleanup detaches the session, and the following close gets null and ends nothing.
  fileObject->FsContext = nullptr;
  // A null node means the unload has already taken this session from the list.
  if (hub != nullptr && hub->m_controlNode != nullptr) {
    m_hubs.RemoveNode(hub->m_controlNode, false);
    hub->m_controlNode = nullptr;
  }
  m_hubs.Unlock(irql);
  return hub;
}

CSerialSnifferHub* CControlDeviceExtension::ReferenceHub(PFILE_OBJECT fileObject) {
  if (fileObject == nullptr) {
    return nullptr;
  }
  KIRQL irql = m_hubs.Lock();
  auto* hub = static_cast<CSerialSnifferHub*>(fileObject->FsContext);
  // Because the acquire happens under the same lock as DetachHub, a close cannot take the session
  // between the read and the acquire. The caller must release hub->m_ioCounter.
  if (hub != nullptr && !hub->m_ioCounter.Acquire()) {
    hub = nullptr;
  }
  m_hubs.Unlock(irql);
  return hub;
}

// Cleanup or close of a handle ends its session; completes the request.
NTSTATUS CControlDeviceExtension::EndHandleSession(PIRP irp) {
  if (!m_ioCounter.Acquire()) {
    return CompleteRequest(irp, STATUS_DELETE_PENDING);
  }
  // Cleanup and close both arrive here, and only the first of them gets the session to delete.
  CSerialSnifferHub* hub = DetachHub(IoGetCurrentIrpStackLocation(irp)->FileObject);
  if (hub != nullptr) {
    // After DetachHub the node is already null, so ReleaseHub only deletes the session, outside
    // the lock.
    ReleaseHub(hub);
  }
  NTSTATUS status = CompleteRequest(irp, STATUS_SUCCESS);
  m_ioCounter.Release();
  return status;
}

NTSTATUS CControlDeviceExtension::DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  return EndHandleSession(irp);
}

NTSTATUS CControlDeviceExtension::DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  return EndHandleSession(irp);
}

NTSTATUS CControlDeviceExtension::DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  Trace(4, "control device: Plug and Play request");
  return DispatchDefault(device, irp);
}

// Completes every request it does not know with STATUS_NOT_SUPPORTED.
NTSTATUS CControlDeviceExtension::DispatchDefault(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  return CompleteRequest(irp, STATUS_NOT_SUPPORTED);
}

// The two control codes. Completes the request unless a fetch was left pending,
// which the session completes later.
NTSTATUS CControlDeviceExtension::DispatchDevCtrl(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  if (!m_ioCounter.Acquire()) {
    return CompleteRequest(irp, STATUS_DELETE_PENDING);
  }
  // Zeroed first so that a failed or unknown code returns no bytes.
  irp->IoStatus.Information = 0;
  NTSTATUS status;
  switch (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_CAPTURE_START:
      status = StartCapture(irp);
      break;
    case IOCTL_CAPTURE_GET_RECORD:
      status = GetRecord(irp);
      break;
    default:
      status = STATUS_INVALID_PARAMETER;
      break;
  }
  // A pending fetch belongs to the session from here on, and completing it here too would complete
  // it twice.
  if (status != STATUS_PENDING) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
  m_ioCounter.Release();
  return status;
}

NTSTATUS CControlDeviceExtension::GetRecord(PIRP irp) {
  CSerialSnifferHub* hub = ReferenceHub(IoGetCurrentIrpStackLocation(irp)->FileObject);
  if (hub == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // Any result other than pending ends the fetch now, so the session's count is given back at
  // once.
  NTSTATUS status = hub->FetchPacket(irp);
  if (status != STATUS_PENDING) {
    hub->m_ioCounter.Release();
    return status;
  }
  // The pending fetch keeps a count of both counters until it is completed.
  IoMarkIrpPending(irp);
  // This count is taken because the one from DispatchDevCtrl is released when it returns. If the
  // control counter is already closed, the fetch is answered with an empty header and cancelled,
  // and STATUS_PENDING is still returned because the request was marked pending.
  if (!m_ioCounter.Acquire()) {
    WriteAnswerHeader(irp, 0);
    irp->IoStatus.Status = STATUS_CANCELLED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    hub->m_ioCounter.Release();
    return STATUS_PENDING;
  }
  hub->AddAppRequest(irp);
  return STATUS_PENDING;
}

CSerialSniffer* CControlDeviceExtension::FindSniffer(const WCHAR* portName, const WCHAR* pdoName,
                                                     const WCHAR* driverKeyName) {
  // A search needs either a port name, or both a PDO name and a driver key; otherwise null is
  // returned without taking the lock. The search stops at the first session that reports a
  // sniffer.
  if (portName == nullptr && (pdoName == nullptr || driverKeyName == nullptr)) {
    return nullptr;
  }
  CSerialSniffer* found = nullptr;
  KIRQL irql = m_hubs.Lock();
  for (CListNode* node = m_hubs.First(); node != nullptr && found == nullptr; node = m_hubs.Next(node)) {
    found = static_cast<CSerialSnifferHub*>(node->value)->FindSniffer(portName, pdoName, driverKeyName);
  }
  m_hubs.Unlock(irql);
  return found;
}

bool CControlDeviceExtension::LinkReappearedPort(const WCHAR* pdoName, const WCHAR* driverKeyName,
                                                 CFilterExtension* filter) {
  // Under the lock of m_hubs a session found in the list has not begun to end,
  // so its sniffer stays alive while the filter is linked to it.
  bool linked = false;
  KIRQL irql = m_hubs.Lock();
  for (CListNode* node = m_hubs.First(); node != nullptr; node = m_hubs.Next(node)) {
    CSerialSniffer* sniffer =
        static_cast<CSerialSnifferHub*>(node->value)->FindSniffer(nullptr, pdoName, driverKeyName);
    if (sniffer != nullptr) {
      sniffer->LinkFilterExtension(filter);
      linked = true;
      break;
    }
  }
  m_hubs.Unlock(irql);
  return linked;
}

void CControlDeviceExtension::ReleaseHub(CSerialSnifferHub* hub) {
  KIRQL irql = m_hubs.Lock();
  // The node is null for a session that was already detached or taken by the unload, so only the
  // delete remains.
  if (hub->m_controlNode != nullptr) {
    m_hubs.RemoveNode(hub->m_controlNode, false);
    hub->m_controlNode = nullptr;
  }
  m_hubs.Unlock(irql);
  delete hub;
}

void CControlDeviceExtension::ReleaseAllHubs() {
  for (;;) {
    KIRQL irql = m_hubs.Lock();
    m_unloading = 1;
    // Each pass takes the head of the list under the lock and deletes that session outside it, so
    // m_unloading is set before the first session is taken. The loop ends on the pass that finds
    // the list empty.
    auto* hub = static_cast<CSerialSnifferHub*>(m_hubs.GetItem(0, false));
    if (hub != nullptr) {
      m_hubs.RemoveAt(0, false);
      hub->m_controlNode = nullptr;
      // The handle's word is cleared only while it still names this session, so a later close of
      // that handle finds nothing and frees nothing again.
      if (hub->m_fileObject != nullptr && hub->m_fileObject->FsContext == hub) {
        hub->m_fileObject->FsContext = nullptr;
      }
    }
    m_hubs.Unlock(irql);
    if (hub == nullptr) {
      break;
    }
    delete hub;
  }
}

}  // namespace kvtrace
