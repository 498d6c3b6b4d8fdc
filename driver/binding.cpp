// Binding named ports to a capture session: the start request, the lookup of a
// port's device object by name, through its symbolic link and through the
// driver objects, and the add-device routine that follows a re-plugged port.

#include "driver/control_device.h"
#include "driver/filter_extension.h"
#include "driver/pool.h"
#include "driver/sniffer.h"
#include "driver/sniffer_hub.h"
#include "protocol/capture.h"

namespace kvtrace {

namespace {

constexpr USHORT kPortNameBufferBytes = 100;  // "\??\" and at most 46 characters
constexpr ULONG kLinkTargetBytes = 2048;
constexpr ULONG kObjectNameBytes = 1024;
constexpr ULONG kDirectoryBatchBytes = 512;
constexpr ULONG kDriverNameChars = 256;

// The next piece of `text` between ';' separators, in the manner of the
// reentrant wide-string tokenizer: leading and repeated separators are skipped.
WCHAR* NextToken(WCHAR** cursor) {
  WCHAR* text = *cursor;
  while (*text == ';') {
    ++text;
  }
  if (*text == 0) {
    *cursor = text;
    return nullptr;
  }
  WCHAR* token = text;
  while (*text != 0 && *text != ';') {
    ++text;
  }
  if (*text == ';') {
    *text++ = 0;
  }
  *cursor = text;
  return token;
}

void InitializeKernelAttributes(OBJECT_ATTRIBUTES* attributes, PUNICODE_STRING name) {
  InitializeObjectAttributes(attributes, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
}

// The driver object of that name, referenced; none above PASSIVE_LEVEL or when
// the lookup fails.
PDRIVER_OBJECT GetDriverObjectByName(PUNICODE_STRING name) {
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
    return nullptr;
  }
  PVOID object = nullptr;
  KV_TRY {
    if (!NT_SUCCESS(ObReferenceObjectByName(name, OBJ_CASE_INSENSITIVE, nullptr, 0, *IoDriverObjectType, KernelMode,
                                            nullptr, &object))) {
      object = nullptr;
    }
  }
  KV_EXCEPT { object = nullptr; }
  return static_cast<PDRIVER_OBJECT>(object);
}

// The device of the driver whose object name is `target`, referenced; or none.
PDEVICE_OBJECT FindDeviceInDriver(PUNICODE_STRING target, PDRIVER_OBJECT driver) {
  auto* info = static_cast<POBJECT_NAME_INFORMATION>(AllocatePool(PagedPool, kObjectNameBytes, kTagKvtrace));
  if (info == nullptr) {
    return nullptr;
  }
  PDEVICE_OBJECT found = nullptr;
  for (PDEVICE_OBJECT device = driver->DeviceObject; device != nullptr; device = device->NextDevice) {
    ULONG returned = 0;
    if (!NT_SUCCESS(ObQueryNameString(device, info, kObjectNameBytes, &returned)) || info->Name.Length == 0 ||
        info->Name.Buffer == nullptr) {
      continue;
    }
    if (RtlEqualUnicodeString(&info->Name, target, FALSE)) {
      ObReferenceObject(device);
      found = device;
      break;
    }
  }
  FreePool(info);
  return found;
}

PDEVICE_OBJECT FindDeviceInSerialDriver(PUNICODE_STRING target) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, KV_TEXT("\\Driver\\Serial"));
  PDRIVER_OBJECT driver = GetDriverObjectByName(&name);
  if (driver == nullptr) {
    return nullptr;
  }
  PDEVICE_OBJECT device = FindDeviceInDriver(target, driver);
  ObDereferenceObject(driver);
  return device;
}

