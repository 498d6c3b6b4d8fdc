// A machine for capture tests on the kernel's own serial port driver: the
// user-mode kernel with its HKLM hive in a folder of its own, the PnP manager
// with a null-modem pair plugged in as COM1 and COM2, and Kvtrace installed and
// started as the "Kvtrace" service. A monitored application and the monitor are
// processes of their own; helpers start a capture and fetch packets without
// ever blocking for good.
#pragma once

#include "platform/registry.h"  // before the kernel's headers (their DELETE macro)

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/kvtrace.h"
#include "kernel/device_io_inproc.h"
#include "kernel/kernel.h"
#include "kernel/pnp.h"
#include "kernel/services.h"
#include "kernel/services_registry.h"
#include "kernel/verifier.h"
#include "platform/text.h"
#include "protocol/capture.h"
#include "protocol/ntddser.h"
#include "serial/backend.h"
#include "serial/driver.h"

namespace serialcapture {

using Handle = platform::IDeviceIo::Handle;
using Bytes = std::vector<std::uint8_t>;

// Anything slower than this is a hang, not a slow machine.
constexpr auto kHangBound = std::chrono::seconds(10);

inline constexpr char16_t kCaptureService[] = u"Kvtrace";
inline constexpr char16_t kApplicationImage[] = u"C:\\Tools\\terminal.exe";

// The HKLM hive of one test, in a fresh folder that goes away with it.
class HiveFolder {
 public:
  HiveFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-serialcap-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
    registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, m_path / "HKLM.reg");
  }
  ~HiveFolder() {
    registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, {});
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  HiveFolder(const HiveFolder&) = delete;
  HiveFolder& operator=(const HiveFolder&) = delete;

 private:
  std::filesystem::path m_path;
};

inline std::wstring PortsClassKey() {
  return std::wstring(pnp::kClassRoot) + L"\\" + text::FromUtf16(pnp::kPortsClassGuid);
}

// Members are built in this order and torn down in the reverse one: handles
// close before ports go, ports go before drivers unload, the lines outlive the
// stacks that use them.
struct SerialWorld {
  struct Options {
    bool classFilter = false;  // Kvtrace in the Ports class's upper filters
    std::size_t lineCapacity = 65536;
  };

  explicit SerialWorld(const Options& options)
      : lineCapacity(options.lineCapacity), lines(serial::MakeNullModemPair(options.lineCapacity)) {
    services.RegisterDriver(kCaptureService, KvtraceDriverEntry);
    EXPECT_TRUE(services.Install(kCaptureService, services::kDemandStart, L"C:\\Program Files\\Kestrova\\Kvtrace.sys"));
    EXPECT_EQ(services.Start(kCaptureService), STATUS_SUCCESS);
    if (options.classFilter) {
      services::reg::WriteMultiString(PortsClassKey(), L"UpperFilters", {L"Kvtrace"});
    }
    EXPECT_EQ(pnp.PlugPort(u"COM1", *lines.first, L"Null-modem end 1"), STATUS_SUCCESS);
    EXPECT_EQ(pnp.PlugPort(u"COM2", *lines.second, L"Null-modem end 2"), STATUS_SUCCESS);
  }

  PDRIVER_OBJECT Kvtrace() const { return services.Driver(kCaptureService); }

  // One end of a new null-modem pair, for a port plugged in later; the pair
  // lives as long as the machine.
  serial::Backend& NewLine() {
    spareLines.push_back(serial::MakeNullModemPair(lineCapacity));
    return *spareLines.back().first;
  }

  // Whether a device of Kvtrace sits anywhere in the port's stack.
  bool Filtered(const std::u16string& port) const {
    PDRIVER_OBJECT kvtrace = Kvtrace();
    for (PDEVICE_OBJECT d = pnp.PhysicalDevice(port); d != nullptr; d = d->AttachedDevice) {
      if (kvtrace != nullptr && d->DriverObject == kvtrace) return true;
    }
    return false;
  }

  HiveFolder hive;
  kernel::Machine machine;
  std::size_t lineCapacity;
  std::pair<std::unique_ptr<serial::Backend>, std::unique_ptr<serial::Backend>> lines;
  std::vector<std::pair<std::unique_ptr<serial::Backend>, std::unique_ptr<serial::Backend>>> spareLines;
  services::KernelServices services;
  pnp::PnpManager pnp{services, serial::SerialDriverEntry};
  kernel::InProcessDeviceIo app{kApplicationImage};
  kernel::InProcessDeviceIo monitor;
};

// A fetched packet, split into its parts.
struct Packet {
  CapturePacket header{};
  std::u16string port;
  Bytes data;
};

