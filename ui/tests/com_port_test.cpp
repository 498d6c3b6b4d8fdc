// The program's serial port on a port host of the test's own: COM1 is ours, its
// null-modem partner COM2 is the far end, reached through device I/O as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/tests/host_fixture.h"
#include "platform/device_io_socket.h"
#include "protocol/ntddser.h"
#include "ui/com_port.h"

using platform::IDeviceIo;
using namespace std::chrono_literals;

namespace {

// The capture packet's major code that WhatThePortSendsIsCaptured compares against, together with
// the port name and the bytes, to pick out the request carrying the port's write.
constexpr std::uint32_t kMajorWrite = 4;

// A port that records what its hooks saw.
class RecordingPort : public CComPort {
 public:
  using CComPort::CComPort;
  // Close runs in the derived destructor, before rxCounts, m_lock and m_changed are destroyed.
  // Close stopping the event thread is what CloseJoinsAtOnceAndLaterWritesGoNowhere relies on, so
  // the hooks below cannot run on members that are already gone.
  ~RecordingPort() override { Close(); }

  // The base hook runs first, and ReceivedDataIsReadAndDropped shows it empties the input queue.
  // The count is recorded afterwards, so by the time a waiter sees a count, the bytes behind it
  // have already been taken.
  void OnRxChar(std::uint32_t count) override {
    CComPort::OnRxChar(count);
    {
      std::lock_guard lock(m_lock);
      rxCounts.push_back(count);
    }
    // notify_all runs after the lock_guard's scope has closed, so a woken WaitFor can take m_lock
    // at once instead of blocking on it.
    m_changed.notify_all();
  }
  void OnTxEmpty() override {
    {
      std::lock_guard lock(m_lock);
      ++txEmpty;
    }
    m_changed.notify_all();
  }
  // Waits up to 20 s for `done` (read under the lock).
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock lock(m_lock);
    // With a predicate, wait_for rechecks `done` under the lock on every wake-up and returns its
    // last value. It is false only if 20 s pass without it ever holding.
    return m_changed.wait_for(lock, 20s, done);
  }

  // Both counters are written by the port's event thread under m_lock. Tests read them inside a
  // WaitFor predicate, where that lock is held.
  std::vector<std::uint32_t> rxCounts;
  int txEmpty = 0;

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
};

// Linux keeps one entry per thread of the process under /proc/self/task. Counting the entries
// before and after a call shows whether the call started a thread.
std::size_t ThreadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

class ComPortTest : public ::testing::Test {
 protected:
  // The host's output is passed into the failure message, so a host that fails to start explains
  // itself. COM2 is opened here and kept for every test in the fixture.
  void SetUp() override {
    std::string output;
    ASSERT_TRUE(host.Start(output)) << output;
    io = std::make_unique<platform::SocketDeviceIo>(host.Socket());
    ASSERT_EQ(io->Open(L"\\\\.\\COM2", far), platform::ERROR_SUCCESS);
    // Reads at the far end return at once with what is there.
    const SERIAL_TIMEOUTS immediate{0xFFFFFFFFu, 0, 0, 0, 0};
    ASSERT_TRUE(FarControl(IOCTL_SERIAL_SET_TIMEOUTS, &immediate, sizeof immediate));
  }
  void TearDown() override {
    // Both conditions are checked because SetUp may have stopped at an assertion before `io` was
    // made or before COM2 was opened.
    if (io != nullptr && far != IDeviceIo::kInvalidHandle) io->Close(far);
  }

  // The byte count the driver reports is discarded; the caller learns only whether the request
  // succeeded.
  bool FarControl(std::uint32_t code, const void* input, std::uint32_t length, void* output = nullptr,
                  std::uint32_t outputLength = 0) {
    std::uint32_t bytes = 0;
    return io->DeviceIoControl(far, code, input, length, output, outputLength, &bytes, nullptr) ==
           platform::ERROR_SUCCESS;
  }
  void FarWrite(const std::string& data) {
    std::uint32_t written = 0;
    ASSERT_EQ(io->Write(far, data.data(), static_cast<std::uint32_t>(data.size()), &written, nullptr),
              platform::ERROR_SUCCESS);
    // A short count fails the test, since the helpers expect each far-end write to go out in one
    // call.
    ASSERT_EQ(written, data.size());
  }
  // Everything the far end has received so far.
  std::string FarRead() {
    std::string all;
    for (;;) {
      char buffer[4096];
      std::uint32_t got = 0;
      // The loop ends on the first failed or empty read. Because SetUp makes far-end reads return
      // at once, this happens as soon as the input queue is empty, rather than blocking.
      if (io->Read(far, buffer, sizeof buffer, &got, nullptr) != platform::ERROR_SUCCESS || got == 0) break;
      all.append(buffer, got);
    }
    return all;
  }
  // Reads until `count` bytes came (the null-modem pair delivers a moment after
  // a write ends) or 20 s passed.
  std::string FarReadAtLeast(std::size_t count) {
    // If more bytes arrive in the same read, it can return more than `count`. Once the deadline
    // passes, it returns whatever it has, which may be short, and the caller's comparison reports
    // that.
    std::string all = FarRead();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
      all += FarRead();
    }
    return all;
  }
  std::uint32_t FarQueued() {
    SERIAL_STATUS status{};
    EXPECT_TRUE(FarControl(IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, &status, sizeof status));
    return status.AmountInInQueue;
  }

  hosttest::HostProcess host;
  std::unique_ptr<platform::SocketDeviceIo> io;
  IDeviceIo::Handle far = IDeviceIo::kInvalidHandle;
};

