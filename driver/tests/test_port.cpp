// The test port driver of the capture tests.

#include "driver/tests/test_port.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "kernel/kernel.h"

namespace testport {

namespace {

// Per-port state of a function device. lock guards reads, the queue of pending read requests.
// physical is the device returned by the attach. instance is the number used in the physical
// device's names.
struct PortExtension {
  PortOptions options;
  std::mutex lock;
  std::deque<PIRP> reads;
  PDEVICE_OBJECT physical = nullptr;
  int instance = 0;
};

// The device extension holds only a PortExtension pointer. That pointer is null for physical
// devices and after removal, and Unloaded uses this to tell the two kinds apart.
PortExtension* Port(PDEVICE_OBJECT device) { return *static_cast<PortExtension**>(device->DeviceExtension); }

// The next port number. It is shared by all AddPort calls and is never reset.
int g_nextPort = 0;

std::u16string Decimal(int value) {
  std::u16string text;
  // Digits are prepended from the least significant one; 42 gives "2" and then "42". The do-while
  // makes 0 give "0".
  do {
    text.insert(text.begin(), char16_t(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return text;
}

// Completes either at once or through kernel::CompleteRequestAtDispatch, as the port's
// completeAtDispatch option chooses.
void Finish(PortExtension* port, PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  if (port->options.completeAtDispatch) {
    kernel::CompleteRequestAtDispatch(irp, IO_NO_INCREMENT);
  } else {
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
}

NTSTATUS Complete(PortExtension* port, PIRP irp, NTSTATUS status, ULONG_PTR information) {
  // A request marked pending requires its dispatch routine to return STATUS_PENDING, whatever
  // status it is completed with.
  if (port->options.completeAtDispatch) {
    IoMarkIrpPending(irp);
    Finish(port, irp, status, information);
    return STATUS_PENDING;
  }
  Finish(port, irp, status, information);
  return status;
}

VOID CancelRead(PDEVICE_OBJECT device, PIRP irp) {
  // The cancel routine is entered holding the cancel spin lock, which is released first with the
  // IRQL saved in the request.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  PortExtension* port = Port(device);
  bool found = false;
  {
    std::lock_guard guard(port->lock);
    auto it = std::find(port->reads.begin(), port->reads.end(), irp);
    if (it != port->reads.end()) {
      port->reads.erase(it);
      found = true;
    }
  }
  // The request is completed only if it was still queued, so one that was already taken is never
  // completed twice.
  if (found) {
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
}

void RemovePort(PDEVICE_OBJECT device) {
  PortExtension* port = Port(device);
  PDEVICE_OBJECT physical = port->physical;
  IoDetachDevice(physical);
  std::u16string link = u"\\DosDevices\\" + port->options.linkName;
  UNICODE_STRING linkName;
  RtlInitUnicodeString(&linkName, link.c_str());
  IoDeleteSymbolicLink(&linkName);
  *static_cast<PortExtension**>(device->DeviceExtension) = nullptr;
  delete port;
  IoDeleteDevice(device);
  IoDeleteDevice(physical);
}

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  PortExtension* port = Port(device);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_READ: {
      // Every read is marked pending and queued until Feed or cancellation completes it. With
      // ignoreCancel, no cancel routine is set, and only Feed ends the read.
      IoMarkIrpPending(irp);
      std::lock_guard guard(port->lock);
      if (port->options.ignoreCancel) {
        port->reads.push_back(irp);
        return STATUS_PENDING;
      }
      IoSetCancelRoutine(irp, CancelRead);
      // If clearing returns null, the cancel routine is already committed to run. The request is
      // then queued anyway, and CancelRead, which waits on port->lock, finds it and completes it.
      if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_PENDING;
      }
      port->reads.push_back(irp);
      return STATUS_PENDING;
    }
    case IRP_MJ_WRITE:
      // The write reports the smaller of the requested length and writeLimit. A 3-byte write with
      // a limit of 2 reports 2.
      return Complete(port, irp, STATUS_SUCCESS, std::min(stack->Parameters.Write.Length, port->options.writeLimit));
    case IRP_MJ_DEVICE_CONTROL: {
      const ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
      auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
      switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_SERIAL_GET_BAUD_RATE:
        case IOCTL_SERIAL_GET_MODEMSTATUS: {
          // Both get codes return the same 4-byte kBaudRate through the system buffer. Smaller
          // output buffers fail with no data.
          if (out < 4) {
            return Complete(port, irp, STATUS_BUFFER_TOO_SMALL, 0);
          }
          ULONG value = kBaudRate;
          std::memcpy(buffer, &value, 4);
          return Complete(port, irp, STATUS_SUCCESS, 4);
        }
        default:
          // Every other control code, set baud rate included, succeeds with no output.
          return Complete(port, irp, STATUS_SUCCESS, 0);
      }
    }
    case IRP_MJ_PNP:
      if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE) {
        irp->IoStatus.Status = STATUS_SUCCESS;
        // The request is completed before RemovePort, which frees the extension and deletes the
        // device this call runs on.
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        RemovePort(device);
        return STATUS_SUCCESS;
      }
      // Other PnP requests are handled as power requests are.
      [[fallthrough]];
    case IRP_MJ_POWER: {
      // The bottom of the stack: completes with the status it was given.
      NTSTATUS status = irp->IoStatus.Status;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return status;
    }
    default:
      // Create runs the optional onCreate hook. Create and every other remaining major function
      // succeed with no data.
      if (stack->MajorFunction == IRP_MJ_CREATE && port->options.onCreate) {
        port->options.onCreate();
      }
      irp->IoStatus.Status = STATUS_SUCCESS;
      irp->IoStatus.Information = 0;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return STATUS_SUCCESS;
  }
}

VOID Unloaded(PDRIVER_OBJECT driver) {
  // The function devices first (each detached from its physical device), then the rest.
  std::vector<PDEVICE_OBJECT> functions;
  std::vector<PDEVICE_OBJECT> physicals;
  for (PDEVICE_OBJECT device = driver->DeviceObject; device != nullptr; device = device->NextDevice) {
    (Port(device) != nullptr ? functions : physicals).push_back(device);
  }
  for (PDEVICE_OBJECT device : functions) {
    PortExtension* port = Port(device);
    // physical is null when the attach returned nothing, and then there is nothing to detach.
    if (port->physical != nullptr) {
      IoDetachDevice(port->physical);
    }
    std::u16string link = u"\\DosDevices\\" + port->options.linkName;
    UNICODE_STRING linkName;
    RtlInitUnicodeString(&linkName, link.c_str());
    IoDeleteSymbolicLink(&linkName);
    delete port;
    *static_cast<PortExtension**>(device->DeviceExtension) = nullptr;
    IoDeleteDevice(device);
  }
  for (PDEVICE_OBJECT device : physicals) {
    IoDeleteDevice(device);
  }
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  // One dispatch routine serves every major function.
  for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) {
    driver->MajorFunction[i] = Dispatch;
  }
  driver->DriverUnload = Unloaded;
  return STATUS_SUCCESS;
}

}  // namespace

