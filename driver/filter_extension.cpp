// The filter device: capture of the selected requests and their completions,
// attachment to and detachment from a port's stack.

#include "driver/filter_extension.h"

#include "driver/pool.h"
#include "driver/sniffer.h"
#include "driver/sniffer_hub.h"

namespace kvtrace {

namespace {
KSPIN_LOCK g_passThroughLock;
CFilterExtension* g_passThroughHead;  // filters left on a stack with a device above them

// The reaper: a system thread that deletes pass-through filters once the last
// request they were waiting for has ended. Completion routines run at up to
// DISPATCH_LEVEL, where a device can be neither detached nor deleted, so they
// only wake it.
KEVENT g_reaperWake;
PVOID g_reaperThread;  // none when it could not be started: the filters then wait for the next session's end
volatile LONG g_reaperStopping;

VOID NTAPI ReaperThreadStart(PVOID context) {
  (void)context;
  for (;;) {
    KeWaitForSingleObject(&g_reaperWake, Executive, KernelMode, FALSE, nullptr);
    if (g_reaperStopping != 0) {
      break;
    }
    CFilterExtension::ReleasePassThroughFilters();
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

void WakeReaper() { KeSetEvent(&g_reaperWake, IO_NO_INCREMENT, FALSE); }

KSPIN_LOCK g_ownAccessLock;
OwnPortAccess* volatile g_ownAccessHead;  // the marks of threads opening a port for the driver
}  // namespace

OwnPortAccess::OwnPortAccess() : m_thread(PsGetCurrentThread()), m_next(nullptr) {
  KIRQL irql;
  KeAcquireSpinLock(&g_ownAccessLock, &irql);
  m_next = g_ownAccessHead;
  g_ownAccessHead = this;
  KeReleaseSpinLock(&g_ownAccessLock, irql);
}

OwnPortAccess::~OwnPortAccess() {
  KIRQL irql;
  KeAcquireSpinLock(&g_ownAccessLock, &irql);
  for (OwnPortAccess* volatile* link = &g_ownAccessHead; *link != nullptr; link = &(*link)->m_next) {
    if (*link == this) {
      *link = m_next;
      break;
    }
  }
  KeReleaseSpinLock(&g_ownAccessLock, irql);
}

bool OwnPortAccess::IsMarked() {
  if (g_ownAccessHead == nullptr) {
    return false;  // the common case: no lookup under way, no lock taken
  }
  const PVOID thread = PsGetCurrentThread();
  bool marked = false;
  KIRQL irql;
  KeAcquireSpinLock(&g_ownAccessLock, &irql);
  for (OwnPortAccess* mark = g_ownAccessHead; mark != nullptr && !marked; mark = mark->m_next) {
    marked = mark->m_thread == thread;
  }
  KeReleaseSpinLock(&g_ownAccessLock, irql);
  return marked;
}

bool IsCapturedSerialIoctl(ULONG code) {
  // CTL_CODE(0x1B, function, METHOD_BUFFERED, FILE_ANY_ACCESS)
  if ((code & 0xFFFFC003u) != 0x001B0000u) {
    return false;
  }
  const ULONG function = (code >> 2) & 0xFFFu;
  return (function >= 1 && function <= 32) || (function >= 35 && function <= 39);
}

void CFilterExtension::InitializeGlobals() {
  KeInitializeSpinLock(&g_passThroughLock);
  KeInitializeSpinLock(&g_ownAccessLock);
  g_ownAccessHead = nullptr;
  g_passThroughHead = nullptr;
  KeInitializeEvent(&g_reaperWake, SynchronizationEvent, FALSE);
  g_reaperStopping = 0;
  g_reaperThread = nullptr;
  HANDLE thread = nullptr;
  if (NT_SUCCESS(
          PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ReaperThreadStart, nullptr))) {
    PVOID object = nullptr;
    if (NT_SUCCESS(ObReferenceObjectByHandle(thread, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object, nullptr))) {
      g_reaperThread = object;
    }
    ZwClose(thread);
  }
}

void CFilterExtension::ShutdownGlobals() {
  InterlockedExchange(&g_reaperStopping, 1);
  if (g_reaperThread != nullptr) {
    WakeReaper();
    KeWaitForSingleObject(g_reaperThread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(g_reaperThread);
    g_reaperThread = nullptr;
  }
}

CFilterExtension::CFilterExtension()
    : m_sniffer(nullptr),
      m_lowerDevice(nullptr),
      m_attached(0),
      m_trackedIrpPool(false, sizeof(TrackedIrp), kTagKvtrace),
      m_deleteClaimed(0),
      m_dispatchesInFlight(0),
      m_nextPassThrough(nullptr),
      m_passThrough(false),
      m_awaitingRequests(0),
      m_ownEntries(0) {
  SetName("CFilterExtension");
  m_valid = 1;
}

CFilterExtension::~CFilterExtension() {
  KIRQL irql = AcquireLinkLock();
  if (m_sniffer != nullptr) {
    m_sniffer->UnlinkFilterLocked(this);
  }
  ReleaseLinkLock(irql);
  DetachFromDevice();
}

namespace {
void CopyStackTraits(PDEVICE_OBJECT device, PDEVICE_OBJECT lower) {
  device->Flags |= lower->Flags & (DO_BUFFERED_IO | DO_DIRECT_IO | DO_POWER_PAGABLE);
  device->DeviceType = lower->DeviceType;
  device->Characteristics = lower->Characteristics;
}
}  // namespace

bool CFilterExtension::AttachToDevice(PDEVICE_OBJECT target) {
  if (m_attached != 0) {
    return false;
  }
  m_ioCounter.Reset();
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(g_driverObject, sizeof(DeviceSlot), nullptr, FILE_DEVICE_UNKNOWN,
                                   FILE_DEVICE_SECURE_OPEN, FALSE, &device);
  if (!NT_SUCCESS(status)) {
    Trace(4, "AttachToDevice: IoCreateDevice %lx", status);
    return false;
  }
  BindDevice(device);
  // The stack's traits are copied before the attachment as well: a request the
  // I/O manager builds for the new top the moment it is attached must already
  // get the buffering the port's driver expects.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(target);
  CopyStackTraits(device, top);
  ObDereferenceObject(top);
  // The safe form stores the lower device before a request can reach the new
  // top, so no dispatch routine ever forwards to a device not yet known.
  if (!NT_SUCCESS(IoAttachDeviceToDeviceStackSafe(device, target, &m_lowerDevice)) || m_lowerDevice == nullptr) {
    m_lowerDevice = nullptr;
    UnbindDevice();
    IoDeleteDevice(device);
    m_deviceObject = nullptr;
    return false;
  }
  CopyStackTraits(device, m_lowerDevice);
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  InterlockedExchange(&m_attached, 1);
  m_pnpState = NotStarted;
  m_previousPnpState = NotStarted;
  return true;
}

void CFilterExtension::DetachFromDevice() {
  if (InterlockedExchange(&m_attached, 0) != 1) {
    return;
  }
  if (m_lowerDevice != nullptr) {
    IoDetachDevice(m_lowerDevice);
    LARGE_INTEGER delay;
    delay.QuadPart = -200000;  // 20 ms, relative
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    // A capturing dispatch still on its way down decides the status its caller
    // sees; cancelling under it could leave that status wrong.
    while (m_dispatchesInFlight != 0) {
      delay.QuadPart = -10000;
      KeDelayExecutionThread(KernelMode, FALSE, &delay);
    }
  }
  for (;;) {
    KIRQL irql = m_trackedIrps.Lock();
    CListNode* node = m_trackedIrps.First();
    if (node == nullptr) {
      m_trackedIrps.Unlock(irql);
      break;
    }
    auto* tracked = static_cast<TrackedIrp*>(node->value);
    tracked->node = nullptr;
    m_trackedIrps.RemoveNode(node, false);
    InterlockedIncrement(&tracked->references);
    m_trackedIrps.Unlock(irql);
    IoCancelIrp(tracked->irp);
    if (InterlockedDecrement(&tracked->references) == 0) {
      // The completion routine ran meanwhile and left the request to us.
      IoCompleteRequest(tracked->irp, IO_NO_INCREMENT);
      m_trackedIrpPool.Free(tracked);
    }
  }
  // No Reset: the filter is being destroyed, and a request that still finds it
  // must fail to acquire rather than start work on a dying object.
  m_ioCounter.ReleaseAndWait();
  PDEVICE_OBJECT device = m_deviceObject;
  UnbindDevice(m_ownEntries);
  if (device != nullptr) {
    IoDeleteDevice(device);
  }
  m_deviceObject = nullptr;
}

bool CFilterExtension::HasTrackedIrps() {
  KIRQL irql = m_trackedIrps.Lock();
  const bool any = m_trackedIrps.First() != nullptr;
  m_trackedIrps.Unlock(irql);
  return any;
}

bool CFilterExtension::CancelTrackedIrps() {
  for (;;) {
    TrackedIrp* tracked = nullptr;
    KIRQL irql = m_trackedIrps.Lock();
    for (CListNode* node = m_trackedIrps.First(); node != nullptr; node = m_trackedIrps.Next(node)) {
      auto* candidate = static_cast<TrackedIrp*>(node->value);
      if (candidate->cancelAsked == 0) {
        candidate->cancelAsked = 1;
        // Held while cancelling: a completion meanwhile leaves the request to us.
        InterlockedIncrement(&candidate->references);
        tracked = candidate;
        break;
      }
    }
    m_trackedIrps.Unlock(irql);
    if (tracked == nullptr) {
      break;
    }
    IoCancelIrp(tracked->irp);
    if (InterlockedDecrement(&tracked->references) == 0) {
      IoCompleteRequest(tracked->irp, IO_NO_INCREMENT);
      m_trackedIrpPool.Free(tracked);
    }
  }
  // A cancel routine may complete from another thread: a short, bounded wait.
  constexpr int kSteps = 100;  // of 10 ms
  for (int step = 0; step < kSteps; ++step) {
    if (!HasTrackedIrps()) {
      return true;
    }
    LARGE_INTEGER delay;
    delay.QuadPart = -100000;  // 10 ms, relative
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
  }
  return !HasTrackedIrps();
}

void CFilterExtension::Dispose(CFilterExtension* filter) {
  KIRQL irql;
  // Detaching would wait for requests that a lower driver never ends.
  const bool requestsEnded = filter->m_deviceObject == nullptr || filter->CancelTrackedIrps();
  KeAcquireSpinLock(&g_passThroughLock, &irql);
  if (filter->m_deviceObject != nullptr && (filter->m_deviceObject->AttachedDevice != nullptr || !requestsEnded)) {
    if (!filter->m_passThrough) {
      filter->m_passThrough = true;
      filter->m_nextPassThrough = g_passThroughHead;
      g_passThroughHead = filter;
    }
    KeReleaseSpinLock(&g_passThroughLock, irql);
    if (!requestsEnded) {
      // From now on the completion of its last request wakes the reaper; one
      // that completed since the wait above ended is caught by this wake.
      InterlockedExchange(&filter->m_awaitingRequests, 1);
      WakeReaper();
    }
    return;
  }
  KeReleaseSpinLock(&g_passThroughLock, irql);
  if (filter->ClaimDeletion()) {
    delete filter;
  }
}

void CFilterExtension::ReleasePassThroughFilters() {
  for (;;) {
    CFilterExtension* found = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&g_passThroughLock, &irql);
    for (CFilterExtension** link = &g_passThroughHead; *link != nullptr; link = &(*link)->m_nextPassThrough) {
      CFilterExtension* filter = *link;
      if (filter->m_deviceObject->AttachedDevice == nullptr && !filter->HasTrackedIrps() && filter->ClaimDeletion()) {
        *link = filter->m_nextPassThrough;
        filter->m_passThrough = false;
        found = filter;
        break;
      }
    }
    KeReleaseSpinLock(&g_passThroughLock, irql);
    if (found == nullptr) {
      break;
    }
    delete found;
  }
}

CSerialSniffer* CFilterExtension::AcquireSniffer(CaptureKind kind) {
  KIRQL irql = AcquireLinkLock();
  CSerialSniffer* sniffer = m_sniffer;
  if (sniffer != nullptr) {
    bool selected = true;
    switch (kind) {
      case kCreateClose:
        selected = sniffer->m_captureCreateClose != 0;
        break;
      case kReadWrite:
        selected = sniffer->m_captureReadWrite != 0;
        break;
      case kDeviceControl:
        selected = sniffer->m_captureDeviceControl != 0;
        break;
      case kAlways:
        break;
    }
    if (!selected || !sniffer->m_ioCounter.Acquire()) {
      sniffer = nullptr;
    }
  }
  ReleaseLinkLock(irql);
  return sniffer;
}

NTSTATUS CFilterExtension::ForwardAndRelease(PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(m_lowerDevice, irp);
  m_ioCounter.Release();
  return status;
}

// Passes the request to the lower driver unchanged; the lower driver completes it.
NTSTATUS CFilterExtension::DispatchDefault(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  if (!m_ioCounter.Acquire()) {
    return CompleteRequest(irp, STATUS_DELETE_PENDING);
  }
  return ForwardAndRelease(irp);
}

NTSTATUS CFilterExtension::DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  return CaptureOrForward(device, irp, kCreateClose);
}
NTSTATUS CFilterExtension::DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  return CaptureOrForward(device, irp, kCreateClose);
}
NTSTATUS CFilterExtension::DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) { return DispatchDefault(device, irp); }
NTSTATUS CFilterExtension::DispatchRead(PDEVICE_OBJECT device, PIRP irp) {
  return CaptureOrForward(device, irp, kReadWrite);
}
NTSTATUS CFilterExtension::DispatchWrite(PDEVICE_OBJECT device, PIRP irp) {
  return CaptureOrForward(device, irp, kReadWrite);
}
NTSTATUS CFilterExtension::DispatchDevCtrl(PDEVICE_OBJECT device, PIRP irp) {
  ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  if (!IsCapturedSerialIoctl(code)) {
    return DispatchDefault(device, irp);
  }
  return CaptureOrForward(device, irp, kDeviceControl);
}
NTSTATUS CFilterExtension::DispatchOther(PDEVICE_OBJECT device, PIRP irp) { return DispatchDefault(device, irp); }

