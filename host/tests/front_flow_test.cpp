// A write that flow control holds at the port, and the program that turns its
// flow control off to let it go: the change reaches the port while the write
// waits, as it would on a serial port, rather than wait for the write it frees.
#include <cstring>
#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace hosttest
