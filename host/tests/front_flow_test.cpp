// XON/XOFF flow control and its characters set by a program on a front, and
// a write that flow control holds at the port: the changes reach the port, and
// the port takes them.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/tests/host_fixture.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;
using platform::IDeviceIo;
using platform::SocketDeviceIo;

constexpr std::uint32_t kWrite = kvproto::kMajorWrite, kControl = kvproto::kMajorDeviceControl;

TEST(FrontFlowTest, TurningFlowControlOffReleasesAWriteItHolds) {
  HostProcess host;
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  SocketDeviceIo io(host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  // Nobody holds COM2, so COM1 sees no CTS: with RTS/CTS flow control its
  // writes wait. The program holds the front until the test is done.
  const fs::path go = host.Root() / "go";
  Peer program({"/usr/bin/python3", "-c",
                "import os, serial, sys, time\n"
                "p = serial.Serial(sys.argv[1], 9600, rtscts=True)\n"
                "p.write(b'held back')\n"
                "print('written', flush=True)\n"
                "while not os.path.exists(sys.argv[3]): time.sleep(0.01)\n"
                "p.rtscts = False\n"
                "print('changed', flush=True)\n"
                "while not os.path.exists(sys.argv[2]): time.sleep(0.01)\n"
                "p.close()\n",
                host.Front("COM1").string(), go.string(), go.string() + "-write"});
  std::string line;
  ASSERT_TRUE(program.ReadLine(line));
  EXPECT_EQ(line, "written");
  // The write reaches the port and waits there.
  Captured packet;
  std::uint64_t write = 0;
  while (write == 0 && FetchPacket(io, capture, packet)) {
    if (packet.major == kWrite && !packet.completed) write = packet.irpId;
  }
  ASSERT_NE(write, 0u);
  { std::ofstream(go.string() + "-write"); }
  ASSERT_TRUE(program.ReadLine(line));
  EXPECT_EQ(line, "changed");
  // Then the handflow without the handshake, and the write's end.
  std::vector<std::uint32_t> flows;
  bool written = false;
  std::uint32_t writeStatus = 0xFFFFFFFF;
  while (!written && FetchPacket(io, capture, packet)) {
    if (packet.major == kControl && !packet.completed && packet.code == IOCTL_SERIAL_SET_HANDFLOW &&
        packet.data.size() == sizeof(SERIAL_HANDFLOW)) {
      SERIAL_HANDFLOW flow{};
      std::memcpy(&flow, packet.data.data(), sizeof flow);
      flows.push_back(flow.ControlHandShake);
    }
    if (packet.major == kWrite && packet.completed && packet.irpId == write) {
      written = true;
      writeStatus = packet.status;
    }
  }
  EXPECT_EQ(flows, std::vector<std::uint32_t>{SERIAL_DTR_CONTROL});
  EXPECT_TRUE(written);
  EXPECT_EQ(writeStatus, 0u);
  { std::ofstream(go.string()); }
  EXPECT_EQ(program.Wait(), 0);
  io.Close(capture);
}

// A program flushes its output while RTS/CTS flow control holds its write at
// the port (nobody holds COM2, so COM1 sees no CTS): the purge reaches the port
// at once and aborts the held write, as a Windows program's purge of the
// transmit side does, and the program's next data goes out as a new write.
TEST(FrontFlowTest, AnOutputFlushAbortsAWriteFlowControlHolds) {
  constexpr std::uint32_t kStatusCancelled = kvproto::kStatusCancelled;
  struct Case {
    const char* flush;
    std::uint32_t purge;
  };
  const Case cases[] = {
      {"TCOFLUSH", SERIAL_PURGE_TXABORT | SERIAL_PURGE_TXCLEAR},
      {"TCIOFLUSH", SERIAL_PURGE_TXABORT | SERIAL_PURGE_TXCLEAR | SERIAL_PURGE_RXCLEAR},
  };
  for (const Case& c : cases) {
    HostProcess host;
    std::string output;
    ASSERT_TRUE(host.Start(output)) << output;
    SocketDeviceIo io(host.Socket());
    IDeviceIo::Handle capture = StartCapture(io, L"COM1");
    ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
    const fs::path go = host.Root() / "go";
    Peer program({"/usr/bin/python3", "-c",
                  std::string("import os, serial, sys, termios, time\n"
                              "p = serial.Serial(sys.argv[1], 9600, rtscts=True)\n"
                              "p.write(b'held back')\n"
                              "while not os.path.exists(sys.argv[2] + '-flush'): time.sleep(0.01)\n"
                              "termios.tcflush(p.fd, termios.") +
                      c.flush +
                      ")\n"
                      "p.write(b'after')\n"
                      "print('flushed', flush=True)\n"
                      "while not os.path.exists(sys.argv[2]): time.sleep(0.01)\n"
                      "p.close()\n",
                  host.Front("COM1").string(), go.string()});
    // The write reaches the port and waits there.
    Captured packet;
    std::uint64_t held = 0;
    while (held == 0 && FetchPacket(io, capture, packet)) {
      if (packet.major == kWrite && !packet.completed) held = packet.irpId;
    }
    ASSERT_NE(held, 0u) << c.flush;
    { std::ofstream(go.string() + "-flush"); }
    std::string line;
    ASSERT_TRUE(program.ReadLine(line)) << c.flush;
    EXPECT_EQ(line, "flushed");
    // Then the purge, the held write's end and the next write, in that order.
    std::vector<std::string> seen;
    while (seen.empty() || seen.back().rfind("write ", 0) != 0) {
      ASSERT_TRUE(FetchPacket(io, capture, packet)) << c.flush << ": only " << ::testing::PrintToString(seen);
      if (packet.major == kControl && !packet.completed && packet.code == IOCTL_SERIAL_PURGE) {
        std::uint32_t flags = 0;
        ASSERT_EQ(packet.data.size(), sizeof flags);
        std::memcpy(&flags, packet.data.data(), sizeof flags);
        seen.push_back(flags == c.purge ? "purge" : "purge " + std::to_string(flags));
      } else if (packet.major == kWrite && packet.completed && packet.irpId == held) {
        seen.push_back(packet.status == kStatusCancelled ? "cancelled" : "ended " + std::to_string(packet.status));
      } else if (packet.major == kWrite && !packet.completed) {
        seen.push_back("write " + std::string(packet.data.begin(), packet.data.end()));
      }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"purge", "cancelled", "write after"})) << c.flush;
    { std::ofstream(go.string()); }
    EXPECT_EQ(program.Wait(), 0) << c.flush;
    io.Close(capture);
  }
}

