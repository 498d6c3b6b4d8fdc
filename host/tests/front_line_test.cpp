// The line of a front configured for five data bits: a program's two stop
// bits are what Linux makes of them on such a line, one and a half, and the
// port takes them, as a Windows program's request for that line would be taken.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "host/port_host.h"
#include "host/tests/host_fixture.h"
#include "kernel/services_registry.h"
#include "platform/registry.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"

namespace hosttest {
namespace {

namespace fs = std::filesystem;
using platform::IDeviceIo;
using platform::SocketDeviceIo;

constexpr std::uint32_t kControl = kvproto::kMajorDeviceControl;

// A line-control request and the status of its completion.
struct LineChange {
  std::vector<std::uint8_t> line;  // stop bits, parity, word length
  std::uint32_t status = 0xFFFFFFFF;
  bool operator==(const LineChange&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LineChange& change) {
  out << "[";
  for (std::uint8_t byte : change.line) out << ' ' << static_cast<int>(byte);
  return out << " ] status 0x" << std::hex << change.status << std::dec;
}

// The next `count` line-control requests of COM1 and the statuses of their
// completions (fewer when they do not come).
std::vector<LineChange> NextLineChanges(IDeviceIo& io, IDeviceIo::Handle capture, std::size_t count) {
  std::vector<LineChange> changes;
  std::map<std::uint64_t, std::size_t> pending;
  std::size_t completed = 0;
  Captured packet;
  while (completed < count && FetchPacket(io, capture, packet)) {
    if (packet.major != kControl || packet.code != IOCTL_SERIAL_SET_LINE_CONTROL) continue;
    if (!packet.completed) {
      pending[packet.irpId] = changes.size();
      changes.push_back({packet.data});
    } else if (auto request = pending.find(packet.irpId); request != pending.end()) {
      changes[request->second].status = packet.status;
      ++completed;
    }
  }
  return changes;
}

TEST(FrontLineTest, TwoStopBitsOnAFiveBitLineAreOneAndAHalfAndThePortTakesThem) {
  HostProcess host;
  {
    registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, host.Root() / "state" / "HKLM.reg");
    const std::wstring key = std::wstring(host::kHostPortsKey) + L"\\COM1";
    const bool written = services::reg::WriteDword(key, L"DataBits", 5);
    registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, {});
    ASSERT_TRUE(written);
  }
  std::string output;
  ASSERT_TRUE(host.Start(output)) << output;
  SocketDeviceIo io(host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  const std::vector<std::uint8_t> fiveOneAndAHalf{STOP_BITS_1_5, NO_PARITY, 5};
  const std::vector<std::uint8_t> fiveOne{STOP_BIT_1, NO_PARITY, 5};

  // pyserial's open, then its two stop bits (it has no other way to ask for
  // one and a half on Linux: both are CSTOPB).
  Peer setter({"/usr/bin/python3", "-c",
               "import serial, sys\n"
               "p = serial.Serial(sys.argv[1], 9600)\n"
               "p.stopbits = serial.STOPBITS_TWO\n"
               "p.close()\n",
               host.Front("COM1").string()});
  EXPECT_EQ(setter.Wait(), 0);
  // The host's own setting of the line before the program's open, then the
  // program's stop bits: each taken.
  EXPECT_EQ(NextLineChanges(io, capture, 2), (std::vector<LineChange>{{fiveOne, 0}, {fiveOneAndAHalf, 0}}));

  // The port kept them: the next open sets the line with them again, and the
  // program's return to one stop bit is a change.
  Peer next({"/usr/bin/python3", "-c",
             "import serial, sys\n"
             "p = serial.Serial(sys.argv[1], 9600)\n"
             "p.close()\n",
             host.Front("COM1").string()});
  EXPECT_EQ(next.Wait(), 0);
  EXPECT_EQ(NextLineChanges(io, capture, 2), (std::vector<LineChange>{{fiveOneAndAHalf, 0}, {fiveOne, 0}}));

  // What the port runs at, asked as a Windows program would.
  IDeviceIo::Handle port;
  ASSERT_EQ(io.Open(L"\\\\.\\COM1", port), platform::ERROR_SUCCESS);
  SERIAL_LINE_CONTROL line{};
  std::uint32_t bytes = 0;
  ASSERT_EQ(io.DeviceIoControl(port, IOCTL_SERIAL_GET_LINE_CONTROL, nullptr, 0, &line, sizeof line, &bytes, nullptr),
            platform::ERROR_SUCCESS);
  io.Close(port);
  EXPECT_EQ(line.WordLength, 5);
  EXPECT_EQ(line.StopBits, STOP_BIT_1);
  io.Close(capture);
}

}  // namespace
}  // namespace hosttest
