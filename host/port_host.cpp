// The port host's start, service and stop, in the order ARCHITECTURE.md gives:
// one host per root folder (a lock), the kernel and its services, the ports and
// fronts, and the socket last, then "ready".
#include "host/port_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "driver/kvtrace.h"
#include "host/manage_requests.h"
#include "host/power_record.h"
#include "host/pty_front.h"
#include "host/socket_server.h"
#include "kernel/device_setup_inproc.h"
#include "kernel/kernel.h"
#include "kernel/pnp.h"
#include "kernel/service_manager_inproc.h"
#include "kernel/services.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "serial/backend.h"
#include "serial/driver.h"

namespace host {

namespace {

// Held for the host's life: a second host under the same root refuses to start.
int TakeLock(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Port {
  std::u16string name;
  std::unique_ptr<serial::Backend> backend;
  std::unique_ptr<PtyFront> front;
};

}  // namespace

int RunPortHost() {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "kestrova-host: the port host runs as root\n");
    return 1;
  }
  // Signals are taken by sigwait only, so every thread started below blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::filesystem::path socketPath = paths::HostSocket();
  int lock = TakeLock(socketPath.parent_path() / "host.lock");
  if (lock < 0) {
    std::fprintf(stderr, "kestrova-host: another port host runs for %s\n", socketPath.c_str());
    return 1;
  }
  int exitCode = 0;
  {
    kernel::Machine machine;
    services::KernelServices services;
    services.RegisterDriver(kCaptureService, KVTRACE_DRIVER_ENTRY);
    pnp::PnpManager pnp(services, serial::SerialDriverEntry);
    services.SetInUseCheck([&pnp](PDRIVER_OBJECT driver) { return pnp.HasDevicesInStacks(driver); });
    services.StartAutomatic();

    std::vector<Port> ports;
    for (auto& [name, tty] : ConfiguredPorts()) {
      ports.push_back(Port{name, serial::MakeTtyBackend(tty), nullptr});
    }
    if (ports.empty()) {
      auto [one, two] = serial::MakeNullModemPair();
      ports.push_back(Port{u"COM1", std::move(one), nullptr});
      ports.push_back(Port{u"COM2", std::move(two), nullptr});
    }
    std::string error;
    for (Port& port : ports) {
      NTSTATUS status = pnp.PlugPort(port.name, *port.backend, port.backend->Description());
      if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "kestrova-host: %s did not start (status 0x%08X)\n",
                     text::ToUtf8(text::FromUtf16(port.name)).c_str(), static_cast<unsigned>(status));
        continue;
      }
      port.front = std::make_unique<PtyFront>(port.name, paths::PortsFolder() / text::ToUtf8(text::FromUtf16(port.name)));
      if (!port.front->Start(error)) {
        std::fprintf(stderr, "kestrova-host: %s\n", error.c_str());
        port.front.reset();
      }
    }

    kernel::InProcessServiceManager serviceManager(services);
    kernel::InProcessDeviceSetup deviceSetup(pnp);
    RecordedPower power;
    Management management;
    management.services = &serviceManager;
    management.setup = &deviceSetup;
    management.power = &power;
    SocketServer server(&management);
    if (!server.Listen(socketPath, error)) {
      std::fprintf(stderr, "kestrova-host: %s\n", error.c_str());
      exitCode = 1;
    } else {
      std::printf("ready\n");
      std::fflush(stdout);
      int signal = 0;
      sigwait(&stopSignals, &signal);
    }
    server.Stop();
    for (Port& port : ports) {
      if (port.front) port.front->Stop();
    }
    for (Port& port : ports) pnp.RemovePort(port.name);
    pnp.FinishRemovals();
  }
  std::error_code ignored;
  std::filesystem::remove(socketPath.parent_path() / "host.lock", ignored);
  ::close(lock);
  return exitCode;
}

}  // namespace host
