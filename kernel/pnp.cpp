// The PnP manager and its bus driver ("\Driver\PnpManager"), whose physical device
// objects stand for the machine's serial ports.
#include "kernel/pnp.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <set>

#include "kernel/internal.h"
#include "kernel/kernel.h"
#include "kernel/services_registry.h"
#include "platform/text.h"

#ifndef STATUS_DRIVER_UNABLE_TO_LOAD
// Fallback definition for kit headers that lack it; it is the result of a port whose function
// driver cannot be loaded.
#define STATUS_DRIVER_UNABLE_TO_LOAD KV_STATUS(0xC000026C)
#endif

namespace pnp {
namespace reg = services::reg;
namespace {

// Per bus device data: the port name and the line it stands for; the device extension holds a
// pointer to it.
struct PdoContext {
  std::u16string portName;
  PortLine* line = nullptr;
};

std::mutex g_pdoLock;
// QueryPort checks membership here before reading a device's extension, so a device that is not a
// live bus device is answered with false rather than read.
std::set<PDEVICE_OBJECT> g_pdos;  // the bus devices alive now

// The extension stores a PdoContext pointer, not the context itself; RemoveStack sets it to null
// before freeing the context.
PdoContext* ContextOf(PDEVICE_OBJECT pdo) { return *static_cast<PdoContext**>(pdo->DeviceExtension); }

// Bus device, Plug and Play: a port's bus device has nothing to start or stop of its
// own; it succeeds the requests it understands, keeps the status of the others, and
// completes every one (it is the bottom of the stack).
NTSTATUS BusDispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_DEVICE_USAGE_NOTIFICATION:
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    default:
      break;
  }
  // Requests not in the list keep the status they came with, which Send sets to
  // STATUS_NOT_SUPPORTED for Plug and Play requests.
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Bus device, power: every device power state is accepted.
NTSTATUS BusDispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Lets the next power request for the device go ahead before this one completes.
  PoStartNextPowerIrp(irp);
  if (stack->MinorFunction == IRP_MN_SET_POWER || stack->MinorFunction == IRP_MN_QUERY_POWER)
    irp->IoStatus.Status = STATUS_SUCCESS;
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Every major function other than Plug and Play and power is refused.
NTSTATUS BusDispatchOther(PDEVICE_OBJECT device, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

VOID BusUnload(PDRIVER_OBJECT driver) {}

NTSTATUS BusDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  // Every entry is set first so that no major function is left without a routine, then the two the
  // bus device handles are put in.
  for (auto& entry : driver->MajorFunction) entry = BusDispatchOther;
  driver->MajorFunction[IRP_MJ_PNP] = BusDispatchPnp;
  driver->MajorFunction[IRP_MJ_POWER] = BusDispatchPower;
  driver->DriverUnload = BusUnload;
  return STATUS_SUCCESS;
}

// Returning STATUS_MORE_PROCESSING_REQUIRED stops completion here, so the IRP stays valid for Send
// to read its status and free it after the wait.
NTSTATUS SignalDone(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;  // the manager frees its own request
}

std::u16string Utf16(const std::wstring& text) { return text::ToUtf16(text); }
std::wstring Wide(const std::u16string& text) { return text::FromUtf16(text); }

// Zero-padded to at least four digits: 3 gives "0003"; 12345 gives "12345", which PlugPort's reuse
// check, wanting exactly four digits, would not match.
std::wstring Index4(unsigned index) {
  wchar_t buffer[16];
  std::swprintf(buffer, 16, L"%04u", index);
  return buffer;
}

// Returns an empty string when the query fails (a name too long for the 1024-byte buffer included)
// or the device has no name.
std::u16string ObjectName(PDEVICE_OBJECT device) {
  alignas(8) unsigned char buffer[1024];
  auto* info = reinterpret_cast<POBJECT_NAME_INFORMATION>(buffer);
  ULONG length = 0;
  if (!NT_SUCCESS(ObQueryNameString(device, info, sizeof buffer, &length)) || info->Name.Buffer == nullptr) return {};
  return std::u16string(info->Name.Buffer, info->Name.Length / sizeof(WCHAR));
}

// Walks from the bus device up through every device attached above it; any device with a nonzero
// ReferenceCount counts as an open handle on the stack.
bool StackHasOpenHandles(PDEVICE_OBJECT pdo) {
  for (PDEVICE_OBJECT d = pdo; d != nullptr; d = d->AttachedDevice) {
    if (d->ReferenceCount > 0) return true;
  }
  return false;
}

}  // namespace

