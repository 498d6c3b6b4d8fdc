// The port host end to end: programs on the pty fronts captured through the
// socket, the streamed fetch with the meaning of a fetch, and a host that goes on
// serving after a malformed frame, a refused peer and a client that vanishes.
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/tests/host_fixture.h"
#include "platform/text.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"

namespace hosttest {
namespace {

using platform::IDeviceIo;
using platform::SocketDeviceIo;
namespace wire = platform::wire;

constexpr std::uint32_t kCreate = kvproto::kMajorCreate, kClose = kvproto::kMajorClose, kWrite = kvproto::kMajorWrite,
                        kControl = kvproto::kMajorDeviceControl;

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string output;
    ASSERT_TRUE(m_host.Start(output)) << output;
  }
  HostProcess m_host;
};

// Collects packets of one port until `last` says the sequence is complete.
template <class Last>
std::vector<Captured> CollectUntil(IDeviceIo& io, IDeviceIo::Handle handle, Last last) {
  std::vector<Captured> packets;
  Captured packet;
  while (FetchPacket(io, handle, packet)) {
    packets.push_back(packet);
    if (last(packet)) break;
  }
  return packets;
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

bool PeerClosed(int fd) {
  char byte;
  for (;;) {
    ssize_t got = ::recv(fd, &byte, 1, 0);
    if (got == 0) return true;
    if (got < 0) return errno == ECONNRESET;
  }
}

TEST_F(HostTest, PyserialOnTheFrontsIsCapturedInOrder) {
  SocketDeviceIo io(m_host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1;COM2");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);

  const std::string payload("\x01Kestrova\x00\xff\x7f\r\n", 14);
  Peer reader({"/usr/bin/python3", "-c",
               // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one script, written a line at a time
               "import serial,sys\n"
               "p=serial.Serial(sys.argv[1],115200,timeout=10)\n"
               "print('open',flush=True)\n"
               "print(p.read(int(sys.argv[2])).hex(),flush=True)\n",
               m_host.Front("COM2").string(), std::to_string(payload.size())});
  std::string line;
  ASSERT_TRUE(reader.ReadLine(line));
  ASSERT_EQ(line, "open");
  // Bytes sent to a port nobody holds are lost, as on a cable: the writer starts
  // once the reader's front has opened COM2.
  std::vector<Captured> packets = CollectUntil(
      io, capture, [](const Captured& p) { return p.port == "COM2" && p.major == kCreate && p.completed; });
  ASSERT_FALSE(packets.empty());
  ASSERT_EQ(packets.back().port, "COM2");
  Peer writer({"/usr/bin/python3", "-c",
               "import serial,sys,time\n"
               "p=serial.Serial(sys.argv[1])\n"
               "p.baudrate=115200\n"
               "time.sleep(0.3)\n"
               "p.write(bytes.fromhex(sys.argv[2]))\n"
               "p.flush()\n"
               "time.sleep(0.3)\n"
               "p.close()\n",
               m_host.Front("COM1").string(), Hex(payload)});
  ASSERT_EQ(writer.Wait(), 0);
  ASSERT_TRUE(reader.ReadLine(line));
  EXPECT_EQ(line, Hex(payload));

  packets =
      CollectUntil(io, capture, [](const Captured& p) { return p.port == "COM1" && p.major == kClose && p.completed; });
  ASSERT_FALSE(packets.empty());
  ASSERT_EQ(packets.back().major, kClose);
  std::erase_if(packets, [](const Captured& p) { return p.port != "COM1"; });
  std::vector<std::string> order;
  std::string written;
  bool sawBaud = false;
  for (const Captured& p : packets) {
    if (p.completed) continue;
    if (p.major == kCreate) {
      order.push_back("create");
      std::string image = text::ToUtf8(text::FromUtf16Le(p.data.data(), p.data.size(), true));
      EXPECT_NE(image.find("python3"), std::string::npos) << image;
    } else if (p.major == kControl && p.code == IOCTL_SERIAL_SET_BAUD_RATE) {
      ASSERT_EQ(p.data.size(), 4u);
      std::uint32_t baud;
      std::memcpy(&baud, p.data.data(), 4);
      if (baud == 115200 && !sawBaud) {
        order.push_back("baud");
        sawBaud = true;
      }
    } else if (p.major == kWrite) {
      if (order.empty() || order.back() != "write") order.push_back("write");
      written.append(p.data.begin(), p.data.end());
    } else if (p.major == kClose) {
      order.push_back("close");
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"create", "baud", "write", "close"}));
  EXPECT_EQ(written, payload);
  EXPECT_EQ(io.Close(capture), platform::ERROR_SUCCESS);
}

// A program that has opened its front holds the port from then on, as a program
// whose open returned holds a serial port: what the far end sends right after
// reaches it, though the host opens the port in its name a moment later.
TEST_F(HostTest, WhatArrivesRightAfterAProgramsOpenIsItsOwn) {
  // The reader opens its front with a plain open, which flushes nothing; the
  // writer gives the front a moment to notice, far less than the host takes to
  // open the port.
  Peer peers({"/usr/bin/python3", "-c",
              // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one script, written a line at a time
              "import os,select,serial,sys,time\n"
              "a=serial.Serial(sys.argv[1],115200)\n"
              "got=0\n"
              "for i in range(20):\n"
              "  fd=os.open(sys.argv[2],os.O_RDWR|os.O_NOCTTY)\n"
              "  token=b'token%02d' % i\n"
              "  time.sleep(0.01)\n"
              "  a.write(token)\n"
              "  data=b''\n"
              "  end=time.monotonic()+5\n"
              "  while len(data)<len(token) and time.monotonic()<end:\n"
              "    if select.select([fd],[],[],0.2)[0]: data+=os.read(fd,64)\n"
              "  got+=data==token\n"
              "  os.close(fd)\n"
              "print(got,flush=True)\n",
              m_host.Front("COM1").string(), m_host.Front("COM2").string()});
  std::string line;
  ASSERT_TRUE(peers.ReadLine(line, std::chrono::seconds(150)));
  EXPECT_EQ(line, "20");
  EXPECT_EQ(peers.Wait(), 0);
}

TEST_F(HostTest, AWriteLargerThanAFetchBufferIsCapturedWhole) {
  SocketDeviceIo io(m_host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  IDeviceIo::Handle port;
  ASSERT_EQ(io.Open(L"\\\\.\\COM1", port), platform::ERROR_SUCCESS);
  std::vector<std::uint8_t> payload(100 * 1024);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  std::uint32_t written = 0;
  ASSERT_EQ(io.Write(port, payload.data(), static_cast<std::uint32_t>(payload.size()), &written, nullptr),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(written, payload.size());
  std::vector<Captured> writes;
  Captured packet;
  // The open and the write make a handful of packets; a fetch that does not
  // deliver them must not make this loop spin.
  for (int fetched = 0; fetched < 20 && writes.size() < 2 && FetchPacket(io, capture, packet); ++fetched) {
    if (packet.major == kWrite) writes.push_back(packet);
  }
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_FALSE(writes[0].completed);
  EXPECT_TRUE(writes[1].completed);
  EXPECT_EQ(writes[0].irpId, writes[1].irpId);
  EXPECT_EQ(writes[0].port, "COM1");
  EXPECT_TRUE(writes[0].data == payload);
  EXPECT_TRUE(writes[1].data == payload);
  io.Close(port);
  io.Close(capture);
}

TEST_F(HostTest, AFetchHasItsMeaningOverTheStream) {
  SocketDeviceIo io(m_host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM2");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  IDeviceIo::Handle port;
  ASSERT_EQ(io.Open(L"\\\\.\\COM2", port), platform::ERROR_SUCCESS);

  // No packet beyond the create yet: the create's request packet comes whole.
  std::vector<std::uint8_t> buffer(4096);
  std::uint32_t bytes = 0;
  // A buffer shorter than a header: the too-small error, nothing delivered.
  EXPECT_EQ(
      io.DeviceIoControl(capture, IOCTL_CAPTURE_GET_RECORD, buffer.data(), 40, buffer.data(), 40, &bytes, nullptr),
      platform::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(bytes, 0u);
  // A header-sized buffer: the answer with the size needed; the packet stays.
  std::uint32_t needed = 0;
  for (int attempt = 0; attempt < 1000 && needed == 0; ++attempt) {
    platform::Overlapped overlapped;
    std::uint32_t error = io.DeviceIoControl(capture, IOCTL_CAPTURE_GET_RECORD, buffer.data(), 80, buffer.data(), 80,
                                             &bytes, &overlapped);
    if (error == platform::ERROR_IO_PENDING) error = io.GetOverlappedResult(capture, overlapped, bytes, true);
    ASSERT_EQ(error, platform::ERROR_SUCCESS);
    ASSERT_EQ(bytes, 80u);
    CapturePacket header;
    std::memcpy(&header, buffer.data(), sizeof header);
    EXPECT_EQ(header.BufferSize, 80u);
    EXPECT_EQ(header.MajorFunction, 0u);
    needed = header.RecordSize;
  }
  ASSERT_GT(needed, 80u);
  ASSERT_EQ(
      io.DeviceIoControl(capture, IOCTL_CAPTURE_GET_RECORD, buffer.data(), 4096, buffer.data(), 4096, &bytes, nullptr),
      platform::ERROR_SUCCESS);
  EXPECT_EQ(bytes, needed);
  Captured create = ParsePacket(buffer.data());
  EXPECT_EQ(create.major, kCreate);
  CapturePacket header;
  std::memcpy(&header, buffer.data(), sizeof header);
  EXPECT_EQ(header.BufferSize, 4096u);
  EXPECT_EQ(header.Reserved3, 0u);
  ASSERT_TRUE(FetchPacket(io, capture, create));  // its completion
  EXPECT_TRUE(create.completed);

  // Nothing queued: the fetch pends, and CancelIo of this thread ends it as aborted.
  platform::Overlapped overlapped;
  ASSERT_EQ(io.DeviceIoControl(capture, IOCTL_CAPTURE_GET_RECORD, buffer.data(), 4096, buffer.data(), 4096, &bytes,
                               &overlapped),
            platform::ERROR_IO_PENDING);
  EXPECT_EQ(io.GetOverlappedResult(capture, overlapped, bytes, false), platform::ERROR_IO_INCOMPLETE);
  EXPECT_EQ(io.CancelIo(capture), platform::ERROR_SUCCESS);
  EXPECT_EQ(io.GetOverlappedResult(capture, overlapped, bytes, true), platform::ERROR_OPERATION_ABORTED);

  // Data written through the socket is captured with its bytes.
  const char data[] = "abc";
  ASSERT_EQ(io.Write(port, data, 3, &bytes, nullptr), platform::ERROR_SUCCESS);
  EXPECT_EQ(bytes, 3u);
  Captured write;
  ASSERT_TRUE(FetchPacket(io, capture, write));
  EXPECT_EQ(write.major, kWrite);
  EXPECT_EQ(std::string(write.data.begin(), write.data.end()), "abc");

  // A fetch still waiting when the handle closes ends as aborted.
  ASSERT_TRUE(FetchPacket(io, capture, write));  // the write's completion
  ASSERT_EQ(io.DeviceIoControl(capture, IOCTL_CAPTURE_GET_RECORD, buffer.data(), 4096, buffer.data(), 4096, &bytes,
                               &overlapped),
            platform::ERROR_IO_PENDING);
  EXPECT_EQ(io.Close(capture), platform::ERROR_SUCCESS);
  EXPECT_EQ(overlapped.Wait(bytes), platform::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(io.Close(port), platform::ERROR_SUCCESS);
}

TEST_F(HostTest, AReadPendsAndEndsWithTheDataOrACancel) {
  SocketDeviceIo io(m_host.Socket());
  IDeviceIo::Handle one, two;
  ASSERT_EQ(io.Open(L"\\\\.\\COM1", one), platform::ERROR_SUCCESS);
  ASSERT_EQ(io.Open(L"\\\\.\\COM2", two), platform::ERROR_SUCCESS);
  // Serial ports open exclusively, over the socket as in process.
  IDeviceIo::Handle again;
  EXPECT_EQ(io.Open(L"\\\\.\\COM1", again), platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(io.Open(L"\\\\.\\COM9", again), platform::ERROR_FILE_NOT_FOUND);

  char in[8] = {};
  std::uint32_t bytes = 0;
  platform::Overlapped read;
  ASSERT_EQ(io.Read(two, in, 4, &bytes, &read), platform::ERROR_IO_PENDING);
  ASSERT_EQ(io.Write(one, "wxyz", 4, &bytes, nullptr), platform::ERROR_SUCCESS);
  EXPECT_EQ(io.GetOverlappedResult(two, read, bytes, true), platform::ERROR_SUCCESS);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(std::string(in, 4), "wxyz");

  ASSERT_EQ(io.Read(two, in, 4, &bytes, &read), platform::ERROR_IO_PENDING);
  // Another thread's CancelIo leaves this thread's read alone.
  std::thread([&] { EXPECT_EQ(io.CancelIo(two), platform::ERROR_SUCCESS); }).join();
  EXPECT_EQ(io.GetOverlappedResult(two, read, bytes, false), platform::ERROR_IO_INCOMPLETE);
  EXPECT_EQ(io.CancelIo(two), platform::ERROR_SUCCESS);
  EXPECT_EQ(io.GetOverlappedResult(two, read, bytes, true), platform::ERROR_OPERATION_ABORTED);
  // Closing a handle with a read pending cancels it.
  ASSERT_EQ(io.Read(two, in, 4, &bytes, &read), platform::ERROR_IO_PENDING);
  EXPECT_EQ(io.Close(two), platform::ERROR_SUCCESS);
  EXPECT_EQ(read.Wait(bytes), platform::ERROR_OPERATION_ABORTED);
  EXPECT_EQ(io.Close(two), platform::ERROR_INVALID_HANDLE);
  EXPECT_EQ(io.Close(one), platform::ERROR_SUCCESS);
}

// A capture that stops cancels the requests pending below its filter, among
// them the read a front keeps waiting for its program: the front reads again,
// and the program that holds the front goes on getting what arrives.
TEST_F(HostTest, AProgramGoesOnReadingAfterTheCaptureStops) {
  SocketDeviceIo io(m_host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  Peer program({"/usr/bin/python3", "-c",
                "import os, sys\n"
                "f = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                "print('open', flush=True)\n"
                "for n in range(2):\n"
                "  print(os.read(f, 16).decode(), flush=True)\n",
                m_host.Front("COM1").string()});
  std::string line;
  ASSERT_TRUE(program.ReadLine(line));
  ASSERT_EQ(line, "open");
  IDeviceIo::Handle far;
  ASSERT_EQ(io.Open(L"\\\\.\\COM2", far), platform::ERROR_SUCCESS);
  std::uint32_t bytes = 0;
  ASSERT_EQ(io.Write(far, "before", 6, &bytes, nullptr), platform::ERROR_SUCCESS);
  ASSERT_TRUE(program.ReadLine(line));
  EXPECT_EQ(line, "before");
  // The front's next read is pending below the filter when the capture stops.
  Captured packet;
  bool readEnded = false, readPending = false;
  while (!readPending) {
    ASSERT_TRUE(FetchPacket(io, capture, packet));
    if (packet.major != kvproto::kMajorRead) continue;
    if (packet.completed) {
      readEnded = true;
    } else {
      readPending = readEnded;
    }
  }
  EXPECT_EQ(io.Close(capture), platform::ERROR_SUCCESS);
  ASSERT_EQ(io.Write(far, "after", 5, &bytes, nullptr), platform::ERROR_SUCCESS);
  ASSERT_TRUE(program.ReadLine(line)) << "the program got nothing after the capture stopped";
  EXPECT_EQ(line, "after");
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_EQ(io.Close(far), platform::ERROR_SUCCESS);
}

// The same for a write that flow control holds below the filter when the
// capture stops: its cancel is not the program's doing (it flushed nothing),
// so what it wrote goes out once the line lets it.
TEST_F(HostTest, AProgramsHeldWriteGoesOutAfterTheCaptureStops) {
  SocketDeviceIo io(m_host.Socket());
  IDeviceIo::Handle far;
  ASSERT_EQ(io.Open(L"\\\\.\\COM2", far), platform::ERROR_SUCCESS);
  std::uint32_t bytes = 0;
  // The far end's RTS is the front's CTS: low, it holds the program's write.
  ASSERT_EQ(io.DeviceIoControl(far, IOCTL_SERIAL_CLR_RTS, nullptr, 0, nullptr, 0, &bytes, nullptr),
            platform::ERROR_SUCCESS);
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  Peer program({"/usr/bin/python3", "-c",
                "import serial, sys, time\n"
                "p = serial.Serial(sys.argv[1], 9600, rtscts=True)\n"
                "p.write(b'held')\n"
                "print('wrote', flush=True)\n"
                "time.sleep(60)\n",
                m_host.Front("COM1").string()});
  std::string line;
  ASSERT_TRUE(program.ReadLine(line));
  ASSERT_EQ(line, "wrote");
  Captured packet;
  do {
    ASSERT_TRUE(FetchPacket(io, capture, packet)) << "the write never reached the port";
  } while (packet.major != kWrite || packet.completed);
  EXPECT_EQ(io.Close(capture), platform::ERROR_SUCCESS);
  ASSERT_EQ(io.DeviceIoControl(far, IOCTL_SERIAL_SET_RTS, nullptr, 0, nullptr, 0, &bytes, nullptr),
            platform::ERROR_SUCCESS);
  char in[8] = {};
  platform::Overlapped read;
  std::uint32_t error = io.Read(far, in, 4, &bytes, &read);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (error == platform::ERROR_IO_PENDING || error == platform::ERROR_IO_INCOMPLETE) {
    if (std::chrono::steady_clock::now() > until) {
      io.CancelIo(far);
      error = io.GetOverlappedResult(far, read, bytes, true);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    error = io.GetOverlappedResult(far, read, bytes, false);
  }
  EXPECT_EQ(std::string(in, bytes), "held") << "the program's write was lost";
  EXPECT_EQ(io.Close(far), platform::ERROR_SUCCESS);
}

// User and system time of a process, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

TEST_F(HostTest, AClosedFrontWaitsForTheNextOpenWithoutSpinning) {
  SocketDeviceIo io(m_host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  for (int round = 0; round < 2; ++round) {
    Peer program({"/usr/bin/python3", "-c",
                  "import serial,sys,time\n"
                  "p=serial.Serial(sys.argv[1],9600)\n"
                  "p.reset_input_buffer()\n"
                  "p.reset_output_buffer()\n"
                  "time.sleep(0.3)\n"
                  "p.close()\n",
                  m_host.Front("COM1").string()});
    ASSERT_EQ(program.Wait(), 0);
  }
  // Nobody holds the front now: the host sleeps.
  long before = CpuTicks(m_host.Pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(CpuTicks(m_host.Pid()) - before, sysconf(_SC_CLK_TCK) / 4);

  int closes = 0, creates = 0;
  std::uint32_t purged = 0;
  std::vector<Captured> packets = CollectUntil(io, capture, [&](const Captured& p) {
    if (!p.completed && p.major == kCreate) ++creates;
    if (!p.completed && p.major == kControl && p.code == IOCTL_SERIAL_PURGE && p.data.size() == 4) {
      std::uint32_t flags;
      std::memcpy(&flags, p.data.data(), 4);
      purged |= flags;
    }
    return p.major == kClose && p.completed && ++closes == 2;
  });
  EXPECT_EQ(creates, 2);
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(purged & (SERIAL_PURGE_RXCLEAR | SERIAL_PURGE_TXCLEAR), SERIAL_PURGE_RXCLEAR | SERIAL_PURGE_TXCLEAR);
  EXPECT_EQ(io.Close(capture), platform::ERROR_SUCCESS);
}

// Programs that open the front, write and close again at once are named as
// their opener all the same: their write waits, holding the front, until the
// front found who opened it. The name is UTF-16 with its terminator and
// nothing after it.
TEST_F(HostTest, AQuickOpenerIsNamedWhenItWrites) {
  SocketDeviceIo io(m_host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  const std::string front = m_host.Front("COM1").string();
  const std::string shell = std::filesystem::canonical("/bin/sh").string();
  const std::string python = std::filesystem::canonical("/usr/bin/python3").string();
  struct Case {
    std::vector<std::string> program;
    std::string opener;  // the executable it runs
    std::string written;
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "printf x > \"$0\"", front}, shell, "x"},
      {{"/bin/sh", "-c", "printf 'two\\nlines\\n' > \"$0\"", front}, shell, "two\nlines\n"},
      {{"/usr/bin/python3", "-c", "import sys; open(sys.argv[1], 'wb').write(b'py')", front}, python, "py"},
  };
  for (const Case& c : cases) {
    Peer program(c.program);
    ASSERT_EQ(program.Wait(), 0) << c.program[2];
    std::vector<std::uint8_t> created;
    std::string written;
    bool closed = false;
    Captured packet;
    while (!closed && FetchPacket(io, capture, packet)) {
      if (packet.completed) {
        closed = packet.major == kClose;
      } else if (packet.major == kCreate) {
        created = packet.data;
      } else if (packet.major == kWrite) {
        written.append(packet.data.begin(), packet.data.end());
      }
    }
    ASSERT_TRUE(closed) << c.program[2];
    ASSERT_GE(created.size(), 2u) << c.program[2];
    ASSERT_EQ(created.size() % 2, 0u) << c.program[2];
    EXPECT_EQ(created[created.size() - 2], 0);
    EXPECT_EQ(created[created.size() - 1], 0);
    const std::string opener = text::ToUtf8(text::FromUtf16Le(created.data(), created.size() - 2, false));
    EXPECT_EQ(opener.find('\0'), std::string::npos) << c.program[2];
    EXPECT_EQ(opener, c.opener) << c.program[2];
    EXPECT_EQ(written, c.written) << c.program[2];
  }
  EXPECT_EQ(io.Close(capture), platform::ERROR_SUCCESS);
}

// Programs that open the front and close it again without a word, quicker
// than the front can look, are captured all the same: each open as an open and
// a close, in order, whether the program stays or ends. A program that then
// writes (a shell's printf, held until it is found) comes after them; it tells
// the test that nothing more is to come.
TEST_F(HostTest, OpensClosedAtOnceAreCapturedEachAsAnOpenAndAClose) {
  SocketDeviceIo io(m_host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  const std::string front = m_host.Front("COM1").string();
  constexpr int kOpens = 3;
  struct Case {
    const char* then;  // what the program does after its opens
    bool stays;
  };
  const Case cases[] = {{"time.sleep(60)", true}, {"pass", false}};
  for (const Case& c : cases) {
    Peer program({"/usr/bin/python3", "-c",
                  std::string("import os,sys,time\n"
                              "for n in range(int(sys.argv[2])):\n"
                              "  os.close(os.open(sys.argv[1],os.O_RDWR|os.O_NOCTTY))\n"
                              "print('closed',flush=True)\n") +
                      c.then + "\n",
                  front, std::to_string(kOpens)});
    std::string line;
    ASSERT_TRUE(program.ReadLine(line));
    ASSERT_EQ(line, "closed");
    if (!c.stays) {
      ASSERT_EQ(program.Wait(), 0);
    }
    Peer last({"/bin/sh", "-c", "printf last > \"$0\"", front});
    ASSERT_EQ(last.Wait(), 0);

    std::vector<std::string> order;
    std::string written;
    Captured packet;
    while (written != "last" || order.empty() || order.back() != "close") {
      ASSERT_TRUE(FetchPacket(io, capture, packet)) << c.then << ": only " << ::testing::PrintToString(order);
      if (packet.major == kCreate || packet.major == kClose) {
        // Every open and close ends as it does for any program.
        if (packet.completed) {
          EXPECT_EQ(packet.status, 0u) << c.then;
        } else {
          order.push_back(packet.major == kCreate ? "open" : "close");
        }
      } else if (packet.major == kWrite && !packet.completed) {
        written.append(packet.data.begin(), packet.data.end());
      }
    }
    std::vector<std::string> expected;
    for (int n = 0; n <= kOpens; ++n) expected.insert(expected.end(), {"open", "close"});
    EXPECT_EQ(order, expected) << c.then;
  }
  EXPECT_EQ(io.Close(capture), platform::ERROR_SUCCESS);
}

// Two opens of the front made back to back, or two closes, are each an open
// or a close of their own for the front, though inotify would tell two alike
// made at once as one. Two holders share one open of the port, and a program
// that opens once both have closed has an open of its own; one that opens
// while the other still holds shares theirs. The program says when it wrote,
// and goes on once the test saw its write captured, so the front has been told
// of everything before.
TEST_F(HostTest, OpensAndClosesMadeBackToBackAreEachTold) {
  SocketDeviceIo io(m_host.Socket());
  IDeviceIo::Handle capture = StartCapture(io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  const std::string front = m_host.Front("COM1").string();
  const std::filesystem::path go = m_host.Root() / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  // Open for reading too, so that neither end's open waits for the other.
  const int steps = ::open(go.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(steps, 0);
  struct Case {
    const char* name;
    const char* program;  // `o` opens the front, `w` writes and waits for the test
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"two opens at once, then one closes while the other holds",
       "a = o(); b = o()\n"
       "w(a, b'x')\n"
       "os.close(a); c = o()\n"
       "w(c, b'y')\n"
       "os.close(b); os.close(c)\n",
       {"open", "x", "y", "close"}},
      {"two closes at once, then an open",
       "a = o()\n"
       "w(a, b'x')\n"
       "b = o()\n"
       "w(b, b'y')\n"
       "os.close(a); os.close(b); c = o()\n"
       "os.write(c, b'z'); os.close(c)\n",
       {"open", "x", "y", "close", "open", "close"}},
  };
  for (const Case& c : cases) {
    Peer program({"/usr/bin/python3", "-c",
                  std::string("import os, sys\n"
                              "steps = open(sys.argv[2], 'rb', buffering=0)\n"
                              "def o(): return os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                              "def w(f, data):\n"
                              "  os.write(f, data)\n"
                              "  print('wrote', flush=True)\n"
                              "  steps.read(1)\n") +
                      c.program,
                  front, go.string()});
    std::vector<std::string> order;
    // Open and close requests, and the writes (the last program's is "last").
    auto take = [&](const Captured& p) {
      if (p.completed) return;
      if (p.major == kCreate) order.push_back("open");
      if (p.major == kClose) order.push_back("close");
      if (p.major == kWrite) order.emplace_back(p.data.begin(), p.data.end());
    };
    auto writes = [&] {
      return std::count_if(order.begin(), order.end(),
                           [](const std::string& o) { return o != "open" && o != "close"; });
    };
    std::string line;
    while (program.ReadLine(line, std::chrono::seconds(20))) {
      ASSERT_EQ(line, "wrote") << c.name;
      const auto before = writes();
      Captured packet;
      while (writes() == before) {
        ASSERT_TRUE(FetchPacket(io, capture, packet)) << c.name << ": only " << ::testing::PrintToString(order);
        take(packet);
      }
      ASSERT_EQ(::write(steps, "g", 1), 1);
    }
    ASSERT_EQ(program.Wait(), 0) << c.name;
    Peer last({"/bin/sh", "-c", "printf last > \"$0\"", front});
    ASSERT_EQ(last.Wait(), 0);
    Captured packet;
    while (order.size() < 2 || order[order.size() - 2] != "last") {
      ASSERT_TRUE(FetchPacket(io, capture, packet)) << c.name << ": only " << ::testing::PrintToString(order);
      take(packet);
    }
    // What a program writes as another closes may show in the open it meets.
    std::erase_if(order, [](const std::string& o) { return o == "z"; });
    std::vector<std::string> expected = c.order;
    expected.insert(expected.end(), {"open", "last", "close"});
    EXPECT_EQ(order, expected) << c.name;
  }
  ::close(steps);
  EXPECT_EQ(io.Close(capture), platform::ERROR_SUCCESS);
}

TEST_F(HostTest, ASecondHostRefusesToStart) { EXPECT_EQ(m_host.RunSecond(), 1); }

TEST_F(HostTest, MalformedFramesCloseOnlyTheirConnection) {
  struct Case {
    const char* what;
    wire::FrameHeader header;
    std::vector<std::uint8_t> body;
  };
  const Case cases[] = {
      {"size below the header", {5, wire::kOpen, 1}, {}},
      {"size beyond the largest frame", {wire::kMaxFrameSize + 1, wire::kOpen, 1}, {}},
      {"unknown type", {16, 99, 1}, {}},
      {"odd name length", {19, wire::kOpen, 1}, {0x41, 0, 0x42}},
      {"short control body", {24, wire::kControl, 1}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"write length beyond its body", {48, wire::kWrite, 1}, {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                               100,  0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"unknown management call", {20, wire::kManage, 1}, {99, 0, 0, 0}},
      {"service name beyond its body", {26, wire::kManage, 1}, {2, 0, 0, 0, 100, 0, 0, 0, 0x41, 0}},
      {"service name of odd length", {27, wire::kManage, 1}, {2, 0, 0, 0, 3, 0, 0, 0, 0x41, 0, 0x42}},
      {"bytes after a management call", {25, wire::kManage, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 9}},
      {"filter list longer than allowed", {36, wire::kManage, 1}, {9, 0, 0, 0, 0, 0, 0,    0,    1, 0,
                                                                   0, 0, 7, 0, 0, 0, 0xff, 0xff, 0, 0}},
  };
  SocketDeviceIo good(m_host.Socket());
  IDeviceIo::Handle port;
  ASSERT_EQ(good.Open(L"\\\\.\\COM1", port), platform::ERROR_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = RawConnect(m_host.Socket());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ReadHello(fd), platform::ERROR_SUCCESS);
    ASSERT_TRUE(wire::SendAll(fd, &c.header, sizeof c.header));
    if (!c.body.empty()) {
      ASSERT_TRUE(wire::SendAll(fd, c.body.data(), c.body.size()));
    }
    EXPECT_TRUE(PeerClosed(fd));
    ::close(fd);
    // The other client is served still.
    std::uint32_t bytes;
    EXPECT_EQ(good.Write(port, "ok", 2, &bytes, nullptr), platform::ERROR_SUCCESS);
  }
  EXPECT_EQ(good.Close(port), platform::ERROR_SUCCESS);
}

TEST_F(HostTest, APeerOutsideTheDialoutGroupIsRefused) {
  pid_t child = ::fork();
  if (child == 0) {
    // nobody, with no supplementary groups
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = RawConnect(m_host.Socket());
    if (fd < 0) ::_exit(3);
    ::_exit(ReadHello(fd) == platform::ERROR_ACCESS_DENIED && PeerClosed(fd) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr);
  child = ::fork();
  if (child == 0) {
    // nobody, but in dialout: served
    gid_t groups[] = {dialout->gr_gid};
    if (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = RawConnect(m_host.Socket());
    if (fd < 0) ::_exit(3);
    ::_exit(ReadHello(fd) == platform::ERROR_SUCCESS ? 0 : 1);
  }
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  SocketDeviceIo io(m_host.Socket());
  IDeviceIo::Handle port;
  ASSERT_EQ(io.Open(L"\\\\.\\COM1", port), platform::ERROR_SUCCESS);
  EXPECT_EQ(io.Close(port), platform::ERROR_SUCCESS);
}

TEST_F(HostTest, AClientThatVanishesWithRequestsPendingFreesItsPorts) {
  int fd = RawConnect(m_host.Socket());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ReadHello(fd), platform::ERROR_SUCCESS);
  std::u16string name = u"\\\\.\\COM2";
  auto open = wire::FrameWriter(wire::kOpen, 1).Bytes(name.data(), name.size() * 2).Finish();
  ASSERT_TRUE(wire::SendAll(fd, open.data(), open.size()));
  wire::FrameHeader header;
  std::vector<std::uint8_t> body;
  ASSERT_TRUE(wire::ReceiveFrame(fd, header, body));
  ASSERT_EQ(header.type, wire::kOpened);
  std::uint64_t handle;
  std::memcpy(&handle, body.data() + 8, 8);
  for (std::uint64_t id = 2; id < 6; ++id) {
    auto read = wire::FrameWriter(wire::kRead, id).U64(handle).U64(7).U32(16).U32(0).Finish();
    ASSERT_TRUE(wire::SendAll(fd, read.data(), read.size()));
    ASSERT_TRUE(wire::ReceiveFrame(fd, header, body));
    EXPECT_EQ(header.type, wire::kPending);
  }
  ::close(fd);

  // The host closes the vanished client's handle, so the exclusive port opens again.
  SocketDeviceIo io(m_host.Socket());
  IDeviceIo::Handle port = IDeviceIo::kInvalidHandle;
  std::uint32_t error = platform::ERROR_ACCESS_DENIED;
  for (int attempt = 0; attempt < 500 && error == platform::ERROR_ACCESS_DENIED; ++attempt) {
    error = io.Open(L"\\\\.\\COM2", port);
    if (error == platform::ERROR_ACCESS_DENIED) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(error, platform::ERROR_SUCCESS);
  EXPECT_EQ(io.Close(port), platform::ERROR_SUCCESS);
}

}  // namespace
}  // namespace hosttest
