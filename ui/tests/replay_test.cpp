// The replay of a session on a fake port and a fake clock: what reaches the port,
// in which order and with which buffers, what the log says, how the progress
// moves, and that a stop ends a transfer that would wait for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/record_builders.h"
#include "platform/text.h"
#include "protocol/ntddser.h"
#include "ui/replay.h"

using namespace testing_records;

namespace {

// Records one call seen by FakePort, kept whole so a test can compare it with a single ==. Only
// control fills code. Only control and write fill input and inputLength. Only control and read
// fill outputLength.
struct PortCall {
  std::string op;  // "open", "close", "control", "write", "read"
  std::uint32_t code = 0;
  Bytes input;
  std::uint32_t inputLength = 0;
  std::uint32_t outputLength = 0;
  bool operator==(const PortCall&) const = default;
};

// Stands in for the serial port. Every call is appended to calls in the order made, and openError,
// controlError, writeLimit and readForever choose how later calls end.
class FakePort : public IReplayPort {
 public:
  // The call and the name are recorded before the error check, so a failed open still shows up in
  // calls and names while open stays false.
  std::uint32_t Open(const std::wstring& name) override {
    calls.push_back({"open", 0, {}, 0, 0});
    names.push_back(name);
    if (openError != platform::ERROR_SUCCESS) return openError;
    open = true;
    return platform::ERROR_SUCCESS;
  }
  bool IsOpen() const override { return open; }
  // Closing a port that is not open is still recorded and is answered with ERROR_INVALID_HANDLE;
  // this is what makes a second close in a session fail.
  std::uint32_t Close() override {
    calls.push_back({"close", 0, {}, 0, 0});
    if (!open) return platform::ERROR_INVALID_HANDLE;
    open = false;
    return platform::ERROR_SUCCESS;
  }
  // The input is copied only when a pointer is given, so a control without data records empty
  // bytes. A nonzero output length must come with a buffer. Every code gets controlError back.
  std::uint32_t Control(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                        std::uint32_t outputLength, const ReplayCancel&) override {
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    calls.push_back({"control", code, bytes ? Bytes(bytes, bytes + inputLength) : Bytes{}, inputLength, outputLength});
    if (outputLength != 0) {
      EXPECT_NE(output, nullptr);
    }
    return controlError;
  }
  std::uint32_t Write(const void* data, std::uint32_t length, std::uint32_t& written, const ReplayCancel&) override {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    calls.push_back({"write", 0, Bytes(bytes, bytes + length), length, 0});
    // Reports min(length, writeLimit) bytes written. With the default limit of 0xFFFFFFFF every
    // write is whole; with a limit of 2, a 5-byte write comes up 3 bytes short.
    written = std::min(length, writeLimit);
    return platform::ERROR_SUCCESS;
  }
  std::uint32_t Read(void* buffer, std::uint32_t length, std::uint32_t& read, const ReplayCancel& cancel) override {
    calls.push_back({"read", 0, {}, 0, length});
    // With readForever the read polls the cancel every 10 ms, and only a stop ends it, with 0
    // bytes and ERROR_OPERATION_ABORTED. Otherwise it claims the full length without touching the
    // buffer.
    if (readForever) {
      // Nothing ever arrives: only the stop ends it.
      while (!cancel.WaitFor(10)) {}
      read = 0;
      return platform::ERROR_OPERATION_ABORTED;
    }
    read = length;
    return platform::ERROR_SUCCESS;
  }

  std::vector<std::string> OpNames() const {
    std::vector<std::string> ops;
    for (const PortCall& c : calls) ops.push_back(c.op);
    return ops;
  }

