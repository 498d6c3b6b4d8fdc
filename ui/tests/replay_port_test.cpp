// The replay through a port host of the test's own: a pyserial conversation on
// COM1's front (a baud change, writes, reads answered by a peer on COM2) is
// captured and saved; the saved session is replayed onto COM1 in both roles
// while a pyserial peer on COM2 checks what it receives, and a capture of COM1
// shows the replayed requests. A stop ends a read that has no time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/irp_store.h"
#include "host/tests/host_fixture.h"
#include "platform/device_io_socket.h"
#include "platform/text.h"
#include "protocol/ntddser.h"
#include "protocol/requests.h"
#include "ui/replay.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* kConversation = "convo=[(b'ATI\\r',b'OK\\r'),(b'AT+X\\r',b'DONE')]\n";

// The monitored application: opens COM1 at 9600, changes to 19200, asks twice.
constexpr const char* kApplication =
    "import serial,sys\n"
    "p=serial.Serial(sys.argv[1],9600,timeout=20)\n"
    "p.baudrate=19200\n"
    "for q,a in convo:\n"
    "  p.write(q); p.flush()\n"
    "  r=p.read(len(a))\n"
    "  if r!=a: sys.exit('application got %r' % r)\n"
    "p.close()\n";

// The far end that answers: reads each question whole and in order, answers it.
constexpr const char* kAnswering =
    "import serial,sys\n"
    "p=serial.Serial(sys.argv[1],19200,timeout=20)\n"
    "print('ready',flush=True)\n"
    "for q,a in convo:\n"
    "  r=p.read(len(q))\n"
    "  if r!=q: print('got %r' % r,flush=True); sys.exit(1)\n"
    "  p.write(a); p.flush()\n"
    "print('ok',flush=True)\n"
    "p.close()\n";

// The far end that asks, once the file argv[2] exists (the replay holds COM1).
constexpr const char* kAsking =
    "import serial,sys,os,time\n"
    "p=serial.Serial(sys.argv[1],19200,timeout=20)\n"
    "print('ready',flush=True)\n"
    "while not os.path.exists(sys.argv[2]): time.sleep(0.01)\n"
    "for q,a in convo:\n"
    "  p.write(q); p.flush()\n"
    "  r=p.read(len(a))\n"
    "  if r!=a: print('got %r' % r,flush=True); sys.exit(1)\n"
    "print('ok',flush=True)\n"
    "p.close()\n";

std::vector<std::string> Python(const char* body, std::vector<std::string> args) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", std::string(kConversation) + body};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

IrpRecordPtr RecordOf(const hosttest::Captured& packet) {
  IrpRecordPtr record = MakeIrpRecord();
  record->majorFunction = packet.major;
  record->ioControlCode = packet.code;
  record->completed = packet.completed;
  record->irpId = packet.irpId;
  record->status = packet.status;
  record->port = text::FromUtf8(packet.port);
  record->data = packet.data;
  return record;
}

// Packets of a capture up to the completion of a close.
bool FetchUntilClose(platform::IDeviceIo& io, platform::IDeviceIo::Handle capture,
                     std::vector<hosttest::Captured>& packets) {
  for (;;) {
    hosttest::Captured packet;
    if (!hosttest::FetchPacket(io, capture, packet)) return false;
    packets.push_back(packet);
    if (packet.major == kvproto::kMajorClose && packet.completed) return true;
  }
}

std::string Joined(const std::vector<hosttest::Captured>& packets, std::uint32_t major) {
  std::string all;
  for (const hosttest::Captured& p : packets) {
    if (p.major == major && !p.completed) all.append(p.data.begin(), p.data.end());
  }
  return all;
}

class ReplayPortTest : public ::testing::Test {
 protected:
  // A peer on COM2's front, and a capture of COM2 that told when the port
  // itself was open (the front opens it once the peer has opened the front):
  // what reaches COM2 before that is lost, as on a cable without a far end.
  // The capture stays until the peer has ended: stopping it would cancel the
  // front's requests on the way.
  struct FarEnd {
    std::unique_ptr<platform::SocketDeviceIo> io;
    platform::IDeviceIo::Handle watch = platform::IDeviceIo::kInvalidHandle;
    std::unique_ptr<hosttest::Peer> peer;
    ~FarEnd() {
      peer.reset();
      if (io && watch != platform::IDeviceIo::kInvalidHandle) io->Close(watch);
    }
  };
  void StartFarEnd(FarEnd& far, const char* body, std::vector<std::string> args) {
    far.io = std::make_unique<platform::SocketDeviceIo>(host.Socket());
    far.watch = hosttest::StartCapture(*far.io, L"COM2");
    ASSERT_NE(far.watch, platform::IDeviceIo::kInvalidHandle);
    args.insert(args.begin(), host.Front("COM2").string());
    far.peer = std::make_unique<hosttest::Peer>(Python(body, args));
    std::string line;
    ASSERT_TRUE(far.peer->ReadLine(line)) << "the far end did not start";
    ASSERT_EQ(line, "ready");
    for (;;) {
      hosttest::Captured packet;
      ASSERT_TRUE(hosttest::FetchPacket(*far.io, far.watch, packet)) << "COM2 was not opened";
      if (packet.major == kvproto::kMajorCreate && packet.completed) break;
    }
  }

