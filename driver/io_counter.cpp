// The I/O counter of filters, sniffers, sessions and the control device.

#include "driver/io_counter.h"

namespace kvtrace {

CIoCounter::CIoCounter() : m_count(1), m_removing(0), m_idleWaiters(0) {
  KeInitializeEvent(&m_removeEvent, SynchronizationEvent, FALSE);
  KeInitializeEvent(&m_idleEvent, SynchronizationEvent, TRUE);
  KeInitializeSpinLock(&m_idleLock);
  m_valid = 1;
}

bool CIoCounter::Acquire() {
  InterlockedIncrement(&m_count);
  if (m_removing != 0) {
    Release();
    return false;
  }
  return true;
}

// A release that leaves two or more counts touches nothing but the count. One
// that may leave the owner's count or none takes the idle lock around the
// decrement: once another thread's release can have brought the count to 0
// (and so let the owner delete this object), this thread no longer touches it.
void CIoCounter::Release() {
  for (LONG count = m_count; count > 2; count = m_count) {
    if (InterlockedCompareExchange(&m_count, count - 1, count) == count) {
      return;
    }
  }
  KIRQL irql;
  KeAcquireSpinLock(&m_idleLock, &irql);
  const LONG count = InterlockedDecrement(&m_count);
  if (count == 1 && m_idleWaiters != 0) {
    KeSetEvent(&m_idleEvent, IO_NO_INCREMENT, FALSE);
  }
  KeReleaseSpinLock(&m_idleLock, irql);
  if (count == 0) {
    KeSetEvent(&m_removeEvent, IO_NO_INCREMENT, FALSE);
  }
}

void CIoCounter::ReleaseAndWait() {
  InterlockedExchange(&m_removing, 1);
  Release();
  KeWaitForSingleObject(&m_removeEvent, Executive, KernelMode, FALSE, nullptr);
}

void CIoCounter::WaitIdle() {
  // The idle event is kept only while a thread waits on it, so that work that
  // comes and goes costs no event operations.
  for (;;) {
    KIRQL irql;
    KeAcquireSpinLock(&m_idleLock, &irql);
    if (m_count <= 1) {
      KeReleaseSpinLock(&m_idleLock, irql);
      return;
    }
    ++m_idleWaiters;
    KeClearEvent(&m_idleEvent);
    KeReleaseSpinLock(&m_idleLock, irql);
    KeWaitForSingleObject(&m_idleEvent, Executive, KernelMode, FALSE, nullptr);
    KeAcquireSpinLock(&m_idleLock, &irql);
    --m_idleWaiters;
    KeReleaseSpinLock(&m_idleLock, irql);
  }
}

void CIoCounter::Reset() {
  KeClearEvent(&m_removeEvent);
  InterlockedExchange(&m_count, 1);
  InterlockedExchange(&m_removing, 0);
  KeSetEvent(&m_idleEvent, IO_NO_INCREMENT, FALSE);
}

}  // namespace kvtrace