PDEVICE_OBJECT FindDeviceInDriverDirectory(PUNICODE_STRING target) {
  UNICODE_STRING directoryName;
  RtlInitUnicodeString(&directoryName, KV_TEXT("\\Driver"));
  OBJECT_ATTRIBUTES attributes;
  InitializeKernelAttributes(&attributes, &directoryName);
  HANDLE directory = nullptr;
  if (!NT_SUCCESS(ZwOpenDirectoryObject(&directory, DIRECTORY_QUERY, &attributes))) {
    return nullptr;
  }
  auto* batch = static_cast<UCHAR*>(AllocatePool(PagedPool, kDirectoryBatchBytes, kTagKvtrace));
  auto* nameBuffer = static_cast<WCHAR*>(AllocatePool(PagedPool, kDriverNameChars * sizeof(WCHAR), kTagKvtrace));
  PDEVICE_OBJECT found = nullptr;
  if (batch != nullptr && nameBuffer != nullptr) {
    const WCHAR prefix[] = KV_TEXT("\\Driver\\");
    const ULONG prefixChars = sizeof(prefix) / sizeof(WCHAR) - 1;
    ULONG context = 0;
    BOOLEAN restart = TRUE;
    while (found == nullptr) {
      ULONG returned = 0;
      NTSTATUS status =
          ZwQueryDirectoryObject(directory, batch, kDirectoryBatchBytes, FALSE, restart, &context, &returned);
      restart = FALSE;
      if (!NT_SUCCESS(status) || status == STATUS_NO_MORE_ENTRIES) {
        break;
      }
      auto* entry = reinterpret_cast<POBJECT_DIRECTORY_INFORMATION>(batch);
      for (; entry->Name.Length != 0 && found == nullptr; ++entry) {
        const ULONG nameChars = entry->Name.Length / sizeof(WCHAR);
        if (prefixChars + nameChars + 1 > kDriverNameChars) {
          continue;
        }
        RtlCopyMemory(nameBuffer, prefix, prefixChars * sizeof(WCHAR));
        RtlCopyMemory(nameBuffer + prefixChars, entry->Name.Buffer, entry->Name.Length);
        nameBuffer[prefixChars + nameChars] = 0;
        UNICODE_STRING driverName;
        RtlInitUnicodeString(&driverName, nameBuffer);
        PDRIVER_OBJECT driver = GetDriverObjectByName(&driverName);
        if (driver != nullptr) {
          found = FindDeviceInDriver(target, driver);
          ObDereferenceObject(driver);
        }
      }
      if (status != STATUS_MORE_ENTRIES && returned == 0) {
        break;
      }
    }
  }
  FreePool(batch);
  FreePool(nameBuffer);
  ZwClose(directory);
  return found;
}

// Finds a port's device object without opening the port: through the target of
// its symbolic link, among the devices of the serial driver and then of every
// driver. Returns the device referenced, or none.
PDEVICE_OBJECT FindDeviceBySymbolicLink(PUNICODE_STRING linkName) {
  OBJECT_ATTRIBUTES attributes;
  InitializeKernelAttributes(&attributes, linkName);
  HANDLE link = nullptr;
  if (!NT_SUCCESS(ZwOpenSymbolicLinkObject(&link, SYMBOLIC_LINK_QUERY, &attributes))) {
    return nullptr;
  }
  auto* buffer = static_cast<WCHAR*>(AllocatePool(PagedPool, kLinkTargetBytes, kTagKvtrace));
  PDEVICE_OBJECT device = nullptr;
  if (buffer != nullptr) {
    UNICODE_STRING target;
    target.Buffer = buffer;
    target.Length = 0;
    target.MaximumLength = kLinkTargetBytes;
    if (NT_SUCCESS(ZwQuerySymbolicLinkObject(link, &target, nullptr))) {
      device = FindDeviceInSerialDriver(&target);
      if (device == nullptr) {
        device = FindDeviceInDriverDirectory(&target);
      }
    }
    FreePool(buffer);
  }
  ZwClose(link);
  return device;
}

// The device object behind "\??\NAME", referenced. Opening it opens the port;
// the file object that keeps it is handed back to be released right after the
// attachment, so its close is never captured.
NTSTATUS GetPortDeviceObject(PUNICODE_STRING name, bool fallback, PDEVICE_OBJECT* device, PFILE_OBJECT* fileObject) {
  *device = nullptr;
  *fileObject = nullptr;
  NTSTATUS status = IoGetDeviceObjectPointer(name, FILE_ALL_ACCESS, fileObject, device);
  if (NT_SUCCESS(status)) {
    return status;
  }
  *fileObject = nullptr;
  *device = nullptr;
  if (!fallback) {
    return status;
  }
  *device = FindDeviceBySymbolicLink(name);
  return *device != nullptr ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

}  // namespace

WCHAR* ReadDeviceProperty(PDEVICE_OBJECT physicalDevice, DEVICE_REGISTRY_PROPERTY property) {
  ULONG length = 0;
  NTSTATUS status = IoGetDeviceProperty(physicalDevice, property, 0, nullptr, &length);
  if (status != STATUS_BUFFER_TOO_SMALL || length == 0) {
    return nullptr;
  }
  // One more character keeps the copy terminated whatever the property holds.
  auto* value = static_cast<WCHAR*>(AllocatePool(NonPagedPool, length + sizeof(WCHAR), kTagKvtrace));
  if (value == nullptr) {
    return nullptr;
  }
  status = IoGetDeviceProperty(physicalDevice, property, length, value, &length);
  if (!NT_SUCCESS(status)) {
    FreePool(value);
    return nullptr;
  }
  value[length / sizeof(WCHAR)] = 0;
  return value;
}

