// The user-mode kernel's own services, for the port host, the PnP manager and
// tests: starting and stopping the machine, loading drivers, processes, the
// completion thread, device properties and pool accounting. Drivers never
// include this; they see only wdm.h.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/wdm.h"

namespace kernel {

// One machine: the object namespace (\Device, \Driver, \??, \DosDevices), the
// completion thread, the I/O manager's worker and every object. One exists at a
// time; its destructor stops its threads and frees what is left.
class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
};

// Creates \Driver\<name>, calls its DriverEntry at PASSIVE_LEVEL and clears
// DO_DEVICE_INITIALIZING on the devices it created. On failure the driver object
// is deleted again and null is returned; `status` receives DriverEntry's result.
PDRIVER_OBJECT LoadDriver(std::u16string_view name, PDRIVER_INITIALIZE entry, NTSTATUS* status = nullptr,
                          std::u16string_view registryPath = {});
// Calls the driver's unload routine, then checks that none of its pool is left
// (per tag) and removes the driver object from \Driver. False when the driver
// has no unload routine (it cannot be unloaded).
bool UnloadDriver(PDRIVER_OBJECT driver);

// The version that RtlGetVersion and PsGetVersion report (10.0.19045 at start).
void SetVersion(ULONG major, ULONG minor, ULONG build);

// A user process, as far as drivers see one: its id and the image path in its
// process parameters. The returned object carries one reference.
PEPROCESS CreateProcess(std::u16string_view imagePath);
// Makes the process parameters of `process` unreadable to the kernel (as when a
// process's memory is gone), so probes of them raise an access fault.
void MakeProcessParametersUnreadable(PEPROCESS process);

// Runs requests and driver code of the calling thread in the context of a process.
class ProcessScope {
 public:
  explicit ProcessScope(PEPROCESS process);
  ~ProcessScope();
  ProcessScope(const ProcessScope&) = delete;
  ProcessScope& operator=(const ProcessScope&) = delete;

 private:
  PEPROCESS m_previous;
};

// Unused bytes of a buffered request's system buffer hold this pattern.
constexpr unsigned char kSystemBufferPoison = 0xBD;

// The completion thread: runs work at DISPATCH_LEVEL, in order, as a DPC would.
void RunAtDispatch(std::function<void()> work);
// Completes a request from the completion thread at DISPATCH_LEVEL.
void CompleteRequestAtDispatch(PIRP irp, CCHAR priorityBoost);
// Waits until the completion thread and the I/O worker have nothing left to run.
void DrainDeferredWork();

// Makes `device` a physical device object with the given property (the PnP
// manager's seam); IoGetDeviceProperty answers from it.
void SetDeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property, std::u16string value);

// Pool accounting.
struct PoolBlock {
  POOL_TYPE type;
  ULONG tag;
  std::size_t size;
};
std::optional<PoolBlock> DescribePool(const void* block);
std::size_t OutstandingPoolBlocks(ULONG tag);
// Four characters of a pool tag, first byte first ("MEM\0" → "MEM").
std::string TagText(ULONG tag);

// Whether a device object has been deleted (IoDeleteDevice) or freed.
bool IsDeviceDeleted(PDEVICE_OBJECT device);

}  // namespace kernel