// Takes g_pdoLock, the same lock RemoveStack holds while unregistering a device, so the context
// read here is never one already freed.
bool QueryPort(PDEVICE_OBJECT pdo, std::u16string& portName, PortLine*& line) {
  std::lock_guard<std::mutex> guard(g_pdoLock);
  if (!g_pdos.count(pdo)) return false;
  PdoContext* context = ContextOf(pdo);
  portName = context->portName;
  line = context->line;
  return true;
}

// A device stack built on one bus device; started tracks whether the last start request succeeded
// and no stop has followed.
struct PnpManager::Stack {
  PDEVICE_OBJECT pdo = nullptr;
  PdoContext* context = nullptr;
  bool started = false;
};

// index is the instance number used in the instance ID and driver key; stack is null while the
// port has no stack built.
struct PnpManager::Port {
  PortInfo info;
  unsigned index = 0;
  PortLine* line = nullptr;
  std::unique_ptr<Stack> stack;
};

// Registers the port driver's entry under the serial service, installs the service as demand-start
// only when its key is missing, loads the bus driver, and lets the services check whether a driver
// still has devices in stacks.
PnpManager::PnpManager(services::KernelServices& services, PDRIVER_INITIALIZE portDriverEntry) : m_services(services) {
  m_services.RegisterDriver(kSerialService, portDriverEntry);
  if (!reg::KeyExists(services::ServiceKey(kSerialService)))
    m_services.Install(kSerialService, services::kDemandStart, L"\\SystemRoot\\System32\\drivers\\serial.sys");
  m_busDriver = kernel::LoadDriver(u"PnpManager", BusDriverEntry);
  m_services.SetInUseCheck([this](PDRIVER_OBJECT driver) { return HasDevicesInStacks(driver); });
}

PnpManager::~PnpManager() {
  // Cleared before m_lock is taken, since the check itself takes m_lock.
  m_services.SetInUseCheck(nullptr);
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto& port : m_ports) {
    if (port->stack) RemoveStack(std::move(port->stack));
  }
  for (auto& stack : m_dying) RemoveStack(std::move(stack));
  m_dying.clear();
  if (m_busDriver) kernel::UnloadDriver(m_busDriver);
}

// Port names compare case-insensitively, so "com1" finds "COM1"; callers hold m_lock.
PnpManager::Port* PnpManager::FindPort(const std::u16string& portName) const {
  for (const auto& port : m_ports) {
    if (port->info.portName.size() == portName.size() &&
        std::equal(portName.begin(), portName.end(), port->info.portName.begin(),
                   [](char16_t a, char16_t b) { return RtlUpcaseUnicodeChar(a) == RtlUpcaseUnicodeChar(b); }))
      return port.get();
  }
  return nullptr;
}

// Sends one request to the top of the stack above pdo and waits for it; setup, when given, fills
// the stack location using context, which need only live until this returns.
NTSTATUS PnpManager::Send(PDEVICE_OBJECT pdo, UCHAR major, UCHAR minor, void (*setup)(PIO_STACK_LOCATION, const void*),
                          const void* context) {
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
  // Sized to the top device's StackSize so every driver in the stack gets a location.
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (irp == nullptr) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // Plug and Play requests start out as "not handled"; a driver that knows one says so.
  irp->IoStatus.Status = major == IRP_MJ_PNP ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  if (setup) setup(next, context);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // Invoked on success, error and cancel alike, so the wait below always ends.
  IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
  if (major == IRP_MJ_POWER)
    PoCallDriver(top, irp);
  else
    IoCallDriver(top, irp);
  // A driver may finish the request later (a start that completes on another thread).
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  // Read only after the wait, once the completion routine has run.
  NTSTATUS status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  ObDereferenceObject(top);
  return status;
}

