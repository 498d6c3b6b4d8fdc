// A whole machine for end-to-end capture tests of the session document: the
// user-mode kernel with its HKLM hive and driver store in a folder of its own,
// the kernel's serial port driver and PnP manager with a null-modem pair plugged
// in as COM1 and COM2, Kvtrace registered as the code of the "Kvtrace" service,
// the in-process service manager and device setup, and device I/O for the
// program and for a test client, each a process of its own. The program's
// device I/O is watched, so that a test can wait for the capture thread's
// fetches instead of waiting for a time.
#pragma once

#include "platform/registry.h"  // before the kernel's headers (their DELETE macro)

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "driver/kvtrace.h"
#include "kernel/device_io_inproc.h"
#include "kernel/device_setup_inproc.h"
#include "kernel/kernel.h"
#include "kernel/pnp.h"
#include "kernel/service_manager_inproc.h"
#include "kernel/services.h"
#include "protocol/capture.h"
#include "protocol/ntddser.h"
#include "serial/backend.h"
#include "serial/driver.h"

namespace livecapture {

using Handle = platform::IDeviceIo::Handle;

// The program's device I/O, passed through to the kernel and watched: it counts
// the fetches the capture thread sends and the whole packets they bring back.
class WatchedDeviceIo : public platform::IDeviceIo {
 public:
  explicit WatchedDeviceIo(platform::IDeviceIo& inner) : m_inner(inner) {}

  // Waits until the capture thread has sent a fetch after it had received at
  // least `packets` whole packets: it has then dealt with every one of them.
  bool WaitProcessed(int packets, std::chrono::milliseconds bound) {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, bound, [&] { return m_deliveredBeforeLastFetch >= packets; });
  }
  // Waits until a fetch is pending in the driver: the session runs and its
  // queue is empty.
  bool WaitFetchPending(std::chrono::milliseconds bound) {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, bound, [&] { return !m_pendingFetches.empty(); });
  }
  int Delivered() {
    std::lock_guard guard(m_lock);
    return m_delivered;
  }
  // How pending fetches ended, in order.
  std::vector<std::uint32_t> PendingFetchEnds() {
    std::lock_guard guard(m_lock);
    return m_pendingEnds;
  }

  std::uint32_t Open(const std::wstring& path, Handle& handle) override { return m_inner.Open(path, handle); }
  std::uint32_t DeviceIoControl(Handle handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                                void* output, std::uint32_t outputLength, std::uint32_t* bytesReturned,
                                platform::Overlapped* overlapped) override {
    const bool fetch = code == IOCTL_CAPTURE_GET_RECORD;
    if (fetch) {
      std::lock_guard guard(m_lock);
      m_deliveredBeforeLastFetch = m_delivered;
      m_changed.notify_all();
    }
    const std::uint32_t error =
        m_inner.DeviceIoControl(handle, code, input, inputLength, output, outputLength, bytesReturned, overlapped);
    if (fetch) {
      std::lock_guard guard(m_lock);
      if (error == platform::ERROR_IO_PENDING && overlapped != nullptr) {
        m_pendingFetches.insert(overlapped);
      } else if (error == platform::ERROR_SUCCESS && bytesReturned != nullptr) {
        NoteDelivery(*bytesReturned);
      }
      m_changed.notify_all();
    }
    return error;
  }
  std::uint32_t Read(Handle handle, void* buffer, std::uint32_t length, std::uint32_t* bytesRead,
                     platform::Overlapped* overlapped) override {
    return m_inner.Read(handle, buffer, length, bytesRead, overlapped);
  }
  std::uint32_t Write(Handle handle, const void* buffer, std::uint32_t length, std::uint32_t* bytesWritten,
                      platform::Overlapped* overlapped) override {
    return m_inner.Write(handle, buffer, length, bytesWritten, overlapped);
  }
  std::uint32_t GetOverlappedResult(Handle handle, platform::Overlapped& overlapped, std::uint32_t& bytes,
                                    bool wait) override {
    const std::uint32_t error = m_inner.GetOverlappedResult(handle, overlapped, bytes, wait);
    if (error != platform::ERROR_IO_INCOMPLETE) {
      std::lock_guard guard(m_lock);
      if (m_pendingFetches.erase(&overlapped) != 0) {
        m_pendingEnds.push_back(error);
        if (error == platform::ERROR_SUCCESS) NoteDelivery(bytes);
        m_changed.notify_all();
      }
    }
    return error;
  }
  std::uint32_t CancelIo(Handle handle) override { return m_inner.CancelIo(handle); }
  std::uint32_t Close(Handle handle) override { return m_inner.Close(handle); }

 private:
  // A fetch whose buffer was too small brings back the 80-byte header alone.
  void NoteDelivery(std::uint32_t bytes) {
    if (bytes > kCapturePacketHeaderSize) ++m_delivered;
  }

  platform::IDeviceIo& m_inner;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::multiset<platform::Overlapped*> m_pendingFetches;
  std::vector<std::uint32_t> m_pendingEnds;
  int m_delivered = 0;
  int m_deliveredBeforeLastFetch = -1;
};

