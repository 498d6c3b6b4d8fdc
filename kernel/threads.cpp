// System threads: PsCreateSystemThread runs its routine on a thread of its own,
// whose thread object is signalled when it ends; the machine joins every one at
// its end. Each caller's thread gets a thread object on first use.
#include <thread>
#include <vector>

#include "kernel/internal.h"

using kernel::verifier::Report;
using kernel::verifier::Rule;

namespace kernel::detail {
namespace {

// The dispatcher type of a thread object.
constexpr UCHAR kThreadObject = 6;

// Guards gSystemThreads: PsCreateSystemThread appends to it under this lock, and JoinSystemThreads
// empties it under the same lock.
std::mutex gSystemThreadsLock;
std::vector<std::thread> gSystemThreads;
// Both places that make thread objects share this counter, so ids run 4, 8, 12 and on across
// system threads and callers' threads alike, each value handed out once.
std::atomic<ULONG_PTR> gNextThreadId{4};

// PsTerminateSystemThread throws this to unwind the start routine's stack, and only the body of a
// system thread catches it.
struct ThreadExit {
  NTSTATUS status;
};

}  // namespace

void JoinSystemThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(gSystemThreadsLock);
    // The list is swapped out under the lock and joined outside it, so a running thread can still
    // call PsCreateSystemThread without blocking; threads made after the swap stay for a later
    // call.
    threads.swap(gSystemThreads);
  }
  for (auto& t : threads) t.join();
}

PETHREAD CurrentThreadObject() {
  ThreadState& t = Current();
  // An object made under an earlier Generation() is not reused, and a fresh one replaces it.
  if (t.thread == nullptr || t.generation != Generation()) {
    auto* thread = CreateObject<_ETHREAD>(&gThreadType);
    // KEVENT holds only a DISPATCHER_HEADER, so the header can be set up as an unsignalled
    // notification event, which makes the thread object waitable; Type is overwritten afterwards.
    KeInitializeEvent(reinterpret_cast<PKEVENT>(&thread->Header), NotificationEvent, FALSE);
    thread->Header.Type = kThreadObject;
    thread->id = reinterpret_cast<HANDLE>(gNextThreadId.fetch_add(4));
    t.thread = thread;
    t.generation = Generation();
  }
  return t.thread;
}

// Only forgets the pointer and drops no reference, so the next CurrentThreadObject call on this
// thread makes a new object.
void ReleaseThreadObjects() { Current().thread = nullptr; }

}  // namespace kernel::detail

using namespace kernel::detail;

extern "C" {

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID ClientId,
                              PKSTART_ROUTINE StartRoutine, PVOID StartContext) {
  // Report may return when a handler is installed, so creation goes on after it.
  if (Current().irql != PASSIVE_LEVEL) Report(Rule::Irql, "PsCreateSystemThread called above PASSIVE_LEVEL");
  auto* thread = CreateObject<_ETHREAD>(&gThreadType);
  KeInitializeEvent(reinterpret_cast<PKEVENT>(&thread->Header), NotificationEvent, FALSE);
  thread->Header.Type = kThreadObject;
  thread->startRoutine = StartRoutine;
  thread->startContext = StartContext;
  thread->driver = Current().driver;
  thread->system = true;
  thread->id = reinterpret_cast<HANDLE>(gNextThreadId.fetch_add(4));
  // Two references now stand: the handle's, and this one, which the thread drops when it ends.
  ObfReferenceObject(thread);  // the running thread's own reference
  *ThreadHandle = CreateHandle(thread);
  if (ClientId != nullptr) {
    ClientId->UniqueProcess = PsGetProcessId(SystemProcess());
    ClientId->UniqueThread = thread->id;
  }
  // Read on the creating thread, so the new thread records its creator's generation rather than
  // whatever holds when it starts.
  unsigned generation = Generation();
  std::lock_guard guard(gSystemThreadsLock);
  gSystemThreads.emplace_back([thread, generation] {
    ThreadState& t = Current();
    t.thread = thread;
    t.generation = generation;
    t.irql = PASSIVE_LEVEL;
    t.process = nullptr;
    {
      DriverScope scope(thread->driver);
      try {
        thread->startRoutine(thread->startContext);
      } catch (const ThreadExit& exit) {
        // Only an exit through PsTerminateSystemThread sets exitStatus; a routine that returns
        // leaves it untouched.
        thread->exitStatus = exit.status;
      }
      CheckIrqlRestored(PASSIVE_LEVEL, "a system thread");
    }
    // Signalled only after the routine and the IRQL check have run, so a waiter on the thread
    // object cannot see it end early.
    SignalDispatcherObject(&thread->Header);
    t.thread = nullptr;
    // Dropped last: if the handle is already closed, the object can go away here, so nothing
    // touches it afterwards.
    ObfDereferenceObject(thread);
  });
  return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus) { throw ThreadExit{ExitStatus}; }

PETHREAD PsGetCurrentThread(void) { return CurrentThreadObject(); }
PKTHREAD KeGetCurrentThread(void) { return CurrentThreadObject(); }
HANDLE PsGetCurrentThreadId(void) { return CurrentThreadObject()->id; }

}  // extern "C"
