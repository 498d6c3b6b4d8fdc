// What a user debugging a device with ordinary Linux tools does on a front,
// and the serial requests it becomes: pyserial's settings and flushes as a
// Windows program would send them, and a hang-up (B0) that reaches the port's
// modem lines, seen from the other end of the virtual pair.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/tests/host_fixture.h"
#include "platform/text.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;
using platform::IDeviceIo;
using platform::SocketDeviceIo;

constexpr std::uint32_t kClose = kvproto::kMajorClose, kControl = kvproto::kMajorDeviceControl;

struct Request {
  std::uint32_t code;
  std::vector<std::uint8_t> input;
  bool operator==(const Request&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Request& request) {
  out << "function " << ((request.code >> 2) & 0xFFF) << " [";
  for (std::uint8_t byte : request.input) out << ' ' << static_cast<int>(byte);
  return out << " ]";
}

template <class T>
Request Make(std::uint32_t code, const T& value) {
  Request request{code, std::vector<std::uint8_t>(sizeof value)};
  std::memcpy(request.input.data(), &value, sizeof value);
  return request;
}

class FrontActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string output;
    ASSERT_TRUE(m_host.Start(output)) << output;
    m_capture = StartCapture(m_io, L"COM1");
    ASSERT_NE(m_capture, IDeviceIo::kInvalidHandle);
  }
  void TearDown() override { m_io.Close(m_capture); }

  // Waits until the front has passed on pyserial's open: after the front's
  // own timeouts at the create, pyserial's settings end with timeouts of their
  // own (it sets VMIN to 0, and timeouts come last of a change) and its open
  // ends with a receive purge; the two may come in either order.
  bool OpenPassedOn() {
    int timeouts = 0;
    bool purged = false;
    Captured packet;
    while (FetchPacket(m_io, m_capture, packet)) {
      if (!packet.completed || packet.major != kControl) continue;
      if (packet.code == IOCTL_SERIAL_SET_TIMEOUTS) ++timeouts;
      if (packet.code == IOCTL_SERIAL_PURGE) purged = true;
      if (timeouts == 2 && purged) return true;
    }
    return false;
  }
  // The control requests of COM1 up to its close.
  std::vector<Request> RequestsUpToTheClose() {
    std::vector<Request> requests;
    Captured packet;
    while (FetchPacket(m_io, m_capture, packet)) {
      if (packet.completed) {
        if (packet.major == kClose) break;
        continue;
      }
      if (packet.major == kControl) requests.push_back({packet.code, packet.data});
    }
    return requests;
  }

  HostProcess m_host;
  SocketDeviceIo m_io{m_host.Socket()};
  IDeviceIo::Handle m_capture = IDeviceIo::kInvalidHandle;
};