// Writes the class key (its Class value only if absent), the class subkey for the port's index,
// and the instance key; the PortName under Device Parameters is what PlugPort reads back to reuse
// an instance.
void PnpManager::WriteDeviceKeys(const Port& port) {
  std::wstring guid = Wide(kPortsClassGuid);
  std::wstring classKey = std::wstring(kClassRoot) + L"\\" + guid;
  if (!reg::ReadString(classKey, L"Class")) reg::WriteString(classKey, L"Class", L"Ports");
  reg::WriteString(classKey + L"\\" + Index4(port.index), L"DriverDesc", port.info.description);
  std::wstring enumKey = std::wstring(kEnumRoot) + L"\\" + Wide(port.info.instanceId);
  std::wstring name = Wide(port.info.portName);
  reg::WriteString(enumKey, L"DeviceDesc", port.info.description);
  reg::WriteString(enumKey, L"FriendlyName", port.info.description + L" (" + name + L")");
  reg::WriteString(enumKey, L"Class", L"Ports");
  reg::WriteString(enumKey, L"ClassGUID", guid);
  reg::WriteString(enumKey, L"Driver", Wide(port.info.driverKeyName));
  reg::WriteString(enumKey, L"Service", Wide(kSerialService));
  reg::WriteString(enumKey + L"\\Device Parameters", L"PortName", name);
}

