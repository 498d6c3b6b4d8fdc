// The I/O counter of filters, sniffers, sessions and the control device.

#include "driver/io_counter.h"

namespace kvtrace {

CIoCounter::CIoCounter() : m_count(1), m_removing(0) {
  KeInitializeEvent(&m_removeEvent, SynchronizationEvent, FALSE);
  KeInitializeEvent(&m_idleEvent, SynchronizationEvent, TRUE);
  KeInitializeSpinLock(&m_idleLock);
  m_valid = 1;
}

bool CIoCounter::Acquire() {
  LONG count = InterlockedIncrement(&m_count);
  if (m_removing != 0) {
    Release();
    return false;
  }
  if (count == 2) {
    UpdateIdle();
  }
  return true;
}

void CIoCounter::Release() {
  LONG count = InterlockedDecrement(&m_count);
  if (count == 1) {
    UpdateIdle();
  } else if (count == 0) {
    KeSetEvent(&m_removeEvent, IO_NO_INCREMENT, FALSE);
  }
}

void CIoCounter::UpdateIdle() {
  KIRQL irql;
  KeAcquireSpinLock(&m_idleLock, &irql);
  if (m_count <= 1) {
    KeSetEvent(&m_idleEvent, IO_NO_INCREMENT, FALSE);
  } else {
    KeClearEvent(&m_idleEvent);
  }
  KeReleaseSpinLock(&m_idleLock, irql);
}

void CIoCounter::ReleaseAndWait() {
  InterlockedExchange(&m_removing, 1);
  Release();
  KeWaitForSingleObject(&m_removeEvent, Executive, KernelMode, FALSE, nullptr);
}

void CIoCounter::WaitIdle() {
  // A wake-up consumes the event; one taken while new work had already raised
  // the count again is followed by another when that work ends.
  for (;;) {
    KeWaitForSingleObject(&m_idleEvent, Executive, KernelMode, FALSE, nullptr);
    if (m_count <= 1) {
      break;
    }
  }
  UpdateIdle();  // the wake-up consumed the signal; keep it matching the count
}

void CIoCounter::Reset() {
  KeClearEvent(&m_removeEvent);
  InterlockedExchange(&m_count, 1);
  InterlockedExchange(&m_removing, 0);
  KeSetEvent(&m_idleEvent, IO_NO_INCREMENT, FALSE);
}

}  // namespace kvtrace
