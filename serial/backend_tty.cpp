// A real serial line (or a pty) under a serial port device, through termios. The line
// is opened raw and non-blocking; one thread waits for input, for room to write and,
// where the device has modem lines, for their changes, and tells the driver.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/termios2.h"
#include "platform/text.h"
#include "serial/backend.h"

namespace serial {
namespace {

std::string ErrnoText(const char* what, int error) {
  return std::string(what) + ": " + std::system_category().message(error);
}

struct BaudEntry {
  std::uint32_t baud;
  speed_t speed;
};

constexpr BaudEntry kBaudTable[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},         {200, B200},
    {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},   {230400, B230400},
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

class TtyBackend final : public Backend {
 public:
  explicit TtyBackend(std::string path) : m_path(std::move(path)) {}
  ~TtyBackend() override { Close(); }

  bool Open(std::string& error) override;
  void Close() override;
  void SetEvents(BackendEvents* events) override;
  TransmitResult Transmit(const std::uint8_t* data, std::size_t length, std::size_t& taken) override;
  std::size_t TransmitBacklog() override;
  std::size_t Receive(std::uint8_t* buffer, std::size_t capacity) override;
  std::size_t ReceiveAvailable() override;
  void PurgeReceive() override;
  void PurgeTransmit() override;
  bool Configure(const LineSettings& settings, std::string& error) override;
  void SetModemControl(bool dtr, bool rts) override;
  std::uint32_t ModemStatus() override;
  void SetBreak(bool on) override;
  std::wstring Description() const override { return text::FromUtf8(m_path); }
  void SetLostHandler(std::function<void(int error)> handler) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lost = std::move(handler);
  }

 private:
  static constexpr std::size_t kBufferSize = 65536;
  void Watch();
  void Wake();
  template <typename Call>
  void Notify(Call call);

  std::string m_path;
  int m_fd = -1;
  termios m_saved{};  // the line's settings before Open
  int m_wake[2] = {-1, -1};
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};

  std::mutex m_lock;
  std::condition_variable m_idle;
  BackendEvents* m_events = nullptr;
  int m_callbacksInFlight = 0;
  std::deque<std::uint8_t> m_received;
  bool m_wantsWrite = false;
  bool m_hasModemLines = true;
  std::uint32_t m_modem = 0;
  bool m_dtr = false;
  bool m_rts = false;
  std::function<void(int error)> m_lost;
};

template <typename Call>
void TtyBackend::Notify(Call call) {
  BackendEvents* events;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    events = m_events;
    if (!events) return;
    ++m_callbacksInFlight;
  }
  call(*events);
  std::lock_guard<std::mutex> guard(m_lock);
  if (--m_callbacksInFlight == 0) m_idle.notify_all();
}

bool TtyBackend::Open(std::string& error) {
  if (m_fd >= 0) {
    error = "the line is already open";
    return false;
  }
  int fd = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = ErrnoText(m_path.c_str(), errno);
    return false;
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    error = ErrnoText("tcgetattr", errno);
    ::close(fd);
    return false;
  }
  // The line's own settings go back when the port closes: the tty is the
  // machine's, and others use it without this host.
  m_saved = tio;
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetspeed(&tio, B9600);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    error = ErrnoText("tcsetattr", errno);
    ::close(fd);
    return false;
  }
  if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    error = ErrnoText("pipe2", errno);
    ::close(fd);
    return false;
  }
  int lines = 0;
  m_hasModemLines = ::ioctl(fd, TIOCMGET, &lines) == 0;
  m_fd = fd;
  m_stopping = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_received.clear();
    m_wantsWrite = false;
    m_modem = 0;
  }
  m_thread = std::thread([this] { Watch(); });
  return true;
}

void TtyBackend::Close() {
  if (m_fd < 0) return;
  m_stopping = true;
  Wake();
  m_thread.join();
  ::tcsetattr(m_fd, TCSANOW, &m_saved);
  ::close(m_fd);
  ::close(m_wake[0]);
  ::close(m_wake[1]);
  m_fd = m_wake[0] = m_wake[1] = -1;
  std::lock_guard<std::mutex> guard(m_lock);
  m_received.clear();
}

void TtyBackend::SetEvents(BackendEvents* events) {
  std::unique_lock<std::mutex> guard(m_lock);
  m_events = events;
  if (!events) m_idle.wait(guard, [&] { return m_callbacksInFlight == 0; });
}

void TtyBackend::Wake() {
  char byte = 0;
  [[maybe_unused]] ssize_t ignored = ::write(m_wake[1], &byte, 1);
}

