// Synchronisation and the small services: events and waits, spin locks and the
// IRQL, DPCs on the completion thread, time, the version query, processes and
// probes, pool and lookaside lists.
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "kernel/tests/test_driver.h"

namespace {

using namespace kvtest;

// Builds a relative timeout. A negative QuadPart means a span from now in 100 ns units, so
// Relative(20 * 10000) is 20 ms and Relative(0) polls without waiting.
LARGE_INTEGER Relative(LONGLONG units) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = -units;
  return timeout;
}

// The event starts signalled, so the first zero-timeout wait succeeds and consumes the signal, and
// the second finds it clear and times out. KeSetEvent returns the previous state: 0 on the first
// set, then 1 on the second, because nothing waited in between.
TEST_F(KernelTest, ASynchronizationEventWakesOneWaitAndResetsItself) {
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, TRUE);
  LARGE_INTEGER zero = Relative(0);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_WAIT_0);
  EXPECT_EQ(KeReadStateEvent(&event), 0);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 0);
  EXPECT_EQ(KeSetEvent(&event, IO_NO_INCREMENT, FALSE), 1);
}

// Three threads block with no timeout, and a single KeSetEvent must release all of them. The event
// then stays set until KeResetEvent, which returns the prior state 1.
TEST_F(KernelTest, ANotificationEventStaysSignalledForEveryWaiter) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
      ++woken;
    });
  }
  // A waiter that starts only after this set still passes at once, because a notification event
  // stays signalled, so the joins cannot hang.
  KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
  EXPECT_EQ(KeReadStateEvent(&event), 1);
  EXPECT_EQ(KeResetEvent(&event), 1);
  KeClearEvent(&event);
  EXPECT_EQ(KeReadStateEvent(&event), 0);
}

// One notification and one synchronization event, so each wait shows which objects a satisfied
// wait consumes.
TEST_F(KernelTest, WaitsOnSeveralObjectsNameTheOneThatEndedThem) {
  KEVENT a, b;
  KeInitializeEvent(&a, NotificationEvent, FALSE);
  KeInitializeEvent(&b, SynchronizationEvent, FALSE);
  PVOID objects[] = {&a, &b};
  LARGE_INTEGER timeout = Relative(20 * 10000);  // 20 ms
  auto start = std::chrono::steady_clock::now();
  // Neither event is set, so WaitAny times out, and the elapsed steady-clock time must be at least
  // the 20 ms asked for.
  EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr),
            STATUS_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  KeSetEvent(&b, IO_NO_INCREMENT, FALSE);
  // Only b is set, so the result is STATUS_WAIT_0 plus b's index 1. Being a synchronization event,
  // b is consumed.
  EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr),
            STATUS_WAIT_1);
  LARGE_INTEGER zero = Relative(0);
  KeSetEvent(&b, IO_NO_INCREMENT, FALSE);
  // b is set again but a is not, so a zero-timeout WaitAll times out.
  EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr),
            STATUS_TIMEOUT);
  EXPECT_EQ(KeReadStateEvent(&b), 1);  // a wait for all takes nothing until all are set
  KeSetEvent(&a, IO_NO_INCREMENT, FALSE);
  // With both set, WaitAll returns STATUS_WAIT_0 and resets b. The notification event a stays
  // signalled.
  EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr), STATUS_WAIT_0);
  EXPECT_EQ(KeReadStateEvent(&b), 0);
  EXPECT_EQ(KeReadStateEvent(&a), 1);
}

