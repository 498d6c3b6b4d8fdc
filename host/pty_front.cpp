// The pty front of a port. The master is in packet mode and the slave has
// external processing on, so the master learns of data, of flushes and of termios
// changes; a hang-up on the master means no program holds the slave any more.
// While nobody holds it, the front sleeps on inotify until the slave is opened;
// inotify's count of opens also tells of a program that opened the front and
// closed it again before the front looked, which the pty's state does not.
#include "host/pty_front.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "host/termios_requests.h"
#include "kernel/device_io_inproc.h"
#include "kernel/kernel.h"
#include "platform/termios2.h"
#include "protocol/ntddser.h"

namespace host {
namespace {

// A pty moves at most a page at a time, so a page is what one read of the master
// brings; the device's reads are larger, so that what piled up while no read was
// pending goes to the program in one piece.
constexpr std::uint32_t kReadChunk = 4096;
constexpr std::uint32_t kDeviceReadLength = 64 * 1024;
// After the program closed the front, a write still pending that makes no
// progress for this long (flow control that never lets it out) is cancelled,
// and the front closes the port.
constexpr auto kCloseGrace = std::chrono::seconds(2);
// One read is kept waiting at the device, so its data reaches the program in
// order. Two would let data that comes while the front hands the last to the
// program find a read ready, but each then carries less and the requests per
// byte double; measured, one is faster.

using platform::KernelTermios2;
using platform::kGetTermios2;
using platform::kSetTermios2;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The fronts that run, for PortReleased.
std::mutex g_frontsLock;
std::vector<PtyFront*> g_fronts;

}  // namespace

void PortReleased() {
  std::lock_guard guard(g_frontsLock);
  for (PtyFront* front : g_fronts) {
    std::uint64_t one = 1;
    (void)!::write(front->m_released, &one, sizeof one);
  }
}

namespace {

// Whether process `pid` holds `path` open.
bool Holds(pid_t pid, const std::string& path) {
  const std::string fdFolder = "/proc/" + std::to_string(pid) + "/fd/";
  DIR* fds = ::opendir(fdFolder.c_str());
  if (fds == nullptr) return false;
  bool holds = false;
  while (dirent* fd = ::readdir(fds)) {
    if (fd->d_name[0] == '.') continue;
    char target[256];
    ssize_t length = ::readlink((fdFolder + fd->d_name).c_str(), target, sizeof target - 1);
    if (length > 0 && static_cast<std::size_t>(length) == path.size() &&
        path.compare(0, path.size(), target, length) == 0) {
      holds = true;
      break;
    }
  }
  ::closedir(fds);
  return holds;
}

// The last process id the system gave out, or 0.
pid_t LastPid() {
  int file = ::open("/proc/sys/kernel/ns_last_pid", O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  char text[32] = {};
  ssize_t got = ::read(file, text, sizeof text - 1);
  ::close(file);
  return got > 0 ? static_cast<pid_t>(std::strtol(text, nullptr, 10)) : 0;
}

// Processes looked at by their id alone before all of /proc is read.
constexpr pid_t kNewestLooked = 16;

// For tests only: with the environment variable `variable` naming a folder that
// holds two fifos, "held" and "go", the front writes a byte to "held" and waits
// for one on "go" (or its stop, 20 s at most), so that a test can act in
// between. False when the variable is not set.
bool HoldForTest(const char* variable, int stop) {
  const char* const folder = std::getenv(variable);
  if (folder == nullptr) return false;
  const std::string base(folder);
  // "go" is opened for writing too: the test's writer of an earlier go that
  // closes only now would tell this reader an end, and end the hold early.
  int go = ::open((base + "/go").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  int held = ::open((base + "/held").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  char one = 1;
  if (go >= 0 && held >= 0 && ::write(held, &one, 1) == 1) {
    pollfd fds[2] = {{go, POLLIN, 0}, {stop, POLLIN, 0}};
    ::poll(fds, 2, 20000);
    // The go is taken, so that it lets a next hold go only if given again.
    char taken;
    (void)!::read(go, &taken, 1);
  }
  CloseFd(go);
  CloseFd(held);
  return true;
}

// KESTROVA_TEST_FLUSH_HOLD: a front that read a program's receive flush holds
// before it handles the flush, so that a test can send data in between.
void HoldAtFlushForTest(int stop) { (void)HoldForTest("KESTROVA_TEST_FLUSH_HOLD", stop); }

// KESTROVA_TEST_OPEN_HOLD: a front that found its slave opened holds before it
// serves the open, so that a test can send data in between; the port's deferred
// work then runs out, so that what the port did with that data is done before
// the front goes on.
void HoldAtOpenForTest(int stop) {
  if (HoldForTest("KESTROVA_TEST_OPEN_HOLD", stop)) kernel::DrainDeferredWork();
}

// KESTROVA_TEST_CLOSE_HOLD: a front whose open ended holds before it keeps
// arrivals at the gate and closes the port, so that a test can send data in
// between, which a read of the ended open takes.
void HoldAtCloseForTest(int stop) { (void)HoldForTest("KESTROVA_TEST_CLOSE_HOLD", stop); }

// KESTROVA_TEST_OWN_OPEN_HOLD: a front that opened its pty's slave for its own
// use holds before it uses and closes it, so that a test can open and close
// the front in between: once right after its open, while inotify's word of it
// is unread, and once more after the front read it.
void HoldAtOwnOpenForTest(int stop) { (void)HoldForTest("KESTROVA_TEST_OWN_OPEN_HOLD", stop); }

// Waits until the port's work queued so far has run. The port pulls what
// arrives from its line in work of its own, outside its lock: a pull that
// began before the gate held may hand its bytes to the port only once the
// front has closed it, and a closed port drops them. Once this returns they
// are with the port, where a read of the open still takes them.
void WaitForPortWorkQueued() {
  auto ran = std::make_shared<std::promise<void>>();
  std::future<void> done = ran->get_future();
  kernel::RunAtDispatch([ran] { ran->set_value(); });
  // Bounded, should the kernel stop running its work (the host is ending).
  done.wait_for(kCloseGrace);
}

// A control request on an open of the port, waited for.
NTSTATUS CallControl(PEPROCESS process, PFILE_OBJECT file, const ControlRequest& request) {
  kernel::UserRequest call;
  call.major = IRP_MJ_DEVICE_CONTROL;
  call.ioControlCode = request.code;
  call.input = request.input.empty() ? nullptr : request.input.data();
  call.inputLength = static_cast<ULONG>(request.input.size());
  return CallKernel(process, file, call);
}

}  // namespace

Holder FindHolder(const std::string& path) {
  const pid_t self = ::getpid();
  // A program that opens the front and closes it again at once (a shell's
  // "printf x > front") is found only while it holds the front, and it is
  // most likely one just started: the newest processes are looked at first,
  // by their ids alone, then every process, the newest first.
  const pid_t last = LastPid();
  for (pid_t pid = last; pid > 0 && pid > last - kNewestLooked; --pid) {
    if (pid != self && Holds(pid, path)) return Holder{pid, ExecutableOf(pid)};
  }
  std::vector<pid_t> pids;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      char* end;
      long pid = std::strtol(entry->d_name, &end, 10);
      if (*end == '\0' && pid > 0 && pid != self) pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
  }
  std::sort(pids.begin(), pids.end(), std::greater<>());
  for (pid_t pid : pids) {
    // Its executable is read at once, while the process is surely there.
    if (Holds(pid, path)) return Holder{pid, ExecutableOf(pid)};
  }
  return {};
}

// The device's side of one open of the front: the file, the read kept pending,
// and the data it brought, handed from the completing thread to the front's.
struct PtyFront::Session {
  PEPROCESS process = nullptr;
  PFILE_OBJECT file = nullptr;
  int wake = -1;  // eventfd: a read ended
  std::mutex lock;
  // Data for the program not yet taken by the master, from `sent` on. Whoever
  // holds the lock hands it on: the completing thread at once, so the program
  // need not wait for the front's own thread, or that thread when the pty was full.
  int master = -1;  // -1 once the open has ended
  // Set once the open ends: what reads bring while the port is closed is held.
  bool ending = false;
  std::vector<std::uint8_t> received;
  std::size_t sent = 0;
  // Held data up to here was held while the master had no notice for the front
  // yet, so it came before any receive flush the program makes next: the flush
  // drops it, as the pty dropped what it held then. What came later, while a
  // notice waited, may have come after the flush, and is kept.
  std::size_t beforeNotice = 0;
  // Not while the pty has a notice unread and data from before it is held: the
  // notice may be the program's receive flush, which emptied the pty, and that
  // data is then the flush's to drop. The front reads the notice first.
  void WriteHeldLocked() {
    if (master < 0 || sent == received.size()) return;
    if (SettleLocked() && sent < beforeNotice) return;
    ssize_t written = ::write(master, received.data() + sent, received.size() - sent);
    if (written > 0) sent += static_cast<std::size_t>(written);
    if (sent == received.size()) {
      received.clear();
      sent = 0;
      beforeNotice = 0;
    }
  }
  bool HoldsDataLocked() const { return sent < received.size(); }
  // Data of the next read in order: straight to the master when nothing is held
  // ahead of it, so that a read's data is copied only when the pty is full.
  void DeliverLocked(const std::uint8_t* data, std::size_t length) {
    if (length == 0) return;
    if (master >= 0 && !ending && !HoldsDataLocked()) {
      ssize_t written = ::write(master, data, length);
      if (written > 0) {
        data += written;
        length -= static_cast<std::size_t>(written);
      }
    }
    received.insert(received.end(), data, data + length);
    SettleLocked();
  }
  // The pty tells of a flush (or a termios change) by a notice on the master,
  // pending from the moment the program made it until the front reads it.
  // True when one is pending.
  bool SettleLocked() {
    if (master < 0 || !HoldsDataLocked()) return false;
    pollfd notice{master, POLLPRI, 0};
    if (::poll(&notice, 1, 0) < 0) return false;
    if ((notice.revents & POLLPRI) != 0) return true;
    beforeNotice = received.size();
    return false;
  }
  // The program flushed what it had received: what the front held from before
  // the flush goes; the rest stays, in order.
  void DropBeforeFlushLocked() {
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(std::max(sent, beforeNotice)));
    sent = 0;
    beforeNotice = 0;
  }
  // The open ended and a program holds the front again: what the front holds
  // goes to the pty, but for what it held from before a notice the pty still
  // has unread, which may be the program's receive flush.
  void PassOnLocked() {
    ending = false;
    if (SettleLocked()) DropBeforeFlushLocked();
    WriteHeldLocked();
  }
  // The buffer of the last read that ended, taken by the next: a fresh one would
  // be filled with zeros first, for a device read that is large.
  std::vector<std::uint8_t> spareOutput;
  int readsPending = 0;
  bool readFailed = false;
  // The program's data goes to the device one write at a time, in order; the
  // front goes on watching the pty meanwhile, so it notices the program's close.
  bool writePending = false;
  // What a write that waited and was cancelled had not sent, set by its end.
  std::vector<std::uint8_t> unsent;
  ~Session() {
    if (wake >= 0) ::close(wake);
  }
};

PtyFront::PtyFront(std::u16string portName, std::filesystem::path link, std::optional<FrontLine> line,
                   PortReader readPort)
    : m_portName(std::move(portName)), m_link(std::move(link)), m_line(line), m_readPort(std::move(readPort)) {}

void PtyFront::SetLine(std::optional<FrontLine> line) {
  std::lock_guard guard(m_lineLock);
  m_line = line;
}

PtyFront::~PtyFront() { Stop(); }

bool PtyFront::Start(std::string& error) {
  m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
    error = std::string("cannot create a pty: ") + std::strerror(errno);
    return false;
  }
  m_slavePath = ::ptsname(m_master);
  // Whoever may use serial ports may open the front.
  if (group* dialout = ::getgrnam("dialout")) (void)!::chown(m_slavePath.c_str(), 0, dialout->gr_gid);
  ::chmod(m_slavePath.c_str(), 0660);
  int packet = 1;
  if (::ioctl(m_master, TIOCPKT, &packet) != 0) {
    error = std::string("cannot set packet mode: ") + std::strerror(errno);
    return false;
  }
  // What the port keeps from earlier (a port that was unplugged and is back).
  if (std::optional<PortSettings> port = ReadPort()) m_kept = FrontSettingsOf(*port);
  // One open and close puts the master in the hung-up state that means "nobody holds it".
  ResetSlaveSettings();
  m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  m_released = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  m_eventsReady = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_inotify >= 0) m_slaveWatch = ::inotify_add_watch(m_inotify, m_slavePath.c_str(), IN_OPEN | IN_CLOSE);
  // Inotify folds an event into the one right before it while that is unread
  // and the same: two programs' opens, or their closes, made back to back would
  // be told as one. The slave's folder is watched too: each open and close of
  // the slave is then told twice, for the folder and for the slave, so that no
  // two of the slave's own are ever next to each other. The folder's are left
  // out when they are read.
  if (m_inotify < 0 || m_slaveWatch < 0 ||
      ::inotify_add_watch(m_inotify, std::filesystem::path(m_slavePath).parent_path().c_str(),
                          IN_OPEN | IN_CLOSE | IN_ONLYDIR) < 0 ||
      m_released < 0 || m_eventsReady < 0 || ::pipe2(m_stopPipe, O_CLOEXEC) != 0) {
    error = std::string("cannot watch the pty: ") + std::strerror(errno);
    return false;
  }
  m_countOwnOpens = true;
  m_eventReader = std::thread([this] { ReadEvents(); });
  std::error_code ignored;
  std::filesystem::create_directories(m_link.parent_path(), ignored);
  // The link replaces whatever stood at its path in one step: it never leads
  // anywhere but to this host's pty, not even for a moment.
  std::filesystem::path fresh = m_link.string() + ".new-" + std::to_string(::getpid());
  std::filesystem::remove(fresh, ignored);
  std::error_code linkError;
  std::filesystem::create_symlink(m_slavePath, fresh, linkError);
  if (!linkError) std::filesystem::rename(fresh, m_link, linkError);
  if (linkError) {
    std::filesystem::remove(fresh, ignored);
    error = "cannot create " + m_link.string() + ": " + linkError.message();
    return false;
  }
  m_thread = std::thread([this] { Run(); });
  std::lock_guard guard(g_frontsLock);
  g_fronts.push_back(this);
  return true;
}

