// Reads, writes and flushes of our serial port driver. A read takes what the receive
// buffer holds and pends for the rest under the port's read timeouts; writes and
// flushes queue in order and the pump hands their bytes to the line, holding back for
// handshakes, XOFF and breaks. Requests pend with a cancel routine, except while their
// bytes are with the line.
#include <algorithm>

#include "serial/device.h"

namespace serial {
namespace {

// Per-read state kept in the request's driver context while the driver owns it.
enum ReadFlags : ULONG_PTR {
  kReadStarted = 1,    // the read is current and its timeouts were decided
  kReadImmediate = 2,  // return at once with what is there
  kReadAnyByte = 4,    // return as soon as one byte is there
};
constexpr ULONG kMaxUlong = 0xFFFFFFFF;

ULONG_PTR ReadFlagsOf(PIRP irp) { return reinterpret_cast<ULONG_PTR>(irp->Tail.Overlay.DriverContext[0]); }
void SetReadFlags(PIRP irp, ULONG_PTR flags) { irp->Tail.Overlay.DriverContext[0] = reinterpret_cast<PVOID>(flags); }

NTSTATUS CompleteWith(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

}  // namespace

bool SerialDevice::AdmitTransferLocked(PIRP irp, ULONG length, KIRQL irql, NTSTATUS& status) {
  NTSTATUS refusal;
  if (!AcceptsRequests(refusal)) {
    status = refusal;
  } else if (m_core.AbortingOnError()) {
    status = STATUS_CANCELLED;
  } else if (length == 0) {
    status = STATUS_SUCCESS;
  } else {
    return true;
  }
  KeReleaseSpinLock(&m_lock, irql);
  CompleteWith(irp, status);
  return false;
}

// Read: expects a buffered read of Parameters.Read.Length bytes. Completes at once
// when the buffer satisfies it (or the timeouts say to return at once); otherwise
// pends it, and the receive path or a timeout completes it. Returns its status or
// STATUS_PENDING.
NTSTATUS SerialDevice::Read(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  FinishedList finished;
  KIRQL irql;
  KeAcquireSpinLock(&m_lock, &irql);
  NTSTATUS status;
  if (!AdmitTransferLocked(irp, stack->Parameters.Read.Length, irql, status)) return status;
  irp->IoStatus.Information = 0;
  SetReadFlags(irp, 0);
  if (PendLocked(irp, m_reads, finished) && m_reads.front() == irp) FillReadsLocked(finished);
  KeReleaseSpinLock(&m_lock, irql);
  CompleteAll(finished);
  ServiceReceive();  // the buffer may have made room the line can fill
  return STATUS_PENDING;
}

// Serves the current read from the receive buffer, completes it when it is satisfied
// and goes on with the next; decides each read's timeouts when it becomes current.
void SerialDevice::FillReadsLocked(FinishedList& finished) {
  while (!m_reads.empty()) {
    PIRP irp = m_reads.front();
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG length = stack->Parameters.Read.Length;
    ULONG_PTR done = irp->IoStatus.Information;
    std::size_t copied =
        m_core.TakeReceived(static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer) + done, length - done);
    done += copied;
    irp->IoStatus.Information = done;

    ULONG_PTR flags = ReadFlagsOf(irp);
    const SERIAL_TIMEOUTS& t = m_core.Timeouts();
    if (!(flags & kReadStarted)) {
      flags |= kReadStarted;
      std::uint64_t total = 0;
      if (t.ReadIntervalTimeout == kMaxUlong && t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
        flags |= kReadImmediate;
      } else if (t.ReadIntervalTimeout == kMaxUlong && t.ReadTotalTimeoutMultiplier == kMaxUlong &&
                 t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != kMaxUlong) {
        flags |= kReadAnyByte;
        total = t.ReadTotalTimeoutConstant;
      } else {
        total = std::uint64_t{t.ReadTotalTimeoutMultiplier} * length + t.ReadTotalTimeoutConstant;
      }
      SetReadFlags(irp, flags);
      bool finishesNow = done == length || (flags & kReadImmediate) || ((flags & kReadAnyByte) && done > 0);
      if (total != 0 && !finishesNow) m_readTotalGeneration = m_timers->Arm(PortTimers::kReadTotal, total);
    }
    bool finish = done == length || (flags & kReadImmediate) || ((flags & kReadAnyByte) && done > 0);
    if (finish) {
      if (!ClaimLocked(irp)) return;  // its cancel routine completes it
      m_reads.pop_front();
      m_timers->Disarm(PortTimers::kReadTotal);
      m_timers->Disarm(PortTimers::kReadInterval);
      finished.push_back({irp, STATUS_SUCCESS});
      continue;
    }
    // Between two bytes no more than the interval may pass once the first has come.
    if (copied > 0 && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kMaxUlong)
      m_readIntervalGeneration = m_timers->Arm(PortTimers::kReadInterval, t.ReadIntervalTimeout);
    return;
  }
}

// Moves bytes from the line into the receive buffer while there is room, serving
// reads and waits as they come. Only one thread pulls at a time; a call that finds
// another pulling asks it to go round once more.
void SerialDevice::ServiceReceive() {
  FinishedList finished;
  KIRQL irql;
  KeAcquireSpinLock(&m_lock, &irql);
  if (m_pulling) {
    m_pullAgain = true;
    KeReleaseSpinLock(&m_lock, irql);
    return;
  }
  m_pulling = true;
  bool owesFlow = false;
  for (;;) {
    m_pullAgain = false;
    FillReadsLocked(finished);
    if (!m_lineOpen) break;
    std::size_t room = m_openCount > 0 ? m_core.ReceiveRoom() : 4096;
    if (room == 0) break;
    std::uint8_t chunk[4096];
    KeReleaseSpinLock(&m_lock, irql);
    std::size_t got = m_backend.Receive(chunk, std::min(room, sizeof chunk));
    KeAcquireSpinLock(&m_lock, &irql);
    if (got == 0) {
      if (m_pullAgain) continue;
      break;
    }
    // Bytes that arrive while no handle has the port open are dropped, as a closed
    // UART drops them.
    if (m_openCount == 0) continue;
    m_core.AcceptReceived(chunk, got);
    SignalEventsLocked(finished);
  }
  owesFlow = m_core.HasCharacterToSend();
  m_pulling = false;
  KeReleaseSpinLock(&m_lock, irql);
  CompleteAll(finished);
  if (owesFlow) Pump();
}

// Write: expects a buffered write of Parameters.Write.Length bytes; queues it behind
// earlier writes and flushes and starts the pump. Completed by the pump (all bytes
// taken by the line), a write timeout, a purge, cleanup or cancel. Returns
// STATUS_PENDING, or the status of a request refused at once.
NTSTATUS SerialDevice::Write(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  FinishedList finished;
  KIRQL irql;
  KeAcquireSpinLock(&m_lock, &irql);
  NTSTATUS status;
  if (!AdmitTransferLocked(irp, stack->Parameters.Write.Length, irql, status)) return status;
  irp->IoStatus.Information = 0;
  if (PendLocked(irp, m_writes, finished) && m_writes.front() == irp) ArmWriteTimerLocked();
  KeReleaseSpinLock(&m_lock, irql);
  CompleteAll(finished);
  Pump();
  return STATUS_PENDING;
}

// Flush: completes once every write queued before it has gone to the line.
NTSTATUS SerialDevice::Flush(PIRP irp) {
  NTSTATUS refusal;
  FinishedList finished;
  KIRQL irql;
  KeAcquireSpinLock(&m_lock, &irql);
  if (!AcceptsRequests(refusal)) {
    KeReleaseSpinLock(&m_lock, irql);
    return CompleteWith(irp, refusal);
  }
  irp->IoStatus.Information = 0;
  PendLocked(irp, m_writes, finished);
  KeReleaseSpinLock(&m_lock, irql);
  CompleteAll(finished);
  Pump();
  return STATUS_PENDING;
}

void SerialDevice::ArmWriteTimerLocked() {
  m_timers->Disarm(PortTimers::kWriteTotal);
  if (m_writes.empty()) return;
  PIRP irp = m_writes.front();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction != IRP_MJ_WRITE) return;
  const SERIAL_TIMEOUTS& t = m_core.Timeouts();
  std::uint64_t total =
      std::uint64_t{t.WriteTotalTimeoutMultiplier} * stack->Parameters.Write.Length + t.WriteTotalTimeoutConstant;
  if (total != 0) m_writeGeneration = m_timers->Arm(PortTimers::kWriteTotal, total);
}

