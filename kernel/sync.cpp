// Synchronisation: the per-thread IRQL, spin locks, dispatcher objects (events,
// threads) and waits, DPCs on the completion thread and the I/O worker. System
// threads are in threads.cpp, time in time.cpp, the version query in version.cpp.
#include <chrono>

#include "kernel/internal.h"

using kernel::verifier::Report;
using kernel::verifier::Rule;

namespace kernel::detail {
namespace {

// One step of a spin: tells the processor that this thread only waits.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

thread_local ThreadState tState;

// Dispatcher objects: their states, and the wait blocks queued on them, change
// under one lock. Each waiting thread sleeps on its own condition, and an object
// that becomes signalled wakes only the threads that wait on it.
std::mutex gDispatcherLock;

struct Waiter {
  std::condition_variable cv;
};
struct WaitBlock {
  LIST_ENTRY entry;  // in the object's WaitListHead
  Waiter* waiter;
};

PLIST_ENTRY WaitList(PDISPATCHER_HEADER header) {
  // Objects the kernel zero-fills rather than initialises start with no list.
  if (header->WaitListHead.Flink == nullptr) InitializeListHead(&header->WaitListHead);
  return &header->WaitListHead;
}

// With gDispatcherLock held: wakes the threads waiting on a signalled object.
void WakeWaitersLocked(PDISPATCHER_HEADER header) {
  PLIST_ENTRY head = WaitList(header);
  for (PLIST_ENTRY entry = head->Flink; entry != head; entry = entry->Flink) {
    reinterpret_cast<WaitBlock*>(entry)->waiter->cv.notify_one();
  }
}

constexpr UCHAR kEventNotification = 0;
constexpr UCHAR kEventSynchronization = 1;

// A queue served by one thread at a fixed IRQL.
struct WorkQueue {
  struct Item {
    PKDPC dpc = nullptr;
    std::function<void()> work;
    PDRIVER_OBJECT driver = nullptr;
  };
  std::mutex lock;
  std::condition_variable cv;
  std::deque<Item> items;
  bool busy = false;
  bool stop = false;
  bool sleeping = false;  // the thread waits on cv: a new item must wake it
  // The number of items, readable without the lock, for the thread's spin.
  std::atomic<std::size_t> queued{0};
  std::thread thread;
  KIRQL irql = PASSIVE_LEVEL;