// Two threads each take the lock 20000 times, and a final count of 40000 shows that no increment
// was lost. Each thread sees DISPATCH_LEVEL inside the lock and PASSIVE_LEVEL after its last
// release.
TEST_F(KernelTest, ASpinLockRaisesToDispatchLevelAndExcludesOtherThreads) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      KIRQL irql;
      KeAcquireSpinLock(&lock, &irql);
      EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
      ++counter;
      KeReleaseSpinLock(&lock, irql);
    }
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  KIRQL old;
  // The DPC-level forms neither raise nor lower the IRQL, so the caller raises first and restores
  // the saved level afterwards.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  KeAcquireSpinLockAtDpcLevel(&lock);
  KeReleaseSpinLockFromDpcLevel(&lock);
  KeLowerIrql(old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// The routine reaches Seen through its context pointer, records IRQL, argument, thread and run
// count, and sets done so the test can wait for it.
TEST_F(KernelTest, ADpcRunsOnTheCompletionThreadAtDispatchLevel) {
  struct Seen {
    std::atomic<int> runs{0};
    std::atomic<int> irql{-1};
    PVOID argument = nullptr;
    std::thread::id thread;
    KEVENT done;
  } seen;
  KeInitializeEvent(&seen.done, NotificationEvent, FALSE);
  KDPC dpc;
  KeInitializeDpc(
      &dpc,
      [](PKDPC, PVOID context, PVOID argument, PVOID) {
        auto* s = static_cast<Seen*>(context);
        s->irql = KeGetCurrentIrql();
        s->argument = argument;
        s->thread = std::this_thread::get_id();
        ++s->runs;
        KeSetEvent(&s->done, IO_NO_INCREMENT, FALSE);
      },
      &seen);
  int marker = 0;
  // &marker arrives as the routine's first system argument. TRUE means the DPC was not already
  // queued.
  EXPECT_TRUE(KeInsertQueueDpc(&dpc, &marker, nullptr));
  KeWaitForSingleObject(&seen.done, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
  EXPECT_EQ(seen.argument, &marker);
  EXPECT_NE(seen.thread, std::this_thread::get_id());
  // Draining after the wait ensures that no second run is still pending when runs is checked.
  kernel::DrainDeferredWork();
  EXPECT_EQ(seen.runs, 1);

  // A DPC taken off the queue before it ran does not run.
  std::promise<void> release;
  auto gate = release.get_future().share();
  // Occupies the completion thread with work that blocks on the gate, so the DPC queued next
  // cannot run before it is removed.
  kernel::RunAtDispatch([gate] { gate.wait(); });
  EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
  EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr));  // already queued
  EXPECT_TRUE(KeRemoveQueueDpc(&dpc));
  EXPECT_FALSE(KeRemoveQueueDpc(&dpc));
  // Opens the gate. The drain then finishes the blocked work, and runs stays 1 because the removed
  // DPC never executes.
  release.set_value();
  kernel::DrainDeferredWork();
  EXPECT_EQ(seen.runs, 1);
}

TEST_F(KernelTest, SystemTimeCountsHundredNanosecondsSince1601) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  auto unix100ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() /
      100;
  // Converts system_clock time to 100 ns units and adds the span between the two epochs. The
  // tolerance of 10000000 units is one second.
  LONGLONG expected = unix100ns + 116444736000000000LL;
  EXPECT_LT(std::llabs(now.QuadPart - expected), 10000000LL);  // within a second
  // A delay of 5 * 10000 units is 5 ms, and the steady clock must show at least that much.
  LARGE_INTEGER delay = Relative(5 * 10000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
}

// The default answers major 10, minor 0, checked as major*100+minor == 1000. SetVersion changes
// what both RtlGetVersion and PsGetVersion report.
TEST_F(KernelTest, TheVersionQueryAnswersWhatTestsSet) {
  RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_EQ(RtlGetVersion(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.dwMajorVersion * 100 + info.dwMinorVersion, 1000u);
  kernel::SetVersion(6, 1, 7601);
  ASSERT_EQ(RtlGetVersion(&info), STATUS_SUCCESS);
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 7601u);
  ULONG major = 0, minor = 0, build = 0;
  PsGetVersion(&major, &minor, &build, nullptr);
  EXPECT_EQ(major * 100 + minor, 601u);
  EXPECT_EQ(build, 7601u);
  // A size field of 3 is smaller than the structure, so the query is rejected.
  info.dwOSVersionInfoSize = 3;
  EXPECT_EQ(RtlGetVersion(&info), STATUS_INVALID_PARAMETER);
}

