// Sessions: the start request and its checks, ports already monitored, the
// lookup of a port held open, fetches that wait, are cancelled or end with the
// session, the bounded queue, stopping and unloading.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "driver/sniffer_hub.h"
#include "driver/control_device.h"
#include "driver/pool.h"
#include "driver/tests/capture_fixture.h"

namespace kvtrace {
// The single steps of a delivery to a waiting fetch, for a test to hold one
// between them.
struct HubTestAccess {
  static PIRP TakeRequest(CSerialSnifferHub* hub) {
    KIRQL irql = hub->m_appRequests.Lock();
    PIRP irp = hub->TakeRequestLocked();
    hub->m_appRequests.Unlock(irql);
    return irp;
  }
  static void Requeue(CSerialSnifferHub* hub, PIRP irp) { hub->RequeueRequest(irp); }
  // The first step of a handle's cleanup or close: its session taken away.
  static CSerialSnifferHub* DetachHub(CControlDeviceExtension* control, PFILE_OBJECT file) {
    return control->DetachHub(file);
  }
};
}  // namespace kvtrace

namespace capturetest {
namespace {

using platform::ERROR_GEN_FAILURE;
using platform::ERROR_INVALID_PARAMETER;
using platform::ERROR_IO_PENDING;
using platform::ERROR_OPERATION_ABORTED;
using platform::ERROR_SUCCESS;

class SessionTest : public CaptureTest {
 protected:
  uint32_t WriteOne(Handle port) {
    uint8_t byte = 'x';
    uint32_t written = 0;
    return m_io->Write(port, &byte, 1, &written, nullptr);
  }

  // A fetch left pending on `overlapped`.
  struct PendingFetch {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(4096, 0);
    platform::Overlapped overlapped;
    uint32_t bytes = 0;
  };
  uint32_t BeginFetch(Handle control, PendingFetch& fetch) {
    uint32_t size = static_cast<uint32_t>(fetch.buffer.size());
    std::memcpy(fetch.buffer.data(), &size, 4);
    return m_io->DeviceIoControl(control, IOCTL_CAPTURE_GET_RECORD, fetch.buffer.data(), size, fetch.buffer.data(),
                                 size, &fetch.bytes, &fetch.overlapped);
  }

