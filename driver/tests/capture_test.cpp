// Capture of requests on a port: what is captured under which switch, the packet
// layout byte for byte, and the data rules of each request and phase.

#include <thread>

#include "driver/tests/capture_fixture.h"

namespace capturetest {
namespace {

using platform::ERROR_SUCCESS;

// Ten ASCII digits; a write of all ten to "COM7" makes 100-byte records.
const std::vector<uint8_t> kTen = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Only reads and writes are captured. Both packets share IrpId(1, 1), the first port's first
// serial, and the completion's time is not earlier than the request's.
TEST_F(CaptureTest, WriteGivesARequestAndACompletionPacketByteForByte) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  Handle port = Open(L"COM7");
  uint32_t written = 0;
  ASSERT_EQ(m_io->Write(port, kTen.data(), 10, &written, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(written, 10u);

  // A 4096-byte fetch makes the delivered BufferSize 4096.
  Packet request = Fetch(control, 4096);
  EXPECT_EQ(request.bytes,
            Expected(request, 4096, IRP_MJ_WRITE, 0, request.header.Status, false, u"COM7", kTen, 10, IrpId(1, 1)));
  Packet completion = Fetch(control, 4096);
  EXPECT_EQ(completion.bytes,
            Expected(completion, 4096, IRP_MJ_WRITE, 0, STATUS_SUCCESS, true, u"COM7", kTen, 10, IrpId(1, 1)));
  EXPECT_NE(request.header.Time, 0u);
  EXPECT_GE(completion.header.Time, request.header.Time);
}

// COM8 takes only 4 of the 10 bytes. The request packet carries all 10, the completion only the 4
// transferred, and RequestedLength stays 10 in both.
TEST_F(CaptureTest, ShortWriteCompletionCarriesOnlyTheTransferredBytes) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM8", 0, 1, 0), ERROR_SUCCESS);
  Handle port = Open(L"COM8");
  uint32_t written = 0;
  ASSERT_EQ(m_io->Write(port, kTen.data(), 10, &written, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(written, 4u);
  Packet request = Fetch(control);
  EXPECT_EQ(request.header.DataLength, 10u);
  EXPECT_EQ(request.header.RequestedLength, 10u);
  EXPECT_EQ(request.data, kTen);
  Packet completion = Fetch(control);
  EXPECT_EQ(completion.header.DataLength, 4u);
  EXPECT_EQ(completion.header.RequestedLength, 10u);
  EXPECT_EQ(completion.data, std::vector<uint8_t>(kTen.begin(), kTen.begin() + 4));
}

TEST_F(CaptureTest, ReadCarriesTheBytesReadAndTheReadLength) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  Handle port = Open(L"COM7");
  std::vector<uint8_t> buffer(16, 0);
  platform::Overlapped overlapped;
  uint32_t read = 0;
  // With no data at the port the read stays pending, yet its request packet is already queued,
  // with no data and the read length of 16.
  ASSERT_EQ(m_io->Read(port, buffer.data(), 16, &read, &overlapped), platform::ERROR_IO_PENDING);
  Packet request = Fetch(control);
  EXPECT_EQ(request.header.MajorFunction, uint32_t(IRP_MJ_READ));
  EXPECT_EQ(request.header.DataLength, 0u);
  EXPECT_EQ(request.header.RequestedLength, 16u);
  // Three bytes complete the pending read; the completion carries just those 3, with
  // RequestedLength still 16.
  ASSERT_TRUE(testport::Feed(m_com7, {'a', 'b', 'c'}));
  ASSERT_EQ(m_io->GetOverlappedResult(port, overlapped, read, true), ERROR_SUCCESS);
  EXPECT_EQ(read, 3u);
  Packet completion = Fetch(control);
  EXPECT_EQ(completion.bytes, Expected(completion, 4096, IRP_MJ_READ, 0, STATUS_SUCCESS, true, u"COM7", {'a', 'b', 'c'},
                                       16, IrpId(1, 1)));
}

// Device control alone is captured. The set request's input goes down with the request packet; the
// get request's output comes up with the completion.
TEST_F(CaptureTest, DeviceControlCarriesInputDownAndWholeOutputUpWithUnreturnedBytesZero) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 0, 1), ERROR_SUCCESS);
  Handle port = Open(L"COM7");
  uint32_t baud = 9600;
  uint32_t bytes = 0;
  ASSERT_EQ(m_io->DeviceIoControl(port, testport::IOCTL_SERIAL_SET_BAUD_RATE, &baud, 4, nullptr, 0, &bytes, nullptr),
            ERROR_SUCCESS);
  Packet setDown = Fetch(control);
  Packet setUp = Fetch(control);
  EXPECT_EQ(setDown.header.IoControlCode, testport::IOCTL_SERIAL_SET_BAUD_RATE);
  // 9600 is 0x2580, stored little-endian as 80 25 00 00.
  EXPECT_EQ(setDown.data, std::vector<uint8_t>({0x80, 0x25, 0, 0}));
  EXPECT_EQ(setUp.header.DataLength, 0u);  // no output buffer
  EXPECT_EQ(setUp.header.RequestedLength, 0u);