  void Start(KIRQL level) {
    irql = level;
    stop = false;
    thread = std::thread([this] { Run(); });
  }
  void Stop() {
    {
      std::lock_guard guard(lock);
      stop = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
    items.clear();
    queued.store(0, std::memory_order_relaxed);
  }
  void Push(Item item) {
    bool wake;
    {
      std::lock_guard guard(lock);
      wake = AddLocked(std::move(item));
    }
    if (wake) cv.notify_all();
  }
  // With the lock held; whether the thread must be woken for the item.
  bool AddLocked(Item item) {
    items.push_back(std::move(item));
    queued.store(items.size(), std::memory_order_relaxed);
    return sleeping;
  }
  void EraseLocked(std::deque<Item>::iterator it) {  // NOLINT(performance-unnecessary-value-param): an iterator
    items.erase(it);
    queued.store(items.size(), std::memory_order_relaxed);
  }
  // Work tends to come in runs (a byte per write, a completion per request):
  // the thread looks for more for a short while before it sleeps, so that the
  // next item costs its queuer no wake-up of a sleeping thread.
  void SpinForWorkLocked(std::unique_lock<std::mutex>& guard) {
    if (!items.empty() || stop) return;
    guard.unlock();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
    while (queued.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    guard.lock();
  }
  static constexpr int kSpinMicroseconds = 50;
  bool Idle() {
    std::lock_guard guard(lock);
    return items.empty() && !busy;
  }
  void Run() {
    std::unique_lock guard(lock);
    for (;;) {
      SpinForWorkLocked(guard);
      sleeping = true;
      cv.wait(guard, [this] { return stop || !items.empty(); });
      sleeping = false;
      if (stop) return;
      Item item = std::move(items.front());
      EraseLocked(items.begin());
      busy = true;
      PKDPC dpc = item.dpc;
      PVOID a1 = nullptr, a2 = nullptr;
      if (dpc != nullptr) {
        a1 = dpc->SystemArgument1;
        a2 = dpc->SystemArgument2;
        dpc->DpcData = nullptr;  // the routine may queue it again
      }
      guard.unlock();
      Current().irql = irql;
      {
        DriverScope scope(item.driver);
        if (dpc != nullptr) {
          dpc->DeferredRoutine(dpc, dpc->DeferredContext, a1, a2);
        } else {
          item.work();
        }
      }
      if (Current().irql != irql) {
        Report(Rule::Irql, irql == DISPATCH_LEVEL ? "a DPC or completion work returned at another IRQL"
                                                  : "work on the I/O worker returned at another IRQL");
        Current().irql = irql;
      }
      guard.lock();
      busy = false;
      cv.notify_all();
    }
  }
};

WorkQueue gDispatchQueue;
WorkQueue gWorkerQueue;

ULONG_PTR LockToken() { return reinterpret_cast<ULONG_PTR>(&tState); }

void AcquireLock(PKSPIN_LOCK lock) {
  ULONG_PTR token = LockToken();
  if (__atomic_load_n(lock, __ATOMIC_RELAXED) == token) {
    Report(Rule::SpinLock, "a spin lock acquired again by the thread that holds it");
    return;
  }
  for (unsigned spins = 0;; ++spins) {
    ULONG_PTR expected = 0;
    if (__atomic_compare_exchange_n(lock, &expected, token, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    // Wait by reading, so that the line stays shared until the holder lets go;
    // a holder preempted here gets the processor after a short spin.
    while (__atomic_load_n(lock, __ATOMIC_RELAXED) != 0) {
      if (++spins > 64)
        std::this_thread::yield();
      else
        CpuRelax();
    }
  }
}

void ReleaseLock(PKSPIN_LOCK lock) {
  ULONG_PTR token = LockToken();
  ULONG_PTR expected = token;
  if (!__atomic_compare_exchange_n(lock, &expected, 0, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
    Report(Rule::SpinLock, expected == 0 ? "a spin lock released that is not held"
                                         : "a spin lock released by a thread that does not hold it");
  }
}

std::chrono::steady_clock::time_point Deadline(PLARGE_INTEGER timeout, bool& infinite) {
  infinite = timeout == nullptr;
  auto now = std::chrono::steady_clock::now();
  if (infinite) return now;
  LONGLONG units = timeout->QuadPart;
  if (units <= 0) return now + std::chrono::nanoseconds(-units * 100);
  LARGE_INTEGER system;
  KeQuerySystemTime(&system);
  return now + std::chrono::nanoseconds((units - system.QuadPart) * 100);
}

void CheckWaitIrql(PLARGE_INTEGER timeout, const char* routine) {
  bool zero = timeout != nullptr && timeout->QuadPart == 0;
  if (tState.irql != PASSIVE_LEVEL && !zero) {
    Report(Rule::Irql, std::string(routine) + " called at IRQL " + std::to_string(tState.irql) +
                           "; a wait with a time-out is allowed only at PASSIVE_LEVEL");
  }
}

bool IsSignalled(PDISPATCHER_HEADER header) { return __atomic_load_n(&header->SignalState, __ATOMIC_SEQ_CST) > 0; }
// With gDispatcherLock held. A synchronization event is taken by exactly one
// waiter: the exchange decides, as a set may come at the same moment.
bool Consume(PDISPATCHER_HEADER header) {
  if (header->Type != kEventSynchronization) return true;
  return __atomic_exchange_n(&header->SignalState, 0, __ATOMIC_SEQ_CST) > 0;
}

}  // namespace

ThreadState& Current() { return tState; }

void SignalDispatcherObject(PDISPATCHER_HEADER header) {
  std::lock_guard guard(gDispatcherLock);
  __atomic_store_n(&header->SignalState, 1, __ATOMIC_SEQ_CST);
  WakeWaitersLocked(header);
}

void CheckIrqlRestored(KIRQL before, const char* what) {
  if (tState.irql != before) {
    Report(Rule::Irql, std::string(what) + " returned at IRQL " + std::to_string(tState.irql) + ", entered at " +
                           std::to_string(before));
    tState.irql = before;
  }
}

void QueueWorker(std::function<void()> work) { gWorkerQueue.Push({nullptr, std::move(work), nullptr}); }
void QueueDispatch(std::function<void()> work) { gDispatchQueue.Push({nullptr, std::move(work), tState.driver}); }

void StartThreads() {
  gDispatchQueue.Start(DISPATCH_LEVEL);
  gWorkerQueue.Start(PASSIVE_LEVEL);
}

void StopThreads() {
  gDispatchQueue.Stop();
  gWorkerQueue.Stop();
}

bool SpinLockHeldByCurrentThread(PKSPIN_LOCK lock) { return __atomic_load_n(lock, __ATOMIC_RELAXED) == LockToken(); }

}  // namespace kernel::detail

using namespace kernel::detail;

namespace kernel {

void RunAtDispatch(std::function<void()> work) { QueueDispatch(std::move(work)); }

void CompleteRequestAtDispatch(PIRP irp, CCHAR priorityBoost) {
  QueueDispatch([irp, priorityBoost] { IofCompleteRequest(irp, priorityBoost); });
}

void DrainDeferredWork() {
  for (int quiet = 0; quiet < 2;) {
    bool idle = gDispatchQueue.Idle() && gWorkerQueue.Idle();
    if (idle) {
      ++quiet;
    } else {
      quiet = 0;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

}  // namespace kernel

extern "C" {

KIRQL KeGetCurrentIrql(void) { return Current().irql; }

VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
  ThreadState& t = Current();
  if (NewIrql < t.irql) {
    Report(Rule::Irql,
           "KeRaiseIrql to IRQL " + std::to_string(NewIrql) + " below the current " + std::to_string(t.irql));
  }
  *OldIrql = t.irql;
  t.irql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel(void) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}

VOID KeLowerIrql(KIRQL NewIrql) {
  ThreadState& t = Current();
  if (NewIrql > t.irql) {
    Report(Rule::Irql,
           "KeLowerIrql to IRQL " + std::to_string(NewIrql) + " above the current " + std::to_string(t.irql));
  }
  t.irql = NewIrql;
}

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { *SpinLock = 0; }

VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) { *OldIrql = KeAcquireSpinLockRaiseToDpc(SpinLock); }

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
  ThreadState& t = Current();
  if (t.irql > DISPATCH_LEVEL) {
    Report(Rule::Irql, "KeAcquireSpinLock called above DISPATCH_LEVEL");
  }
  KIRQL old = t.irql;
  t.irql = DISPATCH_LEVEL;
  AcquireLock(SpinLock);
  return old;
}

VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
  ReleaseLock(SpinLock);
  ThreadState& t = Current();
  if (NewIrql > t.irql) {
    Report(Rule::Irql, "KeReleaseSpinLock to an IRQL above the current one");
  }
  t.irql = NewIrql;
}

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
  if (Current().irql < DISPATCH_LEVEL) {
    Report(Rule::Irql, "KeAcquireSpinLockAtDpcLevel called below DISPATCH_LEVEL");
  }
  AcquireLock(SpinLock);
}

VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
  if (Current().irql < DISPATCH_LEVEL) {
    Report(Rule::Irql, "KeReleaseSpinLockFromDpcLevel called below DISPATCH_LEVEL");
  }
  ReleaseLock(SpinLock);
}

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
  std::memset(Dpc, 0, sizeof(*Dpc));
  Dpc->DeferredRoutine = DeferredRoutine;
  Dpc->DeferredContext = DeferredContext;
  InitializeListHead(&Dpc->DpcListEntry);
}

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
  std::lock_guard guard(gDispatchQueue.lock);
  if (Dpc->DpcData != nullptr) return FALSE;
  Dpc->DpcData = Dpc;
  Dpc->SystemArgument1 = SystemArgument1;
  Dpc->SystemArgument2 = SystemArgument2;
  if (gDispatchQueue.AddLocked({Dpc, {}, Current().driver})) gDispatchQueue.cv.notify_all();
  return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) {
  std::lock_guard guard(gDispatchQueue.lock);
  if (Dpc->DpcData == nullptr) return FALSE;
  for (auto it = gDispatchQueue.items.begin(); it != gDispatchQueue.items.end(); ++it) {
    if (it->dpc == Dpc) {
      gDispatchQueue.EraseLocked(it);
      break;
    }
  }
  Dpc->DpcData = nullptr;
  return TRUE;
}

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
  Event->Header.Type = Type == SynchronizationEvent ? kEventSynchronization : kEventNotification;
  Event->Header.Signalling = 0;
  Event->Header.Size = sizeof(KEVENT) / sizeof(LONG);
  Event->Header.Reserved = 0;
  Event->Header.SignalState = State ? 1 : 0;
  InitializeListHead(&Event->Header.WaitListHead);
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN) {
  if (Current().irql > DISPATCH_LEVEL) Report(Rule::Irql, "KeSetEvent called above DISPATCH_LEVEL");
  // The state changes atomically; only an event that was not signalled can have
  // threads blocked on it, and those are woken under the dispatcher lock, which
  // a waiter holds from its look at the state until it sleeps.
  LONG previous = __atomic_exchange_n(&Event->Header.SignalState, 1, __ATOMIC_SEQ_CST);
  if (previous == 0) {
    std::lock_guard guard(gDispatcherLock);
    WakeWaitersLocked(&Event->Header);
  }
  return previous;
}

