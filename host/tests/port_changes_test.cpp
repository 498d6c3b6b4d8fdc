// Ports that come and go on a running host: a socat pty as a configured tty,
// added to and removed from the configuration, lost when socat ends and back when
// it starts again; every change told to connected clients as a notice. And the
// data bits and parity the configuration gives a front, set in the host's name.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "host/port_host.h"
#include "host/tests/host_fixture.h"
#include "kernel/services_registry.h"
#include "platform/device_setup_socket.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;
namespace wire = platform::wire;
using platform::IDeviceIo;
using platform::SocketDeviceIo;

constexpr std::uint32_t kArrival = wire::kNoticePortArrival;
constexpr std::uint32_t kRemoval = wire::kNoticePortRemoval;
constexpr std::uint32_t kCreate = kvproto::kMajorCreate, kClose = kvproto::kMajorClose,
                        kControl = kvproto::kMajorDeviceControl;
constexpr auto kWait = std::chrono::seconds(20);

struct Notice {
  std::uint32_t event;
  std::wstring port;
  bool operator==(const Notice&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Notice& notice) {
  return out << (notice.event == kArrival   ? "arrival "
                 : notice.event == kRemoval ? "removal "
                                            : "event? ")
             << text::ToUtf8(notice.port);
}

// The notices a client of the host receives, in order.
class NoticeLog {
 public:
  explicit NoticeLog(SocketDeviceIo& io) : m_io(io) {
    m_connected = io.WatchDeviceChanges([this](std::uint32_t event, const std::wstring& port) {
      std::lock_guard guard(m_lock);
      m_notices.push_back(Notice{event, port});
      m_cv.notify_all();
    });
  }
  ~NoticeLog() { m_io.WatchDeviceChanges(nullptr); }
  bool Connected() const { return m_connected == platform::ERROR_SUCCESS; }

  // Waits until `notice` came; the notices up to it are taken from the log.
  std::vector<Notice> TakeUntil(const Notice& notice) {
    std::unique_lock guard(m_lock);
    std::vector<Notice> taken;
    auto found = [&] { return std::find(m_notices.begin(), m_notices.end(), notice) != m_notices.end(); };
    if (!m_cv.wait_for(guard, kWait, found)) return m_notices;
    auto end = std::find(m_notices.begin(), m_notices.end(), notice) + 1;
    taken.assign(m_notices.begin(), end);
    m_notices.erase(m_notices.begin(), end);
    return taken;
  }

 private:
  SocketDeviceIo& m_io;
  std::uint32_t m_connected;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<Notice> m_notices;
};

// The host's hive, written as an administrator would while the host runs.
class MachineHive {
 public:
  explicit MachineHive(const fs::path& root) {
    registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, root / "state" / "HKLM.reg");
  }
  ~MachineHive() { registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, {}); }
  void SetPort(const wchar_t* port, const std::string& tty) {
    ASSERT_TRUE(services::reg::WriteString(host::kHostPortsKey, port, text::FromUtf8(tty)));
  }
  void RemovePort(const wchar_t* port) { ASSERT_TRUE(services::reg::DeleteValue(host::kHostPortsKey, port)); }
};

// The present devices of the Ports class, by port name, as the program enumerates them.
std::vector<std::wstring> PresentPorts(const fs::path& socket) {
  platform::SocketDeviceSetup setup(socket);
  std::vector<std::wstring> names;
  for (const platform::DeviceEntry& device : setup.PresentDevices(L"{4D36E978-E325-11CE-BFC1-08002BE10318}")) {
    if (device.portName) names.push_back(*device.portName);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A socat pty pair with links A and B in `folder`, stopped by its process id.
class SocatPair {
 public:
  explicit SocatPair(const fs::path& folder)
      : m_peer({"/bin/sh", "-c",
                "exec socat -d -d pty,raw,echo=0,link=" + (folder / "A").string() +
                    " pty,raw,echo=0,link=" + (folder / "B").string() + " 2>&1"}) {
    std::string line;
    while (!m_started && m_peer.ReadLine(line))
      m_started = line.find("starting data transfer loop") != std::string::npos;
  }
  bool Started() const { return m_started; }
  void Stop() {
    m_peer.Terminate();
    m_peer.Wait();
  }

 private:
  Peer m_peer;
  bool m_started = false;
};

// Reads from `fd` until `expected` came or the wait ends.
std::string ReadFor(int fd, std::size_t expected) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (got.size() < expected && std::chrono::steady_clock::now() < deadline) {
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
      got.append(buffer, static_cast<std::size_t>(n));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return got;
}

class PortChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kv-ttys-XXXXXX").string();
    m_ttys = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_ttys, ignored);
  }
  HostProcess m_host;
  fs::path m_ttys;
};