inline Packet Parse(const Bytes& bytes) {
  Packet packet;
  if (bytes.size() < sizeof(CapturePacket)) {
    ADD_FAILURE() << "a packet of " << bytes.size() << " bytes";
    return packet;
  }
  std::memcpy(&packet.header, bytes.data(), sizeof(CapturePacket));
  const CapturePacket& h = packet.header;
  EXPECT_EQ(h.RecordSize, bytes.size());
  if (std::uint64_t{h.PortNameOffset} + h.PortNameLength <= bytes.size() && h.PortNameLength >= 2) {
    packet.port.assign(reinterpret_cast<const char16_t*>(bytes.data() + h.PortNameOffset), h.PortNameLength / 2 - 1);
  }
  if (std::uint64_t{h.DataOffset} + h.DataLength <= bytes.size()) {
    packet.data.assign(bytes.begin() + h.DataOffset, bytes.begin() + h.DataOffset + h.DataLength);
  }
  return packet;
}

// Major function, control code and phase of a packet, as one readable word:
// "4>" a write on its way down, "14:1b0004<" the completion of a control request.
inline std::string Kind(const Packet& packet) {
  const CapturePacket& h = packet.header;
  char text[40];
  if (h.MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    std::snprintf(text, sizeof text, "14:%x%c", static_cast<unsigned>(h.IoControlCode), h.Completed ? '<' : '>');
  } else {
    std::snprintf(text, sizeof text, "%u%c", static_cast<unsigned>(h.MajorFunction), h.Completed ? '<' : '>');
  }
  return text;
}

inline std::vector<std::string> Kinds(const std::vector<Packet>& packets) {
  std::vector<std::string> kinds;
  for (const Packet& p : packets) kinds.push_back(Kind(p));
  return kinds;
}

inline std::uint32_t Serial(const Packet& p) { return static_cast<std::uint32_t>(p.header.IrpId); }
inline std::uint32_t PortId(const Packet& p) { return static_cast<std::uint32_t>(p.header.IrpId >> 32); }

inline Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