void PtyFront::Stop() {
  {
    std::lock_guard guard(g_frontsLock);
    std::erase(g_fronts, this);
  }
  if (m_thread.joinable() || m_eventReader.joinable()) {
    char stop = 1;
    (void)!::write(m_stopPipe[1], &stop, 1);
    if (m_thread.joinable()) m_thread.join();
    if (m_eventReader.joinable()) m_eventReader.join();
  }
  std::error_code ignored;
  if (!m_link.empty() && std::filesystem::is_symlink(m_link, ignored)) std::filesystem::remove(m_link, ignored);
  CloseFd(m_inotify);
  CloseFd(m_released);
  CloseFd(m_eventsReady);
  CloseFd(m_stopPipe[0]);
  CloseFd(m_stopPipe[1]);
  CloseFd(m_master);
}

// Held open, or closed again with what the program wrote still unread: a program
// that writes and closes at once is served all the same.
bool PtyFront::SlaveHeldOpen() {
  pollfd master{m_master, POLLIN, 0};
  return ::poll(&master, 1, 0) >= 0 && ((master.revents & POLLHUP) == 0 || (master.revents & POLLIN) != 0);
}

// Asked of the master, which answers for the slave: an open of the slave
// would be one more for inotify to tell beside the program's.
bool PtyFront::ReadSlaveSettings(termios& settings) {
  bool read = ::tcgetattr(m_master, &settings) == 0;
  // A rate outside the table (termios2, BOTHER) is only seen through TCGETS2.
  KernelTermios2 kernel{};
  if (read && (settings.c_cflag & CBAUD) == kOtherSpeed && ::ioctl(m_master, kGetTermios2, &kernel) == 0) {
    settings.c_ospeed = kernel.c_ospeed;
    settings.c_ispeed = kernel.c_ispeed;
  }
  // A program that turned external processing off would hide its next changes.
  if (read && (settings.c_lflag & EXTPROC) == 0) {
    termios with = settings;
    with.c_lflag |= EXTPROC;
    ::tcsetattr(m_master, TCSANOW, &with);
  }
  return read;
}