// Outputs are preloaded so that an untouched argument can be told apart. Three 7s sum to 21, and
// four 9s sum to 36; a call that wrote even one field would change the sum. The two setters return
// nothing and are called only to show they are harmless on a closed port.
void ExpectEveryCallFails(CComPort& port) {
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.GetHandle(), CComPort::kInvalidHandle);
  EXPECT_FALSE(port.Close());
  const char data[] = "x";
  EXPECT_EQ(port.Write(data, 1), 0);
  char buffer[4];
  EXPECT_EQ(port.Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(port.GetCommMask(), 0u);
  EXPECT_EQ(port.GetBaudRate(), 0u);
  EXPECT_EQ(port.GetCts(), 0);
  EXPECT_FALSE(port.SetTimeouts(1, 2, 3, 4, 5));
  EXPECT_FALSE(port.SetLineControl(0, 0, 8));
  EXPECT_FALSE(port.SetHandflow(0, 0, 10, 10));
  std::uint8_t stop = 7, parity = 7, word = 7;
  EXPECT_FALSE(port.GetLineControl(stop, parity, word));
  EXPECT_EQ(stop + parity + word, 21);  // untouched
  std::uint32_t shake = 9, replace = 9;
  std::int32_t xon = 9, xoff = 9;
  EXPECT_FALSE(port.GetHandflow(shake, replace, xon, xoff));
  EXPECT_EQ(shake + replace + static_cast<std::uint32_t>(xon + xoff), 36u);
  std::uint32_t rate = 0;
  EXPECT_FALSE(port.DeviceIoControl(IOCTL_SERIAL_GET_BAUD_RATE, nullptr, 0, &rate, sizeof rate));
  port.SetBaudRate(9600);
  port.SetCommMask(CComPort::kDefaultEvents);
}

}  // namespace

// The calls are checked both before the first Open and after a Close. Closing must return the port
// to the same refusing state as a new object.
TEST_F(ComPortTest, ClosedPortCallsFailAtOnce) {
  RecordingPort port(*io);
  ExpectEveryCallFails(port);
  ASSERT_TRUE(port.Open());
  ASSERT_TRUE(port.Close());
  ExpectEveryCallFails(port);
}

TEST_F(ComPortTest, SecondOpenFailsAndKeepsTheOpenPort) {
  RecordingPort port(*io);
  EXPECT_EQ(port.GetName(), L"COM1");
  ASSERT_TRUE(port.Open());
  const CComPort::Handle handle = port.GetHandle();
  EXPECT_NE(handle, CComPort::kInvalidHandle);
  EXPECT_FALSE(port.Open());
  // Neither the name nor the port changes while open.
  EXPECT_FALSE(port.OpenPort(L"COM2"));
  EXPECT_FALSE(port.SetName(L"COM2"));
  EXPECT_EQ(port.GetName(), L"COM1");
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.GetHandle(), handle);
  // Open installs kDefaultEvents as the event mask.
  EXPECT_EQ(port.GetCommMask(), CComPort::kDefaultEvents);
  // The port is opened without sharing.
  RecordingPort other(*io);
  EXPECT_FALSE(other.OpenPort(L"COM1"));
  EXPECT_FALSE(other.IsOpen());
  ASSERT_TRUE(port.Close());
  // Renaming is refused only while the port is open; after Close, the new name is accepted.
  EXPECT_TRUE(port.SetName(L"COM3"));
  EXPECT_EQ(port.GetName(), L"COM3");
}