NTSTATUS PnpManager::PlugPort(const std::u16string& portName, PortLine& line, const std::wstring& description) {
  // Runs before m_lock is taken because FinishRemovals takes the lock itself.
  FinishRemovals();
  std::lock_guard<std::mutex> guard(m_lock);
  Port* port = FindPort(portName);
  // A port already present cannot be plugged twice; one unplugged earlier keeps its Port entry and
  // index and is plugged again below.
  if (port && port->info.present) return STATUS_OBJECT_NAME_COLLISION;
  if (!port) {
    auto created = std::make_unique<Port>();
    // A port keeps its instance (and so its driver key) across runs: an existing
    // instance with this port name is taken again, else the lowest free number.
    std::wstring instancesKey = std::wstring(kEnumRoot) + L"\\ROOT\\PORTS";
    std::vector<std::wstring> instances = reg::Subkeys(instancesKey);
    unsigned index = 0;
    bool reused = false;
    for (const std::wstring& instance : instances) {
      auto name = reg::ReadString(instancesKey + L"\\" + instance + L"\\Device Parameters", L"PortName");
      // Only four-digit instances are taken again: "0002" with PortName COM3 gives index 2 for
      // COM3.
      if (name && Utf16(*name) == portName && instance.size() == 4 &&
          std::all_of(instance.begin(), instance.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
        index = static_cast<unsigned>(std::stoul(instance));
        reused = true;
        break;
      }
    }
    if (!reused) {
      // Otherwise the lowest index neither in the registry nor held by a known port: with
      // instances 0000 and 0001 and a port at index 2, the new port gets 3.
      auto taken = [&](unsigned i) {
        if (std::find(instances.begin(), instances.end(), Index4(i)) != instances.end()) return true;
        return std::any_of(m_ports.begin(), m_ports.end(), [&](const auto& p) { return p->index == i; });
      };
      while (taken(index)) ++index;
    }
    created->index = index;
    created->info.portName = portName;
    created->info.instanceId = u"ROOT\\PORTS\\" + Utf16(Index4(index));
    created->info.driverKeyName = std::u16string(kPortsClassGuid) + u"\\" + Utf16(Index4(index));
    m_ports.push_back(std::move(created));
    port = m_ports.back().get();
  }
  port->line = &line;
  // An empty description falls back to the line's own description.
  port->info.description = description.empty() ? line.Description() : description;
  port->info.present = true;
  WriteDeviceKeys(*port);
  return BuildAndStart(*port);
}

// Creates a named bus device, attaches the function driver and the class upper filters through
// their add-device routines, and sends the start request; on failure the stack is removed again
// and the port is left not started.
NTSTATUS PnpManager::BuildAndStart(Port& port) {
  wchar_t number[16];
  // Each device gets a fresh number in eight hex digits: the first is "\Device\00000000", the next
  // "\Device\00000001"; numbers are not reused.
  std::swprintf(number, 16, L"%08x", m_nextPdoNumber++);
  std::u16string pdoName = u"\\Device\\" + Utf16(number);
  UNICODE_STRING name;
  // The string points into pdoName without a terminator, with Length and MaximumLength equal.
  name.Buffer = pdoName.data();
  name.Length = name.MaximumLength = static_cast<USHORT>(pdoName.size() * sizeof(WCHAR));
  PDEVICE_OBJECT pdo = nullptr;
  // The extension holds a pointer to the port's context.
  // NOLINTNEXTLINE(bugprone-sizeof-expression)
  NTSTATUS status = IoCreateDevice(m_busDriver, sizeof(PdoContext*), &name, FILE_DEVICE_UNKNOWN,
                                   FILE_DEVICE_SECURE_OPEN, FALSE, &pdo);
  // Stores the failure in startStatus and returns it in one step; no stack is kept.
  if (!NT_SUCCESS(status)) return port.info.startStatus = status;
  auto stack = std::make_unique<Stack>();
  stack->pdo = pdo;
  stack->context = new PdoContext{port.info.portName, port.line};
  *static_cast<PdoContext**>(pdo->DeviceExtension) = stack->context;
  // Cleared here, since the bus driver has no add-device step that would clear it.
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  {
    std::lock_guard<std::mutex> pdoGuard(g_pdoLock);
    // Registered before any driver sees the device, so QueryPort works for it from the add-device
    // routine onward.
    g_pdos.insert(pdo);
  }
  port.info.pdoName = pdoName;
  kernel::SetDeviceProperty(pdo, DevicePropertyPhysicalDeviceObjectName, pdoName);
  kernel::SetDeviceProperty(pdo, DevicePropertyDriverKeyName, port.info.driverKeyName);
  kernel::SetDeviceProperty(pdo, DevicePropertyDeviceDescription, Utf16(port.info.description));
  kernel::SetDeviceProperty(pdo, DevicePropertyFriendlyName,
                            Utf16(port.info.description) + u" (" + port.info.portName + u")");
  kernel::SetDeviceProperty(pdo, DevicePropertyClassGuid, kPortsClassGuid);
  kernel::SetDeviceProperty(pdo, DevicePropertyClassName, u"Ports");
  kernel::SetDeviceProperty(pdo, DevicePropertyEnumeratorName, u"ROOT");

  // The function driver first, then the class upper filters in their listed order.
  std::vector<std::u16string> drivers{kSerialService};
  std::wstring classKey = std::wstring(kClassRoot) + L"\\" + Wide(kPortsClassGuid);
  for (const std::wstring& filter : reg::ReadStringList(classKey, L"UpperFilters")) drivers.push_back(Utf16(filter));
  status = STATUS_SUCCESS;
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    // A service not yet running is started first; if that fails, Driver() is checked below.
    if (!m_services.IsRunning(drivers[i])) m_services.Start(drivers[i]);
    PDRIVER_OBJECT driver = m_services.Driver(drivers[i]);
    if (driver == nullptr || driver->DriverExtension->AddDevice == nullptr) {
      // Without its function driver the port cannot work; a filter that cannot be
      // loaded is left out and the port works without it.
      if (i == 0) status = STATUS_DRIVER_UNABLE_TO_LOAD;
      if (i == 0) break;
      continue;
    }
    // The add-device routine runs as the driver's own code, so that the pool it takes
    // is counted to it and its IRQL is checked.
    NTSTATUS added;
    {
      kernel::detail::DriverScope scope(driver);
      added = driver->DriverExtension->AddDevice(driver, pdo);
    }
    kernel::detail::CheckIrqlRestored(PASSIVE_LEVEL, "an add-device routine");
    // Only the function driver's add-device result decides the outcome; a filter whose add-device
    // routine fails leaves the status as it was.
    if (i == 0 && !NT_SUCCESS(added)) {
      status = added;
      break;
    }
  }
  if (NT_SUCCESS(status)) status = Send(pdo, IRP_MJ_PNP, IRP_MN_START_DEVICE, nullptr, nullptr);
  port.info.startStatus = status;
  if (!NT_SUCCESS(status)) {
    // RemoveStack sends the remove request, unregisters the device and deletes it, so the drivers
    // that attached detach again.
    RemoveStack(std::move(stack));
    port.info.started = false;
    port.info.deviceName.clear();
    return status;
  }
  stack->started = true;
  port.info.started = true;
  // The device directly above the bus device is the function driver's, since it attached first;
  // its name, if any, becomes the SERIALCOMM value name mapped to the port name.
  port.info.deviceName = pdo->AttachedDevice ? ObjectName(pdo->AttachedDevice) : std::u16string();
  if (!port.info.deviceName.empty())
    reg::WriteString(kSerialDeviceMap, Wide(port.info.deviceName).c_str(), Wide(port.info.portName));
  port.stack = std::move(stack);
  return status;
}