TEST_F(PortChangesTest, AConfiguredTtyComesAndGoesWithTheConfigurationAndWithItsDevice) {
  auto socat = std::make_unique<SocatPair>(m_ttys);
  ASSERT_TRUE(socat->Started());
  std::string output;
  ASSERT_TRUE(m_host.Start(output)) << output;
  SocketDeviceIo io(m_host.Socket());
  NoticeLog notices(io);
  ASSERT_TRUE(notices.Connected());
  ASSERT_EQ(PresentPorts(m_host.Socket()), (std::vector<std::wstring>{L"COM1", L"COM2"}));

  // Configured while the host runs: the tty replaces the virtual pair.
  MachineHive hive(m_host.Root());
  hive.SetPort(L"COM5", (m_ttys / "A").string());
  EXPECT_EQ(notices.TakeUntil({kArrival, L"COM5"}),
            (std::vector<Notice>{{kRemoval, L"COM1"}, {kRemoval, L"COM2"}, {kArrival, L"COM5"}}));
  EXPECT_EQ(PresentPorts(m_host.Socket()), (std::vector<std::wstring>{L"COM5"}));
  EXPECT_FALSE(fs::exists(m_host.Front("COM1")));
  {
    // A working port: what a program writes on its front comes out at socat's far end.
    int far = ::open((m_ttys / "B").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(far, 0);
    int front = ::open(m_host.Front("COM5").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(front, 0) << std::strerror(errno);
    ASSERT_EQ(::write(front, "plugged", 7), 7);
    EXPECT_EQ(ReadFor(far, 7), "plugged");
    ::close(front);
    ::close(far);
  }

  // socat ends: the tty answers EIO and the port is surprise-removed.
  socat->Stop();
  EXPECT_EQ(notices.TakeUntil({kRemoval, L"COM5"}), (std::vector<Notice>{{kRemoval, L"COM5"}}));
  EXPECT_EQ(PresentPorts(m_host.Socket()), std::vector<std::wstring>{});
  EXPECT_FALSE(fs::exists(m_host.Front("COM5")));

  // Plugged in again (a new socat at the same path): the port comes back.
  socat = std::make_unique<SocatPair>(m_ttys);
  ASSERT_TRUE(socat->Started());
  EXPECT_EQ(notices.TakeUntil({kArrival, L"COM5"}), (std::vector<Notice>{{kArrival, L"COM5"}}));
  EXPECT_EQ(PresentPorts(m_host.Socket()), (std::vector<std::wstring>{L"COM5"}));
  EXPECT_TRUE(fs::is_symlink(m_host.Front("COM5")));

  // Gone from the configuration: removed, and the virtual pair is back.
  hive.RemovePort(L"COM5");
  EXPECT_EQ(notices.TakeUntil({kArrival, L"COM2"}),
            (std::vector<Notice>{{kRemoval, L"COM5"}, {kArrival, L"COM1"}, {kArrival, L"COM2"}}));
  EXPECT_EQ(PresentPorts(m_host.Socket()), (std::vector<std::wstring>{L"COM1", L"COM2"}));
  socat->Stop();
}

TEST_F(PortChangesTest, APortHeldOpenThroughTheSocketLeavesAtOnceAndItsHandleFailsAfter) {
  auto socat = std::make_unique<SocatPair>(m_ttys);
  ASSERT_TRUE(socat->Started());
  MachineHive hive(m_host.Root());
  hive.SetPort(L"COM7", (m_ttys / "A").string());
  std::string output;
  ASSERT_TRUE(m_host.Start(output)) << output;
  SocketDeviceIo io(m_host.Socket());
  NoticeLog notices(io);
  IDeviceIo::Handle port;
  ASSERT_EQ(io.Open(L"\\\\.\\COM7", port), platform::ERROR_SUCCESS);
  // A read waits on the port when its tty goes away.
  std::vector<std::uint8_t> buffer(16);
  platform::Overlapped read;
  ASSERT_EQ(io.Read(port, buffer.data(), 16, nullptr, &read), platform::ERROR_IO_PENDING);
  socat->Stop();
  EXPECT_EQ(notices.TakeUntil({kRemoval, L"COM7"}), (std::vector<Notice>{{kRemoval, L"COM7"}}));
  std::uint32_t bytes;
  EXPECT_NE(io.GetOverlappedResult(port, read, bytes, true), platform::ERROR_SUCCESS);
  EXPECT_NE(io.Write(port, "x", 1, &bytes, nullptr), platform::ERROR_SUCCESS);
  EXPECT_EQ(io.Close(port), platform::ERROR_SUCCESS);
  // With the last handle closed the port can come back at once.
  socat = std::make_unique<SocatPair>(m_ttys);
  ASSERT_TRUE(socat->Started());
  EXPECT_EQ(notices.TakeUntil({kArrival, L"COM7"}), (std::vector<Notice>{{kArrival, L"COM7"}}));
  ASSERT_EQ(io.Open(L"\\\\.\\COM7", port), platform::ERROR_SUCCESS);
  io.Close(port);
  socat->Stop();
}

// The device instance of a present port, as device setup lists it.
std::wstring InstanceOf(const fs::path& socket, const std::wstring& port) {
  platform::SocketDeviceSetup setup(socket);
  for (const platform::DeviceEntry& device : setup.PresentDevices(L"{4D36E978-E325-11CE-BFC1-08002BE10318}")) {
    if (device.portName == port) return device.instanceId;
  }
  return {};
}

TEST_F(PortChangesTest, APortRemovedThroughDeviceSetupLeavesAndStaysAwayUntilConfiguredAnew) {
  auto socat = std::make_unique<SocatPair>(m_ttys);
  ASSERT_TRUE(socat->Started());
  MachineHive hive(m_host.Root());
  hive.SetPort(L"COM5", (m_ttys / "A").string());
  hive.SetPort(L"COM6", (m_ttys / "B").string());
  std::string output;
  ASSERT_TRUE(m_host.Start(output)) << output;
  SocketDeviceIo io(m_host.Socket());
  NoticeLog notices(io);
  ASSERT_TRUE(notices.Connected());
  platform::SocketDeviceSetup setup(m_host.Socket());
  const std::wstring instance = InstanceOf(m_host.Socket(), L"COM5");
  ASSERT_FALSE(instance.empty());

  // Refused while a handle is open on the port: nothing changes.
  IDeviceIo::Handle held;
  ASSERT_EQ(io.Open(L"\\\\.\\COM5", held), platform::ERROR_SUCCESS);
  EXPECT_EQ(setup.RemoveDevice(instance), platform::ERROR_GEN_FAILURE);
  EXPECT_EQ(io.Close(held), platform::ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_symlink(m_host.Front("COM5")));

  // Done: the port leaves as an unplugged one does.
  EXPECT_EQ(setup.RemoveDevice(instance), 0u);
  EXPECT_EQ(notices.TakeUntil({kRemoval, L"COM5"}), (std::vector<Notice>{{kRemoval, L"COM5"}}));
  EXPECT_FALSE(fs::exists(m_host.Front("COM5")));
  EXPECT_EQ(PresentPorts(m_host.Socket()), (std::vector<std::wstring>{L"COM6"}));
  EXPECT_NE(io.Open(L"\\\\.\\COM5", held), platform::ERROR_SUCCESS);

  // The host goes over its ports after each change of the configuration; two
  // changes in turn, and COM5 is not plugged again by either.
  hive.RemovePort(L"COM6");
  EXPECT_EQ(notices.TakeUntil({kRemoval, L"COM6"}), (std::vector<Notice>{{kRemoval, L"COM6"}}));
  hive.SetPort(L"COM6", (m_ttys / "B").string());
  EXPECT_EQ(notices.TakeUntil({kArrival, L"COM6"}), (std::vector<Notice>{{kArrival, L"COM6"}}));
  EXPECT_EQ(PresentPorts(m_host.Socket()), (std::vector<std::wstring>{L"COM6"}));

  // Named anew (the same tty by another path): back, with its front.
  fs::create_symlink(m_ttys / "A", m_ttys / "A2");
  hive.SetPort(L"COM5", (m_ttys / "A2").string());
  EXPECT_EQ(notices.TakeUntil({kArrival, L"COM5"}), (std::vector<Notice>{{kArrival, L"COM5"}}));
  EXPECT_EQ(PresentPorts(m_host.Socket()), (std::vector<std::wstring>{L"COM5", L"COM6"}));
  EXPECT_TRUE(fs::is_symlink(m_host.Front("COM5")));
  socat->Stop();
}

TEST_F(PortChangesTest, AFrontsConfiguredLineIsSetInTheHostsNameBeforeTheProgramsOpen) {
  MachineHive hive(m_host.Root());
  const std::wstring line = std::wstring(host::kHostPortsKey) + L"\\COM1";
  ASSERT_TRUE(services::reg::WriteDword(line, L"DataBits", 7));
  ASSERT_TRUE(services::reg::WriteString(line, L"Parity", L"Even"));
  std::string output;
  ASSERT_TRUE(m_host.Start(output)) << output;
  SocketDeviceIo io(m_host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);

  int front = ::open(m_host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(front, 0) << std::strerror(errno);
  // The program asks for 8 data bits, no parity and two stop bits: the pty
  // shows 8-N whatever it is asked, so only the stop bits are the program's.
  termios settings{};
  ASSERT_EQ(::tcgetattr(front, &settings), 0);
  settings.c_cflag = (settings.c_cflag & ~(CSIZE | PARENB)) | CS8 | CSTOPB;
  ASSERT_EQ(::tcsetattr(front, TCSANOW, &settings), 0);

  // Creates with their opener's executable, and the line-control requests.
  struct Step {
    std::uint32_t major;
    std::string opener;                            // of a create
    int wordLength = 0, parity = 0, stopBits = 0;  // of a line control
  };
  std::vector<Step> steps;
  Captured packet;
  while (steps.size() < 4 && FetchPacket(io, capture, packet)) {
    if (packet.completed) continue;
    if (packet.major == kCreate) {
      std::wstring image = text::FromUtf16Le(packet.data.data(), packet.data.size(), true);
      steps.push_back({kCreate, fs::path(text::ToUtf8(image)).filename().string()});
    } else if (packet.major == kControl && packet.code == IOCTL_SERIAL_SET_LINE_CONTROL && packet.data.size() == 3) {
      steps.push_back({kControl, {}, packet.data[2], packet.data[1], packet.data[0]});
    }
  }
  // Held open until then, so that the host finds who opened the front.
  ::close(front);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].major, kCreate);
  EXPECT_EQ(steps[0].opener, "kestrova-host");
  EXPECT_EQ(steps[1].major, kControl);
  EXPECT_EQ(steps[1].wordLength, 7);
  EXPECT_EQ(steps[1].parity, EVEN_PARITY);
  EXPECT_EQ(steps[1].stopBits, STOP_BIT_1);
  EXPECT_EQ(steps[2].major, kCreate);
  EXPECT_EQ(steps[2].opener, fs::read_symlink("/proc/self/exe").filename().string());
  // The program's change carries its stop bits with the configured line.
  EXPECT_EQ(steps[3].major, kControl);
  EXPECT_EQ(steps[3].wordLength, 7);
  EXPECT_EQ(steps[3].parity, EVEN_PARITY);
  EXPECT_EQ(steps[3].stopBits, STOP_BITS_2);
  io.Close(capture);
}

// A port keeps its settings from one program to the next, as a serial port
// does: a program that asks for 9600 baud (the rate a front starts at) after
// another left the port at 19200 sends a baud-rate request, so that the port
// runs at what the program asked for.
TEST_F(PortChangesTest, EachProgramsRateReachesThePortWhateverTheLastOneLeft) {
  std::string output;
  ASSERT_TRUE(m_host.Start(output)) << output;
  SocketDeviceIo io(m_host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);

  // One program: opens the front, sets the rate and an XON character of its
  // own (a change whatever the port kept, which ends its requests), closes the
  // front once that was captured and the port closed. The rates it requested.
  const auto program = [&](speed_t speed, cc_t xon) {
    std::vector<std::uint32_t> rates;
    const int front = ::open(m_host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(front, 0) << std::strerror(errno);
    if (front < 0) return rates;
    termios settings{};
    EXPECT_EQ(::tcgetattr(front, &settings), 0);
    cfsetospeed(&settings, speed);
    cfsetispeed(&settings, speed);
    settings.c_cc[VSTART] = xon;
    EXPECT_EQ(::tcsetattr(front, TCSANOW, &settings), 0);
    Captured packet;
    bool charsSet = false;
    while (!charsSet && FetchPacket(io, capture, packet)) {
      if (packet.completed || packet.major != kControl) continue;
      if (packet.code == IOCTL_SERIAL_SET_BAUD_RATE && packet.data.size() == sizeof(SERIAL_BAUD_RATE)) {
        SERIAL_BAUD_RATE rate{};
        std::memcpy(&rate, packet.data.data(), sizeof rate);
        rates.push_back(rate.BaudRate);
      }
      charsSet = packet.code == IOCTL_SERIAL_SET_CHARS;
    }
    EXPECT_TRUE(charsSet) << "the program's change was not captured";
    ::close(front);
    while (FetchPacket(io, capture, packet) && !(packet.completed && packet.major == kClose)) {}
    return rates;
  };
  EXPECT_EQ(program(B19200, 0x21), std::vector<std::uint32_t>{19200});
  EXPECT_EQ(program(B9600, 0x22), std::vector<std::uint32_t>{9600});
  EXPECT_EQ(program(B9600, 0x23), std::vector<std::uint32_t>{});
  io.Close(capture);
}

// Another client of the host (the program's send terminal, a replay) sets the
// port up while nobody holds its front: the front shows what the port keeps,
// and a program's change is measured against it, carrying what termios has no
// word for as the port keeps it.
TEST_F(PortChangesTest, AFrontShowsWhatAnotherClientLeftOnThePort) {
  std::string output;
  ASSERT_TRUE(m_host.Start(output)) << output;
  SocketDeviceIo io(m_host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);

  IDeviceIo::Handle port;
  ASSERT_EQ(io.Open(L"\\\\.\\COM1", port), platform::ERROR_SUCCESS);
  const auto set = [&](std::uint32_t code, const auto& value) {
    std::uint32_t bytes;
    EXPECT_EQ(io.DeviceIoControl(port, code, &value, sizeof value, nullptr, 0, &bytes, nullptr),
              platform::ERROR_SUCCESS);
  };
  set(IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE{19200});
  set(IOCTL_SERIAL_SET_LINE_CONTROL, SERIAL_LINE_CONTROL{STOP_BITS_2, NO_PARITY, 8});
  set(IOCTL_SERIAL_SET_HANDFLOW, SERIAL_HANDFLOW{SERIAL_DTR_CONTROL | SERIAL_CTS_HANDSHAKE,
                                                 SERIAL_RTS_HANDSHAKE | SERIAL_AUTO_TRANSMIT, 100, 200});
  set(IOCTL_SERIAL_SET_CHARS, SERIAL_CHARS{0x04, 0, 0, 0x0D, 0x21, 0x23});
  ASSERT_EQ(io.Close(port), platform::ERROR_SUCCESS);

  // The front learns of it as the client lets go: a program that opens it
  // then finds the port's settings (looked at until they show, since the
  // front shows them on its own thread).
  termios shown{};
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    const int front = ::open(m_host.Front("COM1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(front, 0) << std::strerror(errno);
    ASSERT_EQ(::tcgetattr(front, &shown), 0);
    ::close(front);
    if (cfgetospeed(&shown) == B19200 || std::chrono::steady_clock::now() > deadline) break;
  }
  EXPECT_EQ(cfgetospeed(&shown), B19200);
  EXPECT_EQ(shown.c_cflag & (CSTOPB | CRTSCTS), tcflag_t{CSTOPB | CRTSCTS});
  EXPECT_EQ(shown.c_iflag & (IXON | IXOFF), tcflag_t{IXON});
  EXPECT_EQ(shown.c_cc[VSTART], 0x21);
  EXPECT_EQ(shown.c_cc[VSTOP], 0x23);

  // A program asks for 9600 baud (what the front started with), no XON/XOFF
  // and an XOFF character of its own: each reaches the port.
  const int front = ::open(m_host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(front, 0) << std::strerror(errno);
  termios settings{};
  ASSERT_EQ(::tcgetattr(front, &settings), 0);
  cfsetospeed(&settings, B9600);
  cfsetispeed(&settings, B9600);
  settings.c_iflag &= ~IXON;
  settings.c_cc[VSTOP] = 0x24;
  ASSERT_EQ(::tcsetattr(front, TCSANOW, &settings), 0);
  std::optional<SERIAL_BAUD_RATE> rate;
  std::optional<SERIAL_HANDFLOW> flow;
  std::optional<SERIAL_CHARS> chars;
  const auto take = [](const Captured& packet, auto& into) {
    if (packet.data.size() != sizeof(*into)) return;
    into.emplace();
    std::memcpy(&*into, packet.data.data(), sizeof(*into));
  };
  // The capture holds the client's own requests first: the last of each kind
  // up to the program's characters counts.
  Captured packet;
  while (!(chars && chars->XoffChar == 0x24) && FetchPacket(io, capture, packet)) {
    if (packet.completed || packet.major != kControl) continue;
    if (packet.code == IOCTL_SERIAL_SET_BAUD_RATE) take(packet, rate);
    if (packet.code == IOCTL_SERIAL_SET_HANDFLOW) take(packet, flow);
    if (packet.code == IOCTL_SERIAL_SET_CHARS) take(packet, chars);
  }
  ::close(front);
  ASSERT_TRUE(rate && flow && chars);
  EXPECT_EQ(rate->BaudRate, 9600u);
  EXPECT_EQ(flow->ControlHandShake, SERIAL_DTR_CONTROL | SERIAL_CTS_HANDSHAKE);
  EXPECT_EQ(flow->FlowReplace, SERIAL_RTS_HANDSHAKE);
  EXPECT_EQ(flow->XonLimit, 100);
  EXPECT_EQ(flow->XoffLimit, 200);
  EXPECT_EQ(chars->XonChar, 0x21);
  EXPECT_EQ(chars->XoffChar, 0x24);
  EXPECT_EQ(chars->EventChar, 0x0D);
  io.Close(capture);
}

// Fetches packets until the write request of `data` on `port` came; false when
// it did not.
bool WriteCaptured(IDeviceIo& io, IDeviceIo::Handle capture, const std::string& port, const std::string& data) {
  Captured packet;
  while (FetchPacket(io, capture, packet)) {
    if (!packet.completed && packet.major == kvproto::kMajorWrite && packet.port == port &&
        std::string(packet.data.begin(), packet.data.end()) == data) {
      return true;
    }
  }
  return false;
}

// A host on the virtual pair, with a socat pty pair ready to be configured, a
// client that logs the host's notices and a capture of COM1 running.
class MonitoredPairTest : public PortChangesTest {
 protected:
  void SetUp() override {
    PortChangesTest::SetUp();
    m_socat = std::make_unique<SocatPair>(m_ttys);
    ASSERT_TRUE(m_socat->Started());
    std::string output;
    ASSERT_TRUE(m_host.Start(output)) << output;
    m_hive.emplace(m_host.Root());
    m_io.emplace(m_host.Socket());
    m_notices.emplace(*m_io);
    ASSERT_TRUE(m_notices->Connected());
    m_capture = StartCapture(*m_io, L"COM1");
    ASSERT_NE(m_capture, IDeviceIo::kInvalidHandle);
  }
  void TearDown() override {
    if (m_capture != IDeviceIo::kInvalidHandle) m_io->Close(m_capture);
    m_notices.reset();
    m_io.reset();
    m_hive.reset();
    if (m_socat) m_socat->Stop();
    PortChangesTest::TearDown();
  }

  // The socat pty configured as COM5: the virtual pair leaves, then COM5 comes.
  void ConfigureTheTty() {
    m_hive->SetPort(L"COM5", (m_ttys / "A").string());
    EXPECT_EQ(m_notices->TakeUntil({kArrival, L"COM5"}),
              (std::vector<Notice>{{kRemoval, L"COM1"}, {kRemoval, L"COM2"}, {kArrival, L"COM5"}}));
  }
  // COM5 taken out of the configuration: it leaves, and the virtual pair is back.
  void RemoveTheTty() {
    m_hive->RemovePort(L"COM5");
    EXPECT_EQ(m_notices->TakeUntil({kArrival, L"COM2"}),
              (std::vector<Notice>{{kRemoval, L"COM5"}, {kArrival, L"COM1"}, {kArrival, L"COM2"}}));
  }
  bool WriteCaptured(const std::string& data) { return hosttest::WriteCaptured(*m_io, m_capture, "COM1", data); }

  std::unique_ptr<SocatPair> m_socat;
  std::optional<MachineHive> m_hive;
  std::optional<SocketDeviceIo> m_io;
  std::optional<NoticeLog> m_notices;  // on m_io, so after it
  IDeviceIo::Handle m_capture = IDeviceIo::kInvalidHandle;
};

// A change of the configuration that leaves a port's own entry as it was leaves
// the port alone: its stack with the capture's filter on it, its front and the
// program that holds the front. A change of its own line is for the front's
// next open.
TEST_F(PortChangesTest, OtherPortsChangingLeaveAMonitoredPortAndItsHeldFrontAlone) {
  fs::create_directories(m_ttys / "one");
  fs::create_directories(m_ttys / "two");
  SocatPair one(m_ttys / "one"), two(m_ttys / "two");
  ASSERT_TRUE(one.Started() && two.Started());
  MachineHive hive(m_host.Root());
  hive.SetPort(L"COM1", (m_ttys / "one" / "A").string());
  std::string output;
  ASSERT_TRUE(m_host.Start(output)) << output;
  SocketDeviceIo io(m_host.Socket());
  NoticeLog notices(io);
  ASSERT_TRUE(notices.Connected());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);

  const fs::path pty = fs::read_symlink(m_host.Front("COM1"));
  const int front = ::open(m_host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(front, 0) << std::strerror(errno);
  const int far = ::open((m_ttys / "one" / "B").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(far, 0) << std::strerror(errno);
  // The program's write is captured and comes out at the far end; the front
  // still leads to the pty the program holds.
  const auto stillServed = [&](const std::string& text) {
    EXPECT_EQ(fs::read_symlink(m_host.Front("COM1")), pty) << text;
    EXPECT_EQ(::write(front, text.data(), text.size()), static_cast<ssize_t>(text.size())) << text;
    EXPECT_TRUE(WriteCaptured(io, capture, "COM1", text)) << text;
    EXPECT_EQ(ReadFor(far, text.size()), text);
  };
  stillServed("before");

  hive.SetPort(L"COM5", (m_ttys / "two" / "A").string());
  EXPECT_EQ(notices.TakeUntil({kArrival, L"COM5"}), (std::vector<Notice>{{kArrival, L"COM5"}}));
  stillServed("added");

  // Lines given to COM5 and to COM1 itself; COM5's removal then tells that
  // the host has read them.
  const std::wstring ports = host::kHostPortsKey;
  ASSERT_TRUE(services::reg::WriteDword(ports + L"\\COM5", L"DataBits", 7));
  ASSERT_TRUE(services::reg::WriteDword(ports + L"\\COM1", L"DataBits", 7));
  hive.RemovePort(L"COM5");
  EXPECT_EQ(notices.TakeUntil({kRemoval, L"COM5"}), (std::vector<Notice>{{kRemoval, L"COM5"}}));
  stillServed("removed");
  ::close(front);
  ::close(far);
  Captured closed;
  while (FetchPacket(io, capture, closed) && !(closed.completed && closed.major == kClose)) {}

  // The next open of COM1's front has the line set in the host's name first.
  const int again = ::open(m_host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(again, 0) << std::strerror(errno);
  std::optional<int> wordLength;
  Captured packet;
  while (!wordLength && FetchPacket(io, capture, packet)) {
    if (!packet.completed && packet.major == kControl && packet.code == IOCTL_SERIAL_SET_LINE_CONTROL &&
        packet.data.size() == 3)
      wordLength = packet.data[2];
  }
  ::close(again);
  EXPECT_EQ(wordLength, 7);
  io.Close(capture);
  one.Stop();
  two.Stop();
}

// A monitored port taken out of the configuration leaves as an unplugged device
// does, also while a program holds its front; when it is back, the session
// that monitored it captures it again.
TEST_F(MonitoredPairTest, AMonitoredPortThatLeavesAndComesBackIsCapturedAgain) {
  const int front = ::open(m_host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(front, 0) << std::strerror(errno);
  ASSERT_EQ(::write(front, "one", 3), 3);
  EXPECT_TRUE(WriteCaptured("one"));

  // A tty configured: the virtual pair leaves, and the program's front hangs up.
  ConfigureTheTty();
  char byte;
  EXPECT_LE(::read(front, &byte, 1), 0);
  ::close(front);

  RemoveTheTty();
  const int back = ::open(m_host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(back, 0) << std::strerror(errno);
  ASSERT_EQ(::write(back, "two", 3), 3);
  EXPECT_TRUE(WriteCaptured("two"));
  ::close(back);
}

// The virtual pair replaced and back while another client (the send terminal)
// still holds the old COM1: its handle fails, the new pair is a pair, and the
// session that monitored COM1 captures the new one.
TEST_F(MonitoredPairTest, ThePairComesBackWholeWhileAClientStillHoldsTheOldPort) {
  IDeviceIo::Handle held;
  ASSERT_EQ(m_io->Open(L"\\\\.\\COM1", held), platform::ERROR_SUCCESS);
  std::vector<std::uint8_t> buffer(16);
  platform::Overlapped read;
  ASSERT_EQ(m_io->Read(held, buffer.data(), 16, nullptr, &read), platform::ERROR_IO_PENDING);

  ConfigureTheTty();
  std::uint32_t bytes;
  EXPECT_NE(m_io->GetOverlappedResult(held, read, bytes, true), platform::ERROR_SUCCESS);
  RemoveTheTty();

  // What a program writes on COM1's front reaches COM2's, and is captured.
  const auto crossesThePair = [&](const std::string& text) {
    const int far = ::open(m_host.Front("COM2").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const int near = ::open(m_host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(far, 0) << std::strerror(errno);
    EXPECT_GE(near, 0) << std::strerror(errno);
    EXPECT_EQ(::write(near, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_TRUE(WriteCaptured(text)) << text;
    std::string got = ReadFor(far, text.size());
    ::close(near);
    ::close(far);
    return got;
  };
  EXPECT_EQ(crossesThePair("while held"), "while held");
  EXPECT_EQ(m_io->Close(held), platform::ERROR_SUCCESS);
}

// A port taken out of the configuration while a program's write waits on it
// (RTS/CTS flow control, and nobody at the far end): the port leaves as an
// unplugged device does, the write ends cancelled, and the capture shows it.
TEST_F(MonitoredPairTest, APortLeavesWhileAProgramsWriteWaitsOnIt) {
  const int front = ::open(m_host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(front, 0) << std::strerror(errno);
  termios settings{};
  ASSERT_EQ(::tcgetattr(front, &settings), 0);
  settings.c_cflag |= CRTSCTS;
  ASSERT_EQ(::tcsetattr(front, TCSANOW, &settings), 0);
  ASSERT_EQ(::write(front, "stuck", 5), 5);
  EXPECT_TRUE(WriteCaptured("stuck"));

  ConfigureTheTty();
  std::optional<std::uint32_t> writeStatus;
  Captured packet;
  while (!writeStatus && FetchPacket(*m_io, m_capture, packet)) {
    if (packet.completed && packet.major == kvproto::kMajorWrite) writeStatus = packet.status;
  }
  EXPECT_EQ(writeStatus, kvproto::kStatusCancelled);
  char byte;
  EXPECT_LE(::read(front, &byte, 1), 0);
  ::close(front);
}

// Changes written one right after the other, faster than the host reads them:
// whichever of them it sees at once, it ends with the ports of the last, and
// every port it told of arrives before it leaves and leaves before it comes again.
TEST_F(PortChangesTest, ChangesInQuickSuccessionEndWithTheLastAndAreToldInPairs) {
  fs::create_directories(m_ttys / "one");
  fs::create_directories(m_ttys / "two");
  SocatPair one(m_ttys / "one"), two(m_ttys / "two");
  ASSERT_TRUE(one.Started() && two.Started());
  MachineHive hive(m_host.Root());
  std::string output;
  ASSERT_TRUE(m_host.Start(output)) << output;
  SocketDeviceIo io(m_host.Socket());
  NoticeLog notices(io);
  ASSERT_TRUE(notices.Connected());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);

  hive.SetPort(L"COM5", (m_ttys / "one" / "A").string());
  hive.RemovePort(L"COM5");
  hive.SetPort(L"COM6", (m_ttys / "two" / "A").string());
  hive.SetPort(L"COM5", (m_ttys / "one" / "A").string());
  hive.SetPort(L"COM6", (m_ttys / "one" / "A").string());
  hive.RemovePort(L"COM5");
  hive.SetPort(L"COM6", (m_ttys / "two" / "A").string());
  hive.SetPort(L"COM7", (m_ttys / "one" / "A").string());
  // COM7 is in the last change alone: the host has read it once COM7 came,
  // and COM6 comes before it in the configuration's order.
  const std::vector<Notice> told = notices.TakeUntil({kArrival, L"COM7"});
  EXPECT_EQ(PresentPorts(m_host.Socket()), (std::vector<std::wstring>{L"COM6", L"COM7"}));
  std::map<std::wstring, bool> present{{L"COM1", true}, {L"COM2", true}};
  for (const Notice& notice : told) {
    EXPECT_NE(present[notice.port], notice.event == kArrival) << notice;
    present[notice.port] = notice.event == kArrival;
  }
  // The host may read several of the changes at once: a port of a middle one
  // (COM5) may never come, but one that came has left again.
  std::erase_if(present, [](const auto& port) { return !port.second; });
  EXPECT_EQ(present, (std::map<std::wstring, bool>{{L"COM6", true}, {L"COM7", true}}));

  // Back to the pair in two quick steps: COM1 is captured again.
  hive.RemovePort(L"COM6");
  hive.RemovePort(L"COM7");
  notices.TakeUntil({kArrival, L"COM2"});
  EXPECT_EQ(PresentPorts(m_host.Socket()), (std::vector<std::wstring>{L"COM1", L"COM2"}));
  const int front = ::open(m_host.Front("COM1").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(front, 0) << std::strerror(errno);
  ASSERT_EQ(::write(front, "back", 4), 4);
  EXPECT_TRUE(WriteCaptured(io, capture, "COM1", "back"));
  ::close(front);
  io.Close(capture);
  one.Stop();
  two.Stop();
}

TEST(HostConfiguration, AFrontLineIsReadWhenItIsInRangeAndLeftOutOtherwise) {
  const fs::path folder = fs::temp_directory_path() / ("kv-config-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, folder / "HKLM.reg");
  const std::wstring ports = host::kHostPortsKey;
  // Lines of the virtual pair's ports, and of a configured tty.
  struct Case {
    const wchar_t* port;
    std::optional<std::uint32_t> dataBits;
    const wchar_t* parity;  // null: no value
    std::optional<host::FrontLine> line;
  };
  const Case cases[] = {
      {L"COM1", 7, L"even", host::FrontLine{7, EVEN_PARITY}},
      {L"COM1", std::nullopt, L"MARK", host::FrontLine{8, MARK_PARITY}},
      {L"COM1", 5, nullptr, host::FrontLine{5, NO_PARITY}},
      {L"COM1", 9, nullptr, std::nullopt},
      {L"COM1", 4, L"space", host::FrontLine{8, SPACE_PARITY}},
      {L"COM1", std::nullopt, L"evenish", std::nullopt},
      {L"COM1", 6, L"", host::FrontLine{6, NO_PARITY}},
      {L"COM2", 8, L"odd", host::FrontLine{8, ODD_PARITY}},
  };
  for (const Case& c : cases) {
    services::reg::DeleteTree(ports + L"\\COM1");
    services::reg::DeleteTree(ports + L"\\COM2");
    const std::wstring key = ports + L"\\" + c.port;
    services::reg::WriteString(key, L"Note", L"");
    if (c.dataBits) services::reg::WriteDword(key, L"DataBits", *c.dataBits);
    if (c.parity) services::reg::WriteString(key, L"Parity", c.parity);
    std::vector<host::PortConfig> configured = host::ConfiguredPorts();
    ASSERT_EQ(configured.size(), 2u);
    const host::PortConfig& port = configured[c.port == std::wstring(L"COM1") ? 0 : 1];
    EXPECT_EQ(port.line, c.line) << text::ToUtf8(c.port) << " " << c.dataBits.value_or(0);
    EXPECT_EQ(configured[c.port == std::wstring(L"COM1") ? 1 : 0].line, std::nullopt);
  }
  // A DataBits that is not a DWORD is left out too, and said so.
  services::reg::DeleteTree(ports + L"\\COM1");
  services::reg::WriteString(ports + L"\\COM1", L"DataBits", L"7");
  std::vector<std::string> problems;
  EXPECT_EQ(host::ConfiguredPorts(&problems)[0].line, std::nullopt);
  EXPECT_EQ(problems, std::vector<std::string>{"COM1: DataBits must be a DWORD from 5 to 8; left out"});
  // A name that would lead the front's link out of its folder is no port.
  services::reg::WriteString(ports, L"../COM4", L"/dev/ttyS0");
  services::reg::WriteString(ports, L"..", L"/dev/ttyS0");
  // Nor is one that a port list would read as two names.
  services::reg::WriteString(ports, L"COM;5", L"/dev/ttyS0");
  std::vector<host::PortConfig> pair = host::ConfiguredPorts(&problems);
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0].name, u"COM1");
  EXPECT_EQ(problems.size(), 4u);
  EXPECT_NE(std::find(problems.begin(), problems.end(), "COM;5: not a port name; left out"), problems.end());
  services::reg::DeleteValue(ports, L"../COM4");
  services::reg::DeleteValue(ports, L"..");
  services::reg::DeleteValue(ports, L"COM;5");
  // A configured tty takes the pair's place, and keeps its line.
  services::reg::WriteString(ports, L"COM3", L"/dev/ttyUSB0");
  services::reg::WriteDword(ports + L"\\COM3", L"DataBits", 7);
  std::vector<host::PortConfig> configured = host::ConfiguredPorts();
  ASSERT_EQ(configured.size(), 1u);
  EXPECT_EQ(configured[0].name, u"COM3");
  EXPECT_EQ(configured[0].tty, "/dev/ttyUSB0");
  EXPECT_EQ(configured[0].line, (host::FrontLine{7, NO_PARITY}));
  registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, {});
  fs::remove_all(folder);
}

}  // namespace
}  // namespace hosttest
