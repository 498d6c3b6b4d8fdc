// A small serial-port driver for the capture tests: named port devices with a
// physical device below each, reads that wait for fed data and can be cancelled,
// writes that may transfer less than asked, and a few serial control codes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel/wdm.h"
#include "protocol/ntddser.h"

namespace testport {

struct PortOptions {
  std::u16string linkName;        // "COM7": \DosDevices\COM7
  ULONG writeLimit = 0xFFFFFFFF;  // a write transfers at most this many bytes
  // Complete reads, writes and control requests from the completion thread.
  bool completeAtDispatch = false;
  // Reads pend without a cancel routine: only Feed ends them.
  bool ignoreCancel = false;
  // The port does direct I/O: reads and writes come with an MDL, no system buffer.
  bool directIo = false;
  // Which device properties the port's physical device carries: -1 gives new
  // ones; the instance of an earlier port makes it that port plugged in again.
  int instance = -1;
  // Called in the dispatch of every create of the port, before it completes.
  std::function<void()> onCreate;
};

// Loads the driver under `driverName` ("TestPort", or "Serial" to stand where
// the serial driver stands).
PDRIVER_OBJECT Load(const std::u16string& driverName);
void Unload(PDRIVER_OBJECT driver);

// Adds a port: \Device\TestPortN (its function device) on an unnamed physical
// device that carries the two device properties. Returns the function device.
PDEVICE_OBJECT AddPort(PDRIVER_OBJECT driver, const PortOptions& options);

// The physical device below a port.
PDEVICE_OBJECT PhysicalOf(PDEVICE_OBJECT port);
// The instance number of the port's device properties.
int InstanceOf(PDEVICE_OBJECT port);

// Unplugs a port: sends IRP_MN_REMOVE_DEVICE to the top of its stack; the port
// driver then removes the port's devices and its link.
void Unplug(PDEVICE_OBJECT port);

// Completes the oldest pending read of the port with these bytes (as many as fit).
bool Feed(PDEVICE_OBJECT port, const std::vector<uint8_t>& bytes);
size_t PendingReads(PDEVICE_OBJECT port);

// The value IOCTL_SERIAL_GET_BAUD_RATE returns (4 bytes, whatever the output length).
constexpr ULONG kBaudRate = 115200;

using ::IOCTL_SERIAL_GET_BAUD_RATE;
using ::IOCTL_SERIAL_GET_MODEMSTATUS;
using ::IOCTL_SERIAL_SET_BAUD_RATE;
// Serial control functions no port driver defines: the filter must pass them on.
constexpr ULONG IOCTL_SERIAL_FUNCTION_33 = kvproto::SerialControlCode(33);
constexpr ULONG IOCTL_SERIAL_FUNCTION_34 = kvproto::SerialControlCode(34);

}  // namespace testport
