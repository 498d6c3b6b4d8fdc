// The I/O manager under races a real one settles: a cancel that meets a
// completion, the close a completion at DISPATCH_LEVEL hands to the worker, a
// driver unloaded while such a close is still on its way, and filters attached
// to a stack that requests are travelling down.
#include <atomic>
#include <thread>

#include "kernel/tests/test_driver.h"

namespace {

using namespace kvtest;

class Race : public KernelTest {
 protected:
  void SetUp() override {
    m_driver = LoadTestDriver(u"RaceTest");
    m_port = &CreateDevice(m_driver, u"\\Device\\Race0");
    Link(u"\\DosDevices\\Race0", u"\\Device\\Race0");
  }

  void TearDown() override {
    for (const auto& violation : m_violations.Violations()) {
      ADD_FAILURE() << kernel::verifier::RuleName(violation.rule) << ": " << violation.message;
    }
  }

  size_t Count(UCHAR major) {
    std::vector<UCHAR> seen = m_port->Majors();
    return static_cast<size_t>(std::count(seen.begin(), seen.end(), major));
  }

  kernel::verifier::Collector m_violations;
  PDRIVER_OBJECT m_driver = nullptr;
  TestDevice* m_port = nullptr;
};

// The issuing thread cancels its read (CancelIo) while another thread completes
// it: each read ends exactly once, either way, and nothing is reported.
TEST_F(Race, ACancelThatMeetsACompletionEndsTheRequestOnceQuietly) {
  m_port->dispatch = [](TestDevice& self, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_READ) return QueueCancellable(self, irp);
    return CompleteWith(irp, STATUS_SUCCESS);
  };
  auto handle = Open(L"Race0");
  constexpr int kRounds = 2000;
  std::atomic<int> round{0};     // the round the completer may start
  std::atomic<int> finished{0};  // the round the completer has done
  std::thread completer([&] {
    for (int r = 1; r <= kRounds; ++r) {
      while (round.load() != r) std::this_thread::yield();
      // Under the cancel spin lock a queued request still has its cancel routine;
      // one the canceller got first is no longer queued.
      KIRQL irql;
      IoAcquireCancelSpinLock(&irql);
      PIRP irp = m_port->queued.empty() ? nullptr : m_port->queued.front();
      if (irp != nullptr) {
        m_port->queued.erase(m_port->queued.begin());
        EXPECT_NE(IoSetCancelRoutine(irp, nullptr), nullptr);
      }
      IoReleaseCancelSpinLock(irql);
      if (irp != nullptr) CompleteWith(irp, STATUS_SUCCESS, 1);
      finished = r;
    }
  });
  int completed = 0, aborted = 0;
  for (int r = 1; r <= kRounds; ++r) {
    platform::Overlapped overlapped;
    char buffer[1];
    std::uint32_t bytes;
    ASSERT_EQ(Io().Read(handle, buffer, sizeof(buffer), &bytes, &overlapped), platform::ERROR_IO_PENDING);
    round = r;
    EXPECT_EQ(Io().CancelIo(handle), platform::ERROR_SUCCESS);
    std::uint32_t error = overlapped.Wait(bytes);
    while (finished.load() != r) std::this_thread::yield();
    if (error == platform::ERROR_SUCCESS) {
      ++completed;
      EXPECT_EQ(bytes, 1u);
    } else {
      ++aborted;
      EXPECT_EQ(error, platform::ERROR_OPERATION_ABORTED);
    }
  }
  completer.join();
  EXPECT_EQ(completed + aborted, kRounds);
  EXPECT_EQ(QueuedCount(*m_port), 0u);
}