TEST_F(ComPortTest, AMissingPortOpensNothingAndStartsNoThread) {
  RecordingPort port(*io);
  const std::size_t threads = ThreadCount();
  // No COM9 exists on the host. The thread count taken just before shows that the failed open left
  // no event thread running.
  EXPECT_FALSE(port.OpenPort(L"COM9"));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.GetHandle(), CComPort::kInvalidHandle);
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_FALSE(port.Close());
}

TEST_F(ComPortTest, LongOrPathLikeNamesAreRefusedNotShortened) {
  RecordingPort port(*io);
  const std::wstring fits(CComPort::kMaxNameUnits, L'A');
  // A name of exactly kMaxNameUnits is accepted, so the limit is inclusive.
  EXPECT_TRUE(port.SetName(fits));
  EXPECT_EQ(port.GetName(), fits);
  // 250 units, also when a character outside the BMP takes two of them.
  EXPECT_FALSE(port.SetName(fits + L"A"));
  // On Linux a wchar_t holds the emoji as one element, so this wstring is only kMaxNameUnits
  // elements long. Its refusal shows the name is measured in UTF-16 units: (kMaxNameUnits - 1) + 2
  // is one over the limit.
  EXPECT_FALSE(port.SetName(std::wstring(CComPort::kMaxNameUnits - 1, L'A') + L"\U0001F600"));
  // A long name whose first units name a real port must not open it.
  EXPECT_FALSE(port.OpenPort(L"COM1" + std::wstring(300, L'X')));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.OpenPort(L"..\\Kvtrace"));
  EXPECT_FALSE(port.OpenPort(L"COM1/x"));
  EXPECT_FALSE(port.OpenPort(L""));
  // Neither the refused SetName calls nor the failed OpenPort calls changed the stored name.
  EXPECT_EQ(port.GetName(), fits);
}

TEST_F(ComPortTest, ReceivedDataIsReadAndDropped) {
  RecordingPort port(*io);
  ASSERT_TRUE(port.Open());
  FarWrite(std::string(100, 'r'));
  std::uint32_t total = 0;
  // The predicate rebuilds the total from scratch on each call, because WaitFor may evaluate it
  // many times. The 100 bytes can also arrive spread over several RXCHAR events.
  ASSERT_TRUE(port.WaitFor([&] {
    total = 0;
    for (std::uint32_t count : port.rxCounts) total += count;
    return total >= 100;
  })) << "RXCHAR reported "
      << total << " bytes";
  SERIAL_STATUS status{};
  ASSERT_TRUE(port.DeviceIoControl(IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, &status, sizeof status));
  // An empty input queue shows that the base OnRxChar read the bytes it was told about, rather
  // than only reporting them.
  EXPECT_EQ(status.AmountInInQueue, 0u);
}

TEST_F(ComPortTest, CloseJoinsAtOnceAndLaterWritesGoNowhere) {
  RecordingPort port(*io);
  ASSERT_TRUE(port.Open());
  const char hello[] = "hello";
  EXPECT_EQ(port.Write(hello, 5), 5);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(port.Close());
  // Close is timed: one second is the bound for stopping the event thread and releasing the port.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(port.IsOpen());
  // The five bytes written before Close still reach the far end; Close does not discard them.
  EXPECT_EQ(FarReadAtLeast(5), "hello");
  // A write on a closed port moves nothing and reports 0.
  EXPECT_EQ(port.Write(hello, 5), 0);
  // A marker sent after reopening arrives alone: nothing went in between.
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.Write("M", 1), 1);
  EXPECT_EQ(FarReadAtLeast(1), "M");
}

TEST_F(ComPortTest, SettingsRoundTripThroughTheDriver) {
  RecordingPort port(*io);
  ASSERT_TRUE(port.Open());
  port.SetBaudRate(19200);
  EXPECT_EQ(port.GetBaudRate(), 19200u);
  ASSERT_TRUE(port.SetLineControl(STOP_BITS_2, EVEN_PARITY, 7));
  std::uint8_t stop = 0, parity = 0, word = 0;
  ASSERT_TRUE(port.GetLineControl(stop, parity, word));
  EXPECT_EQ(stop, STOP_BITS_2);
  EXPECT_EQ(parity, EVEN_PARITY);
  EXPECT_EQ(word, 7);
  ASSERT_TRUE(port.SetHandflow(SERIAL_DTR_CONTROL | SERIAL_CTS_HANDSHAKE, SERIAL_RTS_CONTROL, 100, 200));
  std::uint32_t shake = 0, replace = 0;
  std::int32_t xon = 0, xoff = 0;
  ASSERT_TRUE(port.GetHandflow(shake, replace, xon, xoff));
  EXPECT_EQ(shake, SERIAL_DTR_CONTROL | SERIAL_CTS_HANDSHAKE);
  EXPECT_EQ(replace, SERIAL_RTS_CONTROL);
  EXPECT_EQ(xon, 100);
  EXPECT_EQ(xoff, 200);
  ASSERT_TRUE(port.SetTimeouts(1, 2, 3, 4, 5));
  SERIAL_TIMEOUTS timeouts{};
  ASSERT_TRUE(port.DeviceIoControl(IOCTL_SERIAL_GET_TIMEOUTS, nullptr, 0, &timeouts, sizeof timeouts));
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 1u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 5u);
  // The far end's RTS drives our CTS.
  ASSERT_TRUE(FarControl(IOCTL_SERIAL_CLR_RTS, nullptr, 0));
  EXPECT_EQ(port.GetCts(), 0);
  ASSERT_TRUE(FarControl(IOCTL_SERIAL_SET_RTS, nullptr, 0));
  EXPECT_EQ(port.GetCts(), 1);
}