// A port takes no XON/XOFF flow control while its XON and XOFF characters are
// the same, nor such characters while it uses that flow control: a program
// that sets both in one change has them go in the order the port takes them.
TEST(FrontFlowTest, XonXoffAndItsCharactersSetTogetherAreTaken) {
  HostProcess host;
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  SocketDeviceIo io(host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  // Each change is passed on before the next is made (the pty tells of
  // changes made one after another as one).
  const fs::path go = host.Root() / "go";
  Peer program({"/usr/bin/python3", "-c",
                "import os, serial, sys, termios, time\n"
                "p = serial.Serial(sys.argv[1], 9600)\n"
                "def change(flow, start, stop, step):\n"
                "    a = termios.tcgetattr(p.fd)\n"
                "    a[0] = (a[0] | flow) if flow else (a[0] & ~(termios.IXON | termios.IXOFF))\n"
                "    a[6][termios.VSTART], a[6][termios.VSTOP] = bytes([start]), bytes([stop])\n"
                "    termios.tcsetattr(p.fd, termios.TCSANOW, a)\n"
                "    while not os.path.exists(sys.argv[2] + step): time.sleep(0.01)\n"
                "change(0, 0, 0, '1')\n"
                "change(termios.IXON | termios.IXOFF, 0x11, 0x13, '2')\n"
                "change(0, 0, 0, '3')\n"
                "p.close()\n",
                host.Front("COM1").string(), go.string()});
  // Each request's code with the status of its completion.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> steps;
  std::map<std::uint64_t, std::size_t> pending;
  Captured packet;
  std::size_t completed = 0;
  int step = 0;
  for (std::size_t until : {1u, 3u, 5u}) {
    while (completed < until && FetchPacket(io, capture, packet)) {
      if (packet.major != kControl ||
          (packet.code != IOCTL_SERIAL_SET_CHARS && packet.code != IOCTL_SERIAL_SET_HANDFLOW)) {
        continue;
      }
      if (!packet.completed) {
        pending[packet.irpId] = steps.size();
        steps.emplace_back(packet.code, 0xFFFFFFFF);
      } else if (auto request = pending.find(packet.irpId); request != pending.end()) {
        steps[request->second].second = packet.status;
        ++completed;
      }
    }
    std::ofstream(go.string() + std::to_string(++step));
  }
  EXPECT_EQ(program.Wait(), 0);
  using Step = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(steps, (std::vector<Step>{{IOCTL_SERIAL_SET_CHARS, 0},
                                      {IOCTL_SERIAL_SET_CHARS, 0},
                                      {IOCTL_SERIAL_SET_HANDFLOW, 0},
                                      {IOCTL_SERIAL_SET_HANDFLOW, 0},
                                      {IOCTL_SERIAL_SET_CHARS, 0}}));
  io.Close(capture);
}

}  // namespace
}  // namespace hosttest