  // The port returns 4 bytes into an 8-byte output: all 8 are reported, the last 4 zero.
  std::vector<uint8_t> out(8, 0x55);
  ASSERT_EQ(
      m_io->DeviceIoControl(port, testport::IOCTL_SERIAL_GET_BAUD_RATE, nullptr, 0, out.data(), 8, &bytes, nullptr),
      ERROR_SUCCESS);
  EXPECT_EQ(bytes, 4u);
  Packet getDown = Fetch(control);
  Packet getUp = Fetch(control);
  EXPECT_EQ(getDown.header.DataLength, 0u);
  const uint32_t rate = testport::kBaudRate;
  std::vector<uint8_t> expected(8, 0);
  std::memcpy(expected.data(), &rate, 4);
  // IrpId(1, 2), because the set request took serial 1. RequestedLength is 0 for this
  // device-control completion.
  EXPECT_EQ(getUp.bytes, Expected(getUp, 4096, IRP_MJ_DEVICE_CONTROL, testport::IOCTL_SERIAL_GET_BAUD_RATE,
                                  STATUS_SUCCESS, true, u"COM7", expected, 0, IrpId(1, 2)));
}

// The first three codes are passed to the port and produce no packet and no serial. The
// modem-status request, the only one captured, gets serial 1, and its completion carries the 4
// returned bytes.
TEST_F(CaptureTest, OnlyTheSerialControlCodesOfTheTableAreCaptured) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 0, 1), ERROR_SUCCESS);
  Handle port = Open(L"COM7");
  uint32_t bytes = 0;
  uint32_t status = 0;
  const uint32_t skipped[] = {testport::IOCTL_SERIAL_FUNCTION_33, testport::IOCTL_SERIAL_FUNCTION_34,
                              0x2B0004 /* another device type */};
  for (uint32_t code : skipped) {
    EXPECT_EQ(m_io->DeviceIoControl(port, code, nullptr, 0, nullptr, 0, &bytes, nullptr), ERROR_SUCCESS);
  }
  ASSERT_EQ(
      m_io->DeviceIoControl(port, testport::IOCTL_SERIAL_GET_MODEMSTATUS, nullptr, 0, &status, 4, &bytes, nullptr),
      ERROR_SUCCESS);
  Packet first = Fetch(control);
  EXPECT_EQ(first.header.IoControlCode, testport::IOCTL_SERIAL_GET_MODEMSTATUS);
  EXPECT_EQ(first.header.IrpId, IrpId(1, 1));  // the skipped ones took no serial
  Packet second = Fetch(control);
  EXPECT_EQ(second.header.Completed, 1u);
  EXPECT_EQ(second.header.DataLength, 4u);
}