// The pump: one thread at a time hands bytes to the line — an owed XON or XOFF
// first, then an immediate character, then the current write — until the line is
// full, the queue is empty or a hold stops it. The line is called without the lock.
void SerialDevice::Pump() {
  FinishedList finished;
  KIRQL irql;
  KeAcquireSpinLock(&m_lock, &irql);
  if (m_pumping) {
    m_pumpAgain = true;
    KeReleaseSpinLock(&m_lock, irql);
    return;
  }
  m_pumping = true;
  for (;;) {
    m_pumpAgain = false;
    if (!m_lineOpen || m_linePending) break;
    enum { kFlow, kImmediate, kWrite } kind;
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    PIRP irp = nullptr;
    std::uint8_t character;
    if (m_core.TakeFlowCharacter(character)) {
      kind = kFlow;
    } else if (m_core.TransmitHoldReasons() == 0 && m_core.TakeImmediateCharacter(character)) {
      kind = kImmediate;
    } else if (!m_writes.empty() && m_core.TransmitHoldReasons() == 0) {
      kind = kWrite;
      irp = m_writes.front();
      PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
      if (stack->MajorFunction == IRP_MJ_FLUSH_BUFFERS) {
        if (!ClaimLocked(irp)) break;
        m_writes.pop_front();
        finished.push_back({irp, STATUS_SUCCESS});
        ArmWriteTimerLocked();
        continue;
      }
      // While its bytes are with the line the write cannot be cancelled.
      if (IoSetCancelRoutine(irp, nullptr) == nullptr) break;  // its cancel routine takes it
      m_inFlight = irp;
      m_inFlightAbort = STATUS_SUCCESS;
      ULONG_PTR done = irp->IoStatus.Information;
      data = static_cast<const std::uint8_t*>(irp->AssociatedIrp.SystemBuffer) + done;
      length = stack->Parameters.Write.Length - done;
    } else {
      if (m_writes.empty() && m_wasTransmitting) {
        m_wasTransmitting = false;
        m_core.SetOutQueueAmount(0);
        m_core.TransmitEmpty();
        SignalEventsLocked(finished);
      }
      break;
    }
    if (kind != kWrite) {
      m_oneByte = character;
      data = &m_oneByte;
      length = 1;
    }
    m_wasTransmitting = true;
    std::size_t queued = 0;
    for (PIRP w : m_writes) {
      PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(w);
      if (s->MajorFunction == IRP_MJ_WRITE) queued += s->Parameters.Write.Length - w->IoStatus.Information;
    }
    m_core.SetOutQueueAmount(queued);
    KeReleaseSpinLock(&m_lock, irql);
    std::size_t taken = 0;
    TransmitResult result = m_backend.Transmit(data, length, taken);
    KeAcquireSpinLock(&m_lock, &irql);
    if (kind != kWrite) {
      if (taken == 0) {
        if (kind == kFlow)
          m_core.ReturnFlowCharacter(character);
        else
          m_core.ReturnImmediateCharacter(character);
        if (m_pumpAgain) continue;
        break;
      }
      m_core.NoteTransmitted(1);
      continue;
    }
    if (result == TransmitResult::kPending) {
      m_linePending = true;  // the line answers with OnTransmitDone
      break;
    }
    m_inFlight = nullptr;
    if (SettleInFlightLocked(irp, taken, finished) && taken == 0) {
      if (m_pumpAgain) continue;
      break;
    }
  }
  m_pumping = false;
  KeReleaseSpinLock(&m_lock, irql);
  CompleteAll(finished);
}