// Power requests pass straight down through the power manager.
NTSTATUS CFilterExtension::DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  if (!m_ioCounter.Acquire()) {
    PoStartNextPowerIrp(irp);
    return CompleteRequest(irp, STATUS_DELETE_PENDING);
  }
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = PoCallDriver(m_lowerDevice, irp);
  m_ioCounter.Release();
  return status;
}

NTSTATUS CFilterExtension::DispatchFilterSave(PDEVICE_OBJECT device, PIRP irp) {
  return CaptureOrForward(device, irp, kAlways);
}

// Captures the request when the port's sniffer selects it: queues the request
// packet, sends the request down with FilterCompletionRoutine, and returns the
// lower driver's status; the lower driver completes the request. The counter
// stays acquired for the completion routine.
NTSTATUS CFilterExtension::CaptureOrForward(PDEVICE_OBJECT device, PIRP irp, CaptureKind kind) {
  (void)device;
  if (!m_ioCounter.Acquire()) {
    return CompleteRequest(irp, STATUS_DELETE_PENDING);
  }
  InterlockedIncrement(&m_dispatchesInFlight);
  // The driver's own open and close of a port are not the port's traffic.
  CSerialSniffer* sniffer = kind == kCreateClose && OwnPortAccess::IsMarked() ? nullptr : AcquireSniffer(kind);
  TrackedIrp* tracked = sniffer != nullptr ? static_cast<TrackedIrp*>(m_trackedIrpPool.Allocate()) : nullptr;
  if (tracked == nullptr) {
    if (sniffer != nullptr) {
      sniffer->m_ioCounter.Release();
    }
    InterlockedDecrement(&m_dispatchesInFlight);
    return ForwardAndRelease(irp);
  }
  tracked->irpId = 0;  // the session's serial comes with the request packet
  tracked->irp = irp;
  tracked->completed = 0;
  tracked->references = 1;
  tracked->cancelAsked = 0;
  KIRQL irql = m_trackedIrps.Lock();
  tracked->node = m_trackedIrps.AddTail(tracked, false);
  m_trackedIrps.Unlock(irql);

  sniffer->SaveIrp(tracked);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, FilterCompletionRoutine, tracked, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(m_lowerDevice, irp);
  sniffer->m_ioCounter.Release();
  InterlockedDecrement(&m_dispatchesInFlight);
  return status;
}