// A read outlives its handle; its completion at DISPATCH_LEVEL drops the file's
// last reference, whose close runs on the I/O worker. The issuer hears of the
// end only after that close reached the driver.
TEST_F(Race, TheEndOfARequestThatHeldBackTheCloseIsToldAfterTheClose) {
  PendingSlot slot;
  m_port->dispatch = [&slot](TestDevice&, PIRP irp) {
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_READ) return CompleteWith(irp, STATUS_SUCCESS);
    IoMarkIrpPending(irp);
    slot.Put(irp);
    return STATUS_PENDING;
  };
  constexpr int kRounds = 20;
  for (int r = 1; r <= kRounds; ++r) {
    SCOPED_TRACE(r);
    auto handle = Open(L"Race0");
    platform::Overlapped overlapped;
    char buffer[2];
    std::uint32_t bytes;
    ASSERT_EQ(Io().Read(handle, buffer, sizeof(buffer), &bytes, &overlapped), platform::ERROR_IO_PENDING);
    PIRP read = slot.Take();
    EXPECT_EQ(Io().Close(handle), platform::ERROR_SUCCESS);
    EXPECT_EQ(Count(IRP_MJ_CLOSE), size_t(r - 1));
    read->IoStatus.Status = STATUS_SUCCESS;
    read->IoStatus.Information = 2;
    kernel::CompleteRequestAtDispatch(read, IO_NO_INCREMENT);
    EXPECT_EQ(overlapped.Wait(bytes), platform::ERROR_SUCCESS);
    EXPECT_EQ(bytes, 2u);
    EXPECT_EQ(Count(IRP_MJ_CLOSE), size_t(r));
  }
}

// Filters attached one after another with the safe form on top of a stack that
// a writer keeps busy: each gets the device below (stored before the new top is
// routed to), and every write passes down through every filter to the bottom.
TEST_F(Race, SafeAttachmentsUnderTrafficPassEveryWriteDown) {
  auto handle = Open(L"Race0");
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    char data[1] = {7};
    std::uint32_t bytes;
    while (!stop) {
      EXPECT_EQ(Io().Write(handle, data, 1, &bytes, nullptr), platform::ERROR_SUCCESS);
      ++writes;
    }
  });
  constexpr int kFilters = 60;  // a stack stays well within the 127 locations a request can hold
  for (int i = 0; i < kFilters; ++i) {
    // Each attachment lands while writes are under way.
    for (int seen = writes.load(); writes.load() == seen;) std::this_thread::yield();
    TestDevice& filter = CreateDevice(m_driver, nullptr, false, DO_BUFFERED_IO);
    ASSERT_EQ(IoAttachDeviceToDeviceStackSafe(filter.device, m_port->device, &filter.lower), STATUS_SUCCESS);
    ASSERT_NE(filter.lower, nullptr);
    EXPECT_EQ(filter.device->StackSize, filter.lower->StackSize + 1);
  }
  for (int seen = writes.load(); writes.load() == seen;) std::this_thread::yield();
  stop = true;
  writer.join();
  EXPECT_EQ(Count(IRP_MJ_WRITE), size_t(writes.load()));
  // The last write went through every filter.
  EXPECT_FALSE(m_devices.back()->Majors().empty());
}

std::atomic<int> gClosesAtUnload{-1};
TestDevice* gUnloadingPort = nullptr;

void CountClosesAtUnload(PDRIVER_OBJECT) {
  std::vector<UCHAR> seen = gUnloadingPort->Majors();
  gClosesAtUnload = static_cast<int>(std::count(seen.begin(), seen.end(), IRP_MJ_CLOSE));
}

// A file object's last reference dropped at DISPATCH_LEVEL sends its close from
// the worker; unloading the driver right after still lets that close in first.
TEST_F(Race, ADriverUnloadsOnlyAfterTheClosesHandedToTheWorker) {
  m_driver->DriverUnload = CountClosesAtUnload;
  gUnloadingPort = m_port;
  gClosesAtUnload = -1;
  UNICODE_STRING name = Ustr(u"\\??\\Race0");
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, &file, &device), STATUS_SUCCESS);
  kernel::RunAtDispatch([file] { ObDereferenceObject(file); });
  EXPECT_TRUE(kernel::UnloadDriver(m_driver));
  EXPECT_EQ(gClosesAtUnload, 1);
  gUnloadingPort = nullptr;
}

}  // namespace
