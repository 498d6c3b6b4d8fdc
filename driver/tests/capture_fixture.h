// The capture tests' machine: the user-mode kernel with the test port driver
// and Kvtrace loaded, a user process doing device I/O, and helpers that start a
// capture and fetch packets as the program does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/kvtrace.h"
#include "driver/tests/test_port.h"
#include "kernel/device_io_inproc.h"
#include "kernel/kernel.h"
#include "kernel/verifier.h"
#include "protocol/capture.h"

namespace capturetest {

using Handle = platform::IDeviceIo::Handle;

// A fetched packet, split into its parts.
struct Packet {
  // The fixed header, copied from the record's first bytes; callers hand Parse a record of at
  // least the 80 header bytes, which Fetch checks before parsing.
  CapturePacket header{};
  // The port name without its terminating null character.
  std::u16string port;
  std::vector<uint8_t> data;
  std::vector<uint8_t> bytes;  // the whole record as delivered
};

// The raw result of one fetch: the platform error code, the byte count the driver reported, and
// the whole buffer as offered, with untouched bytes still holding their fill.
struct Fetched {
  uint32_t error = 0;
  uint32_t bytes = 0;
  std::vector<uint8_t> buffer;
};

// Splits a record by the offsets and lengths in its own header. A part that would reach past the
// record is left empty, and so is a name shorter than one null character.
inline Packet Parse(const std::vector<uint8_t>& bytes) {
  Packet packet;
  packet.bytes = bytes;
  std::memcpy(&packet.header, bytes.data(), sizeof(CapturePacket));
  const CapturePacket& h = packet.header;
  if (h.PortNameOffset + h.PortNameLength <= bytes.size() && h.PortNameLength >= 2) {
    // The length counts the terminating null, so it is dropped: "COM7" arrives as 10 bytes, 10 / 2
    // - 1 = 4 characters.
    packet.port.assign(reinterpret_cast<const char16_t*>(bytes.data() + h.PortNameOffset), h.PortNameLength / 2 - 1);
  }
  if (h.DataOffset + h.DataLength <= bytes.size()) {
    packet.data.assign(bytes.begin() + h.DataOffset, bytes.begin() + h.DataOffset + h.DataLength);
  }
  return packet;
}

// The record the driver must deliver, byte for byte (Time and the request-phase
// Status are taken from the packet it is compared with).
inline std::vector<uint8_t> Expected(const Packet& actual, uint32_t bufferSize, uint32_t major, uint32_t ioctl,
                                     uint32_t status, bool completed, const std::u16string& port,
                                     const std::vector<uint8_t>& data, uint32_t requested, uint64_t irpId) {
  // Zero-initialised, so every header field not set below, such as Cancelled, must be zero in the
  // delivered packet for the comparison to hold.
  CapturePacket h{};
  // The name is counted with its terminating null: "COM7" gives (4 + 1) * 2 = 10 bytes, so a
  // 10-byte write makes a record of 80 + 10 + 10 = 100.
  const uint32_t nameBytes = static_cast<uint32_t>((port.size() + 1) * 2);
  h.BufferSize = bufferSize;
  h.RecordSize = 80 + nameBytes + static_cast<uint32_t>(data.size());
  h.MajorFunction = major;
  h.IoControlCode = ioctl;
  h.Status = status;
  h.Completed = completed ? 1 : 0;
  h.DataOffset = 80 + nameBytes;
  h.DataLength = static_cast<uint32_t>(data.size());
  h.PortNameOffset = 80;
  h.PortNameLength = nameBytes;
  h.Time = actual.header.Time;
  h.RequestedLength = requested;
  h.IrpId = irpId;
  // The record is laid out as the header, then the name at offset 80, then the data right after
  // the name.
  std::vector<uint8_t> bytes(h.RecordSize);
  std::memcpy(bytes.data(), &h, sizeof(h));
  std::memcpy(bytes.data() + 80, port.c_str(), nameBytes);
  if (!data.empty()) {
    std::memcpy(bytes.data() + h.DataOffset, data.data(), data.size());
  }
  return bytes;
}

// The sniffer's id goes in the high 32 bits and the session's serial in the low ones: IrpId(2, 2)
// is 0x0000000200000002.
inline uint64_t IrpId(uint32_t port, uint32_t serial) { return (uint64_t(port) << 32) | serial; }

// SetUp loads the test port driver with COM7 and COM8, then Kvtrace. TearDown closes the handles
// the test still holds, unloads Kvtrace and then the port driver, and finally reports every
// verifier violation as a failure.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_portDriver = testport::Load(u"TestPort");
    ASSERT_NE(m_portDriver, nullptr);
    testport::PortOptions com7;
    com7.linkName = u"COM7";
    m_com7 = testport::AddPort(m_portDriver, com7);
    testport::PortOptions com8;
    com8.linkName = u"COM8";
    // COM8 accepts at most 4 bytes of a write; the short-write test relies on this.
    com8.writeLimit = 4;
    m_com8 = testport::AddPort(m_portDriver, com8);
    ASSERT_NE(m_com7, nullptr);
    ASSERT_NE(m_com8, nullptr);
    LoadKvtrace();
  }

  void TearDown() override {
    // Closing the remaining handles first means the unload below runs with none of them still
    // open.
    for (Handle handle : m_handles) {
      m_io->Close(handle);
    }
    m_handles.clear();
    // This is null when LoadKvtrace failed, and there is nothing to unload.
    if (m_kvtrace != nullptr) {
      EXPECT_TRUE(kernel::UnloadDriver(m_kvtrace));
    }
    testport::Unload(m_portDriver);
    // Violations collected during the test become failures here, so a test whose own checks all
    // pass still fails on a broken verifier rule.
    for (const auto& violation : m_violations.Violations()) {
      ADD_FAILURE() << kernel::verifier::RuleName(violation.rule) << ": " << violation.message;
    }
  }

  void LoadKvtrace() {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    m_kvtrace = kernel::LoadDriver(u"Kvtrace", KvtraceDriverEntry, &status);
    ASSERT_NE(m_kvtrace, nullptr);
    ASSERT_EQ(status, STATUS_SUCCESS);
  }

  // The name is opened as \\.\name. Only a successful open is recorded, so TearDown closes exactly
  // the handles that exist.
  Handle Open(const std::wstring& name, uint32_t* error = nullptr) {
    Handle handle = platform::IDeviceIo::kInvalidHandle;
    uint32_t result = m_io->Open(L"\\\\.\\" + name, handle);
    if (error != nullptr) {
      *error = result;
    }
    if (result == platform::ERROR_SUCCESS) {
      m_handles.push_back(handle);
    }
    return handle;
  }

  // The handle is also dropped from m_handles, so that TearDown does not close it a second time.
  void Close(Handle handle) {
    m_io->Close(handle);
    std::erase(m_handles, handle);
  }

  // Everything the request does not set stays zero. At most 255 characters of the list, i.e. 510
  // bytes, are copied; the tests separate ports with ';'.
  static CaptureStartRequest MakeStart(const std::u16string& ports, uint32_t createClose, uint32_t readWrite,
                                       uint32_t deviceControl, uint32_t fallback = 1) {
    CaptureStartRequest request{};
    request.FallbackSearch = fallback;
    request.CreateClose = createClose;
    request.ReadWrite = readWrite;
    request.DeviceControl = deviceControl;
    std::memcpy(request.PortList, ports.c_str(), std::min<size_t>(ports.size(), 255) * 2);
    return request;
  }

  uint32_t Start(Handle control, const std::u16string& ports, uint32_t createClose = 1, uint32_t readWrite = 1,
                 uint32_t deviceControl = 1, uint32_t fallback = 1) {
    CaptureStartRequest request = MakeStart(ports, createClose, readWrite, deviceControl, fallback);
    uint32_t bytes = 0;
    return m_io->DeviceIoControl(control, IOCTL_CAPTURE_START, &request, sizeof(request), nullptr, 0, &bytes, nullptr);
  }

  // One fetch as the program sends it: input and output both `size` bytes.
  Fetched FetchRaw(Handle control, uint32_t size) {
    Fetched fetched;
    // The 0xEE fill shows which bytes the driver did not write.
    fetched.buffer.assign(size, 0xEE);
    // The first 4 bytes carry the size offered, as the program sends it; the same buffer serves as
    // both input and output.
    if (size >= 4) {
      std::memcpy(fetched.buffer.data(), &size, 4);
    }
    fetched.error = m_io->DeviceIoControl(control, IOCTL_CAPTURE_GET_RECORD, fetched.buffer.data(), size,
                                          fetched.buffer.data(), size, &fetched.bytes, nullptr);
    return fetched;
  }

  // This expects success and a whole header, and trims the buffer to the bytes returned. On a
  // short answer it returns an empty Packet, so the test continues with its own checks failing.
  // The default size of 4096 is what the tests pass to Expected as BufferSize.
  Packet Fetch(Handle control, uint32_t size = 4096) {
    Fetched fetched = FetchRaw(control, size);
    EXPECT_EQ(fetched.error, platform::ERROR_SUCCESS);
    fetched.buffer.resize(fetched.bytes);
    EXPECT_GE(fetched.bytes, 80u);
    if (fetched.bytes < 80) {
      return Packet{};
    }
    return Parse(fetched.buffer);
  }

  // This is declared first, so it is built before and destroyed after the collector and the device
  // I/O below.
  kernel::Machine m_machine;
  kernel::verifier::Collector m_violations;
  std::unique_ptr<kernel::InProcessDeviceIo> m_io = std::make_unique<kernel::InProcessDeviceIo>();
  PDRIVER_OBJECT m_portDriver = nullptr;
  PDRIVER_OBJECT m_kvtrace = nullptr;
  PDEVICE_OBJECT m_com7 = nullptr;
  PDEVICE_OBJECT m_com8 = nullptr;
  std::vector<Handle> m_handles;
};

}  // namespace capturetest