// Unregisters the device before clearing its extension and freeing the context, so QueryPort
// cannot see the device with a freed context.
void PnpManager::RemoveStack(std::unique_ptr<Stack> stack) {
  if (!stack) return;
  Send(stack->pdo, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, nullptr, nullptr);
  {
    std::lock_guard<std::mutex> pdoGuard(g_pdoLock);
    g_pdos.erase(stack->pdo);
  }
  *static_cast<PdoContext**>(stack->pdo->DeviceExtension) = nullptr;
  delete stack->context;
  IoDeleteDevice(stack->pdo);
}

void PnpManager::TearDown(Port& port, bool surprise) {
  // The SERIALCOMM entry goes first, so the port disappears from the map even when removal is
  // deferred.
  if (!port.info.deviceName.empty()) reg::DeleteValue(kSerialDeviceMap, Wide(port.info.deviceName).c_str());
  port.info.deviceName.clear();
  port.info.started = false;
  std::unique_ptr<Stack> stack = std::move(port.stack);
  if (!stack) return;
  if (surprise) {
    Send(stack->pdo, IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL, nullptr, nullptr);
    // The removal itself waits until the last handle on the stack has closed.
    if (StackHasOpenHandles(stack->pdo)) {
      m_dying.push_back(std::move(stack));
      return;
    }
  }
  RemoveStack(std::move(stack));
}

// Tries the lock first; only if another thread holds it does m_removalWaitHook, when set, run
// before this thread blocks.
std::unique_lock<std::mutex> PnpManager::LockForRemoval() {
  std::unique_lock<std::mutex> guard(m_lock, std::try_to_lock);
  if (!guard.owns_lock()) {
    if (m_removalWaitHook) m_removalWaitHook();
    guard.lock();
  }
  return guard;
}

// A surprise unplug: no query is sent, so drivers cannot veto it.
NTSTATUS PnpManager::UnplugPort(const std::u16string& portName) {
  std::unique_lock<std::mutex> guard = LockForRemoval();
  Port* port = FindPort(portName);
  if (!port || !port->info.present) return STATUS_NO_SUCH_DEVICE;
  port->info.present = false;
  TearDown(*port, /*surprise=*/true);
  port->line = nullptr;
  return STATUS_SUCCESS;
}

// An orderly removal: drivers are queried first, and a veto is answered with the cancel request
// and returned, leaving the port present and its stack in place.
NTSTATUS PnpManager::RemovePort(const std::u16string& portName) {
  std::unique_lock<std::mutex> guard = LockForRemoval();
  Port* port = FindPort(portName);
  if (!port || !port->info.present) return STATUS_NO_SUCH_DEVICE;
  if (port->stack) {
    NTSTATUS status = Send(port->stack->pdo, IRP_MJ_PNP, IRP_MN_QUERY_REMOVE_DEVICE, nullptr, nullptr);
    if (!NT_SUCCESS(status)) {
      Send(port->stack->pdo, IRP_MJ_PNP, IRP_MN_CANCEL_REMOVE_DEVICE, nullptr, nullptr);
      return status;
    }
  }
  port->info.present = false;
  TearDown(*port, /*surprise=*/false);
  port->line = nullptr;
  return STATUS_SUCCESS;
}