TEST_F(CaptureTest, SwitchesSelectWhatIsCapturedAndCleanupNeverIs) {
  struct Case {
    uint32_t createClose, readWrite, deviceControl;
    std::vector<uint32_t> majors;  // of the packets, in order
  };
  // Each case lists the packets expected for a write, a baud-rate set and a close on a fresh
  // capture session. Every request gives two packets, and cleanup never shows up between write and
  // close.
  const Case cases[] = {
      {1, 0, 0, {IRP_MJ_CREATE, IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_CLOSE}},
      {0, 1, 0, {IRP_MJ_WRITE, IRP_MJ_WRITE}},
      {0, 0, 1, {IRP_MJ_DEVICE_CONTROL, IRP_MJ_DEVICE_CONTROL}},
      {1,
       1,
       1,
       {IRP_MJ_CREATE, IRP_MJ_CREATE, IRP_MJ_WRITE, IRP_MJ_WRITE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_DEVICE_CONTROL,
        IRP_MJ_CLOSE, IRP_MJ_CLOSE}},
  };
  for (const Case& c : cases) {
    // The trace shows only the packet count, which two of the cases share.
    SCOPED_TRACE(c.majors.size());
    Handle control = Open(L"Kvtrace");
    ASSERT_EQ(Start(control, u"COM7", c.createClose, c.readWrite, c.deviceControl), ERROR_SUCCESS);
    Handle port = Open(L"COM7");
    uint32_t bytes = 0;
    uint32_t baud = 19200;
    // The results go unchecked: the port must serve both requests whichever kinds are captured.
    m_io->Write(port, kTen.data(), 3, &bytes, nullptr);
    m_io->DeviceIoControl(port, testport::IOCTL_SERIAL_SET_BAUD_RATE, &baud, 4, nullptr, 0, &bytes, nullptr);
    // Closing the port yields the close packets, and cleanup is not captured.
    Close(port);
    for (uint32_t major : c.majors) {
      EXPECT_EQ(Fetch(control).header.MajorFunction, major);
    }
    // Nothing else is queued: a further fetch stays pending until cancelled.
    std::vector<uint8_t> buffer(4096, 0);
    uint32_t size = 4096;
    std::memcpy(buffer.data(), &size, 4);
    platform::Overlapped overlapped;
    EXPECT_EQ(m_io->DeviceIoControl(control, IOCTL_CAPTURE_GET_RECORD, buffer.data(), size, buffer.data(), size, &bytes,
                                    &overlapped),
              platform::ERROR_IO_PENDING);
    // Closing the control handle ends the session, and its pending fetch completes as aborted.
    Close(control);
    EXPECT_EQ(overlapped.Wait(bytes), platform::ERROR_OPERATION_ABORTED);
  }
}

TEST_F(CaptureTest, CreateCarriesTheOpenersImagePath) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 1, 0, 0), ERROR_SUCCESS);
  // A second process with its own image path. Its handle is not in m_handles, so the test closes
  // it itself.
  kernel::InProcessDeviceIo app(u"C:\\Tools\\terminal.exe");
  Handle port = platform::IDeviceIo::kInvalidHandle;
  ASSERT_EQ(app.Open(L"\\\\.\\COM7", port), ERROR_SUCCESS);
  const std::u16string path = u"C:\\Tools\\terminal.exe";
  // The path has 21 characters, so with its null it takes 44 bytes of data. The create's
  // RequestedLength is 0.
  std::vector<uint8_t> expected((path.size() + 1) * 2, 0);
  std::memcpy(expected.data(), path.c_str(), expected.size());
  Packet request = Fetch(control);
  EXPECT_EQ(request.bytes,
            Expected(request, 4096, IRP_MJ_CREATE, 0, request.header.Status, false, u"COM7", expected, 0, IrpId(1, 1)));
  Packet completion = Fetch(control);
  EXPECT_EQ(completion.header.Completed, 1u);
  EXPECT_EQ(completion.header.DataLength, expected.size());
  app.Close(port);
}

// The open still succeeds, and the create carries a path made of only its null character: 2 zero
// bytes.
TEST_F(CaptureTest, CreateWhoseImagePathCannotBeReadCarriesAnEmptyPath) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 1, 0, 0), ERROR_SUCCESS);
  kernel::InProcessDeviceIo app(u"C:\\gone.exe");
  kernel::MakeProcessParametersUnreadable(app.Process());
  Handle port = platform::IDeviceIo::kInvalidHandle;
  ASSERT_EQ(app.Open(L"\\\\.\\COM7", port), ERROR_SUCCESS);
  Packet request = Fetch(control);
  EXPECT_EQ(request.header.DataLength, 2u);
  EXPECT_EQ(request.data, std::vector<uint8_t>({0, 0}));
  app.Close(port);
}