// Also stops the slave's output until the next open is served: a program's
// first write then waits, holding the front open, until the front has found
// who opened it, so that a program that writes and closes at once ("printf x
// > front") is still found and named. The pty keeps the stop from one open to
// the next.
void PtyFront::ResetSlaveSettings() {
  int slave = OpenSlave();
  if (slave < 0) return;
  m_keptShown = true;
  ::tcsetattr(slave, TCSANOW, &m_kept);
  ::tcflow(slave, TCOOFF);
  // A rate outside the table is only set through TCSETS2.
  KernelTermios2 kernel{};
  if (cfgetospeed(&m_kept) == kOtherSpeed && ::ioctl(slave, kGetTermios2, &kernel) == 0) {
    kernel.c_ispeed = m_kept.c_ispeed;
    kernel.c_ospeed = m_kept.c_ospeed;
    ::ioctl(slave, kSetTermios2, &kernel);
  }
  CloseSlave(slave);
  // The host's own change and anything the last program left are not news.
  std::uint8_t discard[kReadChunk + 1];
  while (::read(m_master, discard, sizeof discard) > 0) {}
}

// The front's own open of the slave, to set or ask something of the pty. It
// is for reading alone, so that inotify tells its close apart from the close
// of a program that opened for writing (most do). Its open is told as a
// program's is: what inotify told is read before the open and right after
// it, so that at most a program's open made in between is told beside the
// front's own (TakeSlaveEvents sorts it out), not one made while the front
// uses the pty.
int PtyFront::OpenSlave() {
  if (m_countOwnOpens) TakeSlaveEvents(false);
  int slave = ::open(m_slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave >= 0 && m_countOwnOpens) {
    m_opens.OwnOpened();
    HoldAtOwnOpenForTest(m_stopPipe[0]);
    TakeSlaveEvents(false);
    HoldAtOwnOpenForTest(m_stopPipe[0]);
  }
  return slave;
}

