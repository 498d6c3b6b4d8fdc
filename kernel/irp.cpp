// Requests: allocation with their stack locations, passing down a stack
// (IoCallDriver), the completion walk with completion routines and their invoke
// flags, cancellation and the cancel spin lock. A completed request stays in a
// quarantine for a while, poisoned and marked, so later use of it is reported.
#include <deque>

#include "kernel/internal.h"

using kernel::verifier::Report;
using kernel::verifier::Rule;

namespace kernel::detail {
namespace {

constexpr unsigned char kFreedIrpFill = 0xDB;
// Freed requests wait in a quarantine before their memory goes back, split by
// the releasing thread: a request is mostly released by the thread that
// allocated it, so what a shard evicts goes back to that thread's own heap and
// threads that issue requests side by side share no lock here.
constexpr std::size_t kQuarantineShards = 16;
constexpr std::size_t kQuarantineShardSize = 64;

KSPIN_LOCK gCancelLock = 0;

struct QuarantineShard {
  alignas(64) std::mutex lock;
  std::deque<PIRP> irps;
};
QuarantineShard gQuarantine[kQuarantineShards];

QuarantineShard& ShardOfThisThread() {
  return gQuarantine[std::hash<std::thread::id>{}(std::this_thread::get_id()) % kQuarantineShards];
}

std::size_t PrivateOffset(CCHAR stackSize) {
  std::size_t size = sizeof(IRP) + static_cast<std::size_t>(stackSize) * sizeof(IO_STACK_LOCATION);
  return (size + 15) & ~std::size_t{15};
}

void FreeIrpMemory(PIRP irp) { ::operator delete (irp, std::align_val_t{16}); }

// Keeps the request's memory, poisoned, with just enough intact (its type mark
// and stack pointers) that a driver touching it is reported, not crashed.
void Quarantine(PIRP irp) {
  CHAR stackCount = irp->StackCount;
  CHAR location = irp->CurrentLocation;
  PIO_STACK_LOCATION current = irp->Tail.Overlay.CurrentStackLocation;
  USHORT size = irp->Size;
  std::memset(irp, kFreedIrpFill, size);
  irp->Type = kIrpFreedType;
  irp->Size = size;
  irp->StackCount = stackCount;
  irp->CurrentLocation = location;
  auto* first = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
  if (current < first || current > first + stackCount) current = first + stackCount;
  irp->Tail.Overlay.CurrentStackLocation = current;
  PIRP evicted = nullptr;
  {
    QuarantineShard& shard = ShardOfThisThread();
    std::lock_guard guard(shard.lock);
    shard.irps.push_back(irp);
    if (shard.irps.size() > kQuarantineShardSize) {
      evicted = shard.irps.front();
      shard.irps.pop_front();
    }
  }
  if (evicted != nullptr) FreeIrpMemory(evicted);
}

void ClearStackLocation(PIO_STACK_LOCATION location) {
  location->Control = 0;
  location->CompletionRoutine = nullptr;
  location->Context = nullptr;
}

void FinishIrp(PIRP irp) {
  IrpPrivate& p = IrpPrivateOf(irp);
  if (p.fromIoManager && p.done != nullptr) {
    p.done(irp);
    return;
  }
  Report(Rule::RequestStatus,
         "a request allocated by a driver completed past its last stack location; the completion "
         "routine of its allocator must claim it with STATUS_MORE_PROCESSING_REQUIRED");
  MarkIrpFinished(irp);
  ReleaseIrp(irp);
}

NTSTATUS FailOnDevice(PDEVICE_OBJECT device, PIRP irp, NTSTATUS status) {
  // The request goes to the device's stack location and fails there, so the
  // caller's completion routine sees the failure.
  irp->CurrentLocation--;
  irp->Tail.Overlay.CurrentStackLocation--;
  irp->Tail.Overlay.CurrentStackLocation->DeviceObject = device;
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IofCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

}  // namespace

IrpPrivate& IrpPrivateOf(PIRP irp) {
  return *reinterpret_cast<IrpPrivate*>(reinterpret_cast<char*>(irp) + PrivateOffset(irp->StackCount));
}

PIRP AllocateIrp(CCHAR stackSize) {
  std::size_t offset = PrivateOffset(stackSize);
  void* raw = ::operator new (offset + sizeof(IrpPrivate), std::align_val_t{16});
  std::memset(raw, 0, offset);
  auto* irp = static_cast<PIRP>(raw);
  new (static_cast<char*>(raw) + offset) IrpPrivate();
  irp->Type = IO_TYPE_IRP;
  irp->Size = static_cast<USHORT>(sizeof(IRP) + stackSize * sizeof(IO_STACK_LOCATION));
  irp->StackCount = stackSize;
  irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
  irp->Tail.Overlay.Thread = CurrentThreadObject();
  irp->RequestorMode = KernelMode;
  InitializeListHead(&irp->ThreadListEntry);
  return irp;
}

void MarkIrpFinished(PIRP irp) { __atomic_store_n(&irp->Type, kIrpFreedType, __ATOMIC_RELEASE); }

void ReleaseIrp(PIRP irp) {
  IrpPrivate& p = IrpPrivateOf(irp);
  if (p.references.fetch_sub(1) != 1) return;
  p.~IrpPrivate();
  Quarantine(irp);
}

void FreeIrpQuarantine() {
  for (QuarantineShard& shard : gQuarantine) {
    std::lock_guard guard(shard.lock);
    for (PIRP irp : shard.irps) FreeIrpMemory(irp);
    shard.irps.clear();
  }
}

BOOLEAN CancelIrp(PIRP irp, bool quiet) {
  if (__atomic_load_n(&irp->Type, __ATOMIC_ACQUIRE) != IO_TYPE_IRP) {
    if (!quiet) KvCheckIrp(irp, "IoCancelIrp");
    return FALSE;
  }
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // The request may complete at any moment up to the exchange below: whoever
  // cancels holds a reference that keeps its memory, and a request that
  // completed meanwhile simply has no cancel routine left to exchange. The
  // exchange is the one atomic step that decides between the cancel routine
  // and the driver that clears it to complete.
  irp->Cancel = TRUE;
  auto routine = reinterpret_cast<PDRIVER_CANCEL>(__atomic_exchange_n(&irp->CancelRoutine, nullptr, __ATOMIC_SEQ_CST));
  if (routine == nullptr) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  irp->CancelIrql = irql;
  PDEVICE_OBJECT device =
      irp->CurrentLocation <= irp->StackCount ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject : nullptr;
  {
    DriverScope scope(device != nullptr ? device->DriverObject : nullptr);
    routine(device, irp);
  }
  if (SpinLockHeldByCurrentThread(&gCancelLock)) {
    Report(Rule::CancelRoutine, "a cancel routine returned without releasing the cancel spin lock");
    IoReleaseCancelSpinLock(irql);
  } else {
    CheckIrqlRestored(irql, "a cancel routine");
  }
  return TRUE;
}

}  // namespace kernel::detail

using namespace kernel::detail;

extern "C" {

VOID KvCheckIrp(PIRP Irp, const char* Routine) {
  if (Irp == nullptr) {
    Report(Rule::IrpAfterCompletion, std::string(Routine) + " on a null request");
  } else if (Irp->Type == kIrpFreedType) {
    Report(Rule::IrpAfterCompletion, std::string(Routine) + " on a request that has already completed");
  } else if (Irp->Type != IO_TYPE_IRP) {
    Report(Rule::IrpAfterCompletion, std::string(Routine) + " on memory that is not a request");
  } else if (Irp->CurrentLocation <= 1) {
    Report(Rule::StackLocations, std::string(Routine) + " on a request with no stack location below the current one");
  }
}

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN) {
  if (Current().irql > DISPATCH_LEVEL) Report(Rule::Irql, "IoAllocateIrp called above DISPATCH_LEVEL");
  return AllocateIrp(StackSize);
}

VOID IoFreeIrp(PIRP Irp) {
  if (Irp->Type != IO_TYPE_IRP) {
    KvCheckIrp(Irp, "IoFreeIrp");
    return;
  }
  MarkIrpFinished(Irp);
  ReleaseIrp(Irp);
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return CallDriver(DeviceObject, Irp, false); }

}  // extern "C"