TEST_F(ComPortTest, WriteTimeOutGivesThePartThatWent) {
  RecordingPort port(*io);
  ASSERT_TRUE(port.Open());
  // SettingsRoundTripThroughTheDriver shows that the fifth argument lands in
  // WriteTotalTimeoutConstant, so each write is allowed 300 ms in total.
  ASSERT_TRUE(port.SetTimeouts(0, 0, 0, 0, 300));
  // The far end does not read: its buffer fills and holds the rest back.
  const std::vector<char> data(1 << 20, 'w');
  // 1 << 20 is 1,048,576 bytes, far more than the unread far end will take. The write is expected
  // to stop partway and report only the bytes that actually left.
  const int written = port.Write(data.data(), static_cast<std::uint32_t>(data.size()));
  EXPECT_GT(written, 0);
  EXPECT_LT(written, static_cast<int>(data.size()));
  const std::string arrived = FarReadAtLeast(static_cast<std::size_t>(written));
  // Exactly the reported count arrives: no more, so no unreported bytes went, and no less.
  EXPECT_EQ(arrived.size(), static_cast<std::size_t>(written));
}

TEST_F(ComPortTest, EventThreadSeesRxCharAndTxEmptyWhenAskedFor) {
  RecordingPort port(*io);
  ASSERT_TRUE(port.Open());
  // Right after Open the mask equals kDefaultEvents (see SecondOpenFailsAndKeepsTheOpenPort), so
  // this pins that constant's value as 0x0119.
  EXPECT_EQ(port.GetCommMask(), 0x0119u);
  FarWrite("abc");
  ASSERT_TRUE(port.WaitFor([&] { return !port.rxCounts.empty(); }));
  // TXEMPTY is not in the default mask, so OnTxEmpty fires only after it is added here.
  port.SetCommMask(CComPort::kDefaultEvents | SERIAL_EV_TXEMPTY);
  EXPECT_EQ(port.GetCommMask(), CComPort::kDefaultEvents | SERIAL_EV_TXEMPTY);
  const char data[] = "0123456789";
  EXPECT_EQ(port.Write(data, 10), 10);
  EXPECT_TRUE(port.WaitFor([&] { return port.txEmpty > 0; }));
  EXPECT_EQ(FarReadAtLeast(10), "0123456789");
}

