// Every verifier check fires on a deliberately faulty test driver, and stays
// silent for the correct form of the same code.
#include <cstring>

#include "kernel/tests/test_driver.h"

namespace {

using namespace kvtest;
using kernel::verifier::Collector;
using kernel::verifier::Rule;

// With METHOD_BUFFERED, the 4-byte input and output share the system buffer. Reporting 64 bytes of
// output therefore exceeds what the buffer holds.
constexpr ULONG kFaultCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Each of the reports violations must carry this rule.
struct FaultCase {
  const char* name;
  Rule rule;
  std::size_t reports;  // 0: the correct form, nothing is reported
  DispatchFunction fault;
};

// Each case gets a fresh machine with the Faulty driver and one named device reachable as Faulty0.
class Faulty : public KernelTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void SetUp() override {
    m_driver = LoadTestDriver(u"Faulty");
    m_device = &CreateDevice(m_driver, u"\\Device\\Faulty0");
    Link(u"\\DosDevices\\Faulty0", u"\\Device\\Faulty0");
  }
  PDRIVER_OBJECT m_driver = nullptr;
  TestDevice* m_device = nullptr;
};

// A device that was deleted but is still referenced, for drivers that keep using it.
PDEVICE_OBJECT gDeletedTarget = nullptr;

TEST_P(Faulty, TheCheckFiresExactlyWhenTheRuleIsBroken) {
  const FaultCase& c = GetParam();
  // The DeletedDevice cases need a device that is deleted but still referenced, so its pointer
  // stays usable. StackSize 2 gives the request a next location to copy into.
  if (std::string(c.name).find("DeletedDevice") != std::string::npos) {
    TestDevice& target = CreateDevice(m_driver);
    gDeletedTarget = target.device;
    ObReferenceObject(gDeletedTarget);
    IoDeleteDevice(gDeletedTarget);
    m_device->device->StackSize = 2;
  }
  m_device->dispatch = c.fault;
  // Only device control reaches the fault, so the open, cleanup and close complete normally.
  m_device->only = IRP_MJ_DEVICE_CONTROL;
  auto handle = Open(L"Faulty0");
  // The collector is created after the open and before the request. The drain runs deferred
  // completion work before the count is read.
  Collector collector;
  char in[4] = {1, 2, 3, 4};
  char out[4] = {};
  std::uint32_t bytes;
  Io().DeviceIoControl(handle, kFaultCode, in, sizeof(in), out, sizeof(out), &bytes, nullptr);
  kernel::DrainDeferredWork();
  auto violations = collector.Violations();
  EXPECT_EQ(violations.size(), c.reports);
  for (const auto& v : violations) {
    EXPECT_EQ(v.rule, c.rule) << v.message;
    EXPECT_FALSE(v.message.empty());
  }
  // Passive level is expected afterwards for every case, including the one whose dispatch returns
  // raised.
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  // Releases the reference taken above, and clears the global so later cases skip this step.
  if (gDeletedTarget != nullptr) {
    ObDereferenceObject(gDeletedTarget);
    gDeletedTarget = nullptr;
  }
}

// The event starts signalled, so the wait returns at once. The cases show that a null timeout at
// DISPATCH_LEVEL is reported while a zero timeout is not.
NTSTATUS WaitAtDispatch(TestDevice&, PIRP irp, PLARGE_INTEGER timeout) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, TRUE);
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, timeout);
  KeLowerIrql(old);
  return CompleteWith(irp, STATUS_SUCCESS);
}

// Holding the lock puts the lookup at DISPATCH_LEVEL, which the Irql rule reports. old starts at
// PASSIVE_LEVEL only because it is unused when no lock is taken.
NTSTATUS LookUpUnderSpinLock(TestDevice&, PIRP irp, bool underLock) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old = PASSIVE_LEVEL;
  if (underLock) KeAcquireSpinLock(&lock, &old);
  UNICODE_STRING name = Ustr(u"\\Driver\\Faulty");
  PVOID object = nullptr;
  if (NT_SUCCESS(ObReferenceObjectByName(&name, OBJ_CASE_INSENSITIVE, nullptr, 0, *IoDriverObjectType, KernelMode,
                                         nullptr, &object))) {
    ObDereferenceObject(object);
  }
  if (underLock) KeReleaseSpinLock(&lock, old);
  return CompleteWith(irp, STATUS_SUCCESS);
}