  // An unload ends the sessions before it removes the control device's name.
  void WaitUntilTheControlDeviceIsGone() {
    for (;;) {
      Handle probe = platform::IDeviceIo::kInvalidHandle;
      if (m_io->Open(L"\\\\.\\Kvtrace", probe) != ERROR_SUCCESS) {
        return;
      }
      m_io->Close(probe);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  kvtrace::CSerialSnifferHub* OnlyHub() {
    kvtrace::CControlDeviceExtension* control = kvtrace::GetControlExtension();
    return static_cast<kvtrace::CSerialSnifferHub*>(control->m_hubs.GetItem(0, true));
  }
};

TEST_F(SessionTest, StartRequestsAreCheckedBeforeUse) {
  Handle control = Open(L"Kvtrace");
  uint32_t bytes = 0;
  CaptureStartRequest request = MakeStart(u"COM7", 1, 1, 1);
  EXPECT_EQ(m_io->DeviceIoControl(control, IOCTL_CAPTURE_START, &request, 15, nullptr, 0, &bytes, nullptr),
            ERROR_INVALID_PARAMETER);
  // The list does not end inside the input: "COM7" with no terminator.
  EXPECT_EQ(m_io->DeviceIoControl(control, IOCTL_CAPTURE_START, &request, 16 + 8, nullptr, 0, &bytes, nullptr),
            ERROR_INVALID_PARAMETER);
  std::fill(std::begin(request.PortList), std::end(request.PortList), u'A');
  EXPECT_EQ(m_io->DeviceIoControl(control, IOCTL_CAPTURE_START, &request, sizeof(request), nullptr, 0, &bytes, nullptr),
            ERROR_INVALID_PARAMETER);
  // With its terminator inside a shortened input it is good.
  request = MakeStart(u"COM7", 1, 1, 1);
  EXPECT_EQ(m_io->DeviceIoControl(control, IOCTL_CAPTURE_START, &request, 16 + 10, nullptr, 0, &bytes, nullptr),
            ERROR_SUCCESS);
}

TEST_F(SessionTest, PortListsAreSplitAtSeparators) {
  const struct {
    std::u16string list;
    uint32_t error;
  } cases[] = {
      {u"", ERROR_GEN_FAILURE},     {u";;", ERROR_GEN_FAILURE},     {u"COM99", ERROR_GEN_FAILURE},
      {u";;COM7;;", ERROR_SUCCESS}, {u"COM99;COM8", ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    Handle control = Open(L"Kvtrace");
    EXPECT_EQ(Start(control, c.list), c.error) << std::string(c.list.begin(), c.list.end());
    Close(control);
  }
}

TEST_F(SessionTest, SecondStartOnAHandleIsRefusedAndTheFirstGoesOn) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  EXPECT_EQ(Start(control, u"COM8", 0, 1, 0), ERROR_INVALID_PARAMETER);
  Handle com7 = Open(L"COM7");
  Handle com8 = Open(L"COM8");
  WriteOne(com8);
  WriteOne(com7);
  EXPECT_EQ(Fetch(control).port, u"COM7");
}

TEST_F(SessionTest, APortMonitoredByAnotherHandleIsSkipped) {
  Handle first = Open(L"Kvtrace");
  ASSERT_EQ(Start(first, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  Handle second = Open(L"Kvtrace");
  EXPECT_EQ(Start(second, u"COM7", 0, 1, 0), ERROR_GEN_FAILURE);
  EXPECT_EQ(Start(second, u"COM7;COM8", 0, 1, 0), ERROR_SUCCESS);
  Handle com7 = Open(L"COM7");
  Handle com8 = Open(L"COM8");
  WriteOne(com7);
  WriteOne(com8);
  EXPECT_EQ(Fetch(first).port, u"COM7");
  EXPECT_EQ(Fetch(second).port, u"COM8");
}

// Two programs asking for one port at the same moment: one gets it, the
// other is refused as if it had asked later. Never both, or every request of
// the port would be captured twice, once into each session.
TEST_F(SessionTest, OfTwoStartsForOnePortAtOnceOnlyOneBindsIt) {
  for (int round = 0; round < 50; ++round) {
    Handle first = Open(L"Kvtrace");
    Handle second = Open(L"Kvtrace");
    std::mutex lock;
    std::condition_variable ready;
    int waiting = 0;
    uint32_t results[2] = {0, 0};
    auto start = [&](int index, Handle control) {
      {
        std::unique_lock<std::mutex> guard(lock);
        ++waiting;
        ready.notify_all();
        ready.wait(guard, [&] { return waiting == 2; });
      }
      results[index] = Start(control, u"COM7", 0, 1, 0);
    };
    std::thread a(start, 0, first);
    std::thread b(start, 1, second);
    a.join();
    b.join();
    const int bound = (results[0] == ERROR_SUCCESS) + (results[1] == ERROR_SUCCESS);
    ASSERT_EQ(bound, 1) << "round " << round << ": " << results[0] << ", " << results[1];
    Close(first);
    Close(second);
  }
}

// A port named twice in one request is bound once: each of its requests is
// captured once, under one sniffer id.
TEST_F(SessionTest, APortNamedTwiceInOneRequestIsCapturedOnce) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7;COM8;COM7;com7", 0, 1, 0), ERROR_SUCCESS);
  Handle com7 = Open(L"COM7");
  WriteOne(com7);
  Packet request = Fetch(control);
  Packet completion = Fetch(control);
  EXPECT_EQ(request.header.Completed, 0u);
  EXPECT_EQ(completion.header.Completed, 1u);
  EXPECT_EQ(completion.header.IrpId, request.header.IrpId);
  PendingFetch more;
  EXPECT_EQ(BeginFetch(control, more), ERROR_IO_PENDING);
  Close(control);
  uint32_t bytes = 0;
  EXPECT_EQ(more.overlapped.Wait(bytes), ERROR_OPERATION_ABORTED);
}

// Finding a port by name opens it. That open and its close are the driver's
// own: no session sees them, whether the port is already this request's
// (named twice, in another case) or another handle's.
TEST_F(SessionTest, TheDriversOwnOpenOfAPortIsNeverCaptured) {
  const struct {
    std::u16string first;   // the list of the capture that watches
    std::u16string second;  // a later list, on another handle; empty for none
  } cases[] = {
      {u"COM7;COM7", u""}, {u"COM7;com7", u""},     {u"COM8;COM7;;COM7;COM8", u""},
      {u"COM7", u"COM7"},  {u"COM7", u"COM7;COM8"},
  };
  for (const auto& c : cases) {
    const std::string label(c.first.begin(), c.first.end());
    Handle watcher = Open(L"Kvtrace");
    ASSERT_EQ(Start(watcher, c.first, 1, 1, 1), ERROR_SUCCESS) << label;
    Handle other = platform::IDeviceIo::kInvalidHandle;
    if (!c.second.empty()) {
      other = Open(L"Kvtrace");
      Start(other, c.second, 1, 1, 1);
    }
    // Nothing was captured: the fetch waits, and the first request it gets is
    // the application's open of the port.
    PendingFetch fetch;
    const uint32_t begun = BeginFetch(watcher, fetch);
    EXPECT_EQ(begun, ERROR_IO_PENDING) << label;
    Handle port = Open(L"COM7");
    uint32_t bytes = 0;
    if (begun == ERROR_IO_PENDING) {
      EXPECT_EQ(fetch.overlapped.Wait(bytes), ERROR_SUCCESS) << label;
    } else {
      bytes = fetch.bytes;
    }
    fetch.buffer.resize(bytes);
    ASSERT_GE(bytes, 80u) << label;
    Packet packet = Parse(fetch.buffer);
    EXPECT_EQ(packet.port, u"COM7") << label;
    EXPECT_EQ(packet.header.MajorFunction, uint32_t(IRP_MJ_CREATE)) << label;
    EXPECT_EQ(packet.header.Completed, 0u) << label;
    EXPECT_EQ(packet.header.IrpId & 0xFFFFFFFFu, 1u) << label;
    Close(port);
    if (other != platform::IDeviceIo::kInvalidHandle) {
      Close(other);
    }
    Close(watcher);
  }
}

// The port list is the program's, taken from the user: it may name any
// device, the driver's own control device too. That one is no port.
TEST_F(SessionTest, TheControlDeviceIsNoPort) {
  PDEVICE_OBJECT controlDevice = kvtrace::GetControlExtension()->m_deviceObject;
  const struct {
    std::u16string list;
    uint32_t error;
  } cases[] = {
      {u"Kvtrace", ERROR_GEN_FAILURE},
      {u"kvtrace;COM7", ERROR_SUCCESS},
      {u"COM7;Kvtrace;Kvtrace", ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    const std::string label(c.list.begin(), c.list.end());
    for (uint32_t fallback : {0u, 1u}) {
      Handle control = Open(L"Kvtrace");
      EXPECT_EQ(Start(control, c.list, 0, 1, 0, fallback), c.error) << label;
      EXPECT_EQ(IoGetAttachedDevice(controlDevice), controlDevice) << label;
      Close(control);
      EXPECT_EQ(IoGetAttachedDevice(m_com7), m_com7) << label;
    }
  }
}

TEST_F(SessionTest, NamesOfFortySixCharactersFitAndFortySevenDoNot) {
  const std::u16string name46(46, u'P');
  const std::u16string name47(47, u'Q');
  for (const std::u16string& name : {name46, name47}) {
    testport::PortOptions options;
    options.linkName = name;
    ASSERT_NE(testport::AddPort(m_portDriver, options), nullptr);
  }
  Handle control = Open(L"Kvtrace");
  EXPECT_EQ(Start(control, name47), ERROR_GEN_FAILURE);
  EXPECT_EQ(Start(control, name46), ERROR_SUCCESS);
}

TEST_F(SessionTest, APortHeldOpenIsFoundOnlyWithFallbackSearch) {
  Handle port = Open(L"COM7");  // serial ports open exclusively
  ASSERT_NE(port, platform::IDeviceIo::kInvalidHandle);
  Handle control = Open(L"Kvtrace");
  EXPECT_EQ(Start(control, u"COM7", 0, 1, 0, 0), ERROR_GEN_FAILURE);
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0, 1), ERROR_SUCCESS);
  WriteOne(port);
  Packet packet = Fetch(control);
  EXPECT_EQ(packet.port, u"COM7");
  EXPECT_EQ(packet.header.MajorFunction, uint32_t(IRP_MJ_WRITE));
}

TEST_F(SessionTest, FallbackSearchFindsAPortOfTheSerialDriver) {
  PDRIVER_OBJECT serial = testport::Load(u"Serial");
  ASSERT_NE(serial, nullptr);
  testport::PortOptions options;
  options.linkName = u"COM20";
  ASSERT_NE(testport::AddPort(serial, options), nullptr);
  Handle port = Open(L"COM20");
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM20", 0, 1, 0, 1), ERROR_SUCCESS);
  WriteOne(port);
  EXPECT_EQ(Fetch(control).port, u"COM20");
  Close(control);
  Close(port);
  testport::Unload(serial);
}

TEST_F(SessionTest, AWaitingFetchGetsTheNextPacketOnceItIsQueued) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  PendingFetch fetch;
  ASSERT_EQ(BeginFetch(control, fetch), ERROR_IO_PENDING);
  Handle port = Open(L"COM7");
  WriteOne(port);
  uint32_t bytes = 0;
  ASSERT_EQ(fetch.overlapped.Wait(bytes), ERROR_SUCCESS);
  fetch.buffer.resize(bytes);
  Packet packet = Parse(fetch.buffer);
  EXPECT_EQ(packet.header.Completed, 0u);
  EXPECT_EQ(packet.header.IrpId, IrpId(1, 1));
  EXPECT_EQ(Fetch(control).header.Completed, 1u);
}

// A completion that a DPC delivers at DISPATCH_LEVEL reaches a waiting fetch
// through the session's worker, at PASSIVE_LEVEL.
TEST_F(SessionTest, APacketQueuedAtDispatchLevelReachesAWaitingFetchThroughTheWorker) {
  testport::PortOptions options;
  options.linkName = u"COM9";
  options.completeAtDispatch = true;
  PDEVICE_OBJECT com9 = testport::AddPort(m_portDriver, options);
  ASSERT_NE(com9, nullptr);
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM9", 0, 1, 0), ERROR_SUCCESS);
  Handle port = Open(L"COM9");
  std::vector<uint8_t> data(4);
  platform::Overlapped read;
  uint32_t bytes = 0;
  ASSERT_EQ(m_io->Read(port, data.data(), 4, &bytes, &read), ERROR_IO_PENDING);
  Packet request = Fetch(control);
  EXPECT_EQ(request.header.MajorFunction, uint32_t(IRP_MJ_READ));
  EXPECT_EQ(request.header.Completed, 0u);
  PendingFetch fetch;
  ASSERT_EQ(BeginFetch(control, fetch), ERROR_IO_PENDING);
  ASSERT_TRUE(testport::Feed(com9, {'o', 'k'}));
  ASSERT_EQ(read.Wait(bytes), ERROR_SUCCESS);
  ASSERT_EQ(fetch.overlapped.Wait(bytes), ERROR_SUCCESS);
  fetch.buffer.resize(bytes);
  Packet completion = Parse(fetch.buffer);
  EXPECT_EQ(completion.header.Completed, 1u);
  EXPECT_EQ(completion.header.IrpId, request.header.IrpId);
  EXPECT_EQ(completion.data, (std::vector<uint8_t>{'o', 'k'}));
}

TEST_F(SessionTest, AFetchCancelledByTheSystemDoesNotEndTheSession) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  PendingFetch fetch;
  ASSERT_EQ(BeginFetch(control, fetch), ERROR_IO_PENDING);
  ASSERT_EQ(m_io->CancelIo(control), ERROR_SUCCESS);
  uint32_t bytes = 0;
  EXPECT_EQ(fetch.overlapped.Wait(bytes), ERROR_OPERATION_ABORTED);
  Handle port = Open(L"COM7");
  WriteOne(port);
  Packet packet = Fetch(control);
  EXPECT_EQ(packet.header.MajorFunction, uint32_t(IRP_MJ_WRITE));
  EXPECT_EQ(packet.header.IrpId, IrpId(1, 1));
}

TEST_F(SessionTest, ClosingTheHandleEndsAWaitingFetch) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  PendingFetch fetch;
  ASSERT_EQ(BeginFetch(control, fetch), ERROR_IO_PENDING);
  Close(control);
  uint32_t bytes = 0;
  EXPECT_EQ(fetch.overlapped.Wait(bytes), ERROR_OPERATION_ABORTED);
}

// A delivery (in the thread of a fetch that was just listed) has taken a
// waiting fetch off the list when the session begins to end; it finds nothing
// to deliver any more and puts the fetch back after the end took the listed
// ones. That fetch must still end, as cancelled.
TEST_F(SessionTest, AFetchADeliveryHoldsAsTheSessionEndsIsStillEnded) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  kvtrace::CSerialSnifferHub* hub = OnlyHub();
  ASSERT_NE(hub, nullptr);
  PendingFetch fetch;
  ASSERT_EQ(BeginFetch(control, fetch), ERROR_IO_PENDING);
  // The delivery's first steps: a count of the session, the fetch off the list.
  ASSERT_TRUE(hub->m_ioCounter.Acquire());
  PIRP irp = kvtrace::HubTestAccess::TakeRequest(hub);
  ASSERT_NE(irp, nullptr);
  // Packets that no listed fetch takes meanwhile.
  Handle port = Open(L"COM7");
  WriteOne(port);
  ASSERT_EQ(hub->m_irpQueue.GetCount(), 2);
  // The unload ends the session; it frees the queued packets once it has
  // completed the listed fetches, then waits for the delivery's count.
  std::thread unloader([&] { EXPECT_TRUE(kernel::UnloadDriver(m_kvtrace)); });
  while (hub->m_irpQueue.GetCount() != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(hub->FetchPacket(irp), STATUS_PENDING);  // nothing is delivered once the session ends
  kvtrace::HubTestAccess::Requeue(hub, irp);
  hub->m_ioCounter.Release();
  // A fetch left pending would also keep the unload waiting for it.
  const bool ended = fetch.overlapped.WaitFor(std::chrono::seconds(10));
  if (!ended) {
    ADD_FAILURE() << "the fetch was left pending";
    std::abort();  // the unload waits for it for ever
  }
  unloader.join();
  m_kvtrace = nullptr;
  uint32_t bytes = 0;
  EXPECT_EQ(fetch.overlapped.Wait(bytes), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(bytes, 80u);
}

TEST_F(SessionTest, StoppingCancelsAPendingReadWithoutACompletionPacket) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  Handle port = Open(L"COM7");
  std::vector<uint8_t> buffer(8);
  platform::Overlapped overlapped;
  uint32_t read = 0;
  ASSERT_EQ(m_io->Read(port, buffer.data(), 8, &read, &overlapped), ERROR_IO_PENDING);
  EXPECT_EQ(Fetch(control).header.MajorFunction, uint32_t(IRP_MJ_READ));
  Close(control);
  EXPECT_EQ(overlapped.Wait(read), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(testport::PendingReads(m_com7), 0u);
  EXPECT_EQ(kernel::OutstandingPoolBlocks(kvtrace::kTagPacket), 0u);
  // The port works on, uncaptured, and can be captured again.
  EXPECT_EQ(WriteOne(port), ERROR_SUCCESS);
  Handle again = Open(L"Kvtrace");
  ASSERT_EQ(Start(again, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  WriteOne(port);
  Packet packet = Fetch(again);
  EXPECT_EQ(packet.header.MajorFunction, uint32_t(IRP_MJ_WRITE));
  EXPECT_EQ(packet.header.IrpId & 0xFFFFFFFFu, 1u);
}

TEST_F(SessionTest, TheQueueIsBoundedAndCountsWhatItDrops) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  kvtrace::CSerialSnifferHub* hub = OnlyHub();
  ASSERT_NE(hub, nullptr);
  hub->SetQueueLimits(3, 1u << 20);
  Handle port = Open(L"COM7");
  for (int i = 0; i < 3; ++i) {
    WriteOne(port);
  }
  EXPECT_EQ(hub->GetDroppedPackets(), 3);
  // The first packet delivered after the drops tells their number, once.
  for (uint32_t droppedBefore : {3u, 0u, 0u}) {
    Packet packet = Fetch(control);
    EXPECT_EQ(packet.header.Reserved3, 0u);
    EXPECT_EQ(packet.header.DroppedBefore, droppedBefore);
  }
  // The byte bound: a one-byte write gives two packets of 91 bytes; the second
  // would pass 150 bytes and is dropped.
  hub->SetQueueLimits(10, 150);
  WriteOne(port);
  EXPECT_EQ(hub->GetDroppedPackets(), 4);
  Packet kept = Fetch(control);
  EXPECT_EQ(kept.header.Completed, 0u);
  EXPECT_EQ(kept.header.DroppedBefore, 1u);
  PendingFetch fetch;
  EXPECT_EQ(BeginFetch(control, fetch), ERROR_IO_PENDING);  // nothing else was queued
  Close(control);
  uint32_t bytes = 0;
  EXPECT_EQ(fetch.overlapped.Wait(bytes), ERROR_OPERATION_ABORTED);
}

TEST_F(SessionTest, TheControlDeviceAnswersOnlyItsTwoCodes) {
  Handle control = Open(L"Kvtrace");
  uint32_t bytes = 0;
  EXPECT_EQ(m_io->DeviceIoControl(control, 0x220004, nullptr, 0, nullptr, 0, &bytes, nullptr), ERROR_INVALID_PARAMETER);
  std::vector<uint8_t> buffer(128);
  EXPECT_EQ(m_io->Read(control, buffer.data(), 128, &bytes, nullptr), platform::ERROR_NOT_SUPPORTED);
  // A fetch on a handle without a session.
  EXPECT_EQ(FetchRaw(control, 4096).error, ERROR_INVALID_PARAMETER);
}

TEST_F(SessionTest, UnloadingEndsOpenSessionsAndLeavesNoPool) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7;COM8", 1, 1, 1), ERROR_SUCCESS);
  Handle port = Open(L"COM7");
  WriteOne(port);
  Handle other = Open(L"Kvtrace");
  ASSERT_EQ(Start(other, u"COM8", 0, 1, 0), ERROR_GEN_FAILURE);
  EXPECT_TRUE(kernel::UnloadDriver(m_kvtrace));
  m_kvtrace = nullptr;
  // The ports pass everything through again.
  EXPECT_EQ(WriteOne(port), ERROR_SUCCESS);
  Close(control);
  Close(other);
}

// A start request still binding its ports while the driver is unloaded: the
// unload ends the sessions it finds, and the late one must not outlive it with
// its filter on the port.
TEST_F(SessionTest, AStartUnderWayAtTheUnloadLeavesNoSessionBehind) {
  std::mutex lock;
  std::condition_variable changed;
  bool inLookup = false;
  bool goOn = false;
  testport::PortOptions options;
  options.linkName = u"COM9";
  // The driver's own open of the port, while it looks the port up.
  options.onCreate = [&] {
    std::unique_lock guard(lock);
    inLookup = true;
    changed.notify_all();
    changed.wait(guard, [&] { return goOn; });
  };
  PDEVICE_OBJECT com9 = testport::AddPort(m_portDriver, options);
  ASSERT_NE(com9, nullptr);
  Handle control = Open(L"Kvtrace");
  uint32_t started = ERROR_SUCCESS;
  std::thread starter([&] { started = Start(control, u"COM9", 0, 1, 0); });
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return inLookup; });
  }
  bool unloaded = false;
  std::thread unloader([&] { unloaded = kernel::UnloadDriver(m_kvtrace); });
  // The unload has ended the sessions once the control device's name is gone;
  // it then waits for the start request.
  WaitUntilTheControlDeviceIsGone();
  {
    std::lock_guard guard(lock);
    goOn = true;
  }
  changed.notify_all();
  starter.join();
  unloader.join();
  m_kvtrace = nullptr;
  EXPECT_TRUE(unloaded);
  EXPECT_NE(started, ERROR_SUCCESS);
  EXPECT_EQ(IoGetAttachedDevice(com9), com9) << "no filter is left on the port";
  EXPECT_EQ(kernel::OutstandingPoolBlocks(kvtrace::kTagObject), 0u);
}

