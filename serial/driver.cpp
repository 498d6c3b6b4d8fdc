// Our serial port driver: its entry, the add-device routine that puts a function
// device on each port's bus device, and the routines every request shares: create,
// close and cleanup, pending with a cancel routine, the cancel routine itself, and
// the hand-off of line events to the completion thread.
#include <algorithm>
#include <mutex>
#include <set>

#include "kernel/kernel.h"
#include "kernel/pnp.h"
#include "serial/device.h"

namespace serial {
namespace {

// \Device\SerialN takes the lowest free N, as ports come and go.
std::mutex g_indexLock;
std::set<int> g_usedIndices;

int TakeDeviceIndex() {
  std::lock_guard<std::mutex> guard(g_indexLock);
  int index = 0;
  while (g_usedIndices.count(index)) ++index;
  g_usedIndices.insert(index);
  return index;
}

void ReleaseDeviceIndex(const std::u16string& deviceName) {
  static const std::u16string prefix = u"\\Device\\Serial";
  if (deviceName.compare(0, prefix.size(), prefix) != 0) return;
  int index = 0;
  for (char16_t c : deviceName.substr(prefix.size())) index = index * 10 + (c - u'0');
  std::lock_guard<std::mutex> guard(g_indexLock);
  g_usedIndices.erase(index);
}

std::u16string Number(int value) {
  std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

NTSTATUS CompleteWith(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Dispatch entries: each finds the port's state through the device extension. A
// request that reaches a function device after its removal (the extension cleared)
// is refused rather than followed into freed state.
template <NTSTATUS (SerialDevice::*Handler)(PIRP)>
NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  SerialDevice* port = SerialDevice::From(device);
  if (port == nullptr) return CompleteWith(irp, STATUS_NO_SUCH_DEVICE);
  return (port->*Handler)(irp);
}
NTSTATUS DispatchUnsupported(PDEVICE_OBJECT device, PIRP irp) {
  return CompleteWith(irp, STATUS_INVALID_DEVICE_REQUEST);
}

// Add-device: expects the bus device of a port the PnP manager knows; creates the
// function device, attaches it and leaves it waiting for its start request.
NTSTATUS SerialAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  std::u16string portName;
  pnp::PortLine* line = nullptr;
  if (!pnp::QueryPort(pdo, portName, line)) return STATUS_NO_SUCH_DEVICE;
  // Every line plugged into a port is one of our backends; anything else is not ours.
  auto* backend = dynamic_cast<Backend*>(line);
  if (backend == nullptr) return STATUS_NO_SUCH_DEVICE;
  std::u16string deviceName = u"\\Device\\Serial" + Number(TakeDeviceIndex());
  UnicodeName name(deviceName);
  PDEVICE_OBJECT fdo = nullptr;
  // The extension holds a pointer to the port's device state.
  // NOLINTNEXTLINE(bugprone-sizeof-expression)
  NTSTATUS status = IoCreateDevice(driver, sizeof(SerialDevice*), name.get(), FILE_DEVICE_SERIAL_PORT,
                                   FILE_DEVICE_SECURE_OPEN, TRUE, &fdo);
  if (!NT_SUCCESS(status)) {
    ReleaseDeviceIndex(deviceName);
    return status;
  }
  auto* port = new SerialDevice(fdo, pdo, *backend, portName, deviceName);
  *static_cast<SerialDevice**>(fdo->DeviceExtension) = port;
  fdo->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
  PDEVICE_OBJECT lower = IoAttachDeviceToDeviceStack(fdo, pdo);
  if (lower == nullptr) {
    delete port;
    *static_cast<SerialDevice**>(fdo->DeviceExtension) = nullptr;
    IoDeleteDevice(fdo);
    ReleaseDeviceIndex(deviceName);
    return STATUS_NO_SUCH_DEVICE;
  }
  port->SetLower(lower);
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

// Every device is gone by the time the driver unloads: the PnP manager removes the
// ports first.
VOID SerialUnload(PDRIVER_OBJECT driver) {}

}  // namespace

NTSTATUS SerialDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  for (auto& entry : driver->MajorFunction) entry = DispatchUnsupported;
  driver->MajorFunction[IRP_MJ_CREATE] = Dispatch<&SerialDevice::Create>;
  driver->MajorFunction[IRP_MJ_CLOSE] = Dispatch<&SerialDevice::Close>;
  driver->MajorFunction[IRP_MJ_CLEANUP] = Dispatch<&SerialDevice::Cleanup>;
  driver->MajorFunction[IRP_MJ_READ] = Dispatch<&SerialDevice::Read>;
  driver->MajorFunction[IRP_MJ_WRITE] = Dispatch<&SerialDevice::Write>;
  driver->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = Dispatch<&SerialDevice::Flush>;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Dispatch<&SerialDevice::DeviceControl>;
  driver->MajorFunction[IRP_MJ_PNP] = Dispatch<&SerialDevice::Pnp>;
  driver->MajorFunction[IRP_MJ_POWER] = Dispatch<&SerialDevice::Power>;
  driver->DriverExtension->AddDevice = SerialAddDevice;
  driver->DriverUnload = SerialUnload;
  return STATUS_SUCCESS;
}

SerialDevice::SerialDevice(PDEVICE_OBJECT self, PDEVICE_OBJECT pdo, Backend& backend, std::u16string portName,
                           std::u16string deviceName)
    : m_self(self),
      m_pdo(pdo),
      m_backend(backend),
      m_portName(std::move(portName)),
      m_deviceName(std::move(deviceName)),
      m_linkName(u"\\DosDevices\\" + m_portName),
      m_core(backend) {
  KeInitializeSpinLock(&m_lock);
  m_timers = std::make_unique<PortTimers>([this](PortTimers::Slot slot, std::uint64_t generation) {
    Defer([this, slot, generation] { OnTimeout(slot, generation); });
  });
}

SerialDevice::~SerialDevice() {
  m_timers.reset();  // no timer fires after this
  std::unique_lock<std::mutex> guard(m_deferredLock);
  m_deferredIdle.wait(guard, [&] { return m_deferred == 0; });
  ReleaseDeviceIndex(m_deviceName);
}

void SerialDevice::Defer(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> guard(m_deferredLock);
    ++m_deferred;
  }
  kernel::RunAtDispatch([this, work = std::move(work)] {
    work();
    std::lock_guard<std::mutex> guard(m_deferredLock);
    if (--m_deferred == 0) m_deferredIdle.notify_all();
  });
}

