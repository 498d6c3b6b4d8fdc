// The capture thread over the real driver in the in-process kernel, on a port
// whose driver holds a read and ignores its cancel: ending that session takes
// the driver its bounded wait, which Stop does not share, and a new Start on
// the same port captures once the old session has gone.
#include "platform/registry.h"  // before the kernel's headers (their DELETE macro)

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/capture_thread.h"
#include "app/tests/recording_sink.h"
#include "driver/kvtrace.h"
#include "driver/tests/test_port.h"
#include "kernel/device_io_inproc.h"
#include "kernel/kernel.h"
#include "kernel/verifier.h"

namespace {

using namespace std::chrono_literals;
using Handle = platform::IDeviceIo::Handle;

constexpr auto kHangBound = 30s;

class WaitingSink : public captest::RecordingSink {
 public:
  WaitingSink() : captest::RecordingSink(kHangBound) {}
};

// Waits until a device other than `below` tops the port's stack: a session's
// filter attached.
bool WaitForNewTop(PDEVICE_OBJECT port, PDEVICE_OBJECT below) {
  const auto deadline = std::chrono::steady_clock::now() + kHangBound;
  while (IoGetAttachedDevice(port) == below) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Waits until no file object holds the port open. A session binds a port by
// opening it and lets that open go just after its filter tops the stack; the
// port is exclusive, so a client's open meanwhile is refused.
bool WaitUntilUnopened(PDEVICE_OBJECT port) {
  const auto deadline = std::chrono::steady_clock::now() + kHangBound;
  while (InterlockedCompareExchange(&port->ReferenceCount, 0, 0) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

bool IsRead(const IrpRecord& r) { return r.majorFunction == 3 && !r.completed; }
bool IsWriteOf(const IrpRecord& r, char byte) {
  return r.majorFunction == 4 && r.data == std::vector<std::uint8_t>{static_cast<std::uint8_t>(byte)};
}

TEST(CaptureOnAHeldPort, StopLeavesTheDriversWaitToTheThreadAndTheNextStartCaptures) {
  kernel::Machine machine;
  kernel::verifier::Collector violations;
  PDRIVER_OBJECT portDriver = testport::Load(u"TestPort");
  ASSERT_NE(portDriver, nullptr);
  testport::PortOptions options;
  options.linkName = u"COM9";
  options.ignoreCancel = true;
  PDEVICE_OBJECT com9 = testport::AddPort(portDriver, options);
  ASSERT_NE(com9, nullptr);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  PDRIVER_OBJECT kvtrace = kernel::LoadDriver(u"Kvtrace", KvtraceDriverEntry, &status);
  ASSERT_NE(kvtrace, nullptr);
  // A failed assertion still unloads the driver, whose threads the machine
  // joins when it goes.
  struct Unloader {
    PDRIVER_OBJECT& driver;
    ~Unloader() {
      if (driver != nullptr) kernel::UnloadDriver(driver);
    }
  } unloader{kvtrace};

  {
    kernel::InProcessDeviceIo programIo;
    kernel::InProcessDeviceIo clientIo(u"C:\\Tools\\serial-client.exe");
    WaitingSink sink;
    CCaptureThread::Timing timing;
    timing.pollStep = 5ms;
    CCaptureThread capture(programIo, sink, timing);
    std::wstring message;
    ASSERT_TRUE(capture.Start(L"COM9", 0, 1, 0, message));
    ASSERT_TRUE(WaitForNewTop(com9, com9)) << "the session did not bind the port";
    PDEVICE_OBJECT firstFilter = IoGetAttachedDevice(com9);
    ASSERT_TRUE(WaitUntilUnopened(com9)) << "the session kept the port open after binding it";

    Handle port = platform::IDeviceIo::kInvalidHandle;
    ASSERT_EQ(clientIo.Open(L"\\\\.\\COM9", port), platform::ERROR_SUCCESS);
    // The filter tops the stack a moment before its session captures through
    // it: a write is sent again until one is captured.
    const auto captures = [&](char byte) {
      const auto deadline = std::chrono::steady_clock::now() + kHangBound;
      while (std::chrono::steady_clock::now() < deadline) {
        std::uint32_t written = 0;
        if (clientIo.Write(port, &byte, 1, &written, nullptr) != platform::ERROR_SUCCESS) return false;
        for (int i = 0; i < 20; ++i) {
          for (const IrpRecordPtr& r : sink.Records()) {
            if (IsWriteOf(*r, byte) && r->completed) return true;
          }
          std::this_thread::sleep_for(10ms);
        }
      }
      return false;
    };
    ASSERT_TRUE(captures('p')) << "the session did not capture";
    std::vector<std::uint8_t> buffer(8, 0);
    platform::Overlapped overlapped;
    std::uint32_t read = 0;
    ASSERT_EQ(clientIo.Read(port, buffer.data(), 8, &read, &overlapped), platform::ERROR_IO_PENDING);
    ASSERT_TRUE(sink.WaitFor(IsRead)) << "the held read was not captured";

    // The driver's end of this session waits its bounded while for the read,
    // which the port's driver never gives up: Stop leaves that to the thread.
    std::future<void> stopped = std::async(std::launch::async, [&] { capture.Stop(); });
    ASSERT_EQ(stopped.wait_for(kHangBound), std::future_status::ready);
    EXPECT_FALSE(capture.WaitRetired(0ms)) << "Stop returned only after the driver's session had ended";

    // Started again at once on the same port: the new session binds it once the old one has gone.
    ASSERT_TRUE(capture.Start(L"COM9", 0, 1, 0, message)) << std::string(message.begin(), message.end());
    // The old session's filter stays below as a pass-through; the new one sits on top.
    ASSERT_TRUE(WaitForNewTop(com9, firstFilter)) << "the new run did not bind the port";
    ASSERT_TRUE(captures('q')) << "the new run did not capture";
    EXPECT_TRUE(capture.WaitRetired(kHangBound));
    const auto writeCaptured = [&](char byte) {
      std::uint32_t written = 0;
      if (clientIo.Write(port, &byte, 1, &written, nullptr) != platform::ERROR_SUCCESS) return false;
      return sink.WaitFor([byte](const IrpRecord& r) { return IsWriteOf(r, byte) && r.completed; });
    };
    ASSERT_TRUE(writeCaptured('w')) << "the new run did not capture";
    // The held read was still pending when its session ended: its completion
    // reaches no run.
    ASSERT_TRUE(testport::Feed(com9, {'x'}));
    ASSERT_EQ(clientIo.GetOverlappedResult(port, overlapped, read, true), platform::ERROR_SUCCESS);
    ASSERT_TRUE(writeCaptured('v'));
    for (const IrpRecordPtr& r : sink.Records()) EXPECT_FALSE(r->majorFunction == 3 && r->completed);
    EXPECT_TRUE(sink.Ends().empty());
    EXPECT_EQ(capture.AbandonedRequests(), 0u);

    capture.Stop();
    clientIo.Close(port);
  }
  EXPECT_TRUE(kernel::UnloadDriver(kvtrace));
  kvtrace = nullptr;
  EXPECT_EQ(IoGetAttachedDevice(com9), com9) << "a filter stayed behind";
  testport::Unload(portDriver);
  for (const auto& violation : violations.Violations()) {
    ADD_FAILURE() << kernel::verifier::RuleName(violation.rule) << ": " << violation.message;
  }
}

}  // namespace
