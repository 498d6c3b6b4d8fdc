// The I/O manager: file objects opened on devices (exclusive opens, cleanup when
// the last handle closes, close when the last reference drops), requests built
// for a file with buffered, direct or neither I/O, and their completion: the
// output copied back, the system buffer freed and the waiter told.
#include "kernel/internal.h"

using kernel::verifier::Report;
using kernel::verifier::Rule;

namespace kernel::detail {
namespace {

std::mutex gOpenLock;  // an exclusive device's open count and its check

void CheckPassive(const char* routine) {
  if (Current().irql != PASSIVE_LEVEL) {
    Report(Rule::Irql, std::string(routine) + " called at IRQL " + std::to_string(Current().irql) +
                           "; it is allowed only at PASSIVE_LEVEL");
  }
}

void TellWaiter(const std::shared_ptr<RequestWaiter>& waiter, NTSTATUS status, ULONG_PTR information) {
  if (!waiter) return;
  std::function<void(NTSTATUS, ULONG_PTR)> onDone;
  {
    std::lock_guard guard(waiter->lock);
    waiter->done = true;
    waiter->status = status;
    waiter->information = information;
    onDone = std::move(waiter->onDone);
  }
  waiter->cv.notify_all();
  if (onDone) onDone(status, information);
}

// The end of a request the I/O manager issued, in whatever thread completed it.
void RequestDone(PIRP irp) {
  IrpPrivate& p = IrpPrivateOf(irp);
  NTSTATUS status = irp->IoStatus.Status;
  ULONG_PTR information = irp->IoStatus.Information;
  if (p.copyOutput && !NT_ERROR(status)) {
    ULONG_PTR bytes = information;
    if (bytes > p.userOutputLength) {
      Report(Rule::RequestStatus, "a request completed with Information " + std::to_string(information) +
                                      " larger than its output buffer of " + std::to_string(p.userOutputLength) +
                                      " bytes");
      bytes = p.userOutputLength;
    }
    if (bytes != 0) std::memcpy(p.userOutput, p.systemBuffer, bytes);
  }
  if (p.systemBuffer != nullptr) ::operator delete(p.systemBuffer);
  p.systemBuffer = nullptr;
  MarkIrpFinished(irp);
  PFILE_OBJECT file = p.file;
  if (file != nullptr) {
    FilePrivate& fp = FilePrivateOf(file);
    std::lock_guard guard(fp.lock);
    fp.requests.remove(irp);
  }
  std::shared_ptr<RequestWaiter> waiter = std::move(p.waiter);
  ReleaseIrp(irp);
  // The file goes before the waiter hears of the end, so that a handle closed
  // right after the end closes the file at once. The last reference is dropped
  // on the I/O worker (the close must not run inside a driver's completion,
  // which may hold its locks or run at DISPATCH_LEVEL), and then the waiter
  // hears of the end only once the close has reached the driver: whoever saw
  // its last request end never races the close of its handle.
  if (file != nullptr) {
    auto& count = HeaderOf(file)->pointerCount;
    LONG_PTR references = count.load();
    while (references > 1 && !count.compare_exchange_weak(references, references - 1)) {}
    if (references <= 1) {
      QueueWorker([file, waiter, status, information] {
        ObfDereferenceObject(file);
        TellWaiter(waiter, status, information);
      });
      return;
    }
  }
  TellWaiter(waiter, status, information);
}

// A system buffer that carries `input` in: only the bytes past the input are
// poisoned, so a large input is not written twice.
void* NewSystemBuffer(std::size_t size, const void* input, std::size_t inputLength) {
  auto* buffer = static_cast<unsigned char*>(::operator new(size));
  if (inputLength != 0) std::memcpy(buffer, input, inputLength);
  if (size > inputLength) std::memset(buffer + inputLength, kSystemBufferPoison, size - inputLength);
  return buffer;
}

NTSTATUS SendAndWait(PFILE_OBJECT file, const RequestParameters& parameters) {
  auto waiter = std::make_shared<RequestWaiter>();
  IssueRequest(file, parameters, waiter);
  return WaitRequest(*waiter);
}

}  // namespace

NTSTATUS IssueRequest(PFILE_OBJECT file, const RequestParameters& parameters, std::shared_ptr<RequestWaiter> waiter) {
  PDEVICE_OBJECT top = AttachedTopReference(file->DeviceObject);
  PIRP irp = AllocateIrp(top->StackSize);
  IrpPrivate& p = IrpPrivateOf(irp);
  p.fromIoManager = true;
  p.done = RequestDone;
  p.waiter = std::move(waiter);
  p.issuer = std::this_thread::get_id();
  irp->RequestorMode = parameters.mode;
  irp->Tail.Overlay.OriginalFileObject = file;
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;

  PIO_STACK_LOCATION location = IoGetNextIrpStackLocation(irp);
  location->MajorFunction = parameters.major;
  location->MinorFunction = parameters.minor;
  location->FileObject = file;

  auto mapDirect = [&](void* buffer, ULONG length) {
    p.mdl.MappedSystemVa = buffer;
    p.mdl.StartVa = buffer;
    p.mdl.ByteCount = length;
    p.mdl.Size = sizeof(MDL);
    irp->MdlAddress = &p.mdl;
  };
  switch (parameters.major) {
    case IRP_MJ_READ:
    case IRP_MJ_WRITE: {
      bool read = parameters.major == IRP_MJ_READ;
      ULONG length = read ? parameters.outputLength : parameters.inputLength;
      void* user = read ? parameters.output : const_cast<void*>(parameters.input);
      location->Parameters.Read.Length = length;
      location->Parameters.Read.ByteOffset.QuadPart = 0;
      if ((top->Flags & DO_BUFFERED_IO) != 0) {
        if (length != 0) {
          p.systemBuffer = NewSystemBuffer(length, parameters.input, read ? 0 : length);
          irp->AssociatedIrp.SystemBuffer = p.systemBuffer;
        }
        irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (read ? IRP_INPUT_OPERATION : 0);
        p.copyOutput = read;
        p.userOutput = parameters.output;
        p.userOutputLength = parameters.outputLength;
      } else if ((top->Flags & DO_DIRECT_IO) != 0) {
        if (length != 0) mapDirect(user, length);
      } else {
        irp->UserBuffer = user;
      }
      break;
    }
    case IRP_MJ_DEVICE_CONTROL:
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: {
      auto& control = location->Parameters.DeviceIoControl;
      control.IoControlCode = parameters.ioControlCode;
      control.InputBufferLength = parameters.inputLength;
      control.OutputBufferLength = parameters.outputLength;
      ULONG method = METHOD_FROM_CTL_CODE(parameters.ioControlCode);
      if (method == METHOD_NEITHER) {
        control.Type3InputBuffer = const_cast<void*>(parameters.input);
        irp->UserBuffer = parameters.output;
        break;
      }
      // Buffered: one buffer of the larger length carries the input in and the
      // output out. Direct: the input is buffered and the output mapped.
      ULONG size = parameters.inputLength;
      if (method == METHOD_BUFFERED && parameters.outputLength > size) size = parameters.outputLength;
      if (size != 0) {
        p.systemBuffer = NewSystemBuffer(size, parameters.input, parameters.inputLength);
        irp->AssociatedIrp.SystemBuffer = p.systemBuffer;
        irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
      }
      if (method == METHOD_BUFFERED) {
        if (parameters.outputLength != 0) irp->Flags |= IRP_INPUT_OPERATION;
        p.copyOutput = parameters.outputLength != 0;
        p.userOutput = parameters.output;
        p.userOutputLength = parameters.outputLength;
      } else if (parameters.outputLength != 0) {
        mapDirect(parameters.output, parameters.outputLength);
      }
      break;
    }
    default:
      break;
  }

  if (parameters.major != IRP_MJ_CLOSE) {
    // Every request but the close keeps its file object alive and listed.
    ObfReferenceObject(file);
    p.file = file;
    FilePrivate& fp = FilePrivateOf(file);
    std::lock_guard guard(fp.lock);
    fp.requests.push_back(irp);
  }
  NTSTATUS status = CallDriver(top, irp, true);
  ObfDereferenceObject(top);
  return status;
}

NTSTATUS WaitRequest(RequestWaiter& waiter) {
  std::unique_lock guard(waiter.lock);
  waiter.cv.wait(guard, [&waiter] { return waiter.done; });
  return waiter.status;
}

NTSTATUS OpenDeviceFile(std::u16string_view path, KPROCESSOR_MODE mode, ACCESS_MASK access, PFILE_OBJECT* out) {
  CheckPassive("opening a device");
  LookupResult found;
  NTSTATUS status = LookupObject(path, &gDeviceType, found);
  if (!NT_SUCCESS(status)) return status;
  if (HeaderOf(found.object)->type != &gDeviceType) {
    ObfDereferenceObject(found.object);
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  auto* device = static_cast<PDEVICE_OBJECT>(found.object);
  {
    std::lock_guard guard(gOpenLock);
    if (DeviceBodyOf(device)->priv.deleted) {
      ObfDereferenceObject(device);
      return STATUS_DELETE_PENDING;
    }
    if ((device->Flags & DO_EXCLUSIVE) != 0 && device->ReferenceCount != 0) {
      ObfDereferenceObject(device);
      return STATUS_ACCESS_DENIED;
    }
    InterlockedIncrement(&device->ReferenceCount);
  }
  auto* body = CreateObject<FileBody>(&gFileType);
  PFILE_OBJECT file = &body->file;
  file->Type = IO_TYPE_FILE;
  file->Size = sizeof(FILE_OBJECT);
  file->DeviceObject = device;  // holds the lookup's reference
  body->priv.fileName = found.remainder;
  file->FileName.Buffer = body->priv.fileName.data();
  file->FileName.Length = static_cast<USHORT>(body->priv.fileName.size() * sizeof(WCHAR));
  file->FileName.MaximumLength = file->FileName.Length;
  file->ReadAccess = (access & (GENERIC_READ | FILE_READ_DATA | GENERIC_ALL)) != 0;
  file->WriteAccess = (access & (GENERIC_WRITE | FILE_WRITE_DATA | GENERIC_ALL)) != 0;
  KeInitializeEvent(&file->Lock, SynchronizationEvent, FALSE);
  KeInitializeEvent(&file->Event, NotificationEvent, FALSE);

  RequestParameters create;
  create.major = IRP_MJ_CREATE;
  create.mode = mode;
  status = SendAndWait(file, create);
  if (!NT_SUCCESS(status)) {
    ObfDereferenceObject(file);  // never opened: no cleanup, no close
    return status;
  }
  body->priv.opened = true;
  *out = file;
  return status;
}

void CancelFileRequests(PFILE_OBJECT file, const std::thread::id* thread) {
  CancelFileRequestsWhere(file, [thread](const IrpPrivate& p) { return thread == nullptr || p.issuer == *thread; });
}

void CancelFileRequestsWhere(PFILE_OBJECT file, const std::function<bool(const IrpPrivate&)>& which) {
  std::vector<PIRP> requests;
  {
    FilePrivate& fp = FilePrivateOf(file);
    std::lock_guard guard(fp.lock);
    for (PIRP irp : fp.requests) {
      IrpPrivate& p = IrpPrivateOf(irp);
      if (!which(p)) continue;
      p.references.fetch_add(1);
      requests.push_back(irp);
    }
  }
  for (PIRP irp : requests) {
    CancelIrp(irp, true);
    ReleaseIrp(irp);
  }
}

void FileLastHandleClosed(PFILE_OBJECT file) {
  FilePrivate& fp = FilePrivateOf(file);
  if (!fp.opened || fp.cleanedUp) return;
  CancelFileRequests(file, nullptr);
  fp.cleanedUp = true;
  RequestParameters cleanup;
  cleanup.major = IRP_MJ_CLEANUP;
  SendAndWait(file, cleanup);
}

void FileObjectDeleted(PFILE_OBJECT file) {
  FilePrivate& fp = FilePrivateOf(file);
  PDEVICE_OBJECT device = file->DeviceObject;
  if (fp.opened) {
    if (!fp.cleanedUp) {
      // A file that never had a handle still gets its cleanup before its close.
      ObfReferenceObject(file);
      FileLastHandleClosed(file);
      HeaderOf(file)->pointerCount.fetch_sub(1);
    }
    RequestParameters close;
    close.major = IRP_MJ_CLOSE;
    SendAndWait(file, close);
  }
  if (device != nullptr) {
    InterlockedDecrement(&device->ReferenceCount);
    ObfDereferenceObject(device);
  }
}

}  // namespace kernel::detail

using namespace kernel::detail;

extern "C" {

NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING ObjectName, ACCESS_MASK DesiredAccess, PFILE_OBJECT* FileObject,
                                  PDEVICE_OBJECT* DeviceObject) {
  CheckPassive("IoGetDeviceObjectPointer");
  PFILE_OBJECT file;
  NTSTATUS status = OpenDeviceFile(FromUnicodeString(ObjectName), KernelMode, DesiredAccess, &file);
  if (!NT_SUCCESS(status)) return status;
  // The open's handle is closed at once; the reference the caller gets keeps
  // the file object, whose close comes when the caller dereferences it.
  IncrementHandleCount(file);
  DecrementHandleCount(file);
  *FileObject = file;
  *DeviceObject = IoGetRelatedDeviceObject(file);
  return STATUS_SUCCESS;
}

}  // extern "C"