  std::vector<PortCall> calls;
  std::vector<std::wstring> names;
  std::uint32_t openError = platform::ERROR_SUCCESS;
  std::uint32_t controlError = platform::ERROR_SUCCESS;
  std::uint32_t writeLimit = 0xFFFFFFFFu;
  bool readForever = false;
  bool open = false;
};

// Records each requested pause in milliseconds and returns at once without sleeping. It returns
// false when the cancel is set, as a real wait cut short by a stop would.
class FakeTimer : public IReplayTimer {
 public:
  bool Wait(std::uint64_t ms, const ReplayCancel& cancel) override {
    waits.push_back(ms);
    return !cancel.IsSet();
  }
  std::vector<std::uint64_t> waits;
};

// Record times are in 100-ns units, so a second is 10,000,000 units and a millisecond is 10,000.
constexpr std::uint64_t kSecond = 10'000'000;  // in 100-ns units

struct RunResult {
  std::vector<std::wstring> log;
  std::vector<std::size_t> progress;
};

// Runs one replay on the calling thread and returns every log line and progress count the engine
// reported, in order.
RunResult Replay(const std::vector<IrpRecordPtr>& records, const ReplayOptions& options, FakePort& port,
                 FakeTimer& timer, const ReplayCancel& cancel = ReplayCancel()) {
  RunResult run;
  ReplayEngine engine(
      records, options, port, timer, cancel, [&](const std::wstring& line) { run.log.push_back(line); },
      [&](std::size_t count) { run.progress.push_back(count); });
  engine.Run();
  return run;
}

// Every replay built from these options opens COM7. Role, custom time-outs and interval keeping
// default to host, off and off.
ReplayOptions Options(ReplayRole role = REPLAY_HOST, bool custom = false, bool intervals = false) {
  ReplayOptions options;
  options.port = L"COM7";
  options.role = role;
  options.customTimeouts = custom;
  options.preserveIntervals = intervals;
  return options;
}

// Returns the text's bytes without the terminating NUL, as a recorded transfer holds them.
Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

// Gaps are measured between neighbouring records and cut to whole milliseconds. 1500 s - 1000 s
// gives 500,000 ms. Record 3 is earlier than record 2, so nothing is waited. Record 4 is 12,345
// units after record 3, which is 1.2345 ms and cuts to 1. Record 5 is 9,999 units later, which is
// 0.9999 ms, cuts to 0 and is not waited at all.
TEST(ReplayIntervals, KeepsTheRecordedGapsAndNeverWaitsBackwards) {
  FakePort port;
  FakeTimer timer;
  const std::vector<IrpRecordPtr> records{
      Completion(kWrite, 1).Time(1000 * kSecond).Data(Text("a")),
      Completion(kWrite, 2).Time(1500 * kSecond).Data(Text("b")),                   // 500 s later
      Completion(kWrite, 3).Time(1400 * kSecond).Data(Text("c")),                   // before its predecessor
      Completion(kWrite, 4).Time(1400 * kSecond + 12'345).Data(Text("d")),          // 1.2345 ms: 1 ms
      Completion(kWrite, 5).Time(1400 * kSecond + 12'345 + 9'999).Data(Text("e")),  // under 1 ms
  };
  Replay(records, Options(REPLAY_HOST, false, true), port, timer);
  EXPECT_EQ(timer.waits, (std::vector<std::uint64_t>{500'000, 1}));

  // Without the option nothing is waited.
  FakeTimer none;
  FakePort other;
  Replay(records, Options(REPLAY_HOST, false, false), other, none);
  EXPECT_TRUE(none.waits.empty());
}

// In the device role a recorded read is answered by writing its bytes, and a recorded write is
// awaited by reading its length, 4 bytes for "ATI\r". The log names the operation performed, not
// the one recorded. Progress moves to 1 and then 2, one step per record, and repeats 2 after Done.
TEST(ReplayRoles, TheDeviceWritesWhatTheApplicationReadAndReadsWhatItWrote) {
  const std::vector<IrpRecordPtr> records{
      Completion(kRead, 1).Data(Text("OK\r")),
      Completion(kWrite, 2).Data(Text("ATI\r")),
  };
  FakePort device;
  FakeTimer timer;
  const RunResult run = Replay(records, Options(REPLAY_DEVICE), device, timer);
  ASSERT_EQ(device.calls.size(), 4u);
  EXPECT_EQ(device.calls[0].op, "open");
  EXPECT_EQ(device.names, std::vector<std::wstring>{L"COM7"});
  EXPECT_EQ(device.calls[1], (PortCall{"write", 0, Text("OK\r"), 3, 0}));
  EXPECT_EQ(device.calls[2], (PortCall{"read", 0, {}, 0, 4}));
  EXPECT_EQ(device.calls[3].op, "close");
  EXPECT_EQ(run.log, (std::vector<std::wstring>{L"IRP_MJ_WRITE", L"IRP_MJ_READ", L"Done"}));
  EXPECT_EQ(run.progress, (std::vector<std::size_t>{1, 2, 2}));

  // The host role keeps the recorded directions: a 3-byte read, then the write of "ATI\r".
  FakePort host;
  Replay(records, Options(REPLAY_HOST), host, timer);
  ASSERT_EQ(host.calls.size(), 4u);
  EXPECT_EQ(host.calls[1], (PortCall{"read", 0, {}, 0, 3}));
  EXPECT_EQ(host.calls[2], (PortCall{"write", 0, Text("ATI\r"), 4, 0}));
}

// None of these records reaches the port: transfers act on their completions and sets on their
// requests. Silent here are the transfer requests, a set's completion, a get's request, a wait on
// mask in both its halves, and create and close requests. The port sees only the run's own open
// and final close.
TEST(ReplayRecords, RequestsOfTransfersAndCompletionsOfSettingsAreSilent) {
  const std::vector<IrpRecordPtr> records{
      Request(kRead, 1).Data(Text("x")),
      Request(kWrite, 2).Data(Text("y")),
      RecordBuilder().Ioctl(IOCTL_SERIAL_SET_BAUD_RATE).Id(3).Completed().Data(U32Bytes(9600)),
      RecordBuilder().Ioctl(IOCTL_SERIAL_GET_BAUD_RATE).Id(4),  // a get's request
      RecordBuilder().Ioctl(IOCTL_SERIAL_WAIT_ON_MASK).Id(5),
      RecordBuilder().Ioctl(IOCTL_SERIAL_WAIT_ON_MASK).Id(5).Completed().Data(U32Bytes(1)),
      Request(kCreate, 6),
      Request(kClose, 7),
  };
  FakePort port;
  FakeTimer timer;
  const RunResult run = Replay(records, Options(), port, timer);
  EXPECT_EQ(port.OpNames(), (std::vector<std::string>{"open", "close"}));
  EXPECT_EQ(run.log, std::vector<std::wstring>{L"Done"});
  // Only the final count: no record moved the bar.
  EXPECT_EQ(run.progress, std::vector<std::size_t>{records.size()});
}

// Nine calls are expected: the run's open, one control per record, and the close. Sets carry their
// recorded bytes: 4 for a baud rate, 16 for SERIAL_HANDFLOW and none for DTR. A get's completion
// is given an output buffer sized by its structure: sizeof(SERIAL_STATUS) although 3 bytes were
// recorded, and 4 for a baud rate. The log holds eight lines, one per control plus Done.
TEST(ReplayControls, SetsCarryTheirStructureGetsGetAnOutputBufferOfTheirs) {
  const SERIAL_HANDFLOW flow{1, 0x40, 2048, 512};
  Bytes flowBytes(sizeof flow);
  std::memcpy(flowBytes.data(), &flow, sizeof flow);
  const std::vector<IrpRecordPtr> records{
      RecordBuilder().Ioctl(IOCTL_SERIAL_SET_BAUD_RATE).Id(1).Data(U32Bytes(19200)),
      RecordBuilder().Ioctl(IOCTL_SERIAL_SET_HANDFLOW).Id(2).Data(flowBytes),
      RecordBuilder().Ioctl(IOCTL_SERIAL_SET_DTR).Id(3),
      RecordBuilder().Ioctl(IOCTL_SERIAL_PURGE).Id(4).Data(U32Bytes(SERIAL_PURGE_RXCLEAR)),
      // A get's completion: its output buffer has the structure's size, whatever was recorded.
      RecordBuilder().Ioctl(IOCTL_SERIAL_GET_COMMSTATUS).Id(5).Completed().DataSize(3),
      RecordBuilder().Ioctl(IOCTL_SERIAL_GET_BAUD_RATE).Id(6).Completed(),
      RecordBuilder().Ioctl(IOCTL_SERIAL_CLR_RTS).Id(7),
  };
  FakePort port;
  FakeTimer timer;
  const RunResult run = Replay(records, Options(), port, timer);
  ASSERT_EQ(port.calls.size(), 9u);
  EXPECT_EQ(port.calls[1], (PortCall{"control", IOCTL_SERIAL_SET_BAUD_RATE, U32Bytes(19200), 4, 0}));
  EXPECT_EQ(port.calls[2], (PortCall{"control", IOCTL_SERIAL_SET_HANDFLOW, flowBytes, 16, 0}));
  EXPECT_EQ(port.calls[3], (PortCall{"control", IOCTL_SERIAL_SET_DTR, {}, 0, 0}));
  EXPECT_EQ(port.calls[4], (PortCall{"control", IOCTL_SERIAL_PURGE, U32Bytes(SERIAL_PURGE_RXCLEAR), 4, 0}));
  EXPECT_EQ(port.calls[5], (PortCall{"control", IOCTL_SERIAL_GET_COMMSTATUS, {}, 0, sizeof(SERIAL_STATUS)}));
  EXPECT_EQ(port.calls[6], (PortCall{"control", IOCTL_SERIAL_GET_BAUD_RATE, {}, 0, 4}));
  EXPECT_EQ(port.calls[7], (PortCall{"control", IOCTL_SERIAL_CLR_RTS, {}, 0, 0}));
  ASSERT_EQ(run.log.size(), 8u);
  EXPECT_EQ(run.log[0], L"IRP_MJ_DEVICE_CONTROL (IOCTL_SERIAL_SET_BAUD_RATE)");
  EXPECT_EQ(run.log[4], L"IRP_MJ_DEVICE_CONTROL (IOCTL_SERIAL_GET_COMMSTATUS)");
  EXPECT_EQ(run.log[6], L"IRP_MJ_DEVICE_CONTROL (IOCTL_SERIAL_CLR_RTS)");

  // A failure is logged and the run goes on.
  FakePort failing;
  // Each failing control adds a line with the error code in hex after its own line, and the next
  // record still runs.
  failing.controlError = platform::ERROR_INVALID_PARAMETER;
  const RunResult failed = Replay({records[0], records[5]}, Options(), failing, timer);
  EXPECT_EQ(failed.log, (std::vector<std::wstring>{
                            L"IRP_MJ_DEVICE_CONTROL (IOCTL_SERIAL_SET_BAUD_RATE)",
                            L"IRP_MJ_DEVICE_CONTROL failed (0x57)",
                            L"IRP_MJ_DEVICE_CONTROL (IOCTL_SERIAL_GET_BAUD_RATE)",
                            L"IRP_MJ_DEVICE_CONTROL failed (0x57)",
                            L"Done",
                        }));
}

// Each record is checked before any call to the port. The cases are another device's code,
// SET_BAUD_RATE with its low method bits changed, function 40 past the serial table, and data
// lengths that differ from the structure's size. Each is logged as skipped and never sent, so the
// port sees only open and close.
TEST(ReplayControls, ForeignCodesAndWrongSizesNeverReachThePort) {
  const std::vector<IrpRecordPtr> records{
      RecordBuilder().Ioctl(0x002D1400).Id(1).DataSize(8),                               // another device's code
      RecordBuilder().Ioctl(IOCTL_SERIAL_SET_BAUD_RATE | 3).Id(2).Data(U32Bytes(9600)),  // another method
      RecordBuilder().Ioctl(kvproto::SerialControlCode(40)).Id(3),                       // past the table
      RecordBuilder().Ioctl(IOCTL_SERIAL_SET_BAUD_RATE).Id(4).DataSize(2),               // too short
      RecordBuilder().Ioctl(IOCTL_SERIAL_SET_LINE_CONTROL).Id(5).DataSize(300),          // too long
      RecordBuilder().Ioctl(IOCTL_SERIAL_SET_DTR).Id(6).DataSize(4),                     // data where none belongs
      RecordBuilder().Ioctl(0x002D1400).Id(1).Completed(),                               // its completion: silent
  };
  FakePort port;
  FakeTimer timer;
  const RunResult run = Replay(records, Options(), port, timer);
  EXPECT_EQ(port.OpNames(), (std::vector<std::string>{"open", "close"}));
  ASSERT_EQ(run.log.size(), 7u);
  // Unknown codes print in lower-case hex without leading zeros. Function 40 shows as 0x1b00a0
  // because the function number sits above the two method bits, and 40 * 4 = 0xa0.
  EXPECT_EQ(run.log[0], L"IRP_MJ_DEVICE_CONTROL (0x2d1400) skipped: not a serial control code");
  EXPECT_EQ(run.log[1], L"IRP_MJ_DEVICE_CONTROL (0x1b0007) skipped: not a serial control code");
  EXPECT_EQ(run.log[2], L"IRP_MJ_DEVICE_CONTROL (0x1b00a0) skipped: not a serial control code");
  // Known codes print by name, followed by the recorded size and the structure's size in bytes.
  EXPECT_EQ(run.log[3], L"IRP_MJ_DEVICE_CONTROL (IOCTL_SERIAL_SET_BAUD_RATE) skipped: 2 bytes recorded where 4 belong");
  EXPECT_EQ(run.log[4],
            L"IRP_MJ_DEVICE_CONTROL (IOCTL_SERIAL_SET_LINE_CONTROL) skipped: 300 bytes recorded where 3 belong");
  EXPECT_EQ(run.log[5], L"IRP_MJ_DEVICE_CONTROL (IOCTL_SERIAL_SET_DTR) skipped: 4 bytes recorded where 0 belong");
  EXPECT_EQ(run.log[6], L"Done");
}

// With custom time-outs the recorded SET_TIMEOUTS is replaced by one built from the options, 20
// bytes for five 32-bit fields. The read interval and the read multiplier are 0xFFFFFFFF, the read
// constant is 250, the write multiplier is 0 and the write constant is 700. The replacement is not
// logged; the log holds only Done.
TEST(ReplayTimeouts, CustomTimeoutsBoundBothDirectionsAndReplaceTheRecordedOnes) {
  const SERIAL_TIMEOUTS recorded{10, 20, 30, 40, 50};
  Bytes recordedBytes(sizeof recorded);
  std::memcpy(recordedBytes.data(), &recorded, sizeof recorded);
  const std::vector<IrpRecordPtr> records{
      RecordBuilder().Ioctl(IOCTL_SERIAL_SET_TIMEOUTS).Id(1).Data(recordedBytes),
  };
  ReplayOptions custom = Options(REPLAY_HOST, true);
  custom.readTimeout = 250;
  custom.writeTimeout = 700;
  FakePort port;
  FakeTimer timer;
  const RunResult run = Replay(records, custom, port, timer);
  // The write bound does not grow with the length: a stalled line ends the
  // write after 700 ms.
  const SERIAL_TIMEOUTS own{0xFFFFFFFFu, 0xFFFFFFFFu, 250, 0, 700};
  Bytes ownBytes(sizeof own);
  std::memcpy(ownBytes.data(), &own, sizeof own);
  ASSERT_EQ(port.calls.size(), 3u);
  EXPECT_EQ(port.calls[1], (PortCall{"control", IOCTL_SERIAL_SET_TIMEOUTS, ownBytes, 20, 0}));
  EXPECT_EQ(port.calls[2].op, "close");
  EXPECT_EQ(run.log, std::vector<std::wstring>{L"Done"});

  // Without them, the port keeps its own and the recorded request is sent.
  FakePort plain;
  // Without custom time-outs, the recorded 20 bytes go to the port unchanged.
  Replay(records, Options(REPLAY_HOST, false), plain, timer);
  ASSERT_EQ(plain.calls.size(), 3u);
  EXPECT_EQ(plain.calls[1], (PortCall{"control", IOCTL_SERIAL_SET_TIMEOUTS, recordedBytes, 20, 0}));
}

// The port is open before the first record, so the leading create opens nothing. After a close,
// reads and writes are logged as lacking a port, never reach it and do not move the progress,
// until a create opens it again. The second close fails and is logged, and major 18 is logged as
// unhandled.
TEST(ReplayOpenClose, ACloseLeavesReadsWithoutAPortUntilTheNextCreate) {
  const std::vector<IrpRecordPtr> records{
      Completion(kCreate, 1),  // the port is open already
      Completion(kClose, 2),  Completion(kRead, 3).Data(Text("late")), Completion(kWrite, 4).Data(Text("gone")),
      Completion(kCreate, 5), Completion(kRead, 6).Data(Text("back")), Completion(kClose, 7),
      Completion(kClose, 8),  // closed twice
      Completion(18, 9),      // a cleanup
  };
  FakePort port;
  FakeTimer timer;
  const RunResult run = Replay(records, Options(), port, timer);
  EXPECT_EQ(run.log, (std::vector<std::wstring>{
                         L"IRP_MJ_CREATE",
                         L"IRP_MJ_CLOSE",
                         L"IRP_MJ_READ: port is not opened",
                         L"IRP_MJ_WRITE: port is not opened",
                         L"IRP_MJ_CREATE",
                         L"IRP_MJ_READ",
                         L"IRP_MJ_CLOSE",
                         L"IRP_MJ_CLOSE",
                         L"Failed to close com port",
                         L"Unhandled mj code (18)",
                         L"Done",
                     }));
  EXPECT_EQ(port.OpNames(), (std::vector<std::string>{"open", "close", "open", "read", "close", "close"}));
  // No progress for the create that found the port open, nor for the transfers
  // without a port.
  EXPECT_EQ(run.progress, (std::vector<std::size_t>{2, 5, 6, 7, 8, 9, 9}));
}

TEST(ReplayOpenClose, APortThatDoesNotOpenEndsTheRunAndACreateThatFailsIsLogged) {
  FakePort port;
  port.openError = platform::ERROR_ACCESS_DENIED;
  FakeTimer timer;
  // A port that fails to open ends the run at once: one line with the error in hex, no Done, no
  // progress and no close.
  const RunResult run = Replay({Completion(kWrite, 1).Data(Text("x"))}, Options(), port, timer);
  EXPECT_EQ(run.log, std::vector<std::wstring>{L"Failed to open com port (0x5)"});
  EXPECT_TRUE(run.progress.empty());
  EXPECT_EQ(port.OpNames(), std::vector<std::string>{"open"});

  FakePort later;
  FakeTimer timer2;
  std::vector<std::wstring> log;
  ReplayCancel cancel;
  // The log callback makes every open after the first fail. The run's own open succeeds, so the
  // recorded create after the close is the one that fails; that failure is logged and the run
  // still reaches Done.
  ReplayEngine engine(
      {Completion(kClose, 1), Completion(kCreate, 2)}, Options(), later, timer2, cancel,
      [&](const std::wstring& line) {
        log.push_back(line);
        // The port goes away once the run has it open.
        later.openError = platform::ERROR_FILE_NOT_FOUND;
      },
      [](std::size_t) {});
  engine.Run();
  EXPECT_EQ(log,
            (std::vector<std::wstring>{L"IRP_MJ_CLOSE", L"IRP_MJ_CREATE", L"Failed to open com port (0x2)", L"Done"}));
}

TEST(ReplayWrites, AShortWriteIsLogged) {
  FakePort port;
  // The fake writes 2 of the 5 bytes, so the short count gets its own line after the write's line.
  port.writeLimit = 2;
  FakeTimer timer;
  const RunResult run = Replay({Completion(kWrite, 1).Data(Text("hello"))}, Options(), port, timer);
  EXPECT_EQ(run.log,
            (std::vector<std::wstring>{L"IRP_MJ_WRITE", L"Number of bytes written is less than requested", L"Done"}));
}

TEST(ReplayStop, AStopDuringAReadWithoutEndEndsTheRunPromptly) {
  FakePort port;
  port.readForever = true;
  SteadyReplayTimer timer;
  ReplayCancel cancel;
  std::vector<std::wstring> log;
  std::atomic<bool> reading{false};
  // The fake read waits only for the cancel, so the engine runs on a worker thread while this
  // thread signals the stop. Options() leaves intervals off, so the real timer is not waited on.
  ReplayEngine engine(
      {Completion(kRead, 1).Data(Text("never")), Completion(kWrite, 2).Data(Text("x"))}, Options(), port, timer, cancel,
      [&](const std::wstring& line) {
        log.push_back(line);
        if (line == L"IRP_MJ_READ") reading = true;
      },
      [](std::size_t) {});
  std::thread worker([&] { engine.Run(); });
  while (!reading) std::this_thread::yield();
  const auto stopped = std::chrono::steady_clock::now();
  // The flag is set from the log line, which may come before the port's read begins. A stop
  // signalled that early still ends the fake read when it first polls the cancel.
  cancel.Signal();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));  // unstopped, it would wait on
  // The write after it never ran; the run says it is done and lets the port go.
  EXPECT_EQ(log, (std::vector<std::wstring>{L"IRP_MJ_READ", L"Read failed (0x3e3)",
                                            L"Number of bytes read is less than requested", L"Done"}));
  EXPECT_FALSE(port.open);
}

TEST(ReplayStop, AStopDuringALongIntervalEndsTheWaitAtOnce) {
  FakePort port;
  SteadyReplayTimer timer;
  ReplayCancel cancel;
  std::vector<std::wstring> log;
  ReplayOptions options = Options(REPLAY_HOST, false, true);
  std::atomic<bool> wrote{false};
  // Intervals are kept and the second write comes 3600 s after the first, so the run sits in the
  // real timer's wait. The progress callback shows that the first write has finished. The stop
  // must end that wait, and the second write never happens.
  ReplayEngine engine(
      {Completion(kWrite, 1).Time(0).Data(Text("a")), Completion(kWrite, 2).Time(3600 * kSecond).Data(Text("b"))},
      options, port, timer, cancel, [&](const std::wstring& line) { log.push_back(line); },
      [&](std::size_t) { wrote = true; });
  std::thread worker([&] { engine.Run(); });
  while (!wrote) std::this_thread::yield();
  const auto stopped = std::chrono::steady_clock::now();
  cancel.Signal();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));  // unstopped, it would wait on
  EXPECT_EQ(log, (std::vector<std::wstring>{L"IRP_MJ_WRITE", L"Done"}));
}

TEST(ReplaySource, OnlyTheChosenPortsRecordsAreReplayed) {
  const std::vector<IrpRecordPtr> records{
      Completion(kWrite, 1).Port(L"COM3").Data(Text("three")),
      Completion(kWrite, 2).Port(L"COM1").Data(Text("one")),
      Completion(kWrite, 3).Port(L"com3").Data(Text("again")),
      Completion(kWrite, 4).Port(L"COM9").Data(Text("nine")),
  };
  // With a port list, the sources come out as COM1, COM3, COM9, not in list order. COM9 is added
  // from the records, and "com3" matches COM3 regardless of case. Without a list, the sources
  // follow the order in which the records first name them. No list and no records give no sources.
  EXPECT_EQ(ReplaySourcePorts(L"COM3;COM1", records), (std::vector<std::wstring>{L"COM1", L"COM3", L"COM9"}));
  EXPECT_EQ(ReplaySourcePorts(L"", records), (std::vector<std::wstring>{L"COM3", L"COM1", L"COM9"}));
  EXPECT_TRUE(ReplaySourcePorts(L"", {}).empty());

  // ReplayRecordsOf keeps the matching records, "COM3" and "com3" alike, in their order and as the
  // same pointers.
  const std::vector<IrpRecordPtr> three = ReplayRecordsOf(records, L"COM3");
  ASSERT_EQ(three.size(), 2u);
  EXPECT_EQ(three[0], records[0]);
  EXPECT_EQ(three[1], records[2]);
  FakePort port;
  FakeTimer timer;
  Replay(three, Options(), port, timer);
  EXPECT_EQ(port.OpNames(), (std::vector<std::string>{"open", "write", "write", "close"}));
  EXPECT_EQ(port.calls[1].input, Text("three"));
  EXPECT_EQ(port.calls[2].input, Text("again"));
}

// A session file may leave a record's port name out (its length 0): such a
// record belongs to no other port, so it is replayed with whichever source is
// chosen; a session that names no port at all offers one source without a name.
TEST(ReplaySource, RecordsWithoutAPortNameAreReplayed) {
  // Each case holds the session's port list, the records' port names, the sources expected, the
  // source chosen, and the indices of the records that choice replays.
  struct Case {
    const wchar_t* portList;
    std::vector<const wchar_t*> recordPorts;
    std::vector<std::wstring> sources;
    std::wstring chosen;
    std::vector<std::size_t> replayed;  // indices into the records
  };
  // A nameless record joins whichever source is chosen, COM1 or COM2 alike. With an empty list and
  // only nameless records, the single source is the empty name.
  const Case cases[] = {
      {L"COM1", {L"", L""}, {L"COM1"}, L"COM1", {0, 1}},
      {L"", {L"", L""}, {L""}, L"", {0, 1}},
      {L"COM1;COM2", {L"COM2", L"", L"COM1"}, {L"COM1", L"COM2"}, L"COM2", {0, 1}},
      {L"COM1;COM2", {L"COM2", L"", L"COM1"}, {L"COM1", L"COM2"}, L"COM1", {1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<IrpRecordPtr> records;
    for (const wchar_t* name : c.recordPorts) {
      // Ids run 1, 2, 3 in record order.
      records.push_back(Completion(kWrite, records.size() + 1).Port(name).Data(Text("x")));
    }
    EXPECT_EQ(ReplaySourcePorts(c.portList, records), c.sources) << text::ToUtf8(c.portList);
    std::vector<IrpRecordPtr> expected;
    for (std::size_t k : c.replayed) expected.push_back(records[k]);
    EXPECT_EQ(ReplayRecordsOf(records, c.chosen), expected)
        << text::ToUtf8(c.portList) << " / " << text::ToUtf8(c.chosen);
  }
}

// One row for ReplayStartEnabled: the number of ports offered, whether custom time-outs are on,
// the read and write time-out texts, and the expected state of the button.
struct StartCase {
  std::size_t ports;
  bool custom;
  const wchar_t* read;
  const wchar_t* write;
  bool enabled;
};

TEST(ReplayStartButton, NeedsAPortAndWithCustomTimeoutsTwoNumbersAboveZero) {
  // A port is needed. With custom time-outs, both texts must be whole numbers from 1 to
  // 4294967295; "0", "", "00", "12a" and 4294967296, one past the 32-bit range, disable Start.
  // Without custom time-outs the texts are not checked, so "0" and "" still allow it. Leading
  // zeros are accepted when the value is above zero.
  const StartCase cases[] = {
      {0, false, L"500", L"500", false},    {1, true, L"500", L"500", true},       {1, true, L"0", L"500", false},
      {1, true, L"500", L"0", false},       {1, true, L"", L"500", false},         {1, false, L"0", L"", true},
      {2, true, L"4294967295", L"1", true}, {1, true, L"4294967296", L"1", false}, {1, true, L"12a", L"1", false},
      {1, true, L"00", L"1", false},
  };
  for (const StartCase& c : cases) {
    // The failure message shows the read text's length rather than the text itself.
    EXPECT_EQ(ReplayStartEnabled(c.ports, c.custom, c.read, c.write), c.enabled)
        << c.ports << " " << c.custom << " '" << std::wstring(c.read).size() << "'";
  }
  EXPECT_EQ(ParseReplayTimeout(L"0500"), 500u);
}

TEST(ReplayLogPane, ComesInBatchesAndKeepsTheNewestLines) {
  // The pane holds 3 lines. Take returns the text to append, each line ending in CRLF, and the
  // number of characters to cut from the top of the pane.
  ReplayLog log(3);
  log.Add(L"one");
  log.Add(L"two");
  ReplayLog::Batch batch = log.Take();
  EXPECT_EQ(batch.append, L"one\r\ntwo\r\n");
  EXPECT_EQ(batch.removeChars, 0u);
  // A Take with nothing added since the previous one returns no text.
  EXPECT_EQ(log.Take().append, L"");
  log.Add(L"three");
  log.Add(L"four");
  batch = log.Take();
  // The pane held "one" and "two"; after "three" and "four" the first goes.
  EXPECT_EQ(batch.append, L"three\r\nfour\r\n");
  EXPECT_EQ(batch.removeChars, 5u);
  // A burst larger than the pane: only the newest lines travel.
  for (int i = 0; i < 1000; ++i) log.Add(std::to_wstring(i));
  batch = log.Take();
  // Only the last 3 lines of the burst travel, and all three lines the pane showed before are cut:
  // "two", "three" and "four" with their CRLFs make 18 characters.
  EXPECT_EQ(batch.append, L"997\r\n998\r\n999\r\n");
  EXPECT_EQ(batch.removeChars, std::wstring(L"two\r\nthree\r\nfour\r\n").size());
}

TEST(ReplayLogPane, ManyMoreLinesThanThePaneHoldsBetweenTwoTakes) {
  ReplayLog log;  // the pane's own limit of 5,000 lines
  log.Add(L"first");
  ASSERT_EQ(log.Take().append, L"first\r\n");
  for (int i = 0; i < 12000; ++i) log.Add(L"line " + std::to_wstring(i));
  ReplayLog::Batch batch = log.Take();
  std::wstring expected;
  for (int i = 7000; i < 12000; ++i) expected += L"line " + std::to_wstring(i) + L"\r\n";
  EXPECT_EQ(batch.append, expected);
  EXPECT_EQ(batch.removeChars, std::wstring(L"first\r\n").size());
  // The pane now holds exactly those 5,000 lines: one more pushes out the oldest.
  log.Add(L"last");
  batch = log.Take();
  EXPECT_EQ(batch.append, L"last\r\n");
  EXPECT_EQ(batch.removeChars, std::wstring(L"line 7000\r\n").size());
}

}  // namespace
