// Stress: client threads read, write and send control requests on two ports
// while one thread starts and stops captures in a loop and another fetches.
// No verifier check may fire, no pool may be left, and no packet may be lost
// while a session runs: its serials are contiguous, every completion follows
// its request, and nothing is dropped.

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "driver/control_device.h"
#include "driver/pool.h"
#include "driver/sniffer_hub.h"
#include "driver/tests/capture_fixture.h"

namespace capturetest {
namespace {

struct SessionLog {
  std::vector<Packet> packets;
  LONG dropped = 0;
};

class StressTest : public CaptureTest {};

TEST_F(StressTest, CapturesStartAndStopWhileClientsRun) {
  Handle com7 = Open(L"COM7");
  Handle com8 = Open(L"COM8");
  ASSERT_NE(com7, platform::IDeviceIo::kInvalidHandle);
  ASSERT_NE(com8, platform::IDeviceIo::kInvalidHandle);
  std::atomic<bool> stop{false};
  std::atomic<int> requests{0};

  std::vector<std::thread> clients;
  const int kWriters = 4;
  for (int i = 0; i < kWriters; ++i) {
    clients.emplace_back([&, i] {
      Handle port = i % 2 == 0 ? com7 : com8;
      uint8_t data[3] = {uint8_t(i), 1, 2};
      uint32_t bytes = 0;
      uint32_t baud = 9600;
      uint32_t status = 0;
      while (!stop) {
        m_io->Write(port, data, 3, &bytes, nullptr);
        m_io->DeviceIoControl(port, testport::IOCTL_SERIAL_SET_BAUD_RATE, &baud, 4, nullptr, 0, &bytes, nullptr);
        m_io->DeviceIoControl(port, testport::IOCTL_SERIAL_GET_MODEMSTATUS, nullptr, 0, &status, 4, &bytes, nullptr);
        requests += 3;
      }
    });
  }
  const int kReaders = 2;
  for (int i = 0; i < kReaders; ++i) {
    clients.emplace_back([&, i] {
      Handle port = i == 0 ? com7 : com8;
      PDEVICE_OBJECT device = i == 0 ? m_com7 : m_com8;
      std::vector<uint8_t> buffer(8);
      while (!stop) {
        platform::Overlapped overlapped;
        uint32_t bytes = 0;
        uint32_t error = m_io->Read(port, buffer.data(), 8, &bytes, &overlapped);
        if (error == platform::ERROR_IO_PENDING) {
          while (!testport::Feed(device, {'r', 'x'}) && !overlapped.Done()) {
            std::this_thread::yield();
          }
          overlapped.Wait(bytes);
        }
        ++requests;
      }
    });
  }

  // The capture loop, with a fetcher per session.
  std::vector<SessionLog> sessions;
  const int kSessions = 12;
  for (int s = 0; s < kSessions; ++s) {
    Handle control = Open(L"Kvtrace");
    ASSERT_EQ(Start(control, u"COM7;COM8", 1, 1, 1), platform::ERROR_SUCCESS);
    SessionLog log;
    std::thread fetcher([&] {
      for (;;) {
        std::vector<uint8_t> buffer(512, 0);
        uint32_t size = 512;
        std::memcpy(buffer.data(), &size, 4);
        platform::Overlapped overlapped;
        uint32_t bytes = 0;
        uint32_t error = m_io->DeviceIoControl(control, IOCTL_CAPTURE_GET_RECORD, buffer.data(), size, buffer.data(),
                                               size, &bytes, &overlapped);
        if (error == platform::ERROR_IO_PENDING) {
          error = overlapped.Wait(bytes);
        }
        if (error != platform::ERROR_SUCCESS) {
          break;  // the handle closed
        }
        buffer.resize(bytes);
        log.packets.push_back(Parse(buffer));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    auto* hub = static_cast<kvtrace::CSerialSnifferHub*>(kvtrace::GetControlExtension()->m_hubs.GetItem(0, true));
    ASSERT_NE(hub, nullptr);
    log.dropped = hub->GetDroppedPackets();
    Close(control);
    fetcher.join();
    // Nothing of the session is left: its packets were delivered or freed.
    EXPECT_EQ(kernel::OutstandingPoolBlocks(kvtrace::kTagPacket), 0u);
    sessions.push_back(std::move(log));
  }
  stop = true;
  for (auto& client : clients) {
    client.join();
  }
  EXPECT_GT(requests.load(), 0);

  size_t total = 0;
  for (size_t s = 0; s < sessions.size(); ++s) {
    SCOPED_TRACE(s);
    const SessionLog& log = sessions[s];
    EXPECT_EQ(log.dropped, 0);
    std::set<uint32_t> requestSerials;
    std::set<uint32_t> completionSerials;
    std::set<uint32_t> portIds;
    for (const Packet& packet : log.packets) {
      const uint32_t serial = uint32_t(packet.header.IrpId);
      portIds.insert(uint32_t(packet.header.IrpId >> 32));
      EXPECT_EQ(packet.bytes.size(), packet.header.RecordSize);
      if (packet.header.Completed == 0) {
        EXPECT_TRUE(requestSerials.insert(serial).second) << "request twice: " << serial;
      } else {
        EXPECT_EQ(requestSerials.count(serial), 1u) << "completion before its request: " << serial;
        EXPECT_TRUE(completionSerials.insert(serial).second) << "completion twice: " << serial;
      }
    }
    EXPECT_LE(portIds.size(), 2u);
    // The session ends when its handle closes, so what it delivered is the head
    // of its queue, and request packets lie there in the order of their serials:
    // the serials seen run from 1 without a gap.
    if (!requestSerials.empty()) {
      EXPECT_EQ(*requestSerials.begin(), 1u);
      EXPECT_EQ(*requestSerials.rbegin(), requestSerials.size());
    }
    total += log.packets.size();
  }
  EXPECT_GT(total, 0u);
}

}  // namespace
}  // namespace capturetest
