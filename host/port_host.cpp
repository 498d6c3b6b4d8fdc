// The port host's start, service and stop, in the order ARCHITECTURE.md gives:
// one host per root folder (a lock), the kernel and its services, the ports and
// fronts, and the socket last, then "ready".
#include "host/port_host.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "driver/kvtrace.h"
#include "host/host_ports.h"
#include "host/manage_requests.h"
#include "host/power_record.h"
#include "host/socket_server.h"
#include "kernel/device_setup_inproc.h"
#include "kernel/kernel.h"
#include "kernel/pnp.h"
#include "kernel/service_manager_inproc.h"
#include "kernel/services.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/wire.h"
#include "serial/backend.h"
#include "serial/driver.h"

namespace host {

namespace {

// Makes `folder` (and its parents) exist with exactly `mode`, owned by root; false
// when it cannot or when something else (a link, a file) stands there.
bool MakeRootFolder(const std::filesystem::path& folder, mode_t mode) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != 0 && ::chown(folder.c_str(), 0, st.st_gid) != 0) return false;
  return ::chmod(folder.c_str(), mode) == 0;
}

// Held for the host's life: a second host under the same root refuses to start.
// It lives in a folder only root may enter, so nobody else can open it and hold
// its lock to keep every host from starting.
int TakeLock(const std::filesystem::path& file) {
  if (!MakeRootFolder(file.parent_path(), 0700)) return -1;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return -1;
  }
  // The front keeper of a host that just ended holds the lock until it has
  // removed that host's links: a short wait for it.
  for (int attempt = 0; ::flock(fd, LOCK_EX | LOCK_NB) != 0; ++attempt) {
    if (errno != EWOULDBLOCK || attempt == 40) {
      ::close(fd);
      return -1;
    }
    ::usleep(50 * 1000);
  }
  return fd;
}

// The HKLM hive holds the services and the ports: root writes it, the group that
// may use ports reads it (port enumeration), nobody else.
void GuardMachineHive() {
  const std::filesystem::path hive = paths::HklmHive();
  int fd = ::open(hive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    std::optional<gid_t> dialout = DialoutGroup();
    if (dialout && ::fchown(fd, 0, *dialout) != 0) {
      // Root's group then: still private, only the dialout group reads less.
    }
    (void)!::fchmod(fd, dialout ? 0640 : 0600);
  }
  ::close(fd);
}

// Removes the links to ptys in the ports folder.
void RemoveFrontLinks(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!it->is_symlink(ignored)) continue;
    if (std::filesystem::read_symlink(it->path(), ignored).string().rfind("/dev/pts/", 0) != 0) continue;
    std::filesystem::remove(it->path(), ignored);
  }
}

// Starts the front keeper: a small child process that outlives the host however
// it ends (a SIGKILL, a crash) and then removes the front links, so that a front
// never leads to a pty the host no longer owns, which the next program to get
// that pty would own instead. It learns of the end by its pipe from the host
// closing, and shares the host's lock until it is done, so no new host makes
// links meanwhile. The write end of the pipe, held for the host's life, or -1.
int StartFrontKeeper(const std::filesystem::path& ports) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(pipeFds[1]);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::signal(signal, SIG_IGN);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);  // whoever waits for the host's output sees its end
    char byte;
    for (;;) {
      if (::read(pipeFds[0], &byte, 1) < 0 && errno == EINTR) continue;
      break;
    }
    RemoveFrontLinks(ports);
    ::_exit(0);
  }
  ::close(pipeFds[0]);
  return pipeFds[1];
}

