// Plug and Play: a monitored port unplugged and plugged in again is followed
// into the same session through the add-device routine; other devices get no
// filter; the filter's start and removal follow the stack.

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "driver/tests/capture_fixture.h"

namespace capturetest {
namespace {

using platform::ERROR_SUCCESS;

class PnpTest : public CaptureTest {
 protected:
  // What the PnP manager does for an upper filter when a device arrives.
  void AddDevice(PDEVICE_OBJECT physical) {
    ASSERT_EQ(m_kvtrace->DriverExtension->AddDevice(m_kvtrace, physical), STATUS_SUCCESS);
  }

  uint32_t WriteByte(Handle port) {
    uint8_t byte = 'z';
    uint32_t written = 0;
    return m_io->Write(port, &byte, 1, &written, nullptr);
  }
};

TEST_F(PnpTest, AReplugedPortResumesIntoTheSameSession) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  Handle port = Open(L"COM7");
  WriteByte(port);
  EXPECT_EQ(Fetch(control).header.IrpId, IrpId(1, 1));
  EXPECT_EQ(Fetch(control).header.IrpId, IrpId(1, 1));
  Close(port);

  const int instance = testport::InstanceOf(m_com7);
  testport::Unplug(m_com7);
  m_com7 = nullptr;
  uint32_t error = 0;
  Open(L"COM7", &error);
  EXPECT_NE(error, ERROR_SUCCESS);

  testport::PortOptions options;
  options.linkName = u"COM7";
  options.instance = instance;
  PDEVICE_OBJECT again = testport::AddPort(m_portDriver, options);
  ASSERT_NE(again, nullptr);
  AddDevice(testport::PhysicalOf(again));
  EXPECT_NE(IoGetAttachedDevice(again), again);  // a filter sits on the new stack

  port = Open(L"COM7");
  WriteByte(port);
  Packet request = Fetch(control);
  EXPECT_EQ(request.port, u"COM7");
  EXPECT_EQ(request.header.IrpId, IrpId(1, 2));  // same port id, the session's next serial
  EXPECT_EQ(Fetch(control).header.Completed, 1u);
}

TEST_F(PnpTest, ADeviceNoSessionMonitorsGetsNoFilter) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  testport::PortOptions options;
  options.linkName = u"COM12";
  PDEVICE_OBJECT other = testport::AddPort(m_portDriver, options);
  ASSERT_NE(other, nullptr);
  AddDevice(testport::PhysicalOf(other));
  EXPECT_EQ(IoGetAttachedDevice(other), other);
}

TEST_F(PnpTest, RemovingAMonitoredStackDeletesItsFilterAndKeepsTheSession) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7;COM8", 0, 1, 0), ERROR_SUCCESS);
  testport::Unplug(m_com7);
  m_com7 = nullptr;
  Handle com8 = Open(L"COM8");
  WriteByte(com8);
  Packet packet = Fetch(control);
  EXPECT_EQ(packet.port, u"COM8");
  EXPECT_EQ(packet.header.IrpId, IrpId(2, 1));
}

TEST_F(PnpTest, AStackRemovedAfterTheSessionEndedLeavesNothingBehind) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  Close(control);
  EXPECT_EQ(IoGetAttachedDevice(m_com7), m_com7);
  testport::Unplug(m_com7);
  m_com7 = nullptr;
}

}  // namespace
}  // namespace capturetest