// The bottom device of the stack that holds `device`, referenced; none when
// the device has nothing below it.
static PDEVICE_OBJECT GetBottomDevice(PDEVICE_OBJECT device) {
  PDEVICE_OBJECT lower = IoGetLowerDeviceObject(device);
  if (lower == nullptr) {
    return nullptr;
  }
  for (;;) {
    PDEVICE_OBJECT next = IoGetLowerDeviceObject(lower);
    if (next == nullptr) {
      return lower;
    }
    ObDereferenceObject(lower);
    lower = next;
  }
}

// IOCTL_CAPTURE_START: binds the named ports to a new session of this handle.
// Returns STATUS_SUCCESS with at least one port bound, STATUS_UNSUCCESSFUL with
// none, STATUS_INVALID_PARAMETER for a malformed request or a second start.
NTSTATUS CControlDeviceExtension::StartCapture(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT fileObject = stack->FileObject;
  if (fileObject == nullptr || fileObject->FsContext != nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const auto* request = static_cast<const CaptureStartRequest*>(irp->AssociatedIrp.SystemBuffer);
  const ULONG switchesBytes = offsetof(CaptureStartRequest, PortList);
  if (request == nullptr || inputLength < switchesBytes) {
    return STATUS_INVALID_PARAMETER;
  }
  // The port list must end inside the input, within its 256 units.
  ULONG listUnits = (inputLength - switchesBytes) / sizeof(WCHAR);
  if (listUnits > kCapturePortListUnits) {
    listUnits = kCapturePortListUnits;
  }
  const auto* list = reinterpret_cast<const WCHAR*>(request->PortList);
  ULONG listChars = 0;
  while (listChars < listUnits && list[listChars] != 0) {
    ++listChars;
  }
  if (listChars == listUnits) {
    return STATUS_INVALID_PARAMETER;
  }
  const bool fallback = request->FallbackSearch != 0;
  const ULONG createClose = request->CreateClose;
  const ULONG readWrite = request->ReadWrite;
  const ULONG deviceControl = request->DeviceControl;

  auto* copy = static_cast<WCHAR*>(AllocatePool(PagedPool, (listChars + 1) * sizeof(WCHAR), kTagKvtrace));
  if (copy == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlCopyMemory(copy, list, listChars * sizeof(WCHAR));
  copy[listChars] = 0;
  auto* hub = new CSerialSnifferHub(this);
  if (hub == nullptr) {
    FreePool(copy);
    return STATUS_INSUFFICIENT_RESOURCES;
  }

  // Starts bind one at a time: between the look for a session that already
  // monitors a port and this session's entry in m_hubs, a second start would
  // find the port free and bind it too, and two programs asking at once would
  // both capture it.
  KeWaitForSingleObject(&m_bindGate, Executive, KernelMode, FALSE, nullptr);
  const NTSTATUS status = BindPorts(fileObject, hub, copy, fallback, createClose, readWrite, deviceControl);
  KeSetEvent(&m_bindGate, IO_NO_INCREMENT, FALSE);
  return status;
}

// Binds the ports of `portList` (a copy in pool, freed here) to `hub` and hands
// the session to the handle of `fileObject`; with no port bound, or when the
// handle got a session meanwhile, the hub is deleted. Runs under m_bindGate.
NTSTATUS CControlDeviceExtension::BindPorts(PFILE_OBJECT fileObject, CSerialSnifferHub* hub, WCHAR* copy, bool fallback,
                                            ULONG createClose, ULONG readWrite, ULONG deviceControl) {
  ULONG bound = 0;
  WCHAR nameBuffer[kPortNameBufferBytes / sizeof(WCHAR)];
  WCHAR* cursor = copy;
  for (WCHAR* port = NextToken(&cursor); port != nullptr; port = NextToken(&cursor)) {
    UNICODE_STRING name;
    name.Buffer = nameBuffer;
    name.Length = 0;
    name.MaximumLength = kPortNameBufferBytes;
    RtlAppendUnicodeToString(&name, KV_TEXT("\\??\\"));
    // A name longer than 46 characters does not fit: it names no port.
    if (!NT_SUCCESS(RtlAppendUnicodeToString(&name, port))) {
      Trace(4, "device not found");
      continue;
    }

    CFilterExtension* filter = nullptr;
    bool attached = false;
    {
      // The lookup opens the port, and releasing the open's file object closes
      // it: a filter already on the port (this request's or another session's)
      // must not take them for the port's traffic.
      OwnPortAccess own;
      PDEVICE_OBJECT device = nullptr;
      PFILE_OBJECT portFile = nullptr;
      if (!NT_SUCCESS(GetPortDeviceObject(&name, fallback, &device, &portFile))) {
        Trace(4, "device not found");
        continue;
      }
      // The list may name any device, this driver's control device too: a
      // filter on that one would capture the program's own requests and stop
      // its session from inside them.
      const PDEVICE_OBJECT named = portFile != nullptr ? portFile->DeviceObject : device;
      if (named->DriverObject != g_driverObject) {
        filter = new CFilterExtension();
        attached = filter != nullptr && filter->AttachToDevice(device);
      } else {
        Trace(4, "not a port");
      }
      if (portFile != nullptr) {
        ObDereferenceObject(portFile);
      } else {
        ObDereferenceObject(device);
      }
    }
    if (filter == nullptr) {
      continue;
    }
    if (attached) {
      WCHAR* pdoName = nullptr;
      WCHAR* driverKeyName = nullptr;
      PDEVICE_OBJECT bottom = GetBottomDevice(filter->m_lowerDevice);
      if (bottom != nullptr) {
        pdoName = ReadDeviceProperty(bottom, DevicePropertyPhysicalDeviceObjectName);
        if (pdoName == nullptr) {
          Trace(4, "DevicePropertyPhysicalDeviceObjectName error %ld", 0L);
        }
        driverKeyName = ReadDeviceProperty(bottom, DevicePropertyDriverKeyName);
        if (driverKeyName == nullptr) {
          Trace(4, "DevicePropertyDriverKeyName error %ld", 0L);
        }
        ObDereferenceObject(bottom);
      }
      // The new session is not in m_hubs yet: a port named twice in this
      // request is found in it, or it would be bound (and captured) twice.
      if (FindSniffer(port, pdoName, driverKeyName) == nullptr &&
          hub->FindSniffer(port, pdoName, driverKeyName) == nullptr) {
        auto* sniffer = new CSerialSniffer(port, pdoName, driverKeyName);
        if (sniffer != nullptr && sniffer->HasNames() && hub->AddSniffer(sniffer)) {
          sniffer->m_captureCreateClose = createClose;
          sniffer->m_captureReadWrite = readWrite;
          sniffer->m_captureDeviceControl = deviceControl;
          sniffer->LinkFilterExtension(filter);
          ++bound;
        } else {
          delete sniffer;
        }
      } else {
        Trace(4, "port already monitored");
      }
      FreePool(pdoName);
      FreePool(driverKeyName);
    }
    KIRQL irql = AcquireLinkLock();
    const bool linked = filter->m_sniffer != nullptr;
    ReleaseLinkLock(irql);
    if (!linked) {
      if (attached) {
        CFilterExtension::Dispose(filter);
      } else {
        delete filter;
      }
    }
  }
  FreePool(copy);

  if (bound != 0) {
    KIRQL irql = m_hubs.Lock();
    if (m_unloading != 0) {
      // The unload has ended the sessions already: this one would outlive it.
      m_hubs.Unlock(irql);
      delete hub;
      return STATUS_DELETE_PENDING;
    }
    if (fileObject->FsContext == nullptr) {
      hub->m_controlNode = m_hubs.AddTail(hub, false);
      if (hub->m_controlNode != nullptr) {
        hub->m_fileObject = fileObject;
        fileObject->FsContext = hub;
        m_hubs.Unlock(irql);
        return STATUS_SUCCESS;
      }
      m_hubs.Unlock(irql);
      delete hub;
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Another start request on this handle won meanwhile.
    m_hubs.Unlock(irql);
    delete hub;
    return STATUS_INVALID_PARAMETER;
  }
  delete hub;
  return STATUS_UNSUCCESSFUL;
}

// Called for every device of the classes whose upper filters name the driver:
// a device that a session monitors (the same driver key name) gets a filter
// linked to that session's sniffer. Always STATUS_SUCCESS.
NTSTATUS NTAPI DriverAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice) {
  (void)driver;
  CControlDeviceExtension* control = GetControlExtension();
  if (control == nullptr) {
    return STATUS_SUCCESS;
  }
  WCHAR* pdoName = ReadDeviceProperty(physicalDevice, DevicePropertyPhysicalDeviceObjectName);
  WCHAR* driverKeyName = ReadDeviceProperty(physicalDevice, DevicePropertyDriverKeyName);
  if (pdoName != nullptr && driverKeyName != nullptr &&
      control->FindSniffer(nullptr, pdoName, driverKeyName) != nullptr) {
    auto* filter = new CFilterExtension();
    if (filter != nullptr) {
      if (!filter->AttachToDevice(physicalDevice)) {
        delete filter;
      } else if (!control->LinkReappearedPort(pdoName, driverKeyName, filter)) {
        CFilterExtension::Dispose(filter);  // its session ended meanwhile
      }
    }
  }
  FreePool(pdoName);
  FreePool(driverKeyName);
  return STATUS_SUCCESS;
}

}  // namespace kvtrace