// Both the allocation and the free run at the raised level. With PagedPool each of them is
// reported, which gives that case its two reports.
NTSTATUS AllocateAt(PIRP irp, POOL_TYPE type, KIRQL level) {
  KIRQL old;
  KeRaiseIrql(level, &old);
  PVOID block = ExAllocatePoolWithTag(type, 16, Tag("Fast"));
  ExFreePoolWithTag(block, Tag("Fast"));
  KeLowerIrql(old);
  return CompleteWith(irp, STATUS_SUCCESS);
}

// Sets the status but neither releases the cancel lock nor completes the request.
VOID CancelKeepingTheLock(PDEVICE_OBJECT, PIRP irp) {
  // Forgets IoReleaseCancelSpinLock.
  irp->IoStatus.Status = STATUS_CANCELLED;
}

const FaultCase kFaultCases[] = {
    {"WaitAtDispatchLevel", Rule::Irql, 1, [](TestDevice& d, PIRP irp) { return WaitAtDispatch(d, irp, nullptr); }},
    {"PollAtDispatchLevelIsAllowed", Rule::Irql, 0,
     [](TestDevice& d, PIRP irp) {
       LARGE_INTEGER zero;
       zero.QuadPart = 0;
       return WaitAtDispatch(d, irp, &zero);
     }},
    {"NameLookupUnderASpinLock", Rule::Irql, 1,
     [](TestDevice& d, PIRP irp) { return LookUpUnderSpinLock(d, irp, true); }},
    {"NameLookupAtPassiveLevel", Rule::Irql, 0,
     [](TestDevice& d, PIRP irp) { return LookUpUnderSpinLock(d, irp, false); }},
    {"PagedPoolAtDispatchLevel", Rule::Irql, 2,  // the allocation and the free
     [](TestDevice&, PIRP irp) { return AllocateAt(irp, PagedPool, DISPATCH_LEVEL); }},
    {"NonPagedPoolAtDispatchLevel", Rule::Irql, 0,
     [](TestDevice&, PIRP irp) { return AllocateAt(irp, NonPagedPoolNx, DISPATCH_LEVEL); }},
    {"DispatchReturnsAtRaisedIrql", Rule::Irql, 1,
     [](TestDevice&, PIRP irp) {
       // Completes the request, then returns at DISPATCH_LEVEL without lowering.
       CompleteWith(irp, STATUS_SUCCESS);
       KIRQL old;
       KeRaiseIrql(DISPATCH_LEVEL, &old);
       return STATUS_SUCCESS;
     }},
    {"CompletedTwice", Rule::DoubleCompletion, 1,
     [](TestDevice&, PIRP irp) {
       CompleteWith(irp, STATUS_SUCCESS);
       // A second completion of the same request.
       IoCompleteRequest(irp, IO_NO_INCREMENT);
       return STATUS_SUCCESS;
     }},
    {"TouchedAfterCompletion", Rule::IrpAfterCompletion, 1,
     [](TestDevice&, PIRP irp) {
       CompleteWith(irp, STATUS_SUCCESS);
       // Marking the request pending touches it after completion.
       IoMarkIrpPending(irp);
       return STATUS_PENDING;
     }},
    {"CancelRoutineSetAfterCompletion", Rule::IrpAfterCompletion, 1,
     [](TestDevice&, PIRP irp) {
       CompleteWith(irp, STATUS_SUCCESS);
       IoSetCancelRoutine(irp, CancelQueued);
       return STATUS_SUCCESS;
     }},
    {"PassedDownToADeletedDevice", Rule::DeletedDevice, 1,
     [](TestDevice&, PIRP irp) {
       // The copy needs the StackSize of 2 set in the test. The call then targets the deleted
       // device.
       IoCopyCurrentIrpStackLocationToNext(irp);
       return IoCallDriver(gDeletedTarget, irp);
     }},
    {"DeletedDeviceDeletedAgain", Rule::DeletedDevice, 1,
     [](TestDevice&, PIRP irp) {
       // Deletes the device a second time, after the test's own delete.
       IoDeleteDevice(gDeletedTarget);
       return CompleteWith(irp, STATUS_SUCCESS);
     }},
    {"AttachedOntoADeletedDevice", Rule::DeletedDevice, 1,
     [](TestDevice& self, PIRP irp) {
       PDEVICE_OBJECT filter;
       // The filter is made on the fly. The attach is refused and reported, and the filter is
       // deleted so nothing lingers.
       IoCreateDevice(self.device->DriverObject, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &filter);
       EXPECT_EQ(IoAttachDeviceToDeviceStack(filter, gDeletedTarget), nullptr);
       IoDeleteDevice(filter);
       return CompleteWith(irp, STATUS_SUCCESS);
     }},
    {"CompletedWithItsCancelRoutineSet", Rule::CancelRoutine, 1,
     [](TestDevice&, PIRP irp) {
       // The request is completed while its cancel routine is still set.
       IoSetCancelRoutine(irp, CancelQueued);
       return CompleteWith(irp, STATUS_SUCCESS);
     }},
    {"CancelRoutineKeepsTheCancelLock", Rule::CancelRoutine, 1,
     [](TestDevice&, PIRP irp) {
       IoSetCancelRoutine(irp, CancelKeepingTheLock);
       // IoCancelIrp calls the routine with the cancel lock held, and the routine returns without
       // releasing it. The dispatch then completes the request itself.
       EXPECT_TRUE(IoCancelIrp(irp));
       return CompleteWith(irp, STATUS_CANCELLED);
     }},
    {"CompletedWithStatusPending", Rule::RequestStatus, 1,
     [](TestDevice&, PIRP irp) {
       // The final status is STATUS_PENDING, which is reported; the dispatch's own return value
       // does not change that.
       CompleteWith(irp, STATUS_PENDING);
       return STATUS_SUCCESS;
     }},
    {"MoreOutputThanTheBufferHolds", Rule::RequestStatus, 1,
     [](TestDevice&, PIRP irp) { return CompleteWith(irp, STATUS_SUCCESS, 64); }},
    {"SpinLockAcquiredTwice", Rule::SpinLock, 1,
     [](TestDevice&, PIRP irp) {
       KSPIN_LOCK lock;
       KeInitializeSpinLock(&lock);
       KIRQL old;
       KeAcquireSpinLock(&lock, &old);
       // Acquires a second time the lock this thread already holds, then releases it once with the
       // saved IRQL.
       KeAcquireSpinLockAtDpcLevel(&lock);
       KeReleaseSpinLock(&lock, old);
       return CompleteWith(irp, STATUS_SUCCESS);
     }},
    {"SpinLockReleasedWithoutBeingHeld", Rule::SpinLock, 1,
     [](TestDevice&, PIRP irp) {
       KSPIN_LOCK lock;
       KeInitializeSpinLock(&lock);
       KIRQL old;
       KeRaiseIrql(DISPATCH_LEVEL, &old);
       // Releases a lock that was never acquired; the raise above only supplies a level to
       // restore.
       KeReleaseSpinLock(&lock, old);
       return CompleteWith(irp, STATUS_SUCCESS);
     }},
    {"PoolFreedTwice", Rule::PoolMisuse, 1,
     [](TestDevice&, PIRP irp) {
       PVOID block = ExAllocatePoolWithTag(NonPagedPoolNx, 8, Tag("Twic"));
       ExFreePoolWithTag(block, Tag("Twic"));
       // The second free is of a block already returned to pool.
       ExFreePoolWithTag(block, Tag("Twic"));
       return CompleteWith(irp, STATUS_SUCCESS);
     }},
    {"PoolFreedWithAnotherTag", Rule::PoolMisuse, 1,
     [](TestDevice&, PIRP irp) {
       PVOID block = ExAllocatePoolWithTag(NonPagedPoolNx, 8, Tag("Mine"));
       // Freeing with the wrong tag is reported. The block is then freed under its own tag, so
       // there is one report.
       ExFreePoolWithTag(block, Tag("Your"));
       ExFreePoolWithTag(block, Tag("Mine"));
       return CompleteWith(irp, STATUS_SUCCESS);
     }},
    {"CopiedWithNoLocationBelow", Rule::StackLocations, 2,
     [](TestDevice&, PIRP irp) {
       // The device has StackSize 1, so there is no next location. Both the copy and the
       // completion routine are reported, giving two.
       IoCopyCurrentIrpStackLocationToNext(irp);
       IoSetCompletionRoutine(irp, Completion::Routine, nullptr, TRUE, TRUE, TRUE);
       return CompleteWith(irp, STATUS_SUCCESS);
     }},
    {"NoStackLocationLeft", Rule::StackLocations, 1,
     [](TestDevice& self, PIRP irp) {
       // A device with a stack size of one has no location for a device below.
       EXPECT_EQ(IoCallDriver(self.device, irp), STATUS_INVALID_DEVICE_REQUEST);
       return CompleteWith(irp, STATUS_SUCCESS);
     }},
};

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Verifier, Faulty, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelTest, AFreedDeviceIsReportedWhenUsed) {
  PDRIVER_OBJECT driver = LoadTestDriver(u"Freed");
  TestDevice& device = CreateDevice(driver);
  PDEVICE_OBJECT pointer = device.device;
  IoDeleteDevice(pointer);
  Collector collector;
  // The request has one location. The completion routine returns STATUS_MORE_PROCESSING_REQUIRED,
  // so the request stays with the test to free.
  PIRP irp = IoAllocateIrp(1, FALSE);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
  Completion free{[](PDEVICE_OBJECT, PIRP) { return STATUS_MORE_PROCESSING_REQUIRED; }};
  IoSetCompletionRoutine(irp, Completion::Routine, &free, TRUE, TRUE, TRUE);
  // The call to the deleted device fails and writes its status into the request. With the second
  // IoDeleteDevice, that makes two DeletedDevice reports.
  EXPECT_EQ(IoCallDriver(pointer, irp), STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(irp->IoStatus.Status, STATUS_NO_SUCH_DEVICE);
  IoFreeIrp(irp);
  IoDeleteDevice(pointer);
  EXPECT_EQ(collector.Count(Rule::DeletedDevice), 2u);
  // A freed request is reported too.
  IoFreeIrp(irp);
  EXPECT_EQ(collector.Count(Rule::IrpAfterCompletion), 1u);
}

TEST_F(KernelTest, DeletingADeviceWithOneAttachedAboveIsReportedOutsideItsRemove) {
  PDRIVER_OBJECT driver = LoadTestDriver(u"Remover");
  TestDevice& bottom = CreateDevice(driver, u"\\Device\\Remove0");
  TestDevice& filter = AttachDevice(driver, bottom);
  {
    Collector collector;
    // The bottom device still has the filter attached above it, which gives exactly one report.
    IoDeleteDevice(bottom.device);
    EXPECT_EQ(collector.Count(Rule::DeleteAttachedDevice), 1u);
    EXPECT_EQ(collector.Violations().size(), 1u);
  }
  // Cleanup takes place after the collector's scope.
  IoDetachDevice(bottom.device);
  IoDeleteDevice(filter.device);
}

TEST_F(KernelTest, ARemoveRequestDeletesTheStackFromTheTopWithoutAReport) {
  PDRIVER_OBJECT driver = LoadTestDriver(u"PnpStack");
  TestDevice& bottom = CreateDevice(driver, u"\\Device\\Pnp0");
  TestDevice& middle = AttachDevice(driver, bottom);
  TestDevice& top = AttachDevice(driver, middle);
  // The way each driver handles a remove: pass it down first, then detach and delete.
  auto removeFilter = [](TestDevice& self, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS status = IoCallDriver(self.lower, irp);
    IoDetachDevice(self.lower);
    IoDeleteDevice(self.device);
    return status;
  };
  top.dispatch = removeFilter;
  middle.dispatch = removeFilter;
  bottom.dispatch = [](TestDevice& self, PIRP irp) {
    CompleteWith(irp, STATUS_SUCCESS);
    IoDeleteDevice(self.device);
    return STATUS_SUCCESS;
  };
  top.only = middle.only = bottom.only = IRP_MJ_PNP;
  Collector collector;
  PIRP irp = IoAllocateIrp(top.device->StackSize, FALSE);
  PIO_STACK_LOCATION location = IoGetNextIrpStackLocation(irp);
  location->MajorFunction = IRP_MJ_PNP;
  location->MinorFunction = IRP_MN_REMOVE_DEVICE;
  // The status starts as STATUS_NOT_SUPPORTED, and the bottom's completion replaces it with
  // success.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  Completion claim{[](PDEVICE_OBJECT, PIRP) { return STATUS_MORE_PROCESSING_REQUIRED; }};
  // The routine keeps the completed request for the test to free.
  IoSetCompletionRoutine(irp, Completion::Routine, &claim, TRUE, TRUE, TRUE);
  PDEVICE_OBJECT topDevice = top.device;
  EXPECT_EQ(IoCallDriver(topDevice, irp), STATUS_SUCCESS);
  IoFreeIrp(irp);
  // The streamed message is built only when the expectation fails, so front() is read only when a
  // violation exists.
  EXPECT_TRUE(collector.Violations().empty()) << collector.Violations().front().message;
  EXPECT_TRUE(kernel::IsDeviceDeleted(bottom.device));
  EXPECT_TRUE(kernel::IsDeviceDeleted(topDevice));
  // Every device of the driver is gone.
  EXPECT_EQ(driver->DeviceObject, nullptr);
}

// A driver that leaves pool of two tags behind at unload and frees a third.
PVOID gLeaked[3];
// Holds the block that the unload routine frees; the failing-load test reuses it.
PVOID gKept;

// Leaves two 'Leak' blocks of 10 and 20 bytes, 30 in all, plus a 30-byte block under a third tag.
// The 'Kept' block is freed by unload, so it is not reported.
NTSTATUS LeakyDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  gLeaked[0] = ExAllocatePoolWithTag(NonPagedPoolNx, 10, Tag("Leak"));
  gLeaked[1] = ExAllocatePoolWithTag(NonPagedPoolNx, 20, Tag("Leak"));
  gLeaked[2] = ExAllocatePoolWithTag(PagedPool, 30, 0x004D454D);  // "MEM"
  gKept = ExAllocatePoolWithTag(NonPagedPoolNx, 40, Tag("Kept"));
  driver->DriverUnload = [](PDRIVER_OBJECT) { ExFreePoolWithTag(gKept, Tag("Kept")); };
  return STATUS_SUCCESS;
}

