// Invariants of request completion through a three-device stack: which
// completion routines run for each invoke flag, in what order and with which
// device, STATUS_MORE_PROCESSING_REQUIRED, and PendingReturned.
#include <atomic>
#include <thread>

#include "kernel/tests/test_driver.h"

namespace {

using namespace kvtest;

// One row of the invoke-flag table: the status the bottom device completes with, whether the
// cancel flag is set at that moment, the three flags both filters pass to IoSetCompletionRoutine,
// and whether their routines are expected to run.
struct InvokeCase {
  const char* name;
  NTSTATUS status;  // the bottom device's completion status
  bool cancelFlag;  // the request's cancel flag when it completes
  bool onSuccess, onError, onCancel;
  bool invoked;
};

class InvokeFlags : public StackTest, public ::testing::WithParamInterface<InvokeCase> {};

// Both filters register the same routine with the same flags, so the routines run in both filters
// or in neither, which is why only two call counts are expected. The routine returns
// STATUS_SUCCESS, so it never stops the walk up the stack and never changes the status the caller
// sees.
TEST_P(InvokeFlags, EachFilterRoutineRunsExactlyWhenItsFlagsMatch) {
  const InvokeCase& c = GetParam();
  // Filled in the order the routines run, so index 0 is the first routine called during
  // completion.
  std::vector<std::pair<PDEVICE_OBJECT, NTSTATUS>> calls;  // device given, status seen
  Completion record{[&](PDEVICE_OBJECT device, PIRP irp) {
    calls.emplace_back(device, irp->IoStatus.Status);
    // The bottom completes inside its own dispatch on the calling thread, so the routines run at
    // PASSIVE_LEVEL rather than on the completion thread.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    return STATUS_SUCCESS;
  }};
  auto setRoutineAndPass = [&](TestDevice& self, PIRP irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, Completion::Routine, &record, c.onSuccess, c.onError, c.onCancel);
    return IoCallDriver(self.lower, irp);
  };
  m_top->dispatch = setRoutineAndPass;
  m_middle->dispatch = setRoutineAndPass;
  m_top->only = m_middle->only = m_bottom->only = IRP_MJ_DEVICE_CONTROL;
  m_bottom->dispatch = [&](TestDevice&, PIRP irp) {
    // Set before completing so that routine selection sees the flag; STATUS_CANCELLED alone does
    // not set it.
    if (c.cancelFlag) irp->Cancel = TRUE;
    return CompleteWith(irp, c.status);
  };

  auto handle = Open(L"Stack0");
  std::uint32_t bytes;
  std::uint32_t error = Io().DeviceIoControl(handle, CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_BUFFERED, FILE_ANY_ACCESS),
                                             nullptr, 0, nullptr, 0, &bytes, nullptr);
  // The caller's error is the Win32 form of the bottom status whether or not routines ran, because
  // the routine leaves IoStatus untouched.
  EXPECT_EQ(error, kernel::Win32ErrorFromStatus(c.status));
  if (c.invoked) {
    // The middle filter's routine runs first, each with its own device.
    ASSERT_EQ(calls.size(), 2u);
    // The middle filter's location is below the top's, so its routine is reached first as
    // completion walks upward.
    EXPECT_EQ(calls[0].first, m_middle->device);
    EXPECT_EQ(calls[1].first, m_top->device);
    EXPECT_EQ(calls[0].second, c.status);
  } else {
    EXPECT_TRUE(calls.empty());
  }
}