// Every write on the far end reports arrival; one queued service pulls all that
// has come, so the completion thread is not woken once per byte. The flag drops
// before the service pulls, so bytes that come after it queue a new one.
void SerialDevice::OnReceiveReady() {
  if (m_receiveQueued.exchange(true)) return;
  Defer([this] {
    m_receiveQueued.store(false);
    ServiceReceive();
  });
}
void SerialDevice::OnTransmitReady() {
  Defer([this] { Pump(); });
}

void SerialDevice::OnModemChange() {
  Defer([this] {
    FinishedList finished;
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    if (m_lineOpen && m_openCount > 0) {
      m_core.ModemChanged();
      SignalEventsLocked(finished);
    }
    KeReleaseSpinLock(&m_lock, irql);
    CompleteAll(finished);
    Pump();            // a handshake line may have let transmission go on
    ServiceReceive();  // status escapes may have been inserted
  });
}

void SerialDevice::OnLineEvent(std::uint32_t events) {
  Defer([this, events] {
    FinishedList finished;
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    if (m_lineOpen && m_openCount > 0) {
      m_core.LineEvent(events);
      SignalEventsLocked(finished);
      if (m_core.AbortingOnError()) AbortAllLocked(STATUS_CANCELLED, finished);
    }
    KeReleaseSpinLock(&m_lock, irql);
    CompleteAll(finished);
    ServiceReceive();
  });
}

bool SerialDevice::AcceptsRequests(NTSTATUS& refusal) const {
  switch (m_pnpState) {
    case PnpState::kStarted:
    case PnpState::kStopPending:
    case PnpState::kRemovePending:
      return true;
    case PnpState::kSurpriseRemoved:
    case PnpState::kRemoved:
      refusal = STATUS_DELETE_PENDING;
      return false;
    default:
      refusal = STATUS_DEVICE_NOT_READY;
      return false;
  }
}

bool SerialDevice::PendLocked(PIRP irp, std::deque<PIRP>& queue, FinishedList& finished) {
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelRoutine);
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
    finished.push_back({irp, STATUS_CANCELLED});
    return false;
  }
  // Queued even when its cancel routine has just been called: the routine waits for
  // the lock and then finds it here.
  queue.push_back(irp);
  return true;
}

bool SerialDevice::ClaimLocked(PIRP irp) { return IoSetCancelRoutine(irp, nullptr) != nullptr; }