// The close of a program that opened for reading alone is told as the
// front's own is: what inotify told is read before the close and right after
// it, so that such a close made while the front used the pty, or right
// after, is not taken for the front's.
//
// Right after the close, the pty shows whether a program holds the front, and
// a program that does told its open by then: the open taken back as the
// front's own held a program's too when the program holds the front now.
void PtyFront::CloseSlave(int slave) {
  if (m_countOwnOpens) TakeSlaveEvents(false);
  ::close(slave);
  if (m_countOwnOpens) {
    m_opens.OwnClosed();
    pollfd master{m_master, POLLIN, 0};
    const bool programHolds = ::poll(&master, 1, 0) >= 0 && (master.revents & POLLHUP) == 0;
    TakeSlaveEvents(false);
    if (programHolds) m_opens.SeenHeld();
  }
}

// Inotify tells every open and close of the slave on its own (Start), but
// not whose it is: m_opens sorts them out.
void PtyFront::TakeSlaveEvents(bool nobodyHolds) {
  std::vector<std::uint32_t> told;
  {
    // What inotify holds is read here too, so that everything told up to now
    // is taken, in order after what the reader took before.
    std::lock_guard guard(m_eventsLock);
    ReadInotifyLocked();
    told.swap(m_slaveEvents);
  }
  m_opens.Take(told, nobodyHolds);
}

void PtyFront::ReadInotifyLocked() {
  alignas(inotify_event) char events[4096];
  ssize_t got;
  while ((got = ::read(m_inotify, events, sizeof events)) > 0) {
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      inotify_event event;
      std::memcpy(&event, events + at, sizeof event);
      at += static_cast<ssize_t>(sizeof event + event.len);
      // The folder's word of it (or of another pty) is left out.
      if (event.wd == m_slaveWatch) m_slaveEvents.push_back(event.mask);
      // Only when the reader could not keep up: what was lost is not known.
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        std::fprintf(stderr, "kestrova-host: %s: inotify lost word of opens and closes; some may not be captured\n",
                     m_slavePath.c_str());
      }
    }
  }
}

void PtyFront::ReadEvents() {
  for (;;) {
    pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    bool slaveTold;
    {
      std::lock_guard guard(m_eventsLock);
      ReadInotifyLocked();
      slaveTold = !m_slaveEvents.empty();
    }
    if (slaveTold) {
      std::uint64_t one = 1;
      (void)!::write(m_eventsReady, &one, sizeof one);
    }
  }
}

std::optional<PortSettings> PtyFront::ReadPort() const { return m_readPort ? m_readPort() : std::nullopt; }