TEST_F(CaptureTest, FetchOneByteShortGetsTheSizeThenTheExactSizeGetsThePacket) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  Handle port = Open(L"COM7");
  uint32_t written = 0;
  m_io->Write(port, kTen.data(), 10, &written, nullptr);
  // 80 header bytes, 10 for "COM7" with its null, and ten data bytes: 100.
  const uint32_t recordSize = 80 + 10 + 10;

  // 99 bytes still succeeds, but only the 80-byte header comes back, and the packet stays queued.
  Fetched shortFetch = FetchRaw(control, recordSize - 1);
  ASSERT_EQ(shortFetch.error, ERROR_SUCCESS);
  ASSERT_EQ(shortFetch.bytes, 80u);
  // The whole header is written: the size offered, the size needed, zeros.
  std::vector<uint8_t> header(80, 0);
  const uint32_t offered = recordSize - 1;
  std::memcpy(header.data(), &offered, 4);
  std::memcpy(header.data() + 4, &recordSize, 4);
  EXPECT_EQ(std::vector<uint8_t>(shortFetch.buffer.begin(), shortFetch.buffer.begin() + 80), header);

  // The exact size delivers the whole packet, and its BufferSize echoes the size offered.
  Fetched exact = FetchRaw(control, recordSize);
  ASSERT_EQ(exact.error, ERROR_SUCCESS);
  ASSERT_EQ(exact.bytes, recordSize);
  Packet packet = Parse(exact.buffer);
  EXPECT_EQ(packet.header.Completed, 0u);
  EXPECT_EQ(packet.header.BufferSize, recordSize);
  EXPECT_EQ(packet.data, kTen);
}

TEST_F(CaptureTest, FetchShorterThanTheHeaderFailsAndWritesNothing) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  Handle port = Open(L"COM7");
  uint32_t written = 0;
  m_io->Write(port, kTen.data(), 10, &written, nullptr);
  // 79 bytes cannot hold the header. The fetch fails with nothing written, and the packet is left
  // for the next fetch.
  Fetched tooSmall = FetchRaw(control, 79);
  EXPECT_EQ(tooSmall.error, platform::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(tooSmall.bytes, 0u);
  // The packet is still there.
  EXPECT_EQ(Fetch(control).data, kTen);
}

TEST_F(CaptureTest, TwoPortsShareTheSerialAndDifferInTheHighHalf) {
  Handle control = Open(L"Kvtrace");
  // COM7, listed first, is sniffer 1 and COM8 is sniffer 2. The serial is shared by the session,
  // so the three writes get 1, 2 and 3, each on both of its packets.
  ASSERT_EQ(Start(control, u"COM7;COM8", 0, 1, 0), ERROR_SUCCESS);
  Handle com7 = Open(L"COM7");
  Handle com8 = Open(L"COM8");
  uint32_t written = 0;
  m_io->Write(com7, kTen.data(), 1, &written, nullptr);
  m_io->Write(com8, kTen.data(), 1, &written, nullptr);
  m_io->Write(com7, kTen.data(), 1, &written, nullptr);
  const struct {
    std::u16string port;
    uint64_t irpId;
  } expected[] = {{u"COM7", IrpId(1, 1)}, {u"COM7", IrpId(1, 1)}, {u"COM8", IrpId(2, 2)},
                  {u"COM8", IrpId(2, 2)}, {u"COM7", IrpId(1, 3)}, {u"COM7", IrpId(1, 3)}};
  for (const auto& e : expected) {
    Packet packet = Fetch(control);
    EXPECT_EQ(packet.port, e.port);
    EXPECT_EQ(packet.header.IrpId, e.irpId);
  }
}

TEST_F(CaptureTest, CancelledRequestCarriesNoDataAndItsFlag) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7", 0, 1, 0), ERROR_SUCCESS);
  Handle port = Open(L"COM7");
  std::vector<uint8_t> buffer(8);
  platform::Overlapped overlapped;
  uint32_t read = 0;
  ASSERT_EQ(m_io->Read(port, buffer.data(), 8, &read, &overlapped), platform::ERROR_IO_PENDING);
  // The pending read is cancelled before any data arrives.
  ASSERT_EQ(m_io->CancelIo(port), ERROR_SUCCESS);
  EXPECT_EQ(m_io->GetOverlappedResult(port, overlapped, read, true), platform::ERROR_OPERATION_ABORTED);
  Packet request = Fetch(control);
  // The request phase carries no cancel flag. The completion carries the flag and
  // STATUS_CANCELLED, with neither data nor requested length.
  EXPECT_EQ(request.header.Cancelled, 0u);
  EXPECT_EQ(request.header.RequestedLength, 8u);
  Packet completion = Fetch(control);
  EXPECT_EQ(completion.header.Cancelled, 1u);
  EXPECT_EQ(completion.header.Status, uint32_t(STATUS_CANCELLED));
  EXPECT_EQ(completion.header.DataLength, 0u);
  EXPECT_EQ(completion.header.RequestedLength, 0u);
}