// The rows agree with this rule: if the cancel flag is set, the routine runs exactly when onCancel
// is set; otherwise a status passing NT_SUCCESS needs onSuccess and a failing one needs onError.
// For example, STATUS_BUFFER_OVERFLOW is a warning and fails NT_SUCCESS, so only onError selects
// it. STATUS_TIMEOUT passes NT_SUCCESS, so onSuccess selects it. The last argument names each
// instantiation after its row.
INSTANTIATE_TEST_SUITE_P(
    Stack, InvokeFlags,
    ::testing::Values(InvokeCase{"SuccessOnSuccess", STATUS_SUCCESS, false, true, false, false, true},
                      InvokeCase{"SuccessOnErrorOnly", STATUS_SUCCESS, false, false, true, false, false},
                      InvokeCase{"SuccessOnCancelOnly", STATUS_SUCCESS, false, false, false, true, false},
                      InvokeCase{"ErrorOnError", STATUS_INVALID_PARAMETER, false, false, true, false, true},
                      InvokeCase{"ErrorOnSuccessOnly", STATUS_INVALID_PARAMETER, false, true, false, false, false},
                      InvokeCase{"ErrorOnCancelOnly", STATUS_INVALID_PARAMETER, false, false, false, true, false},
                      InvokeCase{"WarningCountsAsError", STATUS_BUFFER_OVERFLOW, false, false, true, false, true},
                      InvokeCase{"InformationalCountsAsSuccess", STATUS_TIMEOUT, false, true, false, false, true},
                      InvokeCase{"CancelledOnCancelOnly", STATUS_CANCELLED, true, false, false, true, true},
                      InvokeCase{"CancelFlagWithSuccessOnCancel", STATUS_SUCCESS, true, false, false, true, true},
                      InvokeCase{"CancelFlagWithSuccessOnErrorOnly", STATUS_SUCCESS, true, false, true, false, false},
                      InvokeCase{"AllFlags", STATUS_INVALID_PARAMETER, true, true, true, true, true},
                      InvokeCase{"NoFlags", STATUS_SUCCESS, true, false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The middle routine returns STATUS_MORE_PROCESSING_REQUIRED and keeps the request, which halts
// completion below the top filter. The test then completes the request a second time, and the walk
// resumes from the next location up.
TEST_F(StackTest, MoreProcessingRequiredStopsTheWalkUntilTheRequestIsCompletedAgain) {
  PendingSlot claimed;
  std::atomic<int> topCalls{0};
  Completion topRoutine{[&](PDEVICE_OBJECT, PIRP irp) {
    ++topCalls;
    // Passes the pending state up to the I/O manager, which completes the overlapped read
    // asynchronously.
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    return STATUS_SUCCESS;
  }};
  Completion middleRoutine{[&](PDEVICE_OBJECT, PIRP irp) {
    // Hands the request to the test thread; after this the routine must not touch it, since the
    // test may complete it at once.
    claimed.Put(irp);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }};
  m_top->dispatch = [&](TestDevice& self, PIRP irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, Completion::Routine, &topRoutine, TRUE, TRUE, TRUE);
    return IoCallDriver(self.lower, irp);
  };
  m_middle->dispatch = [&](TestDevice& self, PIRP irp) {
    // Marked before forwarding, because the routine may finish the request before IoCallDriver
    // returns; returning STATUS_PENDING then makes the Read report ERROR_IO_PENDING.
    IoMarkIrpPending(irp);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, Completion::Routine, &middleRoutine, TRUE, TRUE, TRUE);
    IoCallDriver(self.lower, irp);
    return STATUS_PENDING;
  };
  // The 3 bytes reported here are overwritten with 5 before the second completion, so the final
  // count shows which completion reached the caller.
  m_bottom->dispatch = [](TestDevice&, PIRP irp) { return CompleteWith(irp, STATUS_SUCCESS, 3); };
  m_top->only = m_middle->only = m_bottom->only = IRP_MJ_READ;

  auto handle = Open(L"Stack0");
  platform::Overlapped overlapped;
  char out[8] = {};
  std::uint32_t bytes;
  ASSERT_EQ(Io().Read(handle, out, sizeof(out), &bytes, &overlapped), platform::ERROR_IO_PENDING);
  PIRP irp = claimed.Take();
  // The middle filter owns the request again: nothing above it has run.
  EXPECT_EQ(topCalls, 0);
  // With wait set to false this returns ERROR_IO_INCOMPLETE instead of blocking, because the
  // stopped walk has not reached the I/O manager.
  EXPECT_EQ(Io().GetOverlappedResult(handle, overlapped, bytes, false), platform::ERROR_IO_INCOMPLETE);
  irp->IoStatus.Information = 5;
  // Resumes at the top filter's location, so its routine runs exactly once, and the caller
  // receives Information 5.
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  EXPECT_EQ(topCalls, 1);
  EXPECT_EQ(Io().GetOverlappedResult(handle, overlapped, bytes, true), platform::ERROR_SUCCESS);
  EXPECT_EQ(bytes, 5u);
}

TEST_F(StackTest, ForwardAndWaitCompletesTheRequestInTheDispatchThatWaited) {
  // The way a filter handles a start request: send it down, wait, finish it itself.
  m_middle->dispatch = [](TestDevice& self, PIRP irp) {
    // The event and the Completion live on this dispatch's stack; that is only allowed because the
    // dispatch waits until the routine has run whenever the lower call pends.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    Completion signal{[&event](PDEVICE_OBJECT, PIRP request) {
      // The event is set only when the lower driver pended, because that is the only case in which
      // the dispatch waits for it.
      if (request->PendingReturned) KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
      // Keeps ownership of the request in this dispatch so it can be completed again below with
      // its own byte count.
      return STATUS_MORE_PROCESSING_REQUIRED;
    }};
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, Completion::Routine, &signal, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(self.lower, irp);
    if (status == STATUS_PENDING) {
      KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
      // When IoCallDriver returned STATUS_PENDING, the final status is only available in IoStatus.
      // Here that is STATUS_TIMEOUT, which passes NT_SUCCESS.
      status = irp->IoStatus.Status;
    }
    // The second completion supplies Information 7, which is the byte count the Read reports.
    return CompleteWith(irp, status, 7);
  };
  m_bottom->dispatch = [](TestDevice&, PIRP irp) {
    // Marking pending and returning STATUS_PENDING forces the middle dispatch down its waiting
    // path.
    IoMarkIrpPending(irp);
    irp->IoStatus.Status = STATUS_TIMEOUT;
    kernel::CompleteRequestAtDispatch(irp, IO_NO_INCREMENT);
    return STATUS_PENDING;
  };
  m_middle->only = m_bottom->only = IRP_MJ_READ;
  auto handle = Open(L"Stack0");
  char out[8];
  std::uint32_t bytes = 0;
  EXPECT_EQ(Io().Read(handle, out, sizeof(out), &bytes, nullptr), platform::ERROR_SUCCESS);
  EXPECT_EQ(bytes, 7u);
}

