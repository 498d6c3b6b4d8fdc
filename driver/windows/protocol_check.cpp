// The shared vocabulary of protocol/ checked against the DDK the driver is built
// with: every request type number, status, device type and control-code part
// that protocol/ gives both sides must be the DDK's own. Compiles to nothing.

#include "driver/kvtrace_kernel.h"
#include "protocol/capture.h"
#include "protocol/requests.h"

namespace {

using namespace kvproto;

// Each request type number from protocol/ must equal the DDK's, so a mismatch stops the build
// before both sides could read one request as another.
static_assert(IRP_MJ_CREATE == kMajorCreate);
static_assert(IRP_MJ_CREATE_NAMED_PIPE == kMajorCreateNamedPipe);
static_assert(IRP_MJ_CLOSE == kMajorClose);
static_assert(IRP_MJ_READ == kMajorRead);
static_assert(IRP_MJ_WRITE == kMajorWrite);
static_assert(IRP_MJ_QUERY_INFORMATION == kMajorQueryInformation);
static_assert(IRP_MJ_SET_INFORMATION == kMajorSetInformation);
static_assert(IRP_MJ_QUERY_EA == kMajorQueryEa);
static_assert(IRP_MJ_SET_EA == kMajorSetEa);
static_assert(IRP_MJ_FLUSH_BUFFERS == kMajorFlushBuffers);
static_assert(IRP_MJ_QUERY_VOLUME_INFORMATION == kMajorQueryVolumeInformation);
static_assert(IRP_MJ_SET_VOLUME_INFORMATION == kMajorSetVolumeInformation);
static_assert(IRP_MJ_DIRECTORY_CONTROL == kMajorDirectoryControl);
static_assert(IRP_MJ_FILE_SYSTEM_CONTROL == kMajorFileSystemControl);
static_assert(IRP_MJ_DEVICE_CONTROL == kMajorDeviceControl);
static_assert(IRP_MJ_INTERNAL_DEVICE_CONTROL == kMajorInternalDeviceControl);
static_assert(IRP_MJ_SHUTDOWN == kMajorShutdown);
static_assert(IRP_MJ_LOCK_CONTROL == kMajorLockControl);
static_assert(IRP_MJ_CLEANUP == kMajorCleanup);
static_assert(IRP_MJ_CREATE_MAILSLOT == kMajorCreateMailslot);
static_assert(IRP_MJ_QUERY_SECURITY == kMajorQuerySecurity);
static_assert(IRP_MJ_SET_SECURITY == kMajorSetSecurity);
static_assert(IRP_MJ_POWER == kMajorPower);
static_assert(IRP_MJ_SYSTEM_CONTROL == kMajorSystemControl);
static_assert(IRP_MJ_DEVICE_CHANGE == kMajorDeviceChange);
static_assert(IRP_MJ_QUERY_QUOTA == kMajorQueryQuota);
static_assert(IRP_MJ_SET_QUOTA == kMajorSetQuota);
static_assert(IRP_MJ_PNP == kMajorPnp);
// kMajorLast is checked against the DDK's highest major function number, so a bound taken from it
// ends where the DDK's does.
static_assert(IRP_MJ_MAXIMUM_FUNCTION == kMajorLast);

// NTSTATUS is signed, so each status is cast to uint32_t; a status with the top bit set, such as
// STATUS_CANCELLED, then matches protocol/'s constant by bit pattern rather than by sign.
static_assert(static_cast<uint32_t>(STATUS_SUCCESS) == kStatusSuccess);
static_assert(static_cast<uint32_t>(STATUS_TIMEOUT) == kStatusTimeout);
static_assert(static_cast<uint32_t>(STATUS_PENDING) == kStatusPending);
static_assert(static_cast<uint32_t>(STATUS_CANCELLED) == kStatusCancelled);

// The device types, transfer method and access that protocol/ uses as the parts of its control
// codes.
static_assert(FILE_DEVICE_SERIAL_PORT == kDeviceTypeSerialPort);
static_assert(FILE_DEVICE_UNKNOWN == kDeviceTypeUnknown);
static_assert(METHOD_BUFFERED == kMethodBuffered);
static_assert(FILE_ANY_ACCESS == kAnyAccess);
// The two capture codes are rebuilt from the DDK's CTL_CODE with functions 0 and 2, so protocol/'s
// values must place device type, function, method and access where the DDK does.
static_assert(CTL_CODE(FILE_DEVICE_UNKNOWN, 0, METHOD_BUFFERED, FILE_ANY_ACCESS) == IOCTL_CAPTURE_START);
static_assert(CTL_CODE(FILE_DEVICE_UNKNOWN, 2, METHOD_BUFFERED, FILE_ANY_ACCESS) == IOCTL_CAPTURE_GET_RECORD);
// ControlCode itself is compared with CTL_CODE on one serial-port code, so protocol/'s packing of
// the four parts follows the DDK's layout.
static_assert(CTL_CODE(FILE_DEVICE_SERIAL_PORT, 1, METHOD_BUFFERED, FILE_ANY_ACCESS) ==
              ControlCode(kDeviceTypeSerialPort, 1, kMethodBuffered, kAnyAccess));

}  // namespace
