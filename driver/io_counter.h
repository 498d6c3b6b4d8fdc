// The I/O counter: counts the work in flight on an object in the manner of a
// remove lock, so that teardown can wait for it to end.
#pragma once

#include "driver/base_object.h"

namespace kvtrace {

class CIoCounter : public virtual CBaseObject {
 public:
  CIoCounter();

  // Counts one piece of work. Fails, counting nothing, once ReleaseAndWait has
  // begun the teardown: the object may not take on new work then.
  bool Acquire();
  void Release();
  // Drops the owner's count and waits until all work has ended (count 0).
  void ReleaseAndWait();
  // Waits until only the owner's count is left.
  void WaitIdle();
  // Makes the counter serve again after ReleaseAndWait.
  void Reset();

  LONG GetCount() const { return m_count; }

 private:
  KEVENT m_removeEvent;  // signalled when the count drops to 0
  KEVENT m_idleEvent;    // signalled when the count falls back to 1 while a thread waits for it
  volatile LONG m_count;
  volatile LONG m_removing;
  KSPIN_LOCK m_idleLock;  // the idle waiters, and every release that may reach 1 or 0
  LONG m_idleWaiters;
};

}  // namespace kvtrace