TEST_F(FrontActionsTest, PyserialsSettingsAndFlushesBecomeTheRequestsOfAWindowsProgram) {
  // What the port keeps that termios has no word for: a handflow request
  // carries it as a Windows program that read the port's state would.
  SERIAL_HANDFLOW kept{};
  {
    IDeviceIo::Handle port;
    ASSERT_EQ(m_io.Open(L"\\\\.\\COM1", port), platform::ERROR_SUCCESS);
    std::uint32_t bytes = 0;
    ASSERT_EQ(m_io.DeviceIoControl(port, IOCTL_SERIAL_GET_HANDFLOW, nullptr, 0, &kept, sizeof kept, &bytes, nullptr),
              platform::ERROR_SUCCESS);
    m_io.Close(port);
  }
  struct Case {
    const char* action;  // on `p`, a serial.Serial open at 9600 8N1
    std::vector<Request> requests;
  };
  const Case cases[] = {
      {"p.baudrate = 19200", {Make(IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE{19200})}},
      {"p.baudrate = 250000", {Make(IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE{250000})}},
      {"p.stopbits = 2", {Make(IOCTL_SERIAL_SET_LINE_CONTROL, SERIAL_LINE_CONTROL{STOP_BITS_2, NO_PARITY, 8})}},
      // A pty shows no parity whatever a program sets (it keeps only the
      // PARODD and CMSPAR bits of it): the port's line is no change.
      {"p.parity = serial.PARITY_ODD", {}},
      {"p.parity = serial.PARITY_MARK", {}},
      {"p.parity = serial.PARITY_SPACE", {}},
      {"p.parity = serial.PARITY_ODD; p.stopbits = 2",
       {Make(IOCTL_SERIAL_SET_LINE_CONTROL, SERIAL_LINE_CONTROL{STOP_BITS_2, NO_PARITY, 8})}},
      {"p.xonxoff = True",
       {Make(IOCTL_SERIAL_SET_HANDFLOW,
             SERIAL_HANDFLOW{SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL | SERIAL_AUTO_TRANSMIT | SERIAL_AUTO_RECEIVE,
                             kept.XonLimit, kept.XoffLimit})}},
      {"p.rtscts = True",
       {Make(IOCTL_SERIAL_SET_HANDFLOW, SERIAL_HANDFLOW{SERIAL_DTR_CONTROL | SERIAL_CTS_HANDSHAKE, SERIAL_RTS_HANDSHAKE,
                                                        kept.XonLimit, kept.XoffLimit})}},
      {"p.reset_input_buffer()", {Make(IOCTL_SERIAL_PURGE, SERIAL_PURGE_RXCLEAR)}},
      {"p.reset_output_buffer()", {Make(IOCTL_SERIAL_PURGE, SERIAL_PURGE_TXCLEAR)}},
      {"termios.tcflush(p.fd, termios.TCIOFLUSH)",
       {Make(IOCTL_SERIAL_PURGE, SERIAL_PURGE_RXCLEAR | SERIAL_PURGE_TXCLEAR)}},
      {"a = termios.tcgetattr(p.fd); a[4] = a[5] = termios.B0; termios.tcsetattr(p.fd, termios.TCSANOW, a)",
       {Request{IOCTL_SERIAL_CLR_DTR, {}}, Request{IOCTL_SERIAL_CLR_RTS, {}}}},
  };
  const fs::path go = m_host.Root() / "go";
  for (const Case& c : cases) {
    // Open, the program waits for the go to act, then closes.
    Peer program({"/usr/bin/python3", "-c",
                  std::string("import os, serial, sys, termios, time\n"
                              "p = serial.Serial(sys.argv[1], 9600)\n"
                              "while not os.path.exists(sys.argv[2]): time.sleep(0.01)\n") +
                      c.action + "\np.close()\n",
                  m_host.Front("COM1").string(), go.string()});
    ASSERT_TRUE(OpenPassedOn()) << c.action;
    { std::ofstream(go.string()); }
    EXPECT_EQ(RequestsUpToTheClose(), c.requests) << c.action;
    EXPECT_EQ(program.Wait(), 0) << c.action;
    fs::remove(go);
  }
}

// The modem status of COM2 (held through the socket): COM1's DTR shows there
// as DSR and DCD, its RTS as CTS.
std::uint32_t ModemStatus(IDeviceIo& io, IDeviceIo::Handle port) {
  std::uint32_t status = 0, bytes = 0;
  if (io.DeviceIoControl(port, IOCTL_SERIAL_GET_MODEMSTATUS, nullptr, 0, &status, sizeof status, &bytes, nullptr) !=
      platform::ERROR_SUCCESS) {
    return 0xFFFFFFFF;
  }
  return status;
}