bool SerialDevice::SettleInFlightLocked(PIRP irp, std::size_t taken, FinishedList& finished) {
  const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
  irp->IoStatus.Information += std::min<std::size_t>(taken, length - irp->IoStatus.Information);
  m_core.NoteTransmitted(taken);
  NTSTATUS status = STATUS_SUCCESS;
  if (irp->IoStatus.Information != length && m_inFlightAbort == STATUS_SUCCESS) {
    IoSetCancelRoutine(irp, CancelRoutine);
    if (!irp->Cancel || IoSetCancelRoutine(irp, nullptr) == nullptr) return true;
    status = STATUS_CANCELLED;
  } else if (irp->IoStatus.Information != length) {
    status = m_inFlightAbort;
  }
  m_writes.erase(std::find(m_writes.begin(), m_writes.end(), irp));
  finished.push_back({irp, status});
  ArmWriteTimerLocked();
  return false;
}

// The line has finished a write it held (kPending): account for it and go on.
void SerialDevice::OnTransmitDone(std::size_t taken) {
  Defer([this, taken] {
    FinishedList finished;
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    if (m_linePending && m_inFlight != nullptr) {
      m_linePending = false;
      PIRP irp = m_inFlight;
      m_inFlight = nullptr;
      SettleInFlightLocked(irp, taken, finished);
    }
    KeReleaseSpinLock(&m_lock, irql);
    CompleteAll(finished);
    Pump();
  });
}

// A timer fired on the completion thread: the read or write it was armed for ends
// with STATUS_TIMEOUT and the bytes moved so far, unless it has already gone.
void SerialDevice::OnTimeout(PortTimers::Slot slot, std::uint64_t generation) {
  FinishedList finished;
  bool writes = false;
  KIRQL irql;
  KeAcquireSpinLock(&m_lock, &irql);
  if ((slot == PortTimers::kReadTotal && generation == m_readTotalGeneration) ||
      (slot == PortTimers::kReadInterval && generation == m_readIntervalGeneration)) {
    if (!m_reads.empty() && ClaimLocked(m_reads.front())) {
      PIRP irp = m_reads.front();
      m_reads.pop_front();
      m_timers->Disarm(PortTimers::kReadTotal);
      m_timers->Disarm(PortTimers::kReadInterval);
      finished.push_back({irp, STATUS_TIMEOUT});
      FillReadsLocked(finished);
    }
  } else if (slot == PortTimers::kWriteTotal && generation == m_writeGeneration && !m_writes.empty()) {
    PIRP irp = m_writes.front();
    if (irp == m_inFlight) {
      m_inFlightAbort = STATUS_TIMEOUT;
    } else if (ClaimLocked(irp)) {
      m_writes.pop_front();
      finished.push_back({irp, STATUS_TIMEOUT});
      ArmWriteTimerLocked();
      writes = true;
    }
  }
  KeReleaseSpinLock(&m_lock, irql);
  CompleteAll(finished);
  if (writes) Pump();
}

}  // namespace serial