// A handle closed while the driver unloads: its close has taken the session
// away when the unload ends the sessions in the list. Exactly one of them ends
// it.
TEST_F(SessionTest, ASessionTakenByACloseIsNotEndedAgainByTheUnload) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  kvtrace::CControlDeviceExtension* extension = kvtrace::GetControlExtension();
  kvtrace::CSerialSnifferHub* hub = OnlyHub();
  ASSERT_NE(hub, nullptr);
  // The close, as far as its first step, holding its count of the control device.
  ASSERT_TRUE(extension->m_ioCounter.Acquire());
  ASSERT_EQ(kvtrace::HubTestAccess::DetachHub(extension, hub->m_fileObject), hub);
  std::thread unloader([&] { EXPECT_TRUE(kernel::UnloadDriver(m_kvtrace)); });
  // The unload has ended the sessions in the list once the control device's
  // name is gone; it then waits for the close.
  WaitUntilTheControlDeviceIsGone();
  // The close goes on: it ends the session it took.
  extension->ReleaseHub(hub);
  extension->m_ioCounter.Release();
  unloader.join();
  m_kvtrace = nullptr;
  EXPECT_EQ(IoGetAttachedDevice(m_com7), m_com7);
}

// When the control device's link cannot be deleted, unloading leaves the
// device (a handle still reaches it): its extension must stay with it, so that
// a request finds it closed rather than freed.
TEST_F(SessionTest, AControlDeviceLeftByUnloadKeepsItsExtension) {
  Handle held = Open(L"Kvtrace");
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, KV_TEXT("\\DosDevices\\Kvtrace"));
  ASSERT_EQ(IoDeleteSymbolicLink(&link), STATUS_SUCCESS);
  EXPECT_TRUE(kernel::UnloadDriver(m_kvtrace));
  m_kvtrace = nullptr;
  EXPECT_NE(Start(held, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  EXPECT_EQ(FetchRaw(held, 4096).error == ERROR_SUCCESS, false);
  Close(held);
  // The extension is still allocated, and the verifier says so.
  EXPECT_TRUE(m_violations.Fired(kernel::verifier::Rule::PoolLeak));
  m_violations.Clear();
}

}  // namespace
}  // namespace capturetest
