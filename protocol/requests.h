// The words every request shares on both sides of a boundary: its type number
// (the major function), the completion statuses the program tells apart, the
// device types and the layout of a control code. They carry names of their own in
// namespace kvproto because the DDK defines the same values as macros
// (IRP_MJ_READ, STATUS_CANCELLED...): the kernel stand-in defines those macros
// from these values, and the Windows build of the driver checks them against the
// DDK's own.
#pragma once

#include <stdint.h>

namespace kvproto {

// ---- request type numbers (IRP major functions), 0 to 27
constexpr uint32_t kMajorCreate = 0x00;
constexpr uint32_t kMajorCreateNamedPipe = 0x01;
constexpr uint32_t kMajorClose = 0x02;
constexpr uint32_t kMajorRead = 0x03;
constexpr uint32_t kMajorWrite = 0x04;
constexpr uint32_t kMajorQueryInformation = 0x05;
constexpr uint32_t kMajorSetInformation = 0x06;
constexpr uint32_t kMajorQueryEa = 0x07;
constexpr uint32_t kMajorSetEa = 0x08;
constexpr uint32_t kMajorFlushBuffers = 0x09;
constexpr uint32_t kMajorQueryVolumeInformation = 0x0a;
constexpr uint32_t kMajorSetVolumeInformation = 0x0b;
constexpr uint32_t kMajorDirectoryControl = 0x0c;
constexpr uint32_t kMajorFileSystemControl = 0x0d;
constexpr uint32_t kMajorDeviceControl = 0x0e;
constexpr uint32_t kMajorInternalDeviceControl = 0x0f;
constexpr uint32_t kMajorShutdown = 0x10;
constexpr uint32_t kMajorLockControl = 0x11;
constexpr uint32_t kMajorCleanup = 0x12;
constexpr uint32_t kMajorCreateMailslot = 0x13;
constexpr uint32_t kMajorQuerySecurity = 0x14;
constexpr uint32_t kMajorSetSecurity = 0x15;
constexpr uint32_t kMajorPower = 0x16;
constexpr uint32_t kMajorSystemControl = 0x17;
constexpr uint32_t kMajorDeviceChange = 0x18;
constexpr uint32_t kMajorQueryQuota = 0x19;
constexpr uint32_t kMajorSetQuota = 0x1a;
constexpr uint32_t kMajorPnp = 0x1b;
constexpr uint32_t kMajorLast = kMajorPnp;
constexpr uint32_t kMajorCount = kMajorLast + 1;

// ---- completion statuses (NTSTATUS, as the capture packet carries them)
constexpr uint32_t kStatusSuccess = 0x00000000;
constexpr uint32_t kStatusTimeout = 0x00000102;
constexpr uint32_t kStatusPending = 0x00000103;
constexpr uint32_t kStatusCancelled = 0xC0000120;

// ---- device types, and the control code built from one
constexpr uint32_t kDeviceTypeSerialPort = 0x1b;
constexpr uint32_t kDeviceTypeUnknown = 0x22;
constexpr uint32_t kMethodBuffered = 0;
constexpr uint32_t kAnyAccess = 0;

//   bits 31-16 device type, 15-14 access, 13-2 function, 1-0 method
constexpr uint32_t ControlCode(uint32_t deviceType, uint32_t function, uint32_t method, uint32_t access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

}  // namespace kvproto