// How a driver reads the image path of the current process: through its
// process environment block, probing the user memory it reads.
std::u16string ReadImagePath() {
  try {
    PPEB peb = PsGetProcessPeb(PsGetCurrentProcess());
    if (peb == nullptr) return u"<none>";
    // These structs mirror only the leading fields, so that processParameters and imagePathName
    // are read at their offsets in the process's blocks.
    struct PebHead {
      UCHAR reserved1[2];
      UCHAR beingDebugged;
      UCHAR reserved2[1];
      PVOID reserved3[2];
      PVOID ldr;
      PVOID processParameters;
    };
    struct ParametersHead {
      UCHAR reserved1[16];
      PVOID reserved2[10];
      UNICODE_STRING imagePathName;
    };
    // Each block is probed before it is read. A failed probe raises RaisedStatus, which the
    // handler below turns into "<fault>".
    ProbeForRead(peb, sizeof(PebHead), alignof(PVOID));
    auto* parameters = static_cast<ParametersHead*>(reinterpret_cast<PebHead*>(peb)->processParameters);
    ProbeForRead(parameters, sizeof(ParametersHead), alignof(PVOID));
    UNICODE_STRING image = parameters->imagePathName;
    ProbeForRead(image.Buffer, image.Length, sizeof(WCHAR));
    // Length counts bytes, so it is divided by sizeof(WCHAR), and the text is not assumed to be
    // terminated.
    return std::u16string(image.Buffer, image.Length / sizeof(WCHAR));
  } catch (const kernel::RaisedStatus& raised) {
    EXPECT_EQ(raised.status, STATUS_ACCESS_VIOLATION);
    return u"<fault>";
  }
}

TEST_F(KernelTest, AProcessShowsItsImagePathThroughProbedUserMemory) {
  PEPROCESS process = kernel::CreateProcess(u"C:\\Tools\\terminal.exe");
  {
    // The process is current only until this block ends.
    kernel::ProcessScope scope(process);
    EXPECT_EQ(PsGetCurrentProcess(), process);
    EXPECT_EQ(IoGetCurrentProcess(), process);
    EXPECT_EQ(ReadImagePath(), u"C:\\Tools\\terminal.exe");

    alignas(8) unsigned char buffer[256];
    ULONG length = 0;
    // The buffer receives a UNICODE_STRING header followed by its text. alignas(8) keeps the
    // header's pointer field aligned.
    ASSERT_EQ(ZwQueryInformationProcess(NtCurrentProcess(), ProcessImageFileName, buffer, sizeof(buffer), &length),
              STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<PUNICODE_STRING>(buffer)->Buffer),
              u"\\Device\\HarddiskVolume1\\Tools\\terminal.exe");
    // Eight bytes cannot hold the result, so the query reports a length mismatch.
    EXPECT_EQ(ZwQueryInformationProcess(NtCurrentProcess(), ProcessImageFileName, buffer, 8, &length),
              STATUS_INFO_LENGTH_MISMATCH);
    PROCESS_BASIC_INFORMATION basic;
    ASSERT_EQ(ZwQueryInformationProcess(NtCurrentProcess(), ProcessBasicInformation, &basic, sizeof(basic), &length),
              STATUS_SUCCESS);
    EXPECT_EQ(basic.PebBaseAddress, PsGetProcessPeb(process));
    PUNICODE_STRING located = nullptr;
    // The located name is allocated from pool, and the caller frees it with ExFreePool below.
    ASSERT_EQ(SeLocateProcessImageName(process, &located), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(located->Buffer, located->Length / 2), u"\\Device\\HarddiskVolume1\\Tools\\terminal.exe");
    ExFreePool(located);

    // After this, the probe of the parameters block fails, so ReadImagePath takes its fault path.
    kernel::MakeProcessParametersUnreadable(process);
    EXPECT_EQ(ReadImagePath(), u"<fault>");
    // Kernel memory is not user memory.
    int local = 0;
    // A stack address is not user memory, so the probe raises. A zero-length probe checks nothing
    // and does not raise.
    EXPECT_THROW(ProbeForRead(&local, sizeof(local), 1), kernel::RaisedStatus);
    EXPECT_NO_THROW(ProbeForRead(&local, 0, 1));
  }
  // Outside any process, the code runs in the system process, which has no user memory.
  EXPECT_EQ(ReadImagePath(), u"<none>");
  EXPECT_NE(PsGetCurrentProcessId(), PsGetProcessId(process));
  // Drops the reference that CreateProcess returned.
  ObDereferenceObject(process);
}