TEST_F(ComPortTest, ReadAndCheckedControlRequests) {
  RecordingPort port(*io);
  ASSERT_TRUE(port.Open());
  // Without RXCHAR in the mask the event thread leaves received data alone.
  port.SetCommMask(SERIAL_EV_CTS);
  ASSERT_TRUE(port.SetTimeouts(0, 0, 5000, 0, 0));
  FarWrite("hello");
  char buffer[5] = {};
  ASSERT_EQ(port.Read(buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");

  std::uint32_t rate = 0;
  std::uint32_t bytes = 0;
  port.SetBaudRate(57600);
  // The optional last argument receives the driver's byte count, which here is the four bytes of
  // the baud rate.
  EXPECT_TRUE(port.DeviceIoControl(IOCTL_SERIAL_GET_BAUD_RATE, nullptr, 0, &rate, sizeof rate, &bytes));
  EXPECT_EQ(rate, 57600u);
  EXPECT_EQ(bytes, sizeof rate);
  // Only the serial codes pass, and only with their buffers.
  EXPECT_FALSE(port.DeviceIoControl(0x00220000, nullptr, 0, nullptr, 0));
  EXPECT_FALSE(port.DeviceIoControl(IOCTL_SERIAL_GET_BAUD_RATE + 1, nullptr, 0, &rate, sizeof rate));
  // A null output buffer is refused even though a length of 4 is given.
  EXPECT_FALSE(port.DeviceIoControl(IOCTL_SERIAL_GET_BAUD_RATE, nullptr, 0, nullptr, 4));
  EXPECT_TRUE(CComPort::IsSerialControlCode(IOCTL_SERIAL_SET_BAUD_RATE));
  EXPECT_TRUE(CComPort::IsSerialControlCode(IOCTL_SERIAL_SET_FIFO_CONTROL));
  EXPECT_TRUE(CComPort::IsSerialControlCode(IOCTL_SERIAL_WAIT_ON_MASK));
  EXPECT_FALSE(CComPort::IsSerialControlCode(IOCTL_SERIAL_SET_FIFO_CONTROL + 4));
  // A request the driver refuses reports false.
  const std::uint32_t badMask = 0x80000000u;
  EXPECT_FALSE(port.DeviceIoControl(IOCTL_SERIAL_SET_WAIT_MASK, &badMask, sizeof badMask, nullptr, 0));
}

TEST_F(ComPortTest, WhatThePortSendsIsCaptured) {
  // Capture starts before the port opens, so the packets for its requests are seen from the
  // beginning.
  IDeviceIo::Handle capture = hosttest::StartCapture(*io, L"COM1");
  ASSERT_NE(capture, IDeviceIo::kInvalidHandle);
  RecordingPort port(*io);
  ASSERT_TRUE(port.Open());
  EXPECT_EQ(port.Write("KV", 2), 2);
  ASSERT_TRUE(port.Close());
  hosttest::Captured packet;
  bool seen = false;
  // Packets that do not match are skipped. The loop ends at the first match, or when FetchPacket
  // fails or waits 20 s without a packet.
  while (!seen && hosttest::FetchPacket(*io, capture, packet, 20s)) {
    seen = packet.major == kMajorWrite && !packet.completed && packet.port == "COM1" &&
           packet.data == std::vector<std::uint8_t>{'K', 'V'};
  }
  EXPECT_TRUE(seen);
  io->Close(capture);
}

// One thread writes while another closes and reopens: no write that ran wholly
// between a Close and the next Open moves a byte, and every byte a write
// reported reaches the far end.
TEST_F(ComPortTest, WritesRacingCloseAndReopen) {
  RecordingPort port(*io);
  ASSERT_TRUE(port.Open());
  std::atomic<bool> stop{false};
  std::atomic<long> attempts{0};
  std::atomic<long> writtenTotal{0};
  std::atomic<long> writtenWhileClosed{0};
  // Both the main thread and the writer read this counter; only the main thread increments it.
  std::atomic<int> phase{0};  // odd from the end of a Close to the start of the next Open
  std::thread writer([&] {
    const std::string chunk(64, 'z');
    while (!stop.load()) {
      const int before = phase.load();
      const int written = port.Write(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
      // A write is counted as sent while closed only if the phase was odd before it and unchanged
      // after. For example, seeing 3 before and 3 after means the whole write ran inside one
      // closed window. Seeing 3 then 4 means it may have overlapped the reopen, so it is not
      // counted.
      if (before % 2 == 1 && phase.load() == before) writtenWhileClosed += written;
      writtenTotal += written;
      ++attempts;
      // After a write that moved nothing, the writer yields, giving the main thread's Close and
      // Open room to run.
      if (written == 0) std::this_thread::yield();
    }
  });
  std::size_t received = 0;
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(port.Close());
    ++phase;
    // The far end is drained after every close. Otherwise its buffer would fill over the rounds
    // and later writes would stall.
    received += FarRead().size();
    // The main thread waits for three more attempts, so several writes hit the closed port before
    // phase turns even again.
    const long closed = attempts.load();
    while (attempts.load() < closed + 3) std::this_thread::yield();
    ++phase;
    // Phase is already even here, so a write that overlaps this Open is not counted as sent while
    // closed.
    ASSERT_TRUE(port.Open());
    // Some writes go through (the far end holds 64 KiB) before the next close.
    const long open = attempts.load();
    while (attempts.load() < open + 5) std::this_thread::yield();
  }
  ASSERT_TRUE(port.Close());
  stop = true;
  writer.join();
  EXPECT_EQ(writtenWhileClosed.load(), 0);
  EXPECT_GT(writtenTotal.load(), 0);
  // The far end may still be receiving, so the rest of what the writer reported is read in with
  // FarReadAtLeast.
  received += FarReadAtLeast(static_cast<std::size_t>(writtenTotal.load()) - received).size();
  EXPECT_EQ(received, static_cast<std::size_t>(writtenTotal.load()));
}