namespace kernel::detail {

NTSTATUS CallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp, bool fromIoManager) {
  if (Irp == nullptr || Irp->Type != IO_TYPE_IRP) {
    KvCheckIrp(Irp, "IoCallDriver");
    return STATUS_INVALID_PARAMETER;
  }
  if (Irp->CurrentLocation <= 1) {
    Report(Rule::StackLocations, "IoCallDriver with no stack location left for the device below");
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  PIO_STACK_LOCATION next = Irp->Tail.Overlay.CurrentStackLocation - 1;
  if (!IsKnownDevice(DeviceObject)) {
    Report(Rule::DeletedDevice, "IoCallDriver to a device object that has been freed");
    return FailOnDevice(DeviceObject, Irp, STATUS_NO_SUCH_DEVICE);
  }
  // The I/O manager delivers to the top of a stack even when that device was
  // deleted after it was found (its driver answers for a device it took down);
  // cleanup and close reach a deleted device whatever sends them.
  bool teardown = next->MajorFunction == IRP_MJ_CLEANUP || next->MajorFunction == IRP_MJ_CLOSE;
  if (DeviceBodyOf(DeviceObject)->priv.deleted && !teardown && !fromIoManager) {
    Report(Rule::DeletedDevice,
           "IoCallDriver to a deleted device object of driver " + Narrow(DriverName(DeviceObject->DriverObject)));
    return FailOnDevice(DeviceObject, Irp, STATUS_NO_SUCH_DEVICE);
  }
  KIRQL irql = Current().irql;
  if (irql > DISPATCH_LEVEL) Report(Rule::Irql, "IoCallDriver called above DISPATCH_LEVEL");
  Irp->CurrentLocation--;
  Irp->Tail.Overlay.CurrentStackLocation = next;
  next->DeviceObject = DeviceObject;
  bool removing = next->MajorFunction == IRP_MJ_PNP && next->MinorFunction == IRP_MN_REMOVE_DEVICE;
  if (removing) Current().removing.push_back(DeviceObject);
  PDRIVER_OBJECT driver = DeviceObject->DriverObject;
  NTSTATUS status;
  {
    DriverScope scope(driver);
    status = driver->MajorFunction[next->MajorFunction](DeviceObject, Irp);
  }
  if (removing) Current().removing.pop_back();
  CheckIrqlRestored(irql, "a dispatch routine");
  return status;
}

}  // namespace kernel::detail