TEST_F(KernelTest, PoolLeftAtUnloadIsReportedPerTag) {
  PDRIVER_OBJECT driver = kernel::LoadDriver(u"Leaky", LeakyDriverEntry);
  ASSERT_NE(driver, nullptr);
  // Pool of other code is not the driver's.
  PVOID mine = ExAllocatePoolWithTag(NonPagedPoolNx, 8, Tag("Test"));
  Collector collector;
  ASSERT_TRUE(kernel::UnloadDriver(driver));
  auto violations = collector.Violations();
  ASSERT_EQ(violations.size(), 2u);
  std::string all = violations[0].message + "\n" + violations[1].message;
  EXPECT_NE(all.find("'Leak' still allocated: 2 block(s), 30 bytes"), std::string::npos) << all;
  EXPECT_NE(all.find("'MEM' still allocated: 1 block(s), 30 bytes"), std::string::npos) << all;
  EXPECT_EQ(all.find("Kept"), std::string::npos);
  EXPECT_EQ(all.find("Test"), std::string::npos);
  for (const auto& v : violations) EXPECT_EQ(v.rule, Rule::PoolLeak);
  // The test frees the leaked blocks itself after the reports are checked.
  for (PVOID block : gLeaked) ExFreePool(block);
  ExFreePool(mine);
}

