// Control requests of our serial port driver. The port state answers the ones that
// complete at once; this file pends wait-on-mask, completes it when an event of the
// mask happens, and carries out what a request asks of the queues (purges, a new
// wait mask, a lifted hold).
#include <cstring>

#include "serial/device.h"

namespace serial {

// Completes the wait in progress when an event of the mask has been seen.
void SerialDevice::SignalEventsLocked(FinishedList& finished) {
  if (m_waits.empty() || !m_core.HasHistory()) return;
  PIRP irp = m_waits.front();
  if (!ClaimLocked(irp)) return;
  m_waits.pop_front();
  std::uint32_t events = m_core.TakeHistory();
  std::memcpy(irp->AssociatedIrp.SystemBuffer, &events, sizeof events);
  irp->IoStatus.Information = sizeof events;
  finished.push_back({irp, STATUS_SUCCESS});
}

// Device control: expects a buffered serial control code. Completes the request
// itself, except IOCTL_SERIAL_WAIT_ON_MASK with no event yet, which pends until an
// event, a new wait mask, cleanup or cancel; returns the status or STATUS_PENDING.
NTSTATUS SerialDevice::DeviceControl(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  PVOID buffer = irp->AssociatedIrp.SystemBuffer;
  // A buffer the I/O manager did not give (zero lengths) is never touched: the port
  // state checks each length before it reads or writes.
  FinishedList finished;
  ControlEffects effects;
  std::size_t information = 0;
  NTSTATUS refusal;
  bool pended = false;
  KIRQL irql;
  KeAcquireSpinLock(&m_lock, &irql);
  NTSTATUS status;
  if (!AcceptsRequests(refusal)) {
    status = refusal;
  } else {
    status = m_core.Control(code, buffer, inputLength, buffer, outputLength, information, effects);
  }
  if (status == STATUS_PENDING) {
    // Wait-on-mask, its buffer and mask already checked.
    if (!m_waits.empty()) {
      status = STATUS_INVALID_PARAMETER;
    } else if (m_core.HasHistory()) {
      std::uint32_t events = m_core.TakeHistory();
      std::memcpy(buffer, &events, sizeof events);
      information = sizeof events;
      status = STATUS_SUCCESS;
    } else {
      PendLocked(irp, m_waits, finished);
      pended = true;
    }
  }
  if (effects.completeWait && !m_waits.empty() && (!pended || m_waits.front() != irp)) {
    PIRP wait = m_waits.front();
    if (ClaimLocked(wait)) {
      m_waits.pop_front();
      std::memcpy(wait->AssociatedIrp.SystemBuffer, &effects.waitResult, sizeof effects.waitResult);
      wait->IoStatus.Information = sizeof effects.waitResult;
      finished.push_back({wait, STATUS_SUCCESS});
    }
  }
  if (effects.abortWrites) {
    AbortLocked(m_writes, STATUS_CANCELLED, finished);
    ArmWriteTimerLocked();
  }
  if (effects.abortReads) {
    AbortLocked(m_reads, STATUS_CANCELLED, finished);
    m_timers->Disarm(PortTimers::kReadTotal);
    m_timers->Disarm(PortTimers::kReadInterval);
  }
  KeReleaseSpinLock(&m_lock, irql);
  CompleteAll(finished);
  if (effects.transmitMayResume || effects.abortWrites) Pump();
  if (effects.receiveMayResume) ServiceReceive();
  if (pended) return STATUS_PENDING;
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = NT_SUCCESS(status) ? information : 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

}  // namespace serial