// A cancel that comes too late to stop a read: the port's driver completes it
// with its data, which the application gets and the completion carries, with
// the cancel flag it had.
TEST_F(CaptureTest, ARequestCompletedWithDataWhileBeingCancelledCarriesTheData) {
  testport::PortOptions options;
  options.linkName = u"COM9";
  // This port ignores cancellation, so the read can only end through the bytes fed below.
  options.ignoreCancel = true;
  PDEVICE_OBJECT com9 = testport::AddPort(m_portDriver, options);
  ASSERT_NE(com9, nullptr);
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM9", 0, 1, 0), ERROR_SUCCESS);
  Handle port = Open(L"COM9");
  std::vector<uint8_t> buffer(8);
  platform::Overlapped overlapped;
  uint32_t read = 0;
  ASSERT_EQ(m_io->Read(port, buffer.data(), 8, &read, &overlapped), platform::ERROR_IO_PENDING);
  ASSERT_EQ(m_io->CancelIo(port), ERROR_SUCCESS);
  ASSERT_TRUE(testport::Feed(com9, {'a', 'b', 'c'}));
  ASSERT_EQ(m_io->GetOverlappedResult(port, overlapped, read, true), ERROR_SUCCESS);
  ASSERT_EQ(read, 3u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 3), (std::vector<uint8_t>{'a', 'b', 'c'}));
  Packet request = Fetch(control);
  EXPECT_EQ(request.header.Cancelled, 0u);
  Packet completion = Fetch(control);
  EXPECT_EQ(completion.header.Cancelled, 1u);
  EXPECT_EQ(completion.header.Status, uint32_t(STATUS_SUCCESS));
  EXPECT_EQ(completion.data, (std::vector<uint8_t>{'a', 'b', 'c'}));
  // Unlike the plain cancelled read, the requested length of 8 is kept alongside the data.
  EXPECT_EQ(completion.header.RequestedLength, 8u);
  Close(port);
  Close(control);
}

// Reads and writes carry their data in both phases whether the port's driver
// takes buffered or direct I/O, down to a write of a megabyte.
TEST_F(CaptureTest, ReadAndWriteDataIsCapturedWithBufferedAndDirectIo) {
  testport::PortOptions direct;
  direct.linkName = u"COM9";
  direct.directIo = true;
  PDEVICE_OBJECT com9 = testport::AddPort(m_portDriver, direct);
  ASSERT_NE(com9, nullptr);
  std::vector<uint8_t> megabyte(1u << 20);
  // The pattern is i * 7 + 1, truncated to a byte, so misplaced or shifted bytes show up as a
  // difference.
  for (size_t i = 0; i < megabyte.size(); ++i) {
    megabyte[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  const struct {
    std::u16string port;
    PDEVICE_OBJECT device;
    const std::vector<uint8_t>* written;
  } cases[] = {{u"COM7", m_com7, &kTen}, {u"COM9", com9, &kTen}, {u"COM9", com9, &megabyte}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.port.begin(), c.port.end()) + " " + std::to_string(c.written->size()));
    Handle control = Open(L"Kvtrace");
    ASSERT_EQ(Start(control, c.port, 0, 1, 0), ERROR_SUCCESS);
    Handle port = Open(std::wstring(c.port.begin(), c.port.end()));
    const uint32_t size = static_cast<uint32_t>(c.written->size());
    uint32_t written = 0;
    ASSERT_EQ(m_io->Write(port, c.written->data(), size, &written, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(written, size);
    // 4096 spare bytes hold the header and the port name beside the written data.
    const uint32_t fetchSize = size + 4096;
    Packet down = Fetch(control, fetchSize);
    Packet up = Fetch(control, fetchSize);
    EXPECT_EQ(down.header.RequestedLength, size);
    // A plain comparison keeps a megabyte of data out of the failure message.
    EXPECT_TRUE(down.data == *c.written) << "request data differs";
    EXPECT_TRUE(up.data == *c.written) << "completion data differs";

    std::vector<uint8_t> buffer(16, 0);
    platform::Overlapped overlapped;
    uint32_t read = 0;
    ASSERT_EQ(m_io->Read(port, buffer.data(), 16, &read, &overlapped), platform::ERROR_IO_PENDING);
    ASSERT_TRUE(testport::Feed(c.device, {'x', 'y', 'z'}));
    ASSERT_EQ(m_io->GetOverlappedResult(port, overlapped, read, true), ERROR_SUCCESS);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 3), std::vector<uint8_t>({'x', 'y', 'z'}));
    // Here too the read's request packet has no data and its completion carries the 3 bytes fed.
    Packet readDown = Fetch(control);
    Packet readUp = Fetch(control);
    EXPECT_EQ(readDown.header.DataLength, 0u);
    EXPECT_EQ(readUp.header.RequestedLength, 16u);
    EXPECT_EQ(readUp.data, std::vector<uint8_t>({'x', 'y', 'z'}));
    Close(port);
    Close(control);
  }
}