void PtyFront::ResumeSlaveOutput() {
  int slave = OpenSlave();
  if (slave < 0) return;
  ::tcflow(slave, TCOON);
  CloseSlave(slave);
}

void PtyFront::StopSlaveOutput() {
  int slave = OpenSlave();
  if (slave < 0) return;
  ::tcflow(slave, TCOOFF);
  CloseSlave(slave);
}

bool PtyFront::HangUpSlave() {
  int slave = OpenSlave();
  if (slave < 0) return false;
  bool hungUp = ::ioctl(slave, TIOCVHANGUP) == 0;
  CloseSlave(slave);
  return hungUp;
}

void PtyFront::ShowWhatThePortKeeps() {
  std::optional<PortSettings> port = ReadPort();
  if (!port) return;
  termios shown = FrontSettingsOf(*port);
  if (!RequestsForChange(m_kept, shown).empty()) {
    m_kept = shown;
    m_keptShown = false;
  }
  if (!m_keptShown && !SlaveHeldOpen()) ResetSlaveSettings();
}

void PtyFront::Run() {
  for (;;) {
    pollfd fds[3] = {{m_eventsReady, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}, {m_released, POLLIN, 0}};
    // Until an open is served, the gate keeps what arrives once a program has
    // opened the front, which the front learns only when it wakes.
    WatchArrivals(true);
    // What the reader tells from now on wakes the front again.
    std::uint64_t told;
    (void)!::read(m_eventsReady, &told, sizeof told);
    // The pty's state first, then what inotify told: an open the state no
    // longer shows has told its open and its close by then.
    const bool held = SlaveHeldOpen();
    TakeSlaveEvents(!held);
    // Opens whose program closed the front again before the front came to
    // them, in order before the open that holds it now: the last one told,
    // when that one is told still open, or when its program is gone but left
    // what it wrote unread (written after the last open served ended, so it
    // is that program's, and is served with it).
    if (m_opens.Unserved() > (held ? 1 : 0)) {
      ServeGoneOpen();
      m_opens.ServedGone();
      continue;
    }
    if (!held) {
      // Nobody has the port: what arrives now is nobody's.
      HoldArrivals(false);
      if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) break;
      if (fds[2].revents != 0) {
        std::uint64_t count;
        (void)!::read(m_released, &count, sizeof count);
        ShowWhatThePortKeeps();
      }
      continue;
    }
    HoldAtOpenForTest(m_stopPipe[0]);
    m_opens.ServedHeld();
    Serve();
    pollfd stop{m_stopPipe[0], POLLIN, 0};
    if (::poll(&stop, 1, 0) > 0) break;
  }
  WatchArrivals(false);
  HoldArrivals(false);
}

// The configured line is the host's setting, not the program's: the host opens
// the port in its own name, sets it and closes again, before the program's open.
// The port keeps it, as a serial port keeps its settings from one open to the next.
void PtyFront::SetConfiguredLine(const termios& settings) {
  PEPROCESS self = CreateProcessFor(::getpid());
  PFILE_OBJECT file = nullptr;
  if (NT_SUCCESS(OpenWin32Device(self, u"\\\\.\\" + m_portName, &file))) {
    CallControl(self, file, LineControlRequest(settings));
    CloseDevice(self, file);
  }
  ObfDereferenceObject(self);
}

void PtyFront::ServeGoneOpen() {
  PEPROCESS process = CreateProcessForImage({});
  PFILE_OBJECT file = nullptr;
  if (NT_SUCCESS(OpenWin32Device(process, u"\\\\.\\" + m_portName, &file))) {
    // The timeouts every open of the front sets, as the port keeps them.
    std::optional<PortSettings> port = ReadPort();
    CallControl(process, file, TimeoutsRequest(port ? FrontSettingsOf(*port) : m_kept));
    CloseDevice(process, file);
  }
  ObfDereferenceObject(process);
  // As after any open, the next program finds what the port keeps (the pty is
  // left alone when that has not changed: each open of it by the front is one
  // more that a program's may be folded into).
  ShowWhatThePortKeeps();
}

