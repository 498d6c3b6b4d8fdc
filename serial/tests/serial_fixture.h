// A machine for the serial port, PnP and services tests: the user-mode kernel with its
// HKLM hive in a folder of its own, the kernel services, the PnP manager, and device
// I/O as a user process sees it, with small helpers for serial requests.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/device_io_inproc.h"
#include "kernel/kernel.h"
#include "kernel/pnp.h"
#include "kernel/services.h"
#include "protocol/ntddser.h"
#include "serial/driver.h"

namespace serialtest {

using Bytes = std::vector<std::uint8_t>;
using Handle = platform::IDeviceIo::Handle;

template <typename T>
Bytes AsBytes(const T& value) {
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// The HKLM hive of one test, in a fresh folder that goes away with it.
// (The registry calls live in serial_fixture.cpp: platform/registry.h and the
// kernel's headers do not mix in one file.)
class HiveFolder {
 public:
  HiveFolder();
  ~HiveFolder();
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Members are built in this order and torn down in the reverse one: handles close
// before ports go, ports go before drivers unload, drivers before the machine ends.
struct KernelWorld {
  HiveFolder hive;
  kernel::Machine machine;
  services::KernelServices services;
  pnp::PnpManager pnp{services, serial::SerialDriverEntry};
  kernel::InProcessDeviceIo io;

  Handle Open(const std::wstring& port, std::uint32_t* error = nullptr) {
    Handle handle = platform::IDeviceIo::kInvalidHandle;
    std::uint32_t result = io.Open(L"\\\\.\\" + port, handle);
    if (error) *error = result;
    return handle;
  }

  std::uint32_t Control(Handle handle, std::uint32_t code, const Bytes& input, Bytes& output,
                        std::uint32_t* returned = nullptr) {
    std::uint32_t bytes = 0;
    std::uint32_t error = io.DeviceIoControl(
        handle, code, input.empty() ? nullptr : input.data(), static_cast<std::uint32_t>(input.size()),
        output.empty() ? nullptr : output.data(), static_cast<std::uint32_t>(output.size()), &bytes, nullptr);
    if (returned) *returned = bytes;
    return error;
  }
  template <typename T>
  std::uint32_t Set(Handle handle, std::uint32_t code, const T& value) {
    Bytes output;
    return Control(handle, code, AsBytes(value), output);
  }
  std::uint32_t Send(Handle handle, std::uint32_t code) {
    Bytes none;
    return Control(handle, code, {}, none);
  }
  template <typename T>
  T Get(Handle handle, std::uint32_t code) {
    Bytes output(sizeof(T));
    std::uint32_t returned = 0;
    EXPECT_EQ(Control(handle, code, {}, output, &returned), platform::ERROR_SUCCESS);
    EXPECT_EQ(returned, sizeof(T));
    T value;
    std::memcpy(&value, output.data(), sizeof(T));
    return value;
  }

  std::uint32_t WriteAll(Handle handle, const Bytes& data, std::uint32_t* written = nullptr) {
    std::uint32_t bytes = 0;
    std::uint32_t error = io.Write(handle, data.data(), static_cast<std::uint32_t>(data.size()), &bytes, nullptr);
    if (written) *written = bytes;
    return error;
  }
  // A read that waits for its end (timeouts decide how long).
  Bytes Read(Handle handle, std::uint32_t length, std::uint32_t* error = nullptr) {
    Bytes buffer(length);
    std::uint32_t bytes = 0;
    std::uint32_t result = io.Read(handle, buffer.data(), length, &bytes, nullptr);
    if (error) *error = result;
    buffer.resize(bytes);
    return buffer;
  }
  // Reads return whatever the buffer holds, at once.
  void SetNonBlockingReads(Handle handle) {
    EXPECT_EQ(Set(handle, IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{0xFFFFFFFF, 0, 0, 0, 0}), platform::ERROR_SUCCESS);
  }
};

}  // namespace serialtest