struct PendingCase {
  const char* name;
  bool bottomPends;
};

class PendingReturned : public StackTest, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingReturned, PropagatesThroughALocationWithoutARoutine) {
  bool pends = GetParam().bottomPends;
  // Both start at -1 so that a routine that never ran cannot be mistaken for a result. They are
  // atomic because a pended request runs the routine on another thread.
  std::atomic<int> seen{-1};
  std::atomic<int> irql{-1};
  Completion topRoutine{[&](PDEVICE_OBJECT, PIRP irp) {
    seen = irp->PendingReturned;
    irql = KeGetCurrentIrql();
    // The top location has a routine, so the pending mark that the middle location did not copy
    // must be set again here to reach the caller.
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    return STATUS_SUCCESS;
  }};
  m_top->dispatch = [&](TestDevice& self, PIRP irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, Completion::Routine, &topRoutine, TRUE, TRUE, TRUE);
    return IoCallDriver(self.lower, irp);
  };
  // The middle filter skips its location: no routine of its own.
  m_bottom->dispatch = [pends](TestDevice&, PIRP irp) {
    // The synchronous case completes inside the dispatch and returns the real status, so
    // PendingReturned stays clear.
    if (!pends) return CompleteWith(irp, STATUS_SUCCESS, 2);
    IoMarkIrpPending(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 2;
    kernel::CompleteRequestAtDispatch(irp, IO_NO_INCREMENT);
    return STATUS_PENDING;
  };
  m_top->only = m_bottom->only = IRP_MJ_READ;
  auto handle = Open(L"Stack0");
  platform::Overlapped overlapped;
  char out[4];
  std::uint32_t bytes = 0;
  std::uint32_t error = Io().Read(handle, out, sizeof(out), &bytes, &overlapped);
  // Pended: Read returns ERROR_IO_PENDING, seen is 1 and irql is DISPATCH_LEVEL. Synchronous:
  // ERROR_SUCCESS, 0 and PASSIVE_LEVEL. Both report 2 bytes.
  EXPECT_EQ(error, pends ? platform::ERROR_IO_PENDING : platform::ERROR_SUCCESS);
  EXPECT_EQ(Io().GetOverlappedResult(handle, overlapped, bytes, true), platform::ERROR_SUCCESS);
  EXPECT_EQ(bytes, 2u);
  EXPECT_EQ(seen, pends ? 1 : 0);
  // A request completed by the completion thread runs its routines at DISPATCH_LEVEL.
  EXPECT_EQ(irql, pends ? DISPATCH_LEVEL : PASSIVE_LEVEL);
}