PDRIVER_OBJECT Load(const std::u16string& driverName) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  return kernel::LoadDriver(driverName, Entry, &status);
}

void Unload(PDRIVER_OBJECT driver) { kernel::UnloadDriver(driver); }

PDEVICE_OBJECT AddPort(PDRIVER_OBJECT driver, const PortOptions& options) {
  // A non-negative options.instance names the physical device, and the counter then numbers only
  // the function device. With the counter at 3 and instance 7: suffix "0007", device TestPort3,
  // counter 4. With instance -1, both use 3. The suffix is not fixed-width: 12 gives "00012".
  const int number = options.instance >= 0 ? options.instance : g_nextPort++;
  const int deviceNumber = options.instance >= 0 ? g_nextPort++ : number;
  // The physical device: unnamed, with the properties the capture driver reads.
  PDEVICE_OBJECT physical = nullptr;
  if (!NT_SUCCESS(IoCreateDevice(driver, sizeof(PVOID), nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &physical))) {
    return nullptr;
  }
  *static_cast<PortExtension**>(physical->DeviceExtension) = nullptr;
  std::u16string suffix = u"000" + Decimal(number);
  kernel::SetDeviceProperty(physical, DevicePropertyPhysicalDeviceObjectName, u"\\Device\\TestBus" + suffix);
  kernel::SetDeviceProperty(physical, DevicePropertyDriverKeyName,
                            u"{4D36E978-E325-11CE-BFC1-08002BE10318}\\" + suffix);
  physical->Flags &= ~DO_DEVICE_INITIALIZING;

  std::u16string deviceName = u"\\Device\\TestPort" + Decimal(deviceNumber);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, deviceName.c_str());
  PDEVICE_OBJECT device = nullptr;
  // Both creates reserve exactly one pointer of extension for the PortExtension pointer.
  if (!NT_SUCCESS(IoCreateDevice(driver, sizeof(PVOID), &name, FILE_DEVICE_SERIAL_PORT, 0, TRUE, &device))) {
    return nullptr;
  }
  auto* port = new PortExtension();
  port->options = options;
  port->instance = number;
  *static_cast<PortExtension**>(device->DeviceExtension) = port;
  // This choice decides where Feed copies: into the system buffer, or through the request's MDL.
  device->Flags |= options.directIo ? DO_DIRECT_IO : DO_BUFFERED_IO;
  // The attach returns the device that was on top of the stack before. With nothing else attached,
  // that is the physical device.
  port->physical = IoAttachDeviceToDeviceStack(device, physical);
  std::u16string link = u"\\DosDevices\\" + options.linkName;
  UNICODE_STRING linkName;
  RtlInitUnicodeString(&linkName, link.c_str());
  // The \DosDevices link under linkName is what lets a client open the port by that name, such as
  // COM7.
  IoCreateSymbolicLink(&linkName, &name);
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return device;
}