// The machine's folders: the HKLM hive and the driver store under
// KESTROVA_ROOT, and the program's own folder with its information file.
class MachineFolder {
 public:
  MachineFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-live-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
    ::setenv("KESTROVA_ROOT", m_path.c_str(), 1);
    registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, m_path / "HKLM.reg");
    std::filesystem::create_directories(ProgramFolder());
    std::ofstream(ProgramFolder() / "Kvtrace.Inf") << "[Version]\n";
  }
  ~MachineFolder() {
    registry::SetHiveFile(win::HKEY_LOCAL_MACHINE, {});
    ::unsetenv("KESTROVA_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  MachineFolder(const MachineFolder&) = delete;
  MachineFolder& operator=(const MachineFolder&) = delete;

  const std::filesystem::path& Path() const { return m_path; }
  std::filesystem::path ProgramFolder() const { return m_path / "program"; }

 private:
  std::filesystem::path m_path;
};

// Built in this order, torn down in the reverse one: device I/O closes its
// handles before the ports go, the ports go before the drivers unload, and the
// lines outlive the stacks on them.
struct LiveMachine {
  LiveMachine() : lines(serial::MakeNullModemPair()) {
    services.RegisterDriver(u"Kvtrace", KvtraceDriverEntry);
    // As the port host does: a driver with devices in a port's stack stays.
    services.SetInUseCheck([this](PDRIVER_OBJECT driver) { return pnp.HasDevicesInStacks(driver); });
    plugged = pnp.PlugPort(u"COM1", *lines.first, L"Null-modem end 1") == STATUS_SUCCESS &&
              pnp.PlugPort(u"COM2", *lines.second, L"Null-modem end 2") == STATUS_SUCCESS;
  }

  // Whether a device of the capture driver sits in the port's stack.
  bool Filtered(const std::u16string& port) const {
    PDRIVER_OBJECT kvtrace = services.Driver(u"Kvtrace");
    for (PDEVICE_OBJECT d = pnp.PhysicalDevice(port); d != nullptr; d = d->AttachedDevice) {
      if (kvtrace != nullptr && d->DriverObject == kvtrace) return true;
    }
    return false;
  }

  MachineFolder folder;
  kernel::Machine machine;
  std::pair<std::unique_ptr<serial::Backend>, std::unique_ptr<serial::Backend>> lines;
  services::KernelServices services;
  pnp::PnpManager pnp{services, serial::SerialDriverEntry};
  kernel::InProcessServiceManager serviceManager{services};
  kernel::InProcessDeviceSetup deviceSetup{pnp};
  bool plugged = false;
  kernel::InProcessDeviceIo programIo;
  WatchedDeviceIo watchedIo{programIo};
  kernel::InProcessDeviceIo clientIo{u"C:\\Tools\\serial-client.exe"};
};

}  // namespace livecapture