// Packets come out in the order they were queued, and their times never go
// back in that order, however long a packet takes to build: here large writes
// on one port race small ones on another.
TEST_F(CaptureTest, TimesNeverGoBackInDeliveryOrder) {
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM7;COM8", 0, 1, 0), ERROR_SUCCESS);
  Handle com7 = Open(L"COM7");
  Handle com8 = Open(L"COM8");
  constexpr int kRounds = 20;
  // 128 KiB per write; 20 of them race 400 ten-byte writes on COM8.
  std::vector<uint8_t> large(128u << 10, 0x42);
  std::thread big([&] {
    uint32_t written = 0;
    for (int i = 0; i < kRounds; ++i) {
      m_io->Write(com7, large.data(), static_cast<uint32_t>(large.size()), &written, nullptr);
    }
  });
  uint32_t written = 0;
  for (int i = 0; i < kRounds * 20; ++i) {
    m_io->Write(com8, kTen.data(), 10, &written, nullptr);
  }
  big.join();
  // Each write gives two packets: 20 * 2 + 400 * 2 = 840, about 5 MiB in all. That is below
  // kMaxQueuedPackets and kMaxQueuedBytes.
  const int expected = kRounds * 2 + kRounds * 20 * 2;
  uint64_t last = 0;
  int backwards = 0;
  for (int i = 0; i < expected; ++i) {
    Packet packet = Fetch(control, static_cast<uint32_t>(large.size()) + 4096);
    if (packet.header.Time < last) {
      ++backwards;
    }
    // The time to beat is the highest seen so far, so one stray packet counts once and not for
    // everything after it.
    last = std::max<uint64_t>(last, packet.header.Time);
  }
  EXPECT_EQ(backwards, 0);
}

TEST_F(CaptureTest, CompletionsAtDispatchLevelAreCaptured) {
  testport::PortOptions options;
  options.linkName = u"COM9";
  // The port completes its requests at DISPATCH_LEVEL, so the completions are captured at that
  // level.
  options.completeAtDispatch = true;
  ASSERT_NE(testport::AddPort(m_portDriver, options), nullptr);
  Handle control = Open(L"Kvtrace");
  ASSERT_EQ(Start(control, u"COM9", 0, 1, 1), ERROR_SUCCESS);
  Handle port = Open(L"COM9");
  uint32_t bytes = 0;
  platform::Overlapped overlapped;
  uint32_t error = m_io->Write(port, kTen.data(), 10, &bytes, &overlapped);
  // The write may come back pending on this port; in that case the test waits for it.
  if (error == platform::ERROR_IO_PENDING) {
    error = m_io->GetOverlappedResult(port, overlapped, bytes, true);
  }
  ASSERT_EQ(error, ERROR_SUCCESS);
  uint32_t status = 0;
  error =
      m_io->DeviceIoControl(port, testport::IOCTL_SERIAL_GET_MODEMSTATUS, nullptr, 0, &status, 4, &bytes, &overlapped);
  if (error == platform::ERROR_IO_PENDING) {
    error = m_io->GetOverlappedResult(port, overlapped, bytes, true);
  }
  ASSERT_EQ(error, ERROR_SUCCESS);
  const uint32_t rate = testport::kBaudRate;
  std::vector<uint8_t> rateBytes(4);
  std::memcpy(rateBytes.data(), &rate, 4);
  const struct {
    uint32_t major;
    bool completed;
    std::vector<uint8_t> data;
  } expected[] = {{IRP_MJ_WRITE, false, kTen},
                  {IRP_MJ_WRITE, true, kTen},
                  {IRP_MJ_DEVICE_CONTROL, false, {}},
                  {IRP_MJ_DEVICE_CONTROL, true, rateBytes}};
  // The four packets come out in queue order: the write's request and completion, then the
  // modem-status request with no data and its completion with the 4 returned bytes.
  for (const auto& e : expected) {
    Packet packet = Fetch(control);
    EXPECT_EQ(packet.header.MajorFunction, e.major);
    EXPECT_EQ(packet.header.Completed, e.completed ? 1u : 0u);
    EXPECT_EQ(packet.data, e.data);
  }
}

}  // namespace
}  // namespace capturetest