template <typename T>
Bytes AsBytes(const T& value) {
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// An image path as a create packet carries it: UTF-16 with its terminator.
inline Bytes ImagePathData(const std::u16string& path) {
  Bytes bytes((path.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), path.data(), path.size() * 2);
  return bytes;
}

// A request that may still be running.
struct PendingRequest {
  Bytes buffer;
  platform::Overlapped overlapped;
  std::uint32_t bytes = 0;
};

// Waits, within the hang bound, for the end of an overlapped request (also one
// whose handle has been closed meanwhile). False when it did not end; it is
// then cancelled (from this thread, which issued it) and waited for, so that
// its buffers may go.
inline bool WaitFor(platform::IDeviceIo& io, Handle handle, PendingRequest& request, std::uint32_t& error) {
  const auto deadline = std::chrono::steady_clock::now() + kHangBound;
  while ((error = request.overlapped.Poll(request.bytes)) == platform::ERROR_IO_INCOMPLETE) {
    if (std::chrono::steady_clock::now() >= deadline) {
      io.CancelIo(handle);
      error = request.overlapped.Wait(request.bytes);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class SerialCaptureTest : public ::testing::Test {
 protected:
  void Boot(const SerialWorld::Options& options = {}) {
    m_world.reset();  // one machine at a time
    m_world = std::make_unique<SerialWorld>(options);
  }
  void TearDown() override {
    m_world.reset();
    for (const auto& violation : m_violations.Violations()) {
      ADD_FAILURE() << kernel::verifier::RuleName(violation.rule) << ": " << violation.message;
    }
  }

  SerialWorld& World() { return *m_world; }
  platform::IDeviceIo& App() { return m_world->app; }
  platform::IDeviceIo& Monitor() { return m_world->monitor; }

  Handle Open(platform::IDeviceIo& io, const std::wstring& name, std::uint32_t* error = nullptr) {
    Handle handle = platform::IDeviceIo::kInvalidHandle;
    const std::uint32_t result = io.Open(L"\\\\.\\" + name, handle);
    if (error != nullptr) {
      *error = result;
    } else {
      EXPECT_EQ(result, platform::ERROR_SUCCESS) << "opening " << text::ToUtf8(name);
    }
    return handle;
  }

  std::uint32_t Start(Handle control, const std::u16string& ports, std::uint32_t createClose, std::uint32_t readWrite,
                      std::uint32_t deviceControl, std::uint32_t fallback = 1) {
    CaptureStartRequest request{};
    request.FallbackSearch = fallback;
    request.CreateClose = createClose;
    request.ReadWrite = readWrite;
    request.DeviceControl = deviceControl;
    std::memcpy(request.PortList, ports.data(), std::min<std::size_t>(ports.size(), 255) * 2);
    std::uint32_t bytes = 0;
    return Monitor().DeviceIoControl(control, IOCTL_CAPTURE_START, &request, sizeof request, nullptr, 0, &bytes,
                                     nullptr);
  }

  // A capture session of its own on the monitor's side.
  Handle StartSession(const std::u16string& ports, std::uint32_t createClose, std::uint32_t readWrite,
                      std::uint32_t deviceControl) {
    Handle control = Open(Monitor(), L"Kvtrace");
    EXPECT_EQ(Start(control, ports, createClose, readWrite, deviceControl), platform::ERROR_SUCCESS);
    return control;
  }

  // Sends a fetch as the program does, input and output the same buffer.
  std::uint32_t BeginFetch(Handle control, PendingRequest& fetch, std::uint32_t size = 512) {
    fetch.buffer.assign(size, 0xEE);
    std::memcpy(fetch.buffer.data(), &size, sizeof size);
    return Monitor().DeviceIoControl(control, IOCTL_CAPTURE_GET_RECORD, fetch.buffer.data(), size, fetch.buffer.data(),
                                     size, &fetch.bytes, &fetch.overlapped);
  }

  // Fetches the next packet, asking again with a larger buffer when it did not
  // fit. When none is queued, waits for one within the hang bound, or with
  // `wait` false cancels the fetch. The fetch's error when no packet came.
  std::uint32_t FetchOne(Handle control, Packet& packet, bool wait) {
    std::uint32_t size = 512;
    for (;;) {
      PendingRequest fetch;
      std::uint32_t error = BeginFetch(control, fetch, size);
      if (error == platform::ERROR_IO_PENDING) {
        if (!wait) Monitor().CancelIo(control);
        if (!WaitFor(Monitor(), control, fetch, error)) ADD_FAILURE() << "no packet came";
      }
      if (error != platform::ERROR_SUCCESS) return error;
      CapturePacket header;
      std::memcpy(&header, fetch.buffer.data(), sizeof header);
      if (fetch.bytes == kCapturePacketHeaderSize && header.RecordSize > size) {
        size = header.RecordSize;  // it stays at the head of the queue
        continue;
      }
      fetch.buffer.resize(fetch.bytes);
      packet = Parse(fetch.buffer);
      return error;
    }
  }

  // The next packet of the session; it must come within the hang bound.
  Packet Fetch(Handle control) {
    Packet packet;
    EXPECT_EQ(FetchOne(control, packet, true), platform::ERROR_SUCCESS);
    return packet;
  }

  // Every packet the session holds now. All requests of the test were
  // synchronous, so once the kernel's deferred work has run nothing more is on
  // its way; a fetch that then stays pending is cancelled again.
  std::vector<Packet> FetchAll(Handle control) {
    kernel::DrainDeferredWork();
    std::vector<Packet> packets;
    for (;;) {
      Packet packet;
      const std::uint32_t error = FetchOne(control, packet, false);
      if (error != platform::ERROR_SUCCESS) {
        EXPECT_EQ(error, platform::ERROR_OPERATION_ABORTED);
        return packets;
      }
      packets.push_back(std::move(packet));
    }
  }

  std::uint32_t Write(Handle port, const Bytes& data, std::uint32_t* written = nullptr,
                      platform::IDeviceIo* io = nullptr) {
    std::uint32_t bytes = 0;
    const std::uint32_t error =
        (io ? *io : App()).Write(port, data.data(), static_cast<std::uint32_t>(data.size()), &bytes, nullptr);
    if (written != nullptr) *written = bytes;
    return error;
  }

  std::uint32_t Control(Handle port, std::uint32_t code, const Bytes& input, Bytes& output) {
    std::uint32_t bytes = 0;
    const std::uint32_t error = App().DeviceIoControl(
        port, code, input.empty() ? nullptr : input.data(), static_cast<std::uint32_t>(input.size()),
        output.empty() ? nullptr : output.data(), static_cast<std::uint32_t>(output.size()), &bytes, nullptr);
    output.resize(error == platform::ERROR_SUCCESS ? bytes : output.size());
    return error;
  }

  // Waits until the port's receive buffer holds `count` bytes.
  bool WaitReceived(Handle port, std::uint32_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    for (;;) {
      Bytes status(sizeof(SERIAL_STATUS));
      EXPECT_EQ(Control(port, IOCTL_SERIAL_GET_COMMSTATUS, {}, status), platform::ERROR_SUCCESS);
      SERIAL_STATUS s{};
      std::memcpy(&s, status.data(), std::min(status.size(), sizeof s));
      if (s.AmountInInQueue >= count) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void SetTimeouts(Handle port, const SERIAL_TIMEOUTS& timeouts) {
    Bytes none;
    EXPECT_EQ(Control(port, IOCTL_SERIAL_SET_TIMEOUTS, AsBytes(timeouts), none), platform::ERROR_SUCCESS);
  }

  // Collects every violation the kernel reports while the test runs; each one
  // fails the test.
  kernel::verifier::Collector m_violations;
  std::unique_ptr<SerialWorld> m_world;
};

}  // namespace serialcapture