// Runs when a captured request completes, at up to DISPATCH_LEVEL: queues the
// completion packet unless the filter was unlinked meanwhile.
NTSTATUS NTAPI CFilterExtension::FilterCompletionRoutine(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  if (irp->PendingReturned) {
    IoMarkIrpPending(irp);
  }
  auto* filter = static_cast<CFilterExtension*>(GetExtension(device));
  if (filter == nullptr) {
    return STATUS_SUCCESS;
  }
  auto* tracked = static_cast<TrackedIrp*>(context);
  CSerialSniffer* sniffer = filter->AcquireSniffer(kAlways);
  if (sniffer != nullptr) {
    tracked->completed = 1;
    sniffer->SaveIrp(tracked);
    sniffer->m_ioCounter.Release();
  }
  KIRQL irql = filter->m_trackedIrps.Lock();
  if (tracked->node != nullptr) {
    filter->m_trackedIrps.RemoveNode(tracked->node, false);
    tracked->node = nullptr;
  }
  const bool lastTracked = filter->m_trackedIrps.First() == nullptr;
  filter->m_trackedIrps.Unlock(irql);
  if (lastTracked && filter->m_awaitingRequests != 0) {
    // A pass-through filter kept for this request: the reaper deletes it,
    // and waits for the counter this routine still holds.
    WakeReaper();
  }
  if (InterlockedDecrement(&tracked->references) != 0) {
    // Detachment is cancelling this request right now; it completes it after.
    filter->m_ioCounter.Release();
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  filter->m_trackedIrpPool.Free(tracked);
  filter->m_ioCounter.Release();
  return STATUS_SUCCESS;
}

NTSTATUS NTAPI CFilterExtension::FilterStartCompletionRoutine(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  (void)device;
  if (irp->PendingReturned) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS NTAPI CFilterExtension::FilterDeviceUsageNotificationCompletionRoutine(PDEVICE_OBJECT device, PIRP irp,
                                                                                PVOID context) {
  (void)context;
  if (irp->PendingReturned) {
    IoMarkIrpPending(irp);
  }
  auto* filter = static_cast<CFilterExtension*>(GetExtension(device));
  if (filter != nullptr) {
    if ((filter->m_lowerDevice->Flags & DO_POWER_PAGABLE) == 0) {
      device->Flags &= ~DO_POWER_PAGABLE;
    }
    filter->m_ioCounter.Release();
  }
  return STATUS_SUCCESS;
}

// Plug and Play: follows the stack's state; completes only the start request
// itself (with the lower driver's status), passes every other request down.
NTSTATUS CFilterExtension::DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  if (!m_ioCounter.Acquire()) {
    return CompleteRequest(irp, STATUS_DELETE_PENDING);
  }
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      KEVENT event;
      KeInitializeEvent(&event, NotificationEvent, FALSE);
      IoCopyCurrentIrpStackLocationToNext(irp);
      IoSetCompletionRoutine(irp, FilterStartCompletionRoutine, &event, TRUE, TRUE, TRUE);
      NTSTATUS status = IoCallDriver(m_lowerDevice, irp);
      if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = irp->IoStatus.Status;
      }
      if (NT_SUCCESS(status)) {
        SetNewPnpState(Started);
        if ((m_lowerDevice->Characteristics & FILE_REMOVABLE_MEDIA) != 0) {
          device->Characteristics |= FILE_REMOVABLE_MEDIA;
        }
      }
      irp->IoStatus.Status = status;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      m_ioCounter.Release();
      return status;
    }
    case IRP_MN_REMOVE_DEVICE:
      return HandleRemove(irp);
    case IRP_MN_DEVICE_USAGE_NOTIFICATION:
      if (device->AttachedDevice == nullptr || (device->AttachedDevice->Flags & DO_POWER_PAGABLE) != 0) {
        device->Flags |= DO_POWER_PAGABLE;
      }
      IoCopyCurrentIrpStackLocationToNext(irp);
      IoSetCompletionRoutine(irp, FilterDeviceUsageNotificationCompletionRoutine, nullptr, TRUE, TRUE, TRUE);
      return IoCallDriver(m_lowerDevice, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
      SetNewPnpState(RemovePending);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      if (m_pnpState == RemovePending) {
        RestorePnpState();
      }
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_STOP_DEVICE:
      SetNewPnpState(Stopped);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_QUERY_STOP_DEVICE:
      SetNewPnpState(StopPending);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_CANCEL_STOP_DEVICE:
      if (m_pnpState == StopPending) {
        RestorePnpState();
      }
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_SURPRISE_REMOVAL:
      SetNewPnpState(SurpriseRemovePending);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    default:
      break;
  }
  return ForwardAndRelease(irp);
}