// A program hangs the line up (B0, "stty 0", or a rate of 0 through termios2)
// and comes back at a rate: DTR and RTS drop at the port and rise again, as a
// Windows program's clear and set would drop and raise them; the port is asked
// for no rate of 0, and the rate it runs at is no change. The program reads
// back the rate it set; the next program finds the rate the port kept, though
// the last one left the line hung up.
TEST_F(FrontActionsTest, AHangUpReachesThePortsModemLines) {
  IDeviceIo::Handle far;
  ASSERT_EQ(m_io.Open(L"\\\\.\\COM2", far), platform::ERROR_SUCCESS);
  constexpr std::uint32_t kLines = SERIAL_MSR_CTS | SERIAL_MSR_DSR | SERIAL_MSR_DCD;
  // The program's ways to hang up: the body of a Python function, with `p` open.
  struct Case {
    const char* what;
    const char* hangUp;
  };
  const Case cases[] = {
      {"B0",
       "    a = termios.tcgetattr(p.fd)\n"
       "    a[4] = a[5] = termios.B0\n"
       "    termios.tcsetattr(p.fd, termios.TCSANOW, a)\n"},
      {"termios2",
       "    b = bytearray(44)\n"
       "    fcntl.ioctl(p.fd, TCGETS2, b)\n"
       "    i, o, c, l = struct.unpack_from('4I', b, 0)\n"
       "    struct.pack_into('4I', b, 0, i, o, (c & ~0o010017) | 0o010000, l)\n"
       "    struct.pack_into('2I', b, 36, 0, 0)\n"
       "    fcntl.ioctl(p.fd, TCSETS2, b)\n"},
  };
  // The rate the front shows, as termios2 reads it.
  const std::string shown =
      "import fcntl, os, struct, sys, termios, time\n"
      "TCGETS2, TCSETS2 = 0x802C542A, 0x402C542B\n"
      "def shown(fd):\n"
      "    b = bytearray(44)\n"
      "    fcntl.ioctl(fd, TCGETS2, b)\n"
      "    return struct.unpack_from('I', b, 40)[0]\n";
  for (const Case& c : cases) {
    const fs::path go = m_host.Root() / (std::string("go-") + c.what);
    Peer program({"/usr/bin/python3", "-c",
                  shown +
                      "import serial\n"
                      "p = serial.Serial(sys.argv[1], 19200)\n"
                      "def hang_up():\n" +
                      c.hangUp +
                      "def rate(speed):\n"
                      "    a = termios.tcgetattr(p.fd)\n"
                      "    a[4] = a[5] = speed\n"
                      "    termios.tcsetattr(p.fd, termios.TCSANOW, a)\n"
                      "def step(word, go):\n"
                      "    print(word, shown(p.fd), flush=True)\n"
                      "    while not os.path.exists(go): time.sleep(0.01)\n"
                      "while not os.path.exists(sys.argv[2] + '0'): time.sleep(0.01)\n"
                      "hang_up()\n"
                      "step('down', sys.argv[2] + '1')\n"
                      "rate(termios.B19200)\n"
                      "step('up', sys.argv[2] + '2')\n"
                      "hang_up()\n"
                      "p.close()\n",
                  m_host.Front("COM1").string(), go.string()});
    // Each step: the requests of the change, and the lines COM2 sees after them.
    const auto step = [&](const char* word, std::uint32_t lastCode) {
      std::string line;
      EXPECT_TRUE(program.ReadLine(line)) << c.what;
      EXPECT_EQ(line, word) << c.what;
      std::vector<std::uint32_t> codes;
      Captured packet;
      while (FetchPacket(m_io, m_capture, packet)) {
        if (packet.major != kControl) continue;
        if (!packet.completed && packet.code != IOCTL_SERIAL_SET_TIMEOUTS && packet.code != IOCTL_SERIAL_PURGE) {
          codes.push_back(packet.code);
        }
        if (packet.completed && packet.code == lastCode) break;
      }
      return codes;
    };
    // The pty tells of changes made one after another as one: the rate of the
    // open is passed on before the program hangs up.
    ASSERT_TRUE(OpenPassedOn()) << c.what;
    { std::ofstream(go.string() + "0"); }
    EXPECT_EQ(step("down 0", IOCTL_SERIAL_CLR_RTS),
              (std::vector<std::uint32_t>{IOCTL_SERIAL_CLR_DTR, IOCTL_SERIAL_CLR_RTS}))
        << c.what;
    EXPECT_EQ(ModemStatus(m_io, far) & kLines, 0u) << c.what;
    { std::ofstream(go.string() + "1"); }
    EXPECT_EQ(step("up 19200", IOCTL_SERIAL_SET_RTS),
              (std::vector<std::uint32_t>{IOCTL_SERIAL_SET_DTR, IOCTL_SERIAL_SET_RTS}))
        << c.what;
    EXPECT_EQ(ModemStatus(m_io, far) & kLines, kLines) << c.what;
    { std::ofstream(go.string() + "2"); }
    EXPECT_EQ(program.Wait(), 0) << c.what;
    // It left the line hung up; the next program finds the port's rate.
    EXPECT_EQ(RequestsUpToTheClose(),
              (std::vector<Request>{Request{IOCTL_SERIAL_CLR_DTR, {}}, Request{IOCTL_SERIAL_CLR_RTS, {}}}))
        << c.what;
    Peer next({"/usr/bin/python3", "-c",
               shown + "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                       "print(shown(fd), flush=True)\n"
                       "os.close(fd)\n",
               m_host.Front("COM1").string()});
    std::string line;
    EXPECT_TRUE(next.ReadLine(line)) << c.what;
    EXPECT_EQ(line, "19200") << c.what;
    EXPECT_EQ(next.Wait(), 0) << c.what;
    // It changed nothing but the timeouts every open sets.
    for (const Request& request : RequestsUpToTheClose()) EXPECT_EQ(request.code, IOCTL_SERIAL_SET_TIMEOUTS) << c.what;
  }
  m_io.Close(far);
}