TEST_F(KernelTest, ADriverThatFailsToLoadIsCheckedForItsPoolToo) {
  Collector collector;
  NTSTATUS status;
  PDRIVER_OBJECT driver = kernel::LoadDriver(
      u"Failing",
      [](PDRIVER_OBJECT, PUNICODE_STRING) {
        // The entry fails after allocating, and that block is reported as leaked even though the
        // load fails.
        gKept = ExAllocatePoolWithTag(NonPagedPoolNx, 4, Tag("Fail"));
        return STATUS_INSUFFICIENT_RESOURCES;
      },
      &status);
  EXPECT_EQ(driver, nullptr);
  EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(collector.Count(Rule::PoolLeak), 1u);
  ExFreePool(gKept);
  // The name is free again.
  EXPECT_NE(kernel::LoadDriver(u"Failing", TestDriverEntry), nullptr);
}

TEST_F(KernelTest, ACorruptListEntryStopsTheCaller) {
  LIST_ENTRY head, a, b;
  InitializeListHead(&head);
  InsertTailList(&head, &a);
  InsertTailList(&head, &b);
  // Removing b checks b's neighbours. b's Blink is a, but a's Flink no longer points to b, so the
  // call raises and reports once.
  a.Flink = &head;  // b is no longer reachable forwards
  Collector collector;
  EXPECT_THROW(RemoveEntryList(&b), kernel::RaisedStatus);
  EXPECT_EQ(collector.Count(Rule::CorruptList), 1u);
}