INSTANTIATE_TEST_SUITE_P(Stack, PendingReturned,
                         ::testing::Values(PendingCase{"Pended", true}, PendingCase{"Synchronous", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each attached device's StackSize is one more than that of the device it attaches to: 1, 2, 3.
// AttachedDevice points one level up and AttachedTo one level down.
TEST_F(StackTest, StackSizesGrowByOnePerDevice) {
  EXPECT_EQ(m_bottom->device->StackSize, 1);
  EXPECT_EQ(m_middle->device->StackSize, 2);
  EXPECT_EQ(m_top->device->StackSize, 3);
  EXPECT_EQ(m_bottom->device->AttachedDevice, m_middle->device);
  EXPECT_EQ(m_top->device->DeviceObjectExtension->AttachedTo, m_middle->device);
  EXPECT_EQ(IoGetAttachedDevice(m_bottom->device), m_top->device);
  // The Reference, LowerDeviceObject and BaseRef lookups each return a referenced object, so every
  // result is released with ObDereferenceObject.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(m_bottom->device);
  EXPECT_EQ(top, m_top->device);
  ObDereferenceObject(top);
  PDEVICE_OBJECT lower = IoGetLowerDeviceObject(m_top->device);
  EXPECT_EQ(lower, m_middle->device);
  ObDereferenceObject(lower);
  PDEVICE_OBJECT base = IoGetDeviceAttachmentBaseRef(m_top->device);
  EXPECT_EQ(base, m_bottom->device);
  ObDereferenceObject(base);
}

TEST_F(StackTest, RequestsOpenedBeforeAnAttachmentReachTheNewTop) {
  auto handle = Open(L"Stack0");
  // Attached after the handle was opened, yet it receives the write: each request goes to the top
  // of the stack as it is when that request is sent, not as it was at open.
  TestDevice& newTop = AttachDevice(m_driver, *m_top);
  std::uint32_t bytes;
  char data[2] = {1, 2};
  EXPECT_EQ(Io().Write(handle, data, 2, &bytes, nullptr), platform::ERROR_SUCCESS);
  // The new top missed the create, so it has seen only the write. The bottom has seen both.
  EXPECT_EQ(newTop.Majors(), std::vector<UCHAR>{IRP_MJ_WRITE});
  EXPECT_EQ(m_bottom->Majors(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_WRITE}));
}

TEST_F(KernelTest, ADriverAllocatedRequestComesBackToItsAllocator) {
  PDRIVER_OBJECT driver = LoadTestDriver(u"Allocator");
  TestDevice& bottom = CreateDevice(driver, u"\\Device\\Allocated0");
  TestDevice& filter = AttachDevice(driver, bottom);
  // The stack size is the filter's own (2), with no extra location for the allocator. The routine
  // is therefore set in the first location, and it is called with a null device.
  PIRP irp = IoAllocateIrp(filter.device->StackSize, FALSE);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  Completion claim{[&](PDEVICE_OBJECT device, PIRP request) {
    EXPECT_EQ(device, nullptr);  // the allocator has no stack location of its own
    KeSetEvent(&done, IO_NO_INCREMENT, FALSE);
    // Keeps the request from being freed by completion, so the test can still read its status and
    // must release it with IoFreeIrp.
    return STATUS_MORE_PROCESSING_REQUIRED;
  }};
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_FLUSH_BUFFERS;
  IoSetCompletionRoutine(irp, Completion::Routine, &claim, TRUE, TRUE, TRUE);
  // Preset to a failure so that reading STATUS_SUCCESS afterwards proves the bottom device wrote
  // the final status.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  EXPECT_EQ(IoCallDriver(filter.device, irp), STATUS_SUCCESS);
  // The bottom completed synchronously, so the event is already set and the wait returns at once.
  EXPECT_EQ(KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr), STATUS_WAIT_0);
  EXPECT_EQ(irp->IoStatus.Status, STATUS_SUCCESS);
  IoFreeIrp(irp);
  EXPECT_EQ(bottom.Majors(), std::vector<UCHAR>{IRP_MJ_FLUSH_BUFFERS});
}

TEST_F(KernelTest, AMajorFunctionWithoutARoutineFailsAsAnInvalidRequest) {
  // The entry routine installs no dispatch routines, so the create that the open sends has no
  // handler.
  PDRIVER_OBJECT driver = kernel::LoadDriver(u"Bare", [](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; });
  ASSERT_NE(driver, nullptr);
  PDEVICE_OBJECT device;
  UNICODE_STRING name = Ustr(u"\\Device\\Bare0");
  ASSERT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
  Link(u"\\DosDevices\\Bare0", u"\\Device\\Bare0");
  platform::IDeviceIo::Handle handle;
  EXPECT_EQ(Io().Open(L"\\\\.\\Bare0", handle), platform::ERROR_INVALID_FUNCTION);
  // A driver without an unload routine cannot be unloaded.
  EXPECT_FALSE(kernel::UnloadDriver(driver));
}

}  // namespace