std::uint32_t ModemBits(int lines) {
  std::uint32_t bits = 0;
  if (lines & TIOCM_CTS) bits |= kModemCts;
  if (lines & TIOCM_DSR) bits |= kModemDsr;
  if (lines & TIOCM_RI) bits |= kModemRing;
  if (lines & TIOCM_CD) bits |= kModemDcd;
  return bits;
}

void TtyBackend::Watch() {
  bool hungUp = false;
  bool lost = false;
  while (!m_stopping) {
    bool wantRead, wantWrite;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      wantRead = m_received.size() < kBufferSize && !hungUp;
      wantWrite = m_wantsWrite;
    }
    pollfd fds[2] = {{m_fd, 0, 0}, {m_wake[0], POLLIN, 0}};
    if (wantRead) fds[0].events |= POLLIN;
    if (wantWrite) fds[0].events |= POLLOUT;
    // Modem lines have no readiness event of their own: look at them a few times a
    // second. A hung-up pty (no one on the other side) is retried at the same pace.
    int timeout = (m_hasModemLines || hungUp) ? 100 : -1;
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (::read(m_wake[0], drain, sizeof drain) > 0) {}
    }
    hungUp = false;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      std::uint8_t chunk[4096];
      ssize_t got = ::read(m_fd, chunk, sizeof chunk);
      if (got > 0) {
        {
          std::lock_guard<std::mutex> guard(m_lock);
          std::size_t keep = std::min<std::size_t>(got, kBufferSize - std::min(kBufferSize, m_received.size()));
          m_received.insert(m_received.end(), chunk, chunk + keep);
        }
        Notify([](BackendEvents& events) { events.OnReceiveReady(); });
      } else if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        const int error = got < 0 ? errno : EIO;
        hungUp = true;
        // The device is gone (a USB adapter pulled, the far side of a pty ended),
        // or the tty was hung up: neither comes back on this descriptor.
        const bool gone =
            error == EIO || error == ENODEV || error == ENXIO || (got == 0 && (fds[0].revents & POLLHUP) != 0);
        if (gone && !lost) {
          lost = true;
          std::function<void(int)> handler;
          {
            std::lock_guard<std::mutex> guard(m_lock);
            handler = m_lost;
          }
          if (handler) handler(error);
        }
      }
    }
    if (fds[0].revents & POLLOUT) {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        m_wantsWrite = false;
      }
      Notify([](BackendEvents& events) { events.OnTransmitReady(); });
    }
    if (m_hasModemLines) {
      int lines = 0;
      if (::ioctl(m_fd, TIOCMGET, &lines) == 0) {
        std::uint32_t bits = ModemBits(lines);
        bool changed;
        {
          std::lock_guard<std::mutex> guard(m_lock);
          changed = bits != m_modem;
          m_modem = bits;
        }
        if (changed) Notify([](BackendEvents& events) { events.OnModemChange(); });
      }
    }
  }
}

TransmitResult TtyBackend::Transmit(const std::uint8_t* data, std::size_t length, std::size_t& taken) {
  taken = 0;
  if (m_fd < 0 || length == 0) return TransmitResult::kDone;
  ssize_t written = ::write(m_fd, data, length);
  if (written > 0) taken = static_cast<std::size_t>(written);
  if (taken < length) {
    // Full (EAGAIN) or a pty with no reader yet (EIO): ask the watcher to say when
    // the line takes bytes again.
    std::lock_guard<std::mutex> guard(m_lock);
    m_wantsWrite = true;
  }
  if (taken < length) Wake();
  return TransmitResult::kDone;
}

std::size_t TtyBackend::TransmitBacklog() {
  int pending = 0;
  if (m_fd < 0 || ::ioctl(m_fd, TIOCOUTQ, &pending) != 0 || pending < 0) return 0;
  return static_cast<std::size_t>(pending);
}

std::size_t TtyBackend::Receive(std::uint8_t* buffer, std::size_t capacity) {
  std::size_t count;
  bool wasFull;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    wasFull = m_received.size() >= kBufferSize;
    count = std::min(capacity, m_received.size());
    std::copy_n(m_received.begin(), count, buffer);
    m_received.erase(m_received.begin(), m_received.begin() + count);
  }
  if (wasFull && count > 0) Wake();
  return count;
}

std::size_t TtyBackend::ReceiveAvailable() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_received.size();
}

void TtyBackend::PurgeReceive() {
  if (m_fd >= 0) ::tcflush(m_fd, TCIFLUSH);
  std::lock_guard<std::mutex> guard(m_lock);
  m_received.clear();
}

void TtyBackend::PurgeTransmit() {
  if (m_fd >= 0) ::tcflush(m_fd, TCOFLUSH);
}