// One open of the front, from the program's open to its last close.
void PtyFront::Serve() {
  HoldArrivals(true);
  WatchArrivals(false);
  auto session = std::make_shared<Session>();
  const Holder holder = FindHolder(m_slavePath);
  session->process = CreateProcessForImage(holder.executable);
  session->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The program's changes are measured against what the port keeps, whoever
  // set it; what termios cannot say goes to the port as the port has it.
  std::optional<PortSettings> port = ReadPort();
  termios known = port ? FrontSettingsOf(*port) : m_kept;
  std::optional<FrontLine> line;
  {
    std::lock_guard guard(m_lineLock);
    line = m_line;
  }
  // The pty shows 8 data bits and no parity whatever the program set: the
  // front's settings carry the configured ones instead, so a change the program
  // makes (its stop bits) goes to the port with them, and the pty's are never
  // passed on as if the program had chosen them.
  if (line) {
    ApplyFrontLine(known, *line);
    SetConfiguredLine(known);
  }
  NTSTATUS opened = OpenWin32Device(session->process, u"\\\\.\\" + m_portName, &session->file);
  HoldArrivals(false);

  auto control = [&](const ControlRequest& request) { CallControl(session->process, session->file, request); };
  // Issues a read or write for the program; when it ends, `ended` runs under
  // the session's lock (while the session lives) and the front wakes.
  auto issue = [&](const std::shared_ptr<KernelRequest>& request, auto ended) {
    std::weak_ptr<Session> weak = session;
    return IssueKernelRequest(session->process, session->file, request,
                              [weak, ended = std::move(ended)](NTSTATUS status, ULONG_PTR bytes) mutable {
                                std::shared_ptr<Session> s = weak.lock();
                                if (!s) return;
                                {
                                  std::lock_guard guard(s->lock);
                                  ended(*s, status, bytes);
                                }
                                std::uint64_t one = 1;
                                (void)!::write(s->wake, &one, sizeof one);
                              });
  };
  auto startRead = [&] {
    auto request = std::make_shared<KernelRequest>();
    request->major = IRP_MJ_READ;
    {
      std::lock_guard guard(session->lock);
      ++session->readsPending;
      request->output.swap(session->spareOutput);
    }
    request->output.resize(kDeviceReadLength);
    KernelRequest* raw = request.get();
    const NTSTATUS issued = issue(request, [raw](Session& s, NTSTATUS status, ULONG_PTR bytes) {
      std::size_t length = 0;
      if (!NT_ERROR(status)) length = static_cast<std::size_t>(std::min<ULONG_PTR>(bytes, raw->output.size()));
      s.DeliverLocked(raw->output.data(), length);
      s.spareOutput = std::move(raw->output);
      --s.readsPending;
      // A read that failed (the device went away) is not repeated. One that
      // waited and was cancelled is: a capture that stops cancels the
      // requests pending below its filter, and the program goes on reading.
      if (!NT_SUCCESS(status) && status != STATUS_CANCELLED) s.readFailed = true;
    });
    // Refused at once (the device goes away, or aborts its reads on a line
    // error until the error is cleared): not repeated either.
    if (!NT_SUCCESS(issued)) {
      std::lock_guard guard(session->lock);
      session->readFailed = true;
    }
  };
  // The next read waits until the program's pty took what the last one brought:
  // the front holds at most one read's data, and what comes meanwhile stays in
  // the port's own receive buffer, where its flow control sees it.
  auto startWrite = [&](const std::uint8_t* data, std::size_t length) {
    auto request = std::make_shared<KernelRequest>();
    request->major = IRP_MJ_WRITE;
    request->input.assign(data, data + length);
    {
      std::lock_guard guard(session->lock);
      session->writePending = true;
    }
    KernelRequest* raw = request.get();
    const NTSTATUS issued = issue(request, [raw](Session& s, NTSTATUS status, ULONG_PTR bytes) {
      s.writePending = false;
      if (status == STATUS_CANCELLED) {
        const std::size_t sent = std::min<std::size_t>(bytes, raw->input.size());
        s.unsent.assign(raw->input.begin() + static_cast<std::ptrdiff_t>(sent), raw->input.end());
      }
    });
    // Refused at once (the device goes away, or aborts its writes on a line
    // error until the error is cleared): what it carried is lost, as a
    // program's failed write is.
    if (!NT_SUCCESS(issued)) {
      std::lock_guard guard(session->lock);
      session->unsent.clear();
    }
  };
  // Whether the front itself aborted the write pending (a program's transmit
  // flush): what that write had not sent is dropped.
  bool writeAborted = false;
  auto keepReadPending = [&] {
    {
      std::lock_guard guard(session->lock);
      if (session->readFailed || session->readsPending > 0 || session->HoldsDataLocked()) return;
    }
    startRead();
  };
  // The program flushed what it had received (pyserial does at every open),
  // but the front learns of it only when it reads the master, and the port may
  // have received more meanwhile, after the flush. Only what the front held
  // from before the flush is dropped. The program's purge still goes to the
  // port, so that the capture shows what it asked; a read first takes what the
  // port holds into the front, and the line is held back at the gate until the
  // purge is done, so that the purge drops nothing that may have come after
  // the flush. The read is issued even when one is pending: that one may have
  // ended already, with its end on the way.
  auto purgeAfterFlush = [&](std::uint32_t purge) {
    bool readFailed;
    {
      std::lock_guard guard(session->lock);
      session->DropBeforeFlushLocked();
      readFailed = session->readFailed;
    }
    HoldArrivals(true);
    if (!readFailed) startRead();
    control(PurgeRequest(purge));
    HoldArrivals(false);
  };

  bool open = NT_SUCCESS(opened);
  session->master = m_master;
  // Set once the programs this open serves are gone and another opened the
  // front: its writes wait for an open of its own.
  bool outputStopped = false;
  if (open) {
    control(TimeoutsRequest(known));
    TakeSlaveEvents(false);
    if (m_opens.Unserved() > 0) {
      outputStopped = true;
    } else {
      ResumeSlaveOutput();
    }
  } else if (HangUpSlave()) {
    // The port is not to be had (another client holds it): as an open of it
    // fails, the program's use of the front does, rather than go nowhere.
    // The front waits for the program to let go of what it holds (a while at
    // most), so that the next open is a new one.
    ObfDereferenceObject(session->process);
    pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    const auto until = std::chrono::steady_clock::now() + kCloseGrace;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count()) + 1) < 0 || fds[1].revents != 0 ||
          (fds[0].revents & POLLHUP) != 0) {
        break;
      }
      std::uint8_t discard[kReadChunk + 1];
      if ((fds[0].revents & POLLIN) != 0 && ::read(m_master, discard, sizeof discard) < 0 && errno != EAGAIN) break;
    }
    if (!SlaveHeldOpen()) ResetSlaveSettings();
    return;
  } else {
    ResumeSlaveOutput();
  }
  // What a notice asks of the port: purges for the program's flushes, and the
  // control requests its termios change stands for. A transmit flush made
  // while a write is pending aborts that write too (`writeWaits`), as a Windows
  // program's purge of the transmit side does: a flush drops what was not sent.
  auto handleNotice = [&](std::uint8_t notice, bool writeWaits) {
    std::uint32_t purge = 0;
    if ((notice & TIOCPKT_FLUSHREAD) != 0) purge |= SERIAL_PURGE_RXCLEAR;
    if ((notice & TIOCPKT_FLUSHWRITE) != 0) {
      purge |= SERIAL_PURGE_TXCLEAR;
      if (writeWaits) purge |= SERIAL_PURGE_TXABORT;
    }
    if ((purge & SERIAL_PURGE_RXCLEAR) != 0) {
      HoldAtFlushForTest(m_stopPipe[0]);
      purgeAfterFlush(purge);
    } else if (purge != 0) {
      control(PurgeRequest(purge));
    }
    if ((purge & SERIAL_PURGE_TXABORT) != 0) writeAborted = true;
    if ((notice & TIOCPKT_IOCTL) != 0) {
      termios now;
      if (ReadSlaveSettings(now)) {
        if (line) ApplyFrontLine(now, *line);
        std::vector<ControlRequest> requests = RequestsForChange(known, now, port.value_or(PortSettings{}));
        for (const ControlRequest& request : requests) control(request);
        known = now;
        // What the port runs at now, for the next change (a rate after a hang-up).
        if (!requests.empty()) {
          if (std::optional<PortSettings> after = ReadPort()) port = after;
        }
      }
    }
  };
  // Whether the program's flow control (RTS/CTS, XON/XOFF) is not what the
  // port was last told.
  auto flowChanged = [&] {
    termios now;
    if (!ReadSlaveSettings(now)) return false;
    return (now.c_cflag & CRTSCTS) != (known.c_cflag & CRTSCTS) ||
           (now.c_iflag & (IXON | IXOFF)) != (known.c_iflag & (IXON | IXOFF));
  };
  // A notice read while a write was pending, but for what it asks beyond a
  // receive flush: that concerns what the program sent (new settings), so it
  // waits for the write, as the program's next data does; a change of flow
  // control and a transmit flush do not (below).
  std::uint8_t noticeAfterWrite = 0;

  // Every program this open served has closed the front. The slave's output
  // stops first, so that a program that opens the front from now on writes
  // only once the front serves its own open, not into this one as it winds
  // down; the stop's notice (and what came before it) is read, then the open
  // ends. True when it is to end now.
  auto lastHolderGone = [&] {
    if (outputStopped) return true;
    StopSlaveOutput();
    outputStopped = true;
    return false;
  };
  std::uint8_t buffer[kReadChunk + 1];
  // Once the program closed the pty while a write was pending: when the front
  // gives up on that write.
  std::optional<std::chrono::steady_clock::time_point> giveUpAt;
  for (;;) {
    bool pendingOut, writing;
    std::vector<std::uint8_t> unsent;
    {
      std::lock_guard guard(session->lock);
      session->WriteHeldLocked();
      pendingOut = session->HoldsDataLocked();
      writing = session->writePending;
      if (!writing) unsent.swap(session->unsent);
    }
    if (!writing) {
      // A write that waited and was cancelled though the program did not
      // flush (a capture that stops cancels the requests pending below its
      // filter): the program wrote it, so the rest goes again, in order.
      if (!std::exchange(writeAborted, false) && !unsent.empty() && open) {
        startWrite(unsent.data(), unsent.size());
        continue;
      }
    }
    if (!writing && noticeAfterWrite != 0) {
      handleNotice(std::exchange(noticeAfterWrite, 0), false);
      continue;
    }
    // Every program that held the front when this open was served has closed
    // it, and a program opened it since: the pty's state need not show the
    // close in between (the next open came first), inotify does. The slave's
    // output stops, so that the new program's writes wait for its own open;
    // this open ends once a write still pending has its end and what the pty
    // holds is read (written, but for a moment's worth, before the close).
    if (m_opens.Unserved() > 0 && !writing) {
      if (!outputStopped) {
        StopSlaveOutput();
        outputStopped = true;
      }
      pollfd input{m_master, POLLIN | POLLPRI, 0};
      if (::poll(&input, 1, 0) == 0 || (input.revents & (POLLIN | POLLPRI)) == 0) break;
    }
    if (open) keepReadPending();
    if (giveUpAt && !writing) giveUpAt = std::chrono::steady_clock::now() + kCloseGrace;  // it moved on
    // While a write is pending the pty's data is read no further (the next data
    // waits its turn), but its notices are: a notice pending makes a read bring
    // the notice alone, and a receive flush among them has to be handled before
    // the front can hand on what it holds. Its hang-up is still seen; after it,
    // the pty is left out.
    short events = static_cast<short>(POLLPRI | (writing ? 0 : POLLIN) | (pendingOut ? POLLOUT : 0));
    pollfd fds[4] = {{giveUpAt && writing ? -1 : m_master, events, 0},
                     {session->wake, POLLIN, 0},
                     {m_stopPipe[0], POLLIN, 0},
                     {m_eventsReady, POLLIN, 0}};
    int timeout = -1;
    if (giveUpAt && writing) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*giveUpAt - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;  // the close cancels it
      timeout = static_cast<int>(left.count()) + 1;
    }
    if (::poll(fds, 4, timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) break;
    if (fds[3].revents != 0) {
      std::uint64_t told;
      (void)!::read(m_eventsReady, &told, sizeof told);
      TakeSlaveEvents(false);
    }
    if (writing && (fds[0].revents & (POLLHUP | POLLERR)) != 0 && !giveUpAt) {
      giveUpAt = std::chrono::steady_clock::now() + kCloseGrace;
      continue;
    }
    if (fds[1].revents != 0) {
      std::uint64_t count;
      (void)!::read(session->wake, &count, sizeof count);
    }
    if (pendingOut && (fds[0].revents & POLLOUT) != 0) {
      std::lock_guard guard(session->lock);
      session->WriteHeldLocked();
    }
    if ((fds[0].revents & (POLLIN | POLLPRI)) != 0) {
      ssize_t got = ::read(m_master, buffer, sizeof buffer);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) {  // EIO: the last holder closed the slave
        if (lastHolderGone()) break;
        continue;
      }
      if (buffer[0] == TIOCPKT_DATA) {
        if (got > 1 && open) startWrite(buffer + 1, static_cast<std::size_t>(got - 1));
        continue;
      }
      if (!open) continue;
      std::uint8_t notice = buffer[0];
      if (writing) {
        noticeAfterWrite |= static_cast<std::uint8_t>(notice & ~TIOCPKT_FLUSHREAD);
        notice &= TIOCPKT_FLUSHREAD;
        // A change of flow control goes at once, with what waited before it:
        // the write may be what that flow control holds back, and would hold
        // the change that lets it go for as long as the program holds the front.
        if ((buffer[0] & TIOCPKT_IOCTL) != 0 && flowChanged()) notice |= std::exchange(noticeAfterWrite, 0);
        // So does a transmit flush: the write may be one flow control holds
        // for good, and the flush is what ends it (the port cancels it).
        if ((buffer[0] & TIOCPKT_FLUSHWRITE) != 0) notice |= std::exchange(noticeAfterWrite, 0);
      }
      handleNotice(notice, writing);
    } else if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
      if (lastHolderGone()) break;
    }
  }
  {
    // A read that ends from now on leaves its data with the session.
    std::lock_guard guard(session->lock);
    session->ending = true;
  }
  HoldAtCloseForTest(m_stopPipe[0]);
  // A program that closes the front and opens it again at once (pyserial in a
  // loop of opens) may be open again, its flush made, before the port is:
  // what arrives from now on is kept at the gate for it, until the next open
  // is served or the front is found free.
  HoldArrivals(true);
  // What the port took from the line before the gate held reaches it before
  // the close, while a read of this open can still take it.
  if (open) WaitForPortWorkQueued();
  // What came before, a read of this open may have taken, or take before the
  // close ends it. When a program holds the front again by now, that came
  // after its open (maybe after its flush too, and is the far end's answer to
  // it): it goes to the pty, as it would have, had this open run a moment
  // longer. When nobody holds the front, it is nobody's.
  const bool heldAgain = open && SlaveHeldOpen();
  if (!heldAgain) {
    std::lock_guard guard(session->lock);
    session->master = -1;
  }
  if (open) {
    CloseDevice(session->process, session->file);
    if (heldAgain) {
      // The close cancels the reads still pending: their ends come soon.
      const auto until = std::chrono::steady_clock::now() + kCloseGrace;
      for (;;) {
        {
          std::lock_guard guard(session->lock);
          if (session->readsPending == 0) break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ended{session->wake, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ended, 1, static_cast<int>(left.count()) + 1) < 0) break;
        std::uint64_t count;
        (void)!::read(session->wake, &count, sizeof count);
      }
      // A read that ends later still leaves its data with the session, not on
      // the next open.
      std::lock_guard guard(session->lock);
      session->PassOnLocked();
      session->master = -1;
    }
    std::optional<PortSettings> left = ReadPort();
    m_kept = left ? FrontSettingsOf(*left) : KeptFrontSettings(known);
    m_keptShown = false;
  }
  ObfDereferenceObject(session->process);
  // A program that opened the front again while this open was wound down is
  // served next as it found the pty: a reset now would undo the settings it
  // made and drop what it asked of the front, so its change never reached the
  // port.
  if (!SlaveHeldOpen()) {
    ResetSlaveSettings();
    WatchArrivals(true);
    HoldArrivals(false);
  }
}

void PtyFront::HoldArrivals(bool held) {
  if (held == m_arrivalsHeld) return;
  m_arrivalsHeld = held;
  if (m_arrivalHold) m_arrivalHold(held);
}

void PtyFront::WatchArrivals(bool watch) {
  if (!watch && !m_arrivalsWatched) return;
  m_arrivalsWatched = watch;
  if (!m_arrivalWatch) return;
  if (watch) {
    m_arrivalWatch([this] { return SlaveHeldOpen(); });
  } else {
    m_arrivalWatch({});
  }
}

}  // namespace host