void SerialDevice::CompleteAll(FinishedList& finished) {
  for (const Finished& f : finished) {
    f.irp->IoStatus.Status = f.status;
    IoCompleteRequest(f.irp, NT_SUCCESS(f.status) ? IO_SERIAL_INCREMENT : IO_NO_INCREMENT);
  }
  finished.clear();
}

// Cancel routine of every pended read, write, flush and wait: called with the cancel
// spin lock held; takes the request out of whichever queue holds it and completes it
// as cancelled, keeping the bytes it has moved so far in its information.
VOID SerialDevice::CancelRoutine(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  SerialDevice* self = From(device);
  FinishedList finished;
  bool writesChanged = false;
  KIRQL irql;
  KeAcquireSpinLock(&self->m_lock, &irql);
  auto take = [&](std::deque<PIRP>& queue) {
    auto found = std::find(queue.begin(), queue.end(), irp);
    if (found == queue.end()) return false;
    bool wasFront = found == queue.begin();
    queue.erase(found);
    finished.push_back({irp, STATUS_CANCELLED});
    return wasFront;
  };
  if (take(self->m_reads)) {
    self->m_timers->Disarm(PortTimers::kReadTotal);
    self->m_timers->Disarm(PortTimers::kReadInterval);
    self->FillReadsLocked(finished);
  }
  if (take(self->m_writes)) {
    writesChanged = true;
    self->ArmWriteTimerLocked();
  }
  take(self->m_waits);
  KeReleaseSpinLock(&self->m_lock, irql);
  self->CompleteAll(finished);
  if (writesChanged) self->Pump();
}

// Create: the port opens exclusively; the line gets the port's settings, DTR and RTS
// as the handshake says, and an empty receive buffer.
NTSTATUS SerialDevice::Create(PIRP irp) {
  NTSTATUS refusal;
  KIRQL irql;
  KeAcquireSpinLock(&m_lock, &irql);
  NTSTATUS status = STATUS_SUCCESS;
  if (!AcceptsRequests(refusal)) {
    status = refusal;
  } else if (!m_lineOpen) {
    status = STATUS_DEVICE_NOT_READY;
  } else if (m_openCount > 0) {
    status = STATUS_ACCESS_DENIED;
  } else {
    ++m_openCount;
    m_core.Open();
  }
  KeReleaseSpinLock(&m_lock, irql);
  if (NT_SUCCESS(status)) {
    // Whatever arrived while no one had the port open is gone.
    m_backend.PurgeReceive();
  }
  return CompleteWith(irp, status);
}

// Cleanup: the last handle is closing; every request still pending ends as cancelled.
NTSTATUS SerialDevice::Cleanup(PIRP irp) {
  FinishedList finished;
  KIRQL irql;
  KeAcquireSpinLock(&m_lock, &irql);
  AbortAllLocked(STATUS_CANCELLED, finished);
  KeReleaseSpinLock(&m_lock, irql);
  CompleteAll(finished);
  return CompleteWith(irp, STATUS_SUCCESS);
}

// Close: the line drops DTR and RTS and the port may be opened again.
NTSTATUS SerialDevice::Close(PIRP irp) {
  KIRQL irql;
  KeAcquireSpinLock(&m_lock, &irql);
  if (m_openCount > 0) {
    --m_openCount;
    if (m_lineOpen) m_core.Close();
  }
  KeReleaseSpinLock(&m_lock, irql);
  return CompleteWith(irp, STATUS_SUCCESS);
}

void SerialDevice::AbortLocked(std::deque<PIRP>& queue, NTSTATUS status, FinishedList& finished) {
  std::deque<PIRP> kept;
  for (PIRP irp : queue) {
    if (irp == m_inFlight) {
      // Its bytes are with the line: it ends with this status once they come back.
      m_inFlightAbort = status;
      kept.push_back(irp);
    } else if (ClaimLocked(irp)) {
      finished.push_back({irp, status});
    } else {
      kept.push_back(irp);  // its cancel routine is on its way
    }
  }
  queue.swap(kept);
}

void SerialDevice::AbortAllLocked(NTSTATUS status, FinishedList& finished) {
  AbortLocked(m_reads, status, finished);
  m_timers->Disarm(PortTimers::kReadTotal);
  m_timers->Disarm(PortTimers::kReadInterval);
  AbortLocked(m_writes, status, finished);
  ArmWriteTimerLocked();
  AbortLocked(m_waits, status, finished);
}

}  // namespace serial