// Query then stop; a veto is cancelled and returned. Once the stop is sent the port counts as
// stopped whatever it returns, and deviceName is kept so StartPort can write the SERIALCOMM value
// again.
NTSTATUS PnpManager::StopPort(const std::u16string& portName) {
  std::lock_guard<std::mutex> guard(m_lock);
  Port* port = FindPort(portName);
  if (!port || !port->stack || !port->stack->started) return STATUS_INVALID_DEVICE_STATE;
  PDEVICE_OBJECT pdo = port->stack->pdo;
  NTSTATUS status = Send(pdo, IRP_MJ_PNP, IRP_MN_QUERY_STOP_DEVICE, nullptr, nullptr);
  if (!NT_SUCCESS(status)) {
    Send(pdo, IRP_MJ_PNP, IRP_MN_CANCEL_STOP_DEVICE, nullptr, nullptr);
    return status;
  }
  status = Send(pdo, IRP_MJ_PNP, IRP_MN_STOP_DEVICE, nullptr, nullptr);
  port->stack->started = false;
  port->info.started = false;
  if (!port->info.deviceName.empty()) reg::DeleteValue(kSerialDeviceMap, Wide(port->info.deviceName).c_str());
  return status;
}

NTSTATUS PnpManager::StartPort(const std::u16string& portName) {
  std::lock_guard<std::mutex> guard(m_lock);
  Port* port = FindPort(portName);
  if (!port || !port->info.present || port->info.started) return STATUS_INVALID_DEVICE_STATE;
  // A present port with no stack (for example after a failed start) gets a new stack, with a new
  // device name.
  if (!port->stack) return BuildAndStart(*port);
  NTSTATUS status = Send(port->stack->pdo, IRP_MJ_PNP, IRP_MN_START_DEVICE, nullptr, nullptr);
  port->info.startStatus = status;
  if (NT_SUCCESS(status)) {
    port->stack->started = true;
    port->info.started = true;
    if (!port->info.deviceName.empty())
      reg::WriteString(kSerialDeviceMap, Wide(port->info.deviceName).c_str(), Wide(port->info.portName));
  }
  return status;
}

// Sends the query and always the matching cancel, returning the query's status; any minor code
// other than IRP_MN_QUERY_STOP_DEVICE is paired with IRP_MN_CANCEL_REMOVE_DEVICE.
NTSTATUS PnpManager::QueryAndCancel(const std::u16string& portName, UCHAR queryMinor) {
  std::lock_guard<std::mutex> guard(m_lock);
  Port* port = FindPort(portName);
  if (!port || !port->stack) return STATUS_INVALID_DEVICE_STATE;
  UCHAR cancel = queryMinor == IRP_MN_QUERY_STOP_DEVICE ? IRP_MN_CANCEL_STOP_DEVICE : IRP_MN_CANCEL_REMOVE_DEVICE;
  NTSTATUS status = Send(port->stack->pdo, IRP_MJ_PNP, queryMinor, nullptr, nullptr);
  Send(port->stack->pdo, IRP_MJ_PNP, cancel, nullptr, nullptr);
  return status;
}

namespace {
// Arguments passed through Send's context pointer to SetUsage; they live on the caller's stack,
// which is enough because Send waits for completion.
struct UsageArguments {
  DEVICE_USAGE_NOTIFICATION_TYPE type;
  bool inPath;
};
void SetUsage(PIO_STACK_LOCATION stack, const void* context) {
  auto* arguments = static_cast<const UsageArguments*>(context);
  stack->Parameters.UsageNotification.Type = arguments->type;
  stack->Parameters.UsageNotification.InPath = arguments->inPath;
}
// Context points to the caller's DEVICE_POWER_STATE, and only device power states are sent.
void SetPower(PIO_STACK_LOCATION stack, const void* context) {
  stack->Parameters.Power.Type = DevicePowerState;
  stack->Parameters.Power.State.DeviceState = *static_cast<const DEVICE_POWER_STATE*>(context);
}
}  // namespace