  void SetUp() override {
    std::string output;
    ASSERT_TRUE(host.Start(output)) << output;
    io = std::make_unique<platform::SocketDeviceIo>(host.Socket());
  }

  // The application's conversation, captured on COM1, saved and read back.
  void CaptureConversation(std::vector<IrpRecordPtr>& records) {
    const platform::IDeviceIo::Handle capture = hosttest::StartCapture(*io, L"COM1");
    ASSERT_NE(capture, platform::IDeviceIo::kInvalidHandle);
    FarEnd farEnd;
    ASSERT_NO_FATAL_FAILURE(StartFarEnd(farEnd, kAnswering, {}));
    hosttest::Peer& far = *farEnd.peer;
    hosttest::Peer application(Python(kApplication, {host.Front("COM1").string()}));
    std::vector<hosttest::Captured> packets;
    ASSERT_TRUE(FetchUntilClose(*io, capture, packets)) << "the application's close was not captured";
    ASSERT_EQ(application.Wait(), 0);
    ASSERT_EQ(far.Wait(), 0);
    EXPECT_EQ(io->Close(capture), platform::ERROR_SUCCESS);

    IrpStore store;
    store.m_portList = L"COM1";
    for (const hosttest::Captured& packet : packets) store.Add(RecordOf(packet));
    const std::filesystem::path file = host.Root() / "conversation.kvx";
    ASSERT_TRUE(store.Save(file.wstring()));
    IrpStore saved;
    ASSERT_TRUE(saved.Load(file.wstring()));
    records = ReplayRecordsOf(saved.Snapshot(), L"COM1");
    ASSERT_EQ(records.size(), packets.size());
  }

  // Replays `records` onto COM1 in `role` while a capture of COM1 runs; the
  // captured packets.
  void ReplayOnCom1(const std::vector<IrpRecordPtr>& records, ReplayRole role, std::vector<std::wstring>& log,
                    std::vector<hosttest::Captured>& monitored, const std::filesystem::path& holdFlag = {}) {
    platform::SocketDeviceIo monitorIo(host.Socket());
    const platform::IDeviceIo::Handle capture = hosttest::StartCapture(monitorIo, L"COM1");
    ASSERT_NE(capture, platform::IDeviceIo::kInvalidHandle);
    ReplayOptions options;
    options.port = L"COM1";
    options.role = role;
    options.customTimeouts = true;
    options.readTimeout = 5000;
    options.writeTimeout = 5000;
    options.preserveIntervals = false;
    options.sourcePort = L"COM1";
    DeviceIoReplayPort port(*io);
    SteadyReplayTimer timer;
    ReplayCancel cancel;
    ReplayEngine engine(
        records, options, port, timer, cancel,
        [&](const std::wstring& line) {
          log.push_back(line);
          // The first record: the port is ours now.
          if (!holdFlag.empty() && log.size() == 1) std::ofstream(holdFlag).put('1');
        },
        [](std::size_t) {});
    engine.Run();
    ASSERT_TRUE(FetchUntilClose(monitorIo, capture, monitored)) << "the replay's close was not captured";
    EXPECT_EQ(monitorIo.Close(capture), platform::ERROR_SUCCESS);
  }

  std::string Describe(const std::vector<std::wstring>& log) {
    std::string text;
    for (const std::wstring& line : log) text += text::ToUtf8(line) + "\n";
    return text;
  }

  hosttest::HostProcess host;
  std::unique_ptr<platform::SocketDeviceIo> io;
};