// While another client (Kestrova's send terminal) holds the port, a program
// on its front cannot have it, as a Windows program's open of a port in use
// fails (before any driver sees it): the front hangs up, so that the
// program's writes fail instead of vanishing. Once the port is free, the
// front serves.
TEST_F(FrontActionsTest, AProgramOnAFrontWhosePortIsHeldElsewhereIsRefused) {
  IDeviceIo::Handle held;
  ASSERT_EQ(m_io.Open(L"\\\\.\\COM1", held), platform::ERROR_SUCCESS);
  const std::vector<std::string> program{"/usr/bin/python3", "-c",
                                         "import errno, os, sys\n"
                                         "f = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                                         "try:\n"
                                         "    os.write(f, b'data')\n"
                                         "    print('written', flush=True)\n"
                                         "except OSError as e:\n"
                                         "    print(errno.errorcode[e.errno], flush=True)\n",
                                         m_host.Front("COM1").string()};
  // The opener and status of the next create.
  const auto nextCreate = [&] {
    Captured packet;
    while (FetchPacket(m_io, m_capture, packet)) {
      if (packet.completed && packet.major == kvproto::kMajorCreate) {
        std::wstring opener = text::FromUtf16Le(packet.data.data(), packet.data.size(), true);
        return std::make_pair(fs::path(text::ToUtf8(opener)).filename().string(), packet.status);
      }
    }
    return std::make_pair(std::string("none"), 0xFFFFFFFFu);
  };
  EXPECT_EQ(nextCreate().first, fs::read_symlink("/proc/self/exe").filename().string());
  {
    Peer refused(program);
    std::string line;
    ASSERT_TRUE(refused.ReadLine(line));
    EXPECT_EQ(line, "EIO");
    EXPECT_EQ(refused.Wait(), 0);
  }
  ASSERT_EQ(m_io.Close(held), platform::ERROR_SUCCESS);
  Peer served(program);
  std::string line;
  ASSERT_TRUE(served.ReadLine(line));
  EXPECT_EQ(line, "written");
  EXPECT_EQ(served.Wait(), 0);
  // The next create is the served program's: the refused one reached no driver.
  const auto [opener, status] = nextCreate();
  EXPECT_EQ(opener, fs::path(std::filesystem::canonical("/usr/bin/python3")).filename().string());
  EXPECT_EQ(status, 0u);
  // The front still passes settings on after its hang-up.
  Peer setter({"/usr/bin/python3", "-c", "import serial, sys\nserial.Serial(sys.argv[1], 9600).baudrate = 19200\n",
               m_host.Front("COM1").string()});
  EXPECT_EQ(setter.Wait(), 0);
  bool rateSet = false;
  Captured packet;
  while (!rateSet && FetchPacket(m_io, m_capture, packet)) {
    rateSet = !packet.completed && packet.major == kControl && packet.code == IOCTL_SERIAL_SET_BAUD_RATE &&
              packet.data == std::vector<std::uint8_t>{0x00, 0x4B, 0x00, 0x00};
  }
  EXPECT_TRUE(rateSet);
}

}  // namespace
}  // namespace hosttest