extern "C" {

VOID IofCompleteRequest(PIRP Irp, CCHAR) {
  if (Irp == nullptr || Irp->Type != IO_TYPE_IRP) {
    if (Irp != nullptr && Irp->Type == kIrpFreedType) {
      Report(Rule::DoubleCompletion, "IoCompleteRequest on a request that has already completed");
    } else {
      KvCheckIrp(Irp, "IoCompleteRequest");
    }
    return;
  }
  if (Irp->CurrentLocation > Irp->StackCount + 1) {
    Report(Rule::DoubleCompletion, "IoCompleteRequest on a request that its driver does not own");
    return;
  }
  if (Irp->IoStatus.Status == STATUS_PENDING) {
    Report(Rule::RequestStatus, "a request completed with STATUS_PENDING");
  }
  if (Irp->CancelRoutine != nullptr) {
    Report(Rule::CancelRoutine, "a request completed with its cancel routine still set");
    Irp->CancelRoutine = nullptr;
  }
  if (Current().irql > DISPATCH_LEVEL) Report(Rule::Irql, "IoCompleteRequest called above DISPATCH_LEVEL");

  while (Irp->CurrentLocation <= Irp->StackCount) {
    PIO_STACK_LOCATION location = Irp->Tail.Overlay.CurrentStackLocation;
    Irp->PendingReturned = (location->Control & SL_PENDING_RETURNED) != 0;
    Irp->CurrentLocation++;
    Irp->Tail.Overlay.CurrentStackLocation++;
    NTSTATUS status = Irp->IoStatus.Status;
    bool invoke = (NT_SUCCESS(status) && (location->Control & SL_INVOKE_ON_SUCCESS) != 0) ||
                  (!NT_SUCCESS(status) && (location->Control & SL_INVOKE_ON_ERROR) != 0) ||
                  (Irp->Cancel && (location->Control & SL_INVOKE_ON_CANCEL) != 0);
    if (invoke && location->CompletionRoutine != nullptr) {
      // The routine belongs to the device of the location above, which set it.
      PDEVICE_OBJECT device =
          Irp->CurrentLocation == Irp->StackCount + 1 ? nullptr : Irp->Tail.Overlay.CurrentStackLocation->DeviceObject;
      PIO_COMPLETION_ROUTINE routine = location->CompletionRoutine;
      PVOID context = location->Context;
      ClearStackLocation(location);
      KIRQL irql = Current().irql;
      NTSTATUS result;
      {
        DriverScope scope(device != nullptr ? device->DriverObject : nullptr);
        result = routine(device, Irp, context);
      }
      CheckIrqlRestored(irql, "a completion routine");
      if (result == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else {
      if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) IoMarkIrpPending(Irp);
      ClearStackLocation(location);
    }
  }
  FinishIrp(Irp);
}

BOOLEAN IoCancelIrp(PIRP Irp) { return CancelIrp(Irp, false); }

VOID IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&gCancelLock, Irql); }

VOID IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&gCancelLock, Irql); }

VOID PoStartNextPowerIrp(PIRP Irp) {
  if (Irp->Type != IO_TYPE_IRP) KvCheckIrp(Irp, "PoStartNextPowerIrp");
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return IofCallDriver(DeviceObject, Irp); }

PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG) { return Mdl != nullptr ? Mdl->MappedSystemVa : nullptr; }

}  // extern "C"
