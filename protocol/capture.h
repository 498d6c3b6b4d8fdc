// The capture protocol shared by the program and the Kvtrace driver: the control
// device's type and its two control codes, the start request, the capture packet
// and the answer of a fetch. Both sides build from this one header; the layouts
// below are fixed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "protocol/requests.h"

// The device type of the capture driver's control device: how the driver finds
// it among its devices, and how the port host tells a handle of it.
constexpr uint32_t kCaptureControlDeviceType = 0xBB1D;

constexpr uint32_t CaptureControlCode(uint32_t function) {
  return kvproto::ControlCode(kvproto::kDeviceTypeUnknown, function, kvproto::kMethodBuffered, kvproto::kAnyAccess);
}
constexpr uint32_t IOCTL_CAPTURE_START = CaptureControlCode(0u);       // 0x220000
constexpr uint32_t IOCTL_CAPTURE_GET_RECORD = CaptureControlCode(2u);  // 0x220008
static_assert(IOCTL_CAPTURE_START == 0x220000u, "control code");
static_assert(IOCTL_CAPTURE_GET_RECORD == 0x220008u, "control code");

constexpr uint32_t kCapturePortListUnits = 256;  // UTF-16 units, NUL included

// Input of IOCTL_CAPTURE_START (528 bytes, little-endian, no padding):
//   offset  size  field
//        0     4  FallbackSearch   nonzero: search a port through its link
//        4     4  CreateClose      capture IRP_MJ_CREATE and IRP_MJ_CLOSE
//        8     4  ReadWrite        capture IRP_MJ_READ and IRP_MJ_WRITE
//       12     4  DeviceControl    capture the serial control requests
//       16   512  PortList         UTF-16 names joined by ";", NUL-terminated
struct CaptureStartRequest {
  uint32_t FallbackSearch;
  uint32_t CreateClose;
  uint32_t ReadWrite;
  uint32_t DeviceControl;
  char16_t PortList[kCapturePortListUnits];
};
static_assert(sizeof(CaptureStartRequest) == 528, "CaptureStartRequest size");
static_assert(offsetof(CaptureStartRequest, FallbackSearch) == 0, "layout");
static_assert(offsetof(CaptureStartRequest, CreateClose) == 4, "layout");
static_assert(offsetof(CaptureStartRequest, ReadWrite) == 8, "layout");
static_assert(offsetof(CaptureStartRequest, DeviceControl) == 12, "layout");
static_assert(offsetof(CaptureStartRequest, PortList) == 16, "layout");

// One captured event, as IOCTL_CAPTURE_GET_RECORD delivers it: this 80-byte
// header, the port name (UTF-16 with its NUL) at offset 80, then the data.
//   offset  size  field
//        0     4  BufferSize       bytes the program offers (set by the program)
//        4     4  RecordSize       80 + PortNameLength + DataLength
//        8     4  MajorFunction    0 create, 2 close, 3 read, 4 write, 14 control
//       12     4  IoControlCode    control code when MajorFunction is 14, else 0
//       16     4  Status           the request's NTSTATUS when captured
//       20     4  Completed        0 request, 1 completion
//       24     4  Cancelled        the request's cancel flag
//       28     4  DataOffset       80 + PortNameLength
//       32     4  DataLength       data bytes
//       36     4  PortNameOffset   always 80
//       40     4  PortNameLength   bytes, NUL included
//       44     4  Reserved1        0
//       48     8  Time             100-ns units since 1601-01-01 UTC
//       56     4  RequestedLength  length a read or write asked for, else 0
//       60     4  Reserved2        0
//       64     8  IrpId            high half: port id; low half: session serial
//       72     4  Reserved3        0
//       76     4  DroppedBefore    packets lost since the previous delivery
#pragma pack(push, 4)
struct CapturePacket {
  uint32_t BufferSize;
  uint32_t RecordSize;
  uint32_t MajorFunction;
  uint32_t IoControlCode;
  uint32_t Status;
  uint32_t Completed;
  uint32_t Cancelled;
  uint32_t DataOffset;
  uint32_t DataLength;
  uint32_t PortNameOffset;
  uint32_t PortNameLength;
  uint32_t Reserved1;
  uint64_t Time;
  uint32_t RequestedLength;
  uint32_t Reserved2;
  uint64_t IrpId;
  uint32_t Reserved3;
  uint32_t DroppedBefore;
};
#pragma pack(pop)

constexpr uint32_t kCapturePacketHeaderSize = 80;
static_assert(sizeof(CapturePacket) == kCapturePacketHeaderSize, "CapturePacket size");
static_assert(offsetof(CapturePacket, BufferSize) == 0, "layout");
static_assert(offsetof(CapturePacket, RecordSize) == 4, "layout");
static_assert(offsetof(CapturePacket, MajorFunction) == 8, "layout");
static_assert(offsetof(CapturePacket, IoControlCode) == 12, "layout");
static_assert(offsetof(CapturePacket, Status) == 16, "layout");
static_assert(offsetof(CapturePacket, Completed) == 20, "layout");
static_assert(offsetof(CapturePacket, Cancelled) == 24, "layout");
static_assert(offsetof(CapturePacket, DataOffset) == 28, "layout");
static_assert(offsetof(CapturePacket, DataLength) == 32, "layout");
static_assert(offsetof(CapturePacket, PortNameOffset) == 36, "layout");
static_assert(offsetof(CapturePacket, PortNameLength) == 40, "layout");
static_assert(offsetof(CapturePacket, Reserved1) == 44, "layout");
static_assert(offsetof(CapturePacket, Time) == 48, "layout");
static_assert(offsetof(CapturePacket, RequestedLength) == 56, "layout");
static_assert(offsetof(CapturePacket, Reserved2) == 60, "layout");
static_assert(offsetof(CapturePacket, IrpId) == 64, "layout");
static_assert(offsetof(CapturePacket, Reserved3) == 72, "layout");
static_assert(offsetof(CapturePacket, DroppedBefore) == 76, "layout");

// The answer of a fetch (IOCTL_CAPTURE_GET_RECORD), written the same way by the
// driver and by the socket client that answers fetches from streamed packets:
// - a packet that fits is copied whole and stamped by StampFetchedPacket: its
//   BufferSize becomes the size the program offered and Reserved3 is cleared;
//   the answer's length is RecordSize. The driver also sets DroppedBefore: the
//   packets of the session it could not queue (its queue was full, or memory
//   ran out) since the previous delivered one; whoever passes packets on keeps it;
// - when the oldest packet does not fit (or none is delivered),
//   WriteEmptyFetchAnswer writes a header that is zero but for BufferSize and
//   RecordSize (the size needed, or 0); the answer's length is the header's.
// `output` holds at least kCapturePacketHeaderSize bytes, at any alignment.
inline void WriteEmptyFetchAnswer(void* output, uint32_t bufferSize, uint32_t recordSize) {
  CapturePacket header{};
  header.BufferSize = bufferSize;
  header.RecordSize = recordSize;
  __builtin_memcpy(output, &header, sizeof header);
}

inline void StampFetchedPacket(void* output, uint32_t bufferSize) {
  const uint32_t reserved = 0;
  auto* bytes = static_cast<unsigned char*>(output);
  __builtin_memcpy(bytes + offsetof(CapturePacket, BufferSize), &bufferSize, sizeof bufferSize);
  __builtin_memcpy(bytes + offsetof(CapturePacket, Reserved3), &reserved, sizeof reserved);
}