TEST_F(KernelTest, PoolIsTaggedTypedAndNeverZeroed) {
  auto* block = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPoolNx, 64, Tag("Test")));
  ASSERT_NE(block, nullptr);
  auto described = kernel::DescribePool(block);
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(described->type, NonPagedPoolNx);
  EXPECT_EQ(kernel::TagText(described->tag), "Test");
  EXPECT_EQ(described->size, 64u);
  // Fresh pool is not zeroed, so a 64-byte block that reads as all zero fails the test.
  bool allZero = true;
  for (int i = 0; i < 64; ++i) allZero &= block[i] == 0;
  EXPECT_FALSE(allZero);
  EXPECT_EQ(kernel::OutstandingPoolBlocks(Tag("Test")), 1u);
  ExFreePoolWithTag(block, Tag("Test"));
  EXPECT_EQ(kernel::OutstandingPoolBlocks(Tag("Test")), 0u);
  // After the free, DescribePool no longer knows the address.
  EXPECT_FALSE(kernel::DescribePool(block).has_value());
  EXPECT_EQ(kernel::TagText(0x004D454D), "MEM");
}

TEST_F(KernelTest, ALookasideListReusesItsEntriesAndFreesThemWhenDeleted) {
  struct LookasideCase {
    ULONG flags;
    POOL_TYPE type;
  };
  // Flags 0 yield NonPagedPool entries, and POOL_NX_ALLOCATION yields NonPagedPoolNx entries.
  for (const auto& c : {LookasideCase{0, NonPagedPool}, LookasideCase{POOL_NX_ALLOCATION, NonPagedPoolNx}}) {
    NPAGED_LOOKASIDE_LIST list;
    ExInitializeNPagedLookasideList(&list, nullptr, nullptr, c.flags, 48, Tag("LIST"), 0);
    PVOID first = ExAllocateFromNPagedLookasideList(&list);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(kernel::DescribePool(first)->type, c.type);
    EXPECT_EQ(kernel::DescribePool(first)->size, 48u);
    ExFreeToNPagedLookasideList(&list, first);
    // The freed entry is kept by the list, and the next allocation returns that same block.
    EXPECT_EQ(ExAllocateFromNPagedLookasideList(&list), first);
    PVOID second = ExAllocateFromNPagedLookasideList(&list);
    EXPECT_NE(second, first);
    ExFreeToNPagedLookasideList(&list, first);
    ExFreeToNPagedLookasideList(&list, second);
    // Entries held by the list are still live pool blocks until the list is deleted.
    EXPECT_EQ(kernel::OutstandingPoolBlocks(Tag("LIST")), 2u);
    ExDeleteNPagedLookasideList(&list);
    EXPECT_EQ(kernel::OutstandingPoolBlocks(Tag("LIST")), 0u);
  }
}