TEST_F(ReplayPortTest, TheHostRoleSendsTheApplicationsWritesInOrderAndAMonitorSeesThem) {
  std::vector<IrpRecordPtr> records;
  ASSERT_NO_FATAL_FAILURE(CaptureConversation(records));

  FarEnd farEnd;
  ASSERT_NO_FATAL_FAILURE(StartFarEnd(farEnd, kAnswering, {}));
  hosttest::Peer& far = *farEnd.peer;
  std::string line;
  std::vector<std::wstring> log;
  std::vector<hosttest::Captured> monitored;
  ASSERT_NO_FATAL_FAILURE(ReplayOnCom1(records, REPLAY_HOST, log, monitored));
  // The far end got every question whole and in order.
  ASSERT_TRUE(far.ReadLine(line)) << Describe(log);
  EXPECT_EQ(line, "ok") << Describe(log);
  EXPECT_EQ(far.Wait(), 0);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), L"Done");
  for (const std::wstring& entry : log) {
    EXPECT_EQ(entry.find(L"failed"), std::wstring::npos) << Describe(log);
    EXPECT_EQ(entry.find(L"skipped"), std::wstring::npos) << Describe(log);
  }

  // The monitor shows the replay: the baud change and the two writes.
  EXPECT_EQ(Joined(monitored, kvproto::kMajorWrite), "ATI\rAT+X\r");
  bool baud = false;
  for (const hosttest::Captured& p : monitored) {
    if (p.major == kvproto::kMajorDeviceControl && p.code == IOCTL_SERIAL_SET_BAUD_RATE && !p.completed &&
        p.data.size() == 4) {
      std::uint32_t rate = 0;
      std::memcpy(&rate, p.data.data(), 4);
      baud = baud || rate == 19200;
    }
  }
  EXPECT_TRUE(baud);
}

TEST_F(ReplayPortTest, TheDeviceRoleAnswersWithWhatTheApplicationRead) {
  std::vector<IrpRecordPtr> records;
  ASSERT_NO_FATAL_FAILURE(CaptureConversation(records));

  const std::filesystem::path go = host.Root() / "replay-holds-com1";
  FarEnd farEnd;
  ASSERT_NO_FATAL_FAILURE(StartFarEnd(farEnd, kAsking, {go.string()}));
  hosttest::Peer& far = *farEnd.peer;
  std::string line;
  std::vector<std::wstring> log;
  std::vector<hosttest::Captured> monitored;
  ASSERT_NO_FATAL_FAILURE(ReplayOnCom1(records, REPLAY_DEVICE, log, monitored, go));
  ASSERT_TRUE(far.ReadLine(line)) << Describe(log);
  EXPECT_EQ(line, "ok") << Describe(log);
  EXPECT_EQ(far.Wait(), 0);
  EXPECT_EQ(log.back(), L"Done");
  // What the replay wrote is what the application had read.
  EXPECT_EQ(Joined(monitored, kvproto::kMajorWrite), "OK\rDONE");
}

TEST_F(ReplayPortTest, AStopEndsAReadWithoutTimeOutPromptly) {
  // The port's own time-outs, none: the read waits for data that never comes.
  const SERIAL_TIMEOUTS none{0, 0, 0, 0, 0};
  IrpRecordPtr timeouts = MakeIrpRecord();
  timeouts->majorFunction = kvproto::kMajorDeviceControl;
  timeouts->ioControlCode = IOCTL_SERIAL_SET_TIMEOUTS;
  timeouts->data.resize(sizeof none);
  std::memcpy(timeouts->data.data(), &none, sizeof none);
  IrpRecordPtr read = MakeIrpRecord();
  read->majorFunction = kvproto::kMajorRead;
  read->completed = true;
  read->data.assign(16, 'x');

  ReplayOptions options;
  options.port = L"COM1";
  options.customTimeouts = false;
  options.preserveIntervals = false;
  DeviceIoReplayPort port(*io);
  SteadyReplayTimer timer;
  ReplayCancel cancel;
  std::atomic<bool> reading{false};
  std::vector<std::wstring> log;
  ReplayEngine engine(
      {timeouts, read}, options, port, timer, cancel,
      [&](const std::wstring& line) {
        log.push_back(line);
        if (line == L"IRP_MJ_READ") reading = true;
      },
      [](std::size_t) {});
  std::thread worker([&] { engine.Run(); });
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!reading && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(reading);
  // The read is on its way to the port, and stays there.
  std::this_thread::sleep_for(200ms);
  const auto stopped = std::chrono::steady_clock::now();
  cancel.Signal();
  worker.join();
  // Without the stop the read would never end. The stop's cancel, the read's
  // end and the close are each a round trip through the port host, which a
  // loaded machine can keep waiting for a while: the bound allows for that.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
  EXPECT_EQ(log.back(), L"Done");
  EXPECT_FALSE(port.IsOpen());
  // The port is free again.
  platform::IDeviceIo::Handle again = platform::IDeviceIo::kInvalidHandle;
  EXPECT_EQ(io->Open(L"\\\\.\\COM1", again), platform::ERROR_SUCCESS);
  if (again != platform::IDeviceIo::kInvalidHandle) io->Close(again);
}

TEST_F(ReplayPortTest, ANameThatIsNoPortIsRefused) {
  DeviceIoReplayPort port(*io);
  EXPECT_EQ(port.Open(L"..\\Kvtrace"), platform::ERROR_INVALID_NAME);
  EXPECT_EQ(port.Open(L"COM1/x"), platform::ERROR_INVALID_NAME);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Open(L"COM1"), platform::ERROR_SUCCESS);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.Close(), platform::ERROR_SUCCESS);
}

}  // namespace