NTSTATUS PnpManager::DeviceUsageNotification(const std::u16string& portName, DEVICE_USAGE_NOTIFICATION_TYPE type,
                                             bool inPath) {
  std::lock_guard<std::mutex> guard(m_lock);
  Port* port = FindPort(portName);
  if (!port || !port->stack) return STATUS_INVALID_DEVICE_STATE;
  UsageArguments arguments{type, inPath};
  return Send(port->stack->pdo, IRP_MJ_PNP, IRP_MN_DEVICE_USAGE_NOTIFICATION, SetUsage, &arguments);
}

NTSTATUS PnpManager::SetDevicePower(const std::u16string& portName, DEVICE_POWER_STATE state) {
  std::lock_guard<std::mutex> guard(m_lock);
  Port* port = FindPort(portName);
  if (!port || !port->stack) return STATUS_INVALID_DEVICE_STATE;
  return Send(port->stack->pdo, IRP_MJ_POWER, IRP_MN_SET_POWER, SetPower, &state);
}

// Removes each parked stack whose devices all have no open handles; those still open stay for a
// later call.
void PnpManager::FinishRemovals() {
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto it = m_dying.begin(); it != m_dying.end();) {
    if (StackHasOpenHandles((*it)->pdo)) {
      ++it;
      continue;
    }
    RemoveStack(std::move(*it));
    it = m_dying.erase(it);
  }
}

// Returns copies, so the caller's view does not change with later plugs or removals.
std::vector<PortInfo> PnpManager::Ports() const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<PortInfo> ports;
  for (const auto& port : m_ports) ports.push_back(port->info);
  return ports;
}

// The pointer is returned after the lock is released and without a reference, so a later removal
// can delete the device.
PDEVICE_OBJECT PnpManager::PhysicalDevice(const std::u16string& portName) const {
  std::lock_guard<std::mutex> guard(m_lock);
  Port* port = FindPort(portName);
  return port && port->stack ? port->stack->pdo : nullptr;
}

// The topmost device of the stack, again without a reference.
PDEVICE_OBJECT PnpManager::StackTop(const std::u16string& portName) const {
  std::lock_guard<std::mutex> guard(m_lock);
  Port* port = FindPort(portName);
  return port && port->stack ? IoGetAttachedDevice(port->stack->pdo) : nullptr;
}

bool PnpManager::UseFunctionDevice(const std::u16string& portName,
                                   const std::function<void(PDEVICE_OBJECT)>& use) const {
  // Stacks are built and removed under the manager's lock: held through `use`,
  // no removal can delete the device while requests are on their way to it.
  std::lock_guard<std::mutex> guard(m_lock);
  Port* port = FindPort(portName);
  // The function device is the one attached directly to the bus device; a port with no stack or no
  // attached device gives false and use is not called.
  PDEVICE_OBJECT function = port && port->stack ? port->stack->pdo->AttachedDevice : nullptr;
  if (function == nullptr) return false;
  ObfReferenceObject(function);
  use(function);
  ObfDereferenceObject(function);
  return true;
}

// Looks only at devices above each bus device, since the bus device belongs to the bus driver;
// parked stacks in m_dying count too, as their devices still exist.
bool PnpManager::HasDevicesInStacks(PDRIVER_OBJECT driver) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto inStack = [driver](const Stack* stack) {
    for (PDEVICE_OBJECT d = stack->pdo->AttachedDevice; d != nullptr; d = d->AttachedDevice) {
      if (d->DriverObject == driver) return true;
    }
    return false;
  };
  for (const auto& port : m_ports) {
    if (port->stack && inStack(port->stack.get())) return true;
  }
  return std::any_of(m_dying.begin(), m_dying.end(), [&](const auto& s) { return inStack(s.get()); });
}

bool PnpManager::UsesLine(const PortLine& line) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // A port with no stack does not use any line; parked stacks are checked as well, as their
  // context still names the line.
  auto on = [&line](const Stack* stack) { return stack != nullptr && stack->context->line == &line; };
  for (const auto& port : m_ports) {
    if (on(port->stack.get())) return true;
  }
  return std::any_of(m_dying.begin(), m_dying.end(), [&](const auto& stack) { return on(stack.get()); });
}

}  // namespace pnp