namespace capturetest {
namespace {

TEST_F(PnpTest, APortNamedTwiceIsCapturedOnceAndFullyDetachedAtStop) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7;COM7", 0, 1, 0), ERROR_SUCCESS);
  // One filter on the stack, so one port id and one packet per phase.
  PDEVICE_OBJECT filter = IoGetAttachedDevice(m_com7);
  ASSERT_NE(filter, m_com7);
  EXPECT_EQ(filter->AttachedDevice, nullptr);
  EXPECT_EQ(m_com7->AttachedDevice, filter);
  Handle port = Open(L"COM7");
  WriteByte(port);
  std::set<uint32_t> ids;
  for (int i = 0; i < 2; ++i) {
    ids.insert(uint32_t(Fetch(control).header.IrpId >> 32));
  }
  EXPECT_EQ(ids, (std::set<uint32_t>{1}));
  Close(control);
  EXPECT_EQ(IoGetAttachedDevice(m_com7), m_com7);
  EXPECT_EQ(WriteByte(port), ERROR_SUCCESS);
}

TEST_F(PnpTest, AFilterWhoseRequestIgnoresCancelStaysAsAPassThroughUntilItEndsThenGoes) {
  testport::PortOptions options;
  options.linkName = u"COM9";
  options.ignoreCancel = true;
  PDEVICE_OBJECT com9 = testport::AddPort(m_portDriver, options);
  ASSERT_NE(com9, nullptr);
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM9", 0, 1, 0), ERROR_SUCCESS);
  PDEVICE_OBJECT filter = IoGetAttachedDevice(com9);
  ASSERT_NE(filter, com9);
  Handle port = Open(L"COM9");
  std::vector<uint8_t> buffer(8, 0);
  platform::Overlapped overlapped;
  uint32_t read = 0;
  ASSERT_EQ(m_io->Read(port, buffer.data(), 8, &read, &overlapped), platform::ERROR_IO_PENDING);
  EXPECT_EQ(Fetch(control).header.MajorFunction, uint32_t(IRP_MJ_READ));

  // The session ends while the port's driver holds the read and ignores its
  // cancellation: the end does not wait for it without bound.
  const auto begun = std::chrono::steady_clock::now();
  Close(control);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
  // The filter stays on the stack and passes requests through.
  EXPECT_EQ(IoGetAttachedDevice(com9), filter);
  EXPECT_EQ(testport::PendingReads(com9), 1u);
  EXPECT_EQ(WriteByte(port), ERROR_SUCCESS);

  // The read ends at last and reaches its caller through the filter.
  ASSERT_TRUE(testport::Feed(com9, {'x'}));
  ASSERT_EQ(m_io->GetOverlappedResult(port, overlapped, read, true), ERROR_SUCCESS);
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(buffer[0], 'x');
  // Nothing holds it any more: it leaves the stack and is deleted at once, not
  // at the next session's end or the unload, while the port stays open.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (IoGetAttachedDevice(com9) != com9 && std::chrono::steady_clock::now() < deadline) {
    kernel::DrainDeferredWork();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(IoGetAttachedDevice(com9), com9);
  EXPECT_EQ(WriteByte(port), ERROR_SUCCESS);
  Close(port);
  EXPECT_TRUE(kernel::UnloadDriver(m_kvtrace));
  m_kvtrace = nullptr;
}

TEST_F(PnpTest, AFilterWithAForeignDeviceAboveStaysAsAPassThrough) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  PDEVICE_OBJECT filter = IoGetAttachedDevice(m_com7);
  ASSERT_NE(filter, m_com7);
  // Another driver's device attaches above the capture filter.
  PDEVICE_OBJECT foreign = nullptr;
  ASSERT_EQ(IoCreateDevice(m_portDriver, sizeof(PVOID), nullptr, FILE_DEVICE_SERIAL_PORT, 0, FALSE, &foreign),
            STATUS_SUCCESS);
  *static_cast<PVOID*>(foreign->DeviceExtension) = nullptr;
  PDEVICE_OBJECT below = IoAttachDeviceToDeviceStack(foreign, m_com7);
  ASSERT_EQ(below, filter);
  Close(control);
  // Not detached from the middle of the stack.
  EXPECT_EQ(m_com7->AttachedDevice, filter);
  EXPECT_EQ(filter->AttachedDevice, foreign);
  IoDetachDevice(filter);
  IoDeleteDevice(foreign);
  // With nothing above it any more, the unload takes it off.
  EXPECT_TRUE(kernel::UnloadDriver(m_kvtrace));
  m_kvtrace = nullptr;
  EXPECT_EQ(IoGetAttachedDevice(m_com7), m_com7);
}

}  // namespace
}  // namespace capturetest