bool Feed(PDEVICE_OBJECT device, const std::vector<uint8_t>& bytes) {
  PortExtension* port = Port(device);
  PIRP irp = nullptr;
  {
    std::lock_guard guard(port->lock);
    while (!port->reads.empty() && irp == nullptr) {
      PIRP candidate = port->reads.front();
      port->reads.pop_front();
      // When clearing the cancel routine fails, the cancel routine owns the request. Feed then
      // puts it back for CancelRead and stops, returning false.
      if (port->options.ignoreCancel || IoSetCancelRoutine(candidate, nullptr) != nullptr) {
        irp = candidate;
      } else {
        port->reads.push_back(candidate);  // its cancel routine takes it
        break;
      }
    }
  }
  if (irp == nullptr) {
    return false;
  }
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // The copy is capped by the read length. Feeding {'r','x'} into an 8-byte read completes it with
  // 2 bytes.
  ULONG count = std::min<ULONG>(stack->Parameters.Read.Length, static_cast<ULONG>(bytes.size()));
  void* target = irp->AssociatedIrp.SystemBuffer;
  if (port->options.directIo && irp->MdlAddress != nullptr) {
    target = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
  }
  std::memcpy(target, bytes.data(), count);
  Finish(port, irp, STATUS_SUCCESS, count);
  return true;
}

size_t PendingReads(PDEVICE_OBJECT device) {
  PortExtension* port = Port(device);
  std::lock_guard guard(port->lock);
  return port->reads.size();
}

}  // namespace testport

namespace testport {

PDEVICE_OBJECT PhysicalOf(PDEVICE_OBJECT port) { return Port(port)->physical; }
int InstanceOf(PDEVICE_OBJECT port) { return Port(port)->instance; }

namespace {
// Returning STATUS_MORE_PROCESSING_REQUIRED stops completion, so the request stays with Unplug,
// which frees it.
NTSTATUS RemoveDone(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}
}  // namespace

void Unplug(PDEVICE_OBJECT port) {
  // The remove is sent to the top of the stack, so every device attached above the port sees it
  // before the port does. The reference is dropped at the end.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(port);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  // A driver that sends a PnP request sets it to STATUS_NOT_SUPPORTED first.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_PNP;
  next->MinorFunction = IRP_MN_REMOVE_DEVICE;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // The routine runs on success, on error and on cancel alike, so the wait below always ends.
  IoSetCompletionRoutine(irp, RemoveDone, &done, TRUE, TRUE, TRUE);
  IoCallDriver(top, irp);
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  IoFreeIrp(irp);
  ObDereferenceObject(top);
}

}  // namespace testport