bool TtyBackend::Configure(const LineSettings& settings, std::string& error) {
  if (m_fd < 0) {
    error = "the line is not open";
    return false;
  }
  if (settings.baudRate == 0) {
    error = "baud rate 0 is not a rate";
    return false;
  }
  const BaudEntry* baud = std::find_if(std::begin(kBaudTable), std::end(kBaudTable),
                                       [&](const BaudEntry& e) { return e.baud == settings.baudRate; });
  termios tio{};
  if (::tcgetattr(m_fd, &tio) != 0) {
    error = ErrnoText("tcgetattr", errno);
    return false;
  }
  // A rate outside the table goes in with the line's other settings, below.
  if (baud != std::end(kBaudTable)) ::cfsetspeed(&tio, baud->speed);
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  switch (settings.wordLength) {
    case 5:
      tio.c_cflag |= CS5;
      break;
    case 6:
      tio.c_cflag |= CS6;
      break;
    case 7:
      tio.c_cflag |= CS7;
      break;
    default:
      tio.c_cflag |= CS8;
      break;
  }
  switch (settings.parity) {
    case 1:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case 2:
      tio.c_cflag |= PARENB;
      break;
    case 3:
      tio.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 4:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  // A UART sends 1.5 stop bits for "two" when words are 5 bits long.
  if (settings.stopBits != 0) tio.c_cflag |= CSTOPB;
  if (settings.ctsFlow || settings.rtsFlow) tio.c_cflag |= CRTSCTS;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (settings.xonXoffOut) tio.c_iflag |= IXON;
  if (settings.xonXoffIn) tio.c_iflag |= IXOFF;
  tio.c_cc[VSTART] = settings.xonChar;
  tio.c_cc[VSTOP] = settings.xoffChar;
  // The settings go in as the kernel takes them, through termios2 for every rate.
  // tcsetattr reads the line back and answers EINVAL when the line's driver kept
  // other data bits or parity than asked (a pty always keeps 8-N, some adapters
  // cannot send 5 or 6 bits) and nothing else changed: a format would be taken or
  // refused by whatever changed with it, and a line that kept such a format would
  // refuse every later request, a rate or a handshake alike.
  platform::KernelTermios2 kernel{};
  if (::ioctl(m_fd, platform::kGetTermios2, &kernel) != 0) {
    error = ErrnoText("TCGETS2", errno);
    return false;
  }
  kernel.c_iflag = tio.c_iflag;
  kernel.c_oflag = tio.c_oflag;
  kernel.c_lflag = tio.c_lflag;
  std::copy_n(tio.c_cc, std::min<std::size_t>(NCCS, sizeof kernel.c_cc), kernel.c_cc);
  // No input rate of its own (CIBAUD): the line receives at the rate it sends.
  kernel.c_cflag = tio.c_cflag & ~(CBAUD << 16);
  kernel.c_ispeed = kernel.c_ospeed = settings.baudRate;
  // Any other rate the device's driver can make (250000, 74880...) goes in as the
  // rate itself; a driver that cannot refuses it. A rate of the table goes by its
  // code, from which the kernel works out the rest.
  const bool otherRate = baud == std::end(kBaudTable);
  if (otherRate) kernel.c_cflag = (kernel.c_cflag & ~CBAUD) | platform::kOtherSpeed;
  if (::ioctl(m_fd, platform::kSetTermios2, &kernel) != 0) {
    error = otherRate ? "baud rate " + std::to_string(settings.baudRate) + ": " + std::system_category().message(errno)
                      : ErrnoText("TCSETS2", errno);
    return false;
  }
  return true;
}

void TtyBackend::SetModemControl(bool dtr, bool rts) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_dtr = dtr;
  m_rts = rts;
  if (m_fd < 0 || !m_hasModemLines) return;
  int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (set) ::ioctl(m_fd, TIOCMBIS, &set);
  if (clear) ::ioctl(m_fd, TIOCMBIC, &clear);
}

std::uint32_t TtyBackend::ModemStatus() {
  if (m_fd < 0) return 0;
  // A pty has no wires: its peer is always there and always ready, so handshakes on
  // CTS, DSR or DCD never hold a pty's traffic back.
  if (!m_hasModemLines) return kModemCts | kModemDsr | kModemDcd;
  int lines = 0;
  if (::ioctl(m_fd, TIOCMGET, &lines) != 0) return 0;
  return ModemBits(lines);
}

void TtyBackend::SetBreak(bool on) {
  if (m_fd >= 0) ::ioctl(m_fd, on ? TIOCSBRK : TIOCCBRK);
}

}  // namespace

std::unique_ptr<Backend> MakeTtyBackend(std::string path) { return std::make_unique<TtyBackend>(std::move(path)); }

}  // namespace serial