namespace {

using namespace kvtest;

TEST_F(StackTest, APowerRequestPassesThroughFiltersToTheBottom) {
  // Each filter starts the next power request, skips its own location, and forwards with
  // PoCallDriver, so the bottom reads the location the test filled in.
  auto passPower = [](TestDevice& self, PIRP irp) {
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(self.lower, irp);
  };
  m_top->dispatch = passPower;
  m_middle->dispatch = passPower;
  m_top->only = m_middle->only = IRP_MJ_POWER;
  POWER_STATE seen{};
  m_bottom->dispatch = [&seen](TestDevice&, PIRP irp) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    EXPECT_EQ(location->MinorFunction, IRP_MN_SET_POWER);
    seen = location->Parameters.Power.State;
    PoStartNextPowerIrp(irp);
    return CompleteWith(irp, STATUS_SUCCESS);
  };
  m_bottom->only = IRP_MJ_POWER;
  // Sized for the top device, so the single location the test fills in is the one the filters pass
  // down unchanged.
  PIRP irp = IoAllocateIrp(m_top->device->StackSize, FALSE);
  PIO_STACK_LOCATION location = IoGetNextIrpStackLocation(irp);
  location->MajorFunction = IRP_MJ_POWER;
  location->MinorFunction = IRP_MN_SET_POWER;
  location->Parameters.Power.Type = DevicePowerState;
  location->Parameters.Power.State.DeviceState = PowerDeviceD3;
  // Stops the walk at the test's location so the request stays allocated for the checks and
  // IoFreeIrp below.
  Completion claim{[](PDEVICE_OBJECT, PIRP) { return STATUS_MORE_PROCESSING_REQUIRED; }};
  IoSetCompletionRoutine(irp, Completion::Routine, &claim, TRUE, TRUE, TRUE);
  EXPECT_EQ(PoCallDriver(m_top->device, irp), STATUS_SUCCESS);
  EXPECT_EQ(irp->IoStatus.Status, STATUS_SUCCESS);
  EXPECT_EQ(seen.DeviceState, PowerDeviceD3);
  IoFreeIrp(irp);
}

}  // namespace