VOID KeClearEvent(PRKEVENT Event) {
  // Clearing wakes nobody: no lock is needed.
  __atomic_store_n(&Event->Header.SignalState, 0, __ATOMIC_SEQ_CST);
}

LONG KeResetEvent(PRKEVENT Event) { return __atomic_exchange_n(&Event->Header.SignalState, 0, __ATOMIC_SEQ_CST); }

LONG KeReadStateEvent(PRKEVENT Event) { return __atomic_load_n(&Event->Header.SignalState, __ATOMIC_SEQ_CST); }

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout) {
  PVOID objects[1] = {Object};
  return KeWaitForMultipleObjects(1, objects, WaitAny, WaitReason, WaitMode, Alertable, Timeout, nullptr);
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON, KPROCESSOR_MODE,
                                  BOOLEAN, PLARGE_INTEGER Timeout, PVOID) {
  CheckWaitIrql(Timeout, "KeWaitForSingleObject or KeWaitForMultipleObjects");
  bool infinite;
  auto deadline = Deadline(Timeout, infinite);
  std::unique_lock guard(gDispatcherLock);
  auto satisfy = [&]() -> NTSTATUS {
    if (WaitType == WaitAny) {
      for (ULONG i = 0; i < Count; ++i) {
        auto* header = static_cast<PDISPATCHER_HEADER>(Object[i]);
        if (IsSignalled(header) && Consume(header)) return STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
      }
      return STATUS_PENDING;
    }
    for (ULONG i = 0; i < Count; ++i) {
      if (!IsSignalled(static_cast<PDISPATCHER_HEADER>(Object[i]))) return STATUS_PENDING;
    }
    for (ULONG i = 0; i < Count; ++i) Consume(static_cast<PDISPATCHER_HEADER>(Object[i]));
    return STATUS_WAIT_0;
  };
  NTSTATUS status = satisfy();
  if (status != STATUS_PENDING) return status;
  if (!infinite && std::chrono::steady_clock::now() >= deadline) return STATUS_TIMEOUT;

  Waiter waiter;
  std::vector<WaitBlock> blocks(Count);
  for (ULONG i = 0; i < Count; ++i) {
    blocks[i].waiter = &waiter;
    InsertTailList(WaitList(static_cast<PDISPATCHER_HEADER>(Object[i])), &blocks[i].entry);
  }
  for (;;) {
    if (infinite) {
      waiter.cv.wait(guard);
    } else if (waiter.cv.wait_until(guard, deadline) == std::cv_status::timeout) {
      status = satisfy();
      if (status == STATUS_PENDING) status = STATUS_TIMEOUT;
      break;
    }
    status = satisfy();
    if (status != STATUS_PENDING) break;
  }
  for (WaitBlock& block : blocks) RemoveEntryList(&block.entry);
  return status;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval) {
  CheckWaitIrql(Interval, "KeDelayExecutionThread");
  bool infinite;
  auto deadline = Deadline(Interval, infinite);
  if (!infinite) std::this_thread::sleep_until(deadline);
  return STATUS_SUCCESS;
}

}  // extern "C"