// A list that runs dry grows its depth, so that a burst as large as the one
// that emptied it comes back from the list the next time, not from the pool.
TEST_F(KernelTest, ALookasideListThatRunsDryKeepsMoreEntries) {
  NPAGED_LOOKASIDE_LIST list;
  ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 32, Tag("BRST"), 0);
  const USHORT initial = list.Depth;
  // Each burst is three times the initial depth. With a depth of 4 it would be 12: the first round
  // misses 12 times, and the second round misses none.
  const std::size_t burst = std::size_t(initial) * 3;
  for (int round = 0; round < 2; ++round) {
    std::vector<PVOID> entries;
    for (std::size_t i = 0; i < burst; ++i) entries.push_back(ExAllocateFromNPagedLookasideList(&list));
    for (PVOID entry : entries) ExFreeToNPagedLookasideList(&list, entry);
  }
  // The list has grown to keep the whole burst, but only up to its maximum.
  EXPECT_GE(list.Depth, burst);
  EXPECT_LE(list.Depth, list.MaximumDepth);
  EXPECT_EQ(list.AllocateMisses, burst);  // the second burst came from the list
  // The entries kept by the list are still live blocks under the tag.
  EXPECT_EQ(kernel::OutstandingPoolBlocks(Tag("BRST")), burst);
  ExDeleteNPagedLookasideList(&list);
  EXPECT_EQ(kernel::OutstandingPoolBlocks(Tag("BRST")), 0u);
}

TEST_F(KernelTest, InterlockedOperationsAndListsBehaveAsTheKernelsDo) {
  LONG value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  // Compare-exchange returns the old value and writes only on a match: 9 is not 8, so the value
  // stays 9, and then 9 matches 9, so it writes 1.
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 8), 9);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
  EXPECT_EQ(value, 1);

  LIST_ENTRY head, a, b, c;
  InitializeListHead(&head);
  EXPECT_TRUE(IsListEmpty(&head));
  InsertTailList(&head, &a);
  InsertTailList(&head, &b);
  // The list is now c, a, b.
  InsertHeadList(&head, &c);
  EXPECT_EQ(RemoveHeadList(&head), &c);
  // RemoveEntryList returns TRUE only when the list becomes empty, and a is still on it.
  EXPECT_FALSE(RemoveEntryList(&b));
  EXPECT_EQ(RemoveTailList(&head), &a);
  EXPECT_TRUE(IsListEmpty(&head));
}

TEST_F(KernelTest, CountedStringsCopyAppendAndCompare) {
  WCHAR storage[8];
  // The string can hold 8 WCHARs, which is 16 bytes.
  UNICODE_STRING name{0, sizeof(storage), storage};
  EXPECT_EQ(RtlAppendUnicodeToString(&name, u"\\??\\"), STATUS_SUCCESS);
  EXPECT_EQ(RtlAppendUnicodeToString(&name, u"COM12"), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::u16string(name.Buffer, name.Length / 2), u"\\??\\");  // unchanged when it does not fit
  EXPECT_EQ(RtlAppendUnicodeToString(&name, u"COM"), STATUS_SUCCESS);
  UNICODE_STRING upper = Ustr(u"\\??\\COM"), lower = Ustr(u"\\??\\com");
  EXPECT_TRUE(RtlEqualUnicodeString(&name, &upper, FALSE));
  EXPECT_FALSE(RtlEqualUnicodeString(&name, &lower, FALSE));
  EXPECT_TRUE(RtlEqualUnicodeString(&name, &lower, TRUE));
  // The comparison is case-sensitive, and 'C' sorts before 'c', so the result is negative.
  EXPECT_LT(RtlCompareUnicodeString(&upper, &lower, FALSE), 0);
  WCHAR small[4];
  UNICODE_STRING copy{0, sizeof(small), small};
  // The copy is truncated to the destination's 8 bytes, which is four characters.
  RtlCopyUnicodeString(&copy, &upper);
  EXPECT_EQ(std::u16string(copy.Buffer, copy.Length / 2), u"\\??\\");

  WCHAR list[] = u";;COM1;COM2;;";
  WCHAR* context = nullptr;
  std::vector<std::u16string> tokens;
  // Runs of delimiters produce no empty tokens, including leading and trailing ones.
  for (WCHAR* t = wcstok_s(list, u";", &context); t != nullptr; t = wcstok_s(nullptr, u";", &context)) {
    tokens.emplace_back(t);
  }
  EXPECT_EQ(tokens, (std::vector<std::u16string>{u"COM1", u"COM2"}));
}

}  // namespace