TEST(VerifierDeathTest, AViolationWithoutAHandlerStopsTheProcess) {
  // Uses the threadsafe death-test style, which re-executes the test binary for the death
  // statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No collector exists, so the IRQL violation from delaying at DISPATCH_LEVEL ends the process
  // with this message.
  EXPECT_DEATH(
      {
        kernel::Machine machine;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        LARGE_INTEGER delay;
        delay.QuadPart = -1;
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
      },
      "kernel verifier: IRQL rule: KeDelayExecutionThread called at IRQL 2");
}

}  // namespace

namespace {

using namespace kvtest;

TEST_F(KernelTest, DeletingADeviceStillAttachedBelowIsReportedAndTakesItOffTheStack) {
  PDRIVER_OBJECT driver = LoadTestDriver(u"Undetached");
  TestDevice& port = CreateDevice(driver, u"\\Device\\Undetached0");
  TestDevice& filter = AttachDevice(driver, port);
  Link(u"\\DosDevices\\Undetached0", u"\\Device\\Undetached0");
  auto handle = Open(L"Undetached0");
  kernel::verifier::Collector collector;
  // Deleting the filter while it is still attached above port is reported once, and the filter is
  // taken off the stack.
  IoDeleteDevice(filter.device);
  EXPECT_EQ(collector.Count(Rule::DeleteAttachedDevice), 1u);
  EXPECT_EQ(collector.Violations().size(), 1u);
  // Requests go to the device that was below it.
  std::uint32_t bytes;
  // The write reaches port directly, so port has seen only the create and the write.
  EXPECT_EQ(Io().Write(handle, "x", 1, &bytes, nullptr), platform::ERROR_SUCCESS);
  EXPECT_EQ(port.Majors(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_WRITE}));
  EXPECT_EQ(port.device->AttachedDevice, nullptr);
}

}  // namespace