// The stack is removed: the filter passes the request down and deletes itself,
// unless the end of its session claimed it first; that path waits for this
// request through the counter and deletes it.
NTSTATUS CFilterExtension::HandleRemove(PIRP irp) {
  PDEVICE_OBJECT lower = m_lowerDevice;
  if (!ClaimDeletion()) {
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS status = IoCallDriver(lower, irp);
    m_ioCounter.Release();
    return status;
  }
  KIRQL irql;
  KeAcquireSpinLock(&g_passThroughLock, &irql);
  if (m_passThrough) {
    for (CFilterExtension** link = &g_passThroughHead; *link != nullptr; link = &(*link)->m_nextPassThrough) {
      if (*link == this) {
        *link = m_nextPassThrough;
        break;
      }
    }
    m_passThrough = false;
  }
  KeReleaseSpinLock(&g_passThroughLock, irql);
  irql = AcquireLinkLock();
  if (m_sniffer != nullptr) {
    m_sniffer->UnlinkFilterLocked(this);
  }
  ReleaseLinkLock(irql);

  m_ioCounter.Release();
  m_ioCounter.WaitIdle();
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(lower, irp);
  SetNewPnpState(Deleted);
  m_ownEntries = 1;  // this entry routine runs on the device being deleted
  delete this;
  return status;
}

}  // namespace kvtrace
