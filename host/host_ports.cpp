// The port host's ports through their lives: plugged, unplugged, lost and back.
#include "host/host_ports.h"

#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/arrival_gate.h"
#include "host/pty_front.h"
#include "kernel/pnp.h"
#include "platform/text.h"
#include "platform/wire.h"
#include "serial/backend.h"

namespace host {

struct HostPorts::Port {
  PortConfig config;
  std::unique_ptr<serial::Backend> backend;  // while plugged
  std::unique_ptr<PtyFront> front;
  std::uint64_t generation = 0;  // of the line while plugged
  bool plugged = false;
  bool removed = false;   // by device setup: not plugged again by Service
  bool reported = false;  // a failed plug was reported once
};

namespace {

std::string Utf8(const std::u16string& text) { return text::ToUtf8(text::FromUtf16(text)); }

NTSTATUS QueryDone(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;  // the request is the host's own: it frees it
}

// Asks `device` alone (no device above it sees the request) for one of its
// settings, as the host's own look at the port.
bool Query(PDEVICE_OBJECT device, ULONG code, void* output, ULONG length) {
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (irp == nullptr) return false;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  irp->IoStatus.Information = 0;
  irp->AssociatedIrp.SystemBuffer = output;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = code;
  next->Parameters.DeviceIoControl.OutputBufferLength = length;
  next->Parameters.DeviceIoControl.InputBufferLength = 0;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, QueryDone, &done, TRUE, TRUE, TRUE);
  IoCallDriver(device, irp);
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  bool answered = NT_SUCCESS(irp->IoStatus.Status) && irp->IoStatus.Information == length;
  IoFreeIrp(irp);
  return answered;
}

// What a plugged port keeps, from its function device: below the filters, so
// that no capture shows the host looking. The PnP manager holds the device for
// the time of the questions: a port removed meanwhile waits for them to end.
std::optional<PortSettings> ReadPortSettings(pnp::PnpManager& pnp, const std::u16string& portName) {
  PortSettings port;
  bool read = false;
  pnp.UseFunctionDevice(portName, [&](PDEVICE_OBJECT function) {
    read = Query(function, IOCTL_SERIAL_GET_BAUD_RATE, &port.baud, sizeof port.baud) &&
           Query(function, IOCTL_SERIAL_GET_LINE_CONTROL, &port.line, sizeof port.line) &&
           Query(function, IOCTL_SERIAL_GET_HANDFLOW, &port.handFlow, sizeof port.handFlow) &&
           Query(function, IOCTL_SERIAL_GET_CHARS, &port.chars, sizeof port.chars);
  });
  if (!read) return std::nullopt;
  return port;
}

// A tty that is there to be opened: a character device (through any links).
bool TtyPresent(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

HostPorts::HostPorts(pnp::PnpManager& pnp, std::filesystem::path frontFolder, Notify notify)
    : m_pnp(pnp),
      m_frontFolder(std::move(frontFolder)),
      m_notify(std::move(notify)),
      m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

HostPorts::~HostPorts() {
  RemoveAll();
  if (m_wake >= 0) ::close(m_wake);
}

std::unique_ptr<ArrivalGate> HostPorts::MakeBackend(const PortConfig& config, std::uint64_t generation) {
  if (config.tty.empty()) {
    if (m_pairSpare) return std::move(m_pairSpare);
    auto [one, two] = serial::MakeNullModemPair();
    m_pairSpare = std::make_unique<ArrivalGate>(std::move(two));
    return std::make_unique<ArrivalGate>(std::move(one));
  }
  auto backend = std::make_unique<ArrivalGate>(serial::MakeTtyBackend(config.tty));
  backend->SetLostHandler([this, generation](int) {
    {
      std::lock_guard guard(m_lostLock);
      m_lost.push_back(generation);
    }
    std::uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
  });
  return backend;
}

bool HostPorts::Plug(Port& port, bool report) {
  const std::string name = Utf8(port.config.name);
  // A tty that is not there is waited for quietly; it may be plugged in later.
  if (!port.config.tty.empty() && !TtyPresent(port.config.tty)) {
    if (report && !port.reported) {
      std::fprintf(stderr, "kestrova-host: %s: %s is not there; waiting for it\n", name.c_str(),
                   port.config.tty.c_str());
      port.reported = true;
    }
    return false;
  }
  const std::uint64_t generation = ++m_lastGeneration;
  std::unique_ptr<ArrivalGate> backend = MakeBackend(port.config, generation);
  NTSTATUS status = m_pnp.PlugPort(port.config.name, *backend, backend->Description());
  if (!NT_SUCCESS(status)) {
    if (!port.reported) {
      std::fprintf(stderr, "kestrova-host: %s did not start (status 0x%08X)\n", name.c_str(),
                   static_cast<unsigned>(status));
      port.reported = true;
    }
    // Not present either, so that the next try plugs it afresh.
    m_pnp.RemovePort(port.config.name);
    Retire(std::move(backend));
    return false;
  }
  port.reported = false;
  ArrivalGate* gate = backend.get();
  port.backend = std::move(backend);
  port.generation = generation;
  port.plugged = true;
  port.front =
      std::make_unique<PtyFront>(port.config.name, m_frontFolder / name, port.config.line,
                                 [this, portName = port.config.name] { return ReadPortSettings(m_pnp, portName); });
  // The front is stopped before the line is retired, so the gate outlives it.
  port.front->SetArrivalHold([gate](bool held) { gate->Hold(held); });
  port.front->SetArrivalWatch([gate](std::function<bool()> programThere) { gate->Watch(std::move(programThere)); });
  std::string error;
  if (!port.front->Start(error)) {
    std::fprintf(stderr, "kestrova-host: %s\n", error.c_str());
    port.front.reset();
  }
  if (m_notify) m_notify(platform::wire::kNoticePortArrival, port.config.name);
  return true;
}

void HostPorts::Unplug(Port& port, bool surprise) {
  if (!port.plugged) return;
  // The front's own handle closes first, so that only the handles of others
  // (Kestrova's send terminal, a replay) keep the stack waiting.
  if (port.front) port.front->Stop();
  port.front.reset();
  if (surprise || !NT_SUCCESS(m_pnp.RemovePort(port.config.name))) m_pnp.UnplugPort(port.config.name);
  port.plugged = false;
  Retire(std::move(port.backend));
  if (m_notify) m_notify(platform::wire::kNoticePortRemoval, port.config.name);
}

void HostPorts::Retire(std::unique_ptr<serial::Backend> backend) {
  if (backend) m_retired.push_back(std::move(backend));
  ReleaseRetired();
}

void HostPorts::ReleaseRetired() {
  m_pnp.FinishRemovals();
  std::erase_if(m_retired, [this](const std::unique_ptr<serial::Backend>& line) { return !m_pnp.UsesLine(*line); });
}

void HostPorts::TakeLost() {
  std::uint64_t count;
  (void)!::read(m_wake, &count, sizeof count);
  std::vector<std::uint64_t> lost;
  {
    std::lock_guard guard(m_lostLock);
    lost.swap(m_lost);
  }
  for (std::uint64_t generation : lost) {
    for (auto& port : m_ports) {
      if (port->plugged && port->generation == generation) {
        std::fprintf(stderr, "kestrova-host: %s: %s went away\n", Utf8(port->config.name).c_str(),
                     port->config.tty.c_str());
        Unplug(*port, /*surprise=*/true);
      }
    }
  }
}

void HostPorts::Apply(const std::vector<PortConfig>& wanted) {
  std::lock_guard guard(m_lock);
  TakeLost();
  auto named = [](const std::vector<PortConfig>& list, const std::u16string& name) {
    return std::find_if(list.begin(), list.end(), [&](const PortConfig& c) { return c.name == name; });
  };
  // Gone from the configuration, or moved to another tty (or to or from the pair).
  for (auto it = m_ports.begin(); it != m_ports.end();) {
    auto now = named(wanted, (*it)->config.name);
    if (now == wanted.end() || now->tty != (*it)->config.tty) {
      Unplug(**it, /*surprise=*/false);
      it = m_ports.erase(it);
    } else {
      ++it;
    }
  }
  if (std::none_of(m_ports.begin(), m_ports.end(), [](const auto& p) { return p->config.tty.empty(); })) {
    // No end of the old pair is left: a new pair is made when one is wanted.
    Retire(std::move(m_pairSpare));
  }
  std::vector<std::unique_ptr<Port>> ordered;
  for (const PortConfig& config : wanted) {
    auto kept =
        std::find_if(m_ports.begin(), m_ports.end(), [&](const auto& p) { return p && p->config.name == config.name; });
    if (kept != m_ports.end()) {
      if ((*kept)->config.line != config.line && (*kept)->front) (*kept)->front->SetLine(config.line);
      (*kept)->config = config;
      ordered.push_back(std::move(*kept));
      continue;
    }
    if (std::any_of(ordered.begin(), ordered.end(), [&](const auto& p) { return p->config.name == config.name; })) {
      continue;  // named twice: the first stands
    }
    auto port = std::make_unique<Port>();
    port->config = config;
    Plug(*port, /*report=*/true);
    ordered.push_back(std::move(port));
  }
  m_ports = std::move(ordered);
  ReleaseRetired();
}

void HostPorts::Service() {
  std::lock_guard guard(m_lock);
  TakeLost();
  for (auto& port : m_ports) {
    if (!port->plugged && !port->removed) Plug(*port, /*report=*/false);
  }
  ReleaseRetired();
}

NTSTATUS HostPorts::RemoveDevice(const std::u16string& portName) {
  std::lock_guard guard(m_lock);
  TakeLost();
  auto it = std::find_if(m_ports.begin(), m_ports.end(),
                         [&](const auto& p) { return p->plugged && p->config.name == portName; });
  if (it == m_ports.end()) return m_pnp.RemovePort(portName);
  Port& port = **it;
  // The front stays until the drivers agreed: a refused removal leaves the
  // port as it was, and the program on its front undisturbed.
  NTSTATUS status = m_pnp.RemovePort(portName);
  if (!NT_SUCCESS(status)) return status;
  if (port.front) port.front->Stop();
  port.front.reset();
  port.plugged = false;
  port.removed = true;
  Retire(std::move(port.backend));
  if (m_notify) m_notify(platform::wire::kNoticePortRemoval, port.config.name);
  return STATUS_SUCCESS;
}

void HostPorts::RemoveAll() {
  std::lock_guard guard(m_lock);
  TakeLost();
  for (auto& port : m_ports) Unplug(*port, /*surprise=*/false);
  m_ports.clear();
  Retire(std::move(m_pairSpare));
}

std::vector<std::u16string> HostPorts::Plugged() const {
  std::lock_guard guard(m_lock);
  std::vector<std::u16string> names;
  for (const auto& port : m_ports) {
    if (port->plugged) names.push_back(port->config.name);
  }
  return names;
}

}  // namespace host
