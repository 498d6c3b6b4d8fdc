// Plug and Play and power requests of our serial port driver's function device. The
// start goes to the bus device first and then opens the line and the COMn link; stop
// and removal close them; a surprise removal ends every pending request at once.
// Power requests pass through to the bus device.
#include <algorithm>

#include "serial/device.h"

#ifndef STATUS_DEVICE_BUSY
#define STATUS_DEVICE_BUSY KV_STATUS(0x80000011)
#endif

namespace serial {
namespace {

NTSTATUS StartCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  if (irp->PendingReturned) KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;  // the start dispatch completes it
}

}  // namespace

// Sends the request to the bus device and waits for it to come back.
NTSTATUS SerialDevice::ForwardAndWait(PIRP irp) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, StartCompletion, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(m_lower, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
  }
  return status;
}

NTSTATUS SerialDevice::StartDevice() {
  std::string error;
  if (!m_backend.Open(error)) return STATUS_DEVICE_NOT_CONNECTED;
  UnicodeName link(m_linkName);
  UnicodeName target(m_deviceName);
  NTSTATUS status = IoCreateSymbolicLink(link.get(), target.get());
  if (!NT_SUCCESS(status)) {
    m_backend.Close();
    return status;
  }
  m_linked = true;
  KIRQL irql;
  KeAcquireSpinLock(&m_lock, &irql);
  m_lineOpen = true;
  m_pnpState = PnpState::kStarted;
  KeReleaseSpinLock(&m_lock, irql);
  m_backend.SetEvents(this);
  return STATUS_SUCCESS;
}

// Ends pending requests and closes the line and the link; the device stays.
void SerialDevice::StopDevice() {
  FinishedList finished;
  KIRQL irql;
  KeAcquireSpinLock(&m_lock, &irql);
  AbortAllLocked(STATUS_CANCELLED, finished);
  bool wasOpen = m_lineOpen;
  m_lineOpen = false;
  // A write whose bytes the line holds cannot come back any more.
  if (m_inFlight != nullptr && m_linePending) {
    PIRP irp = m_inFlight;
    m_inFlight = nullptr;
    m_linePending = false;
    m_writes.erase(std::find(m_writes.begin(), m_writes.end(), irp));
    finished.push_back({irp, STATUS_CANCELLED});
  }
  KeReleaseSpinLock(&m_lock, irql);
  CompleteAll(finished);
  if (wasOpen) {
    m_backend.SetEvents(nullptr);
    m_backend.Close();
  }
  if (m_linked) {
    UnicodeName link(m_linkName);
    IoDeleteSymbolicLink(link.get());
    m_linked = false;
  }
}

// Plug and Play: start, stop and removal as described at the top of the file; a
// query is refused while a handle has the port open. Everything else goes down.
NTSTATUS SerialDevice::Pnp(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status;
  KIRQL irql;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
      status = ForwardAndWait(irp);
      if (NT_SUCCESS(status)) status = StartDevice();
      irp->IoStatus.Status = status;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return status;

    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE: {
      KeAcquireSpinLock(&m_lock, &irql);
      bool busy = m_openCount > 0;
      if (!busy) {
        m_previousPnpState = m_pnpState;
        m_pnpState =
            stack->MinorFunction == IRP_MN_QUERY_STOP_DEVICE ? PnpState::kStopPending : PnpState::kRemovePending;
      }
      KeReleaseSpinLock(&m_lock, irql);
      if (busy) {
        irp->IoStatus.Status = STATUS_DEVICE_BUSY;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_DEVICE_BUSY;
      }
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    }

    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE: {
      PnpState pending =
          stack->MinorFunction == IRP_MN_CANCEL_STOP_DEVICE ? PnpState::kStopPending : PnpState::kRemovePending;
      KeAcquireSpinLock(&m_lock, &irql);
      if (m_pnpState == pending) m_pnpState = m_previousPnpState;
      KeReleaseSpinLock(&m_lock, irql);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    }

    case IRP_MN_STOP_DEVICE:
      StopDevice();
      KeAcquireSpinLock(&m_lock, &irql);
      m_pnpState = PnpState::kStopped;
      KeReleaseSpinLock(&m_lock, irql);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;

    case IRP_MN_SURPRISE_REMOVAL:
      KeAcquireSpinLock(&m_lock, &irql);
      m_pnpState = PnpState::kSurpriseRemoved;
      KeReleaseSpinLock(&m_lock, irql);
      StopDevice();
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;

    case IRP_MN_REMOVE_DEVICE: {
      KeAcquireSpinLock(&m_lock, &irql);
      m_pnpState = PnpState::kRemoved;
      KeReleaseSpinLock(&m_lock, irql);
      StopDevice();
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      status = IoCallDriver(m_lower, irp);
      IoDetachDevice(m_lower);
      PDEVICE_OBJECT self = m_self;
      *static_cast<SerialDevice**>(self->DeviceExtension) = nullptr;
      delete this;
      IoDeleteDevice(self);
      return status;
    }

    default:
      break;
  }
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(m_lower, irp);
}

// Power: the port keeps no power state of its own; the bus device answers.
NTSTATUS SerialDevice::Power(PIRP irp) {
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(m_lower, irp);
}

}  // namespace serial
