// Requests per second through a three-device stack of the user-mode kernel: two
// filters that set completion routines over a device that completes at once.
// Measured as a driver sends them (its own request, claimed back) and as a
// program sends them (buffered device control through device I/O).
#include <benchmark/benchmark.h>

#include <cstring>

#include "kernel/device_io_inproc.h"
#include "kernel/kernel.h"
#include "kernel/wdm.h"

namespace {

// A buffered device-control code, so Dispatch writes its reply into the request's SystemBuffer.
constexpr ULONG kCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);

struct Extension {
  // The device that requests are passed down to, or null for the bottom device.
  PDEVICE_OBJECT lower;
};

NTSTATUS FilterCompletion(PDEVICE_OBJECT, PIRP irp, PVOID) {
  // A filter must carry a pending return up the stack; returning STATUS_SUCCESS lets completion go
  // on to the routine above.
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  return STATUS_SUCCESS;
}

// One dispatch routine serves all three devices. A device with a lower device is a filter: it
// passes the request down with FilterCompletion set. The bottom device completes the request at
// once. For device control it fills the whole output buffer with 0x42 and reports that length, so
// Arg(64) returns 64 bytes and Arg(0) returns none.
NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  auto* extension = static_cast<Extension*>(device->DeviceExtension);
  if (extension->lower != nullptr) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, FilterCompletion, nullptr, TRUE, TRUE, TRUE);
    return IoCallDriver(extension->lower, irp);
  }
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  ULONG_PTR information = 0;
  if (location->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    information = location->Parameters.DeviceIoControl.OutputBufferLength;
    if (information != 0) std::memset(irp->AssociatedIrp.SystemBuffer, 0x42, information);
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS BenchDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  // Every major function goes to Dispatch, so both the flush and the device-control requests reach
  // it.
  for (auto& entry : driver->MajorFunction) entry = Dispatch;
  return STATUS_SUCCESS;
}

// The machine with the stack \Device\Bench0 (as \\.\Bench0) and its top device.
struct Stack {
  kernel::Machine machine;
  PDEVICE_OBJECT top = nullptr;

  Stack() {
    PDRIVER_OBJECT driver = kernel::LoadDriver(u"Bench", BenchDriverEntry);
    UNICODE_STRING name, link;
    RtlInitUnicodeString(&name, u"\\Device\\Bench0");
    RtlInitUnicodeString(&link, u"\\DosDevices\\Bench0");
    PDEVICE_OBJECT below = nullptr;
    // The bottom device is made first and is the only one named; each later one attaches above the
    // previous, so below ends as the top.
    for (int i = 0; i < 3; ++i) {
      PDEVICE_OBJECT device;
      IoCreateDevice(driver, sizeof(Extension), i == 0 ? &name : nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
      device->Flags |= DO_BUFFERED_IO;
      // Clearing DO_DEVICE_INITIALIZING lets the device take requests.
      device->Flags &= ~DO_DEVICE_INITIALIZING;
      auto* extension = static_cast<Extension*>(device->DeviceExtension);
      extension->lower = below != nullptr ? IoAttachDeviceToDeviceStack(device, below) : nullptr;
      below = device;
    }
    top = below;
    IoCreateSymbolicLink(&link, &name);
  }
};

// Stops completion here, so the bench keeps the IRP and frees it itself after IoCallDriver
// returns.
NTSTATUS Claim(PDEVICE_OBJECT, PIRP, PVOID) { return STATUS_MORE_PROCESSING_REQUIRED; }

void BM_DriverRequestThroughThreeDevices(benchmark::State& state) {
  Stack stack;
  for (auto _ : state) {
    // The top device's StackSize counts all three devices' locations; the claim routine is set in
    // the location the top device will use.
    PIRP irp = IoAllocateIrp(stack.top->StackSize, FALSE);
    PIO_STACK_LOCATION location = IoGetNextIrpStackLocation(irp);
    location->MajorFunction = IRP_MJ_FLUSH_BUFFERS;
    IoSetCompletionRoutine(irp, Claim, nullptr, TRUE, TRUE, TRUE);
    benchmark::DoNotOptimize(IoCallDriver(stack.top, irp));
    IoFreeIrp(irp);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DriverRequestThroughThreeDevices);

void BM_DeviceControlThroughThreeDevices(benchmark::State& state) {
  Stack stack;
  kernel::InProcessDeviceIo io;
  platform::IDeviceIo::Handle handle;
  if (io.Open(L"\\\\.\\Bench0", handle) != platform::ERROR_SUCCESS) {
    state.SkipWithError("the bench device does not open");
    return;
  }
  char input[16] = {};
  char output[64];
  for (auto _ : state) {
    std::uint32_t bytes;
    // range(0) is the output length, so both an empty reply and a 64-byte reply are timed.
    benchmark::DoNotOptimize(io.DeviceIoControl(handle, kCode, input, sizeof(input), output,
                                                static_cast<std::uint32_t>(state.range(0)), &bytes, nullptr));
  }
  state.SetItemsProcessed(state.iterations());
  io.Close(handle);
}
BENCHMARK(BM_DeviceControlThroughThreeDevices)->Arg(0)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