// Watches the folder of the HKLM hive: the hive is replaced by a rename on each
// write. The watch's descriptor, or -1.
int WatchHive(const std::filesystem::path& hive) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  if (::inotify_add_watch(fd, hive.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the watch saw the hive itself change (not another file of its folder).
bool HiveChanged(int watch, const std::string& name) {
  alignas(inotify_event) char buffer[4096];
  bool changed = false;
  for (;;) {
    ssize_t got = ::read(watch, buffer, sizeof buffer);
    if (got <= 0) return changed;
    for (char* p = buffer; p < buffer + got;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      if (event->len != 0 && name == event->name) changed = true;
      p += sizeof(inotify_event) + event->len;
    }
  }
}

}  // namespace

int RunPortHost() {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "kestrova-host: the port host runs as root\n");
    return 1;
  }
  // Signals are taken through a signalfd only, so every thread started below blocks them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // A file that may not grow further (a file-size limit) fails its write with
  // EFBIG, which the hive reports, instead of ending the host and every port.
  ::signal(SIGXFSZ, SIG_IGN);
  // Large buffers (a client's big transfer) are mapped on their own and unmapped
  // when freed, so the memory a connection took returns to the system after it.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  std::filesystem::path socketPath = paths::HostSocket();
  const std::filesystem::path lockPath = socketPath.parent_path() / "lock" / "host.lock";
  int lock = TakeLock(lockPath);
  if (lock < 0) {
    std::fprintf(stderr, "kestrova-host: another port host runs for %s\n", socketPath.c_str());
    return 1;
  }
  // The run folder stays open for traversal: the socket and the fronts are
  // reached through it by the dialout group.
  MakeRootFolder(socketPath.parent_path(), 0755);
  MakeRootFolder(paths::PortsFolder(), 0755);
  GuardMachineHive();
  // Before any thread starts: the keeper is forked from a process of one thread.
  const int keeper = StartFrontKeeper(paths::PortsFolder());
  if (keeper < 0) std::fprintf(stderr, "kestrova-host: no keeper for the fronts: %s\n", std::strerror(errno));
  int exitCode = 0;
  {
    kernel::Machine machine;
    services::KernelServices services;
    services.RegisterDriver(kCaptureService, KVTRACE_DRIVER_ENTRY);
    kernel::InProcessServiceManager serviceManager(services);
    // A driver that an uninstallation could not stop was left marked for
    // deletion: like a boot, this start ends its service instead of loading it,
    // before the PnP manager sets up the port driver's own service.
    serviceManager.DeleteMarkedServices();
    pnp::PnpManager pnp(services, serial::SerialDriverEntry);
    services.SetInUseCheck([&pnp](PDRIVER_OBJECT driver) { return pnp.HasDevicesInStacks(driver); });
    services.StartAutomatic();

    kernel::InProcessDeviceSetup deviceSetup(pnp);
    RecordedPower power;
    Management management;
    management.services = &serviceManager;
    management.setup = &deviceSetup;
    management.power = &power;
    SocketServer server(&management);
    // Ports that come and go are told to every connection.
    HostPorts ports(pnp, paths::PortsFolder(), [&server](std::uint32_t event, const std::u16string& port) {
      server.Broadcast(platform::wire::MakeNotice(event, port));
    });
    // The configuration's problems are told when they change, not at every
    // write of the hive (the host writes it too, as ports come and go).
    std::vector<std::string> problems, told;
    const auto configuration = [&] {
      std::vector<PortConfig> wanted = ConfiguredPorts(&problems);
      if (problems != told) {
        for (const std::string& problem : problems) std::fprintf(stderr, "kestrova-host: %s\n", problem.c_str());
        told = problems;
      }
      return wanted;
    };
    ports.Apply(configuration());
    const std::filesystem::path hive = paths::HklmHive();
    const int hiveWatch = WatchHive(hive);
    const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    std::string error;
    if (!server.Listen(socketPath, error)) {
      std::fprintf(stderr, "kestrova-host: %s\n", error.c_str());
      exitCode = 1;
    } else {
      std::printf("ready\n");
      std::fflush(stdout);
      // Until a stop signal: the configuration is read again when the hive
      // changes, and once a second ttys that went away are looked for again.
      for (;;) {
        pollfd fds[3] = {{signals, POLLIN, 0}, {hiveWatch, POLLIN, 0}, {ports.WakeFd(), POLLIN, 0}};
        int ready = ::poll(fds, 3, 1000);
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents != 0) break;
        if (fds[1].revents != 0 && HiveChanged(hiveWatch, hive.filename().string())) ports.Apply(configuration());
        ports.Service();
      }
    }
    server.Stop();
    ports.RemoveAll();
    if (hiveWatch >= 0) ::close(hiveWatch);
    if (signals >= 0) ::close(signals);
    pnp.FinishRemovals();
  }
  // The lock file stays: removing it would let a new host lock a new file while
  // the keeper still holds this one.
  ::close(lock);
  if (keeper >= 0) ::close(keeper);
  return exitCode;
}

}  // namespace host
