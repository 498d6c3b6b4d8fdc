// The name tables of majors, serial control codes and line settings, and the
// lookups every view, export and filter list goes through. The status names
// live in the generated ntstatus_names.cpp.
#include "app/names.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <iterator>

namespace {

constexpr std::uint32_t kMajorRead = 3;
constexpr std::uint32_t kMajorWrite = 4;
constexpr std::uint32_t kMajorDeviceControl = 14;

struct IrpMajorRow {
  int major;
  const wchar_t* name;
  const wchar_t* description;
};

constexpr IrpMajorRow kIrpMajors[] = {
    {0, L"IRP_MJ_CREATE", L"Opens a COM port"},
    {1, L"IRP_MJ_CREATE_NAMED_PIPE", L""},
    {2, L"IRP_MJ_CLOSE", L"Close a COM port"},
    {3, L"IRP_MJ_READ", L"Transfers data from a COM port to a client"},
    {4, L"IRP_MJ_WRITE", L"Request transfers data from a client to a COM port"},
    {5, L"IRP_MJ_QUERY_INFORMATION", L"Request queries the end-of-file information for a COM port"},
    {6, L"IRP_MJ_SET_INFORMATION", L"Request sets the end-of-file information on a COM port"},
    {7, L"IRP_MJ_QUERY_EA", L""},
    {8, L"IRP_MJ_SET_EA", L""},
    {9, L"IRP_MJ_FLUSH_BUFFERS", L"Request flushes COM port's internal write buffer"},
    {10, L"IRP_MJ_QUERY_VOLUME_INFORMATION", L""},
    {11, L"IRP_MJ_SET_VOLUME_INFORMATION", L""},
    {12, L"IRP_MJ_DIRECTORY_CONTROL", L""},
    {13, L"IRP_MJ_FILE_SYSTEM_CONTROL", L""},
    {14, L"IRP_MJ_DEVICE_CONTROL", L"Request operates a serial port"},
    {15, L"IRP_MJ_INTERNAL_DEVICE_CONTROL", L"Request sets internal operating modes on a COM port"},
    {16, L"IRP_MJ_SHUTDOWN", L"IRP_MJ_SHUTDOWN"},
    {17, L"IRP_MJ_LOCK_CONTROL", L""},
    {18, L"IRP_MJ_CLEANUP", L"IRP_MJ_CLEANUP"},
    {19, L"IRP_MJ_CREATE_MAILSLOT", L""},
    {20, L"IRP_MJ_QUERY_SECURITY", L""},
    {21, L"IRP_MJ_SET_SECURITY", L""},
    {22, L"IRP_MJ_POWER", L"Request controls power management for a device"},
    {23, L"IRP_MJ_SYSTEM_CONTROL", L"Request is used for WMI requests"},
    {24, L"IRP_MJ_DEVICE_CHANGE", L""},
    {25, L"IRP_MJ_QUERY_QUOTA", L""},
    {26, L"IRP_MJ_SET_QUOTA", L""},
    {27, L"IRP_MJ_PNP", L"Requests to query devices and to start, stop, and remove"},
};

struct IoctlRow {
  std::uint32_t code;
  const wchar_t* name;
  RecordClass recordClass;
  const wchar_t* description;
};

using enum RecordClass;

// The odd spacing of some descriptions is what users have always seen; keep it.
constexpr IoctlRow kSerialIoctls[] = {
    {0x1B0004, L"IOCTL_SERIAL_SET_BAUD_RATE", IoctlSet,
     L"Request sets the baud rate on a COM port. Serial verifies the specified baud rate"},
    {0x1B0008, L"IOCTL_SERIAL_SET_QUEUE_SIZE", IoctlSet,
     L"Request sets the size of the internal receive buffer"},
    {0x1B000C, L"IOCTL_SERIAL_SET_LINE_CONTROL", IoctlSet,
     L"Request sets the line control register"},
    {0x1B0010, L"IOCTL_SERIAL_SET_BREAK_ON", IoctlSet,
     L"Sets the line control break signal active"},
    {0x1B0014, L"IOCTL_SERIAL_SET_BREAK_OFF", IoctlSet,
     L"Request sets the line control break signal inactive"},
    {0x1B0018, L"IOCTL_SERIAL_IMMEDIATE_CHAR", IoctlOther,
     L"Request causes a specified character to be transmitted as soon as possible"},
    {0x1B001C, L"IOCTL_SERIAL_SET_TIMEOUTS", IoctlSet,
     L"Request sets the timeout value's that the driver uses with read and write requests"},
    {0x1B0020, L"IOCTL_SERIAL_GET_TIMEOUTS", IoctlGet,
     L"Returns the timeout values that Serial uses with read and write requests"},
    {0x1B0024, L"IOCTL_SERIAL_SET_DTR", IoctlSet,
     L"Request sets DTR"},
    {0x1B0028, L"IOCTL_SERIAL_CLR_DTR", IoctlOther,
     L"Request clears the DTR control signal. "},
    {0x1B002C, L"IOCTL_SERIAL_RESET_DEVICE", IoctlOther,
     L"Request resets a COM port"},
    {0x1B0030, L"IOCTL_SERIAL_SET_RTS", IoctlSet,
     L"Request sets RTS"},
    {0x1B0034, L"IOCTL_SERIAL_CLR_RTS", IoctlOther,
     L"Request clears the RTS control signal "},
    {0x1B0038, L"IOCTL_SERIAL_SET_XOFF", IoctlSet,
     L"Request emulates the reception of an XOFF character"},
    {0x1B003C, L"IOCTL_SERIAL_SET_XON", IoctlSet,
     L"Request emulates the reception of a XON character"},
    {0x1B0040, L"IOCTL_SERIAL_GET_WAIT_MASK", IoctlGet,
     L"Request returns the event wait mask that is currently set on a COM port"},
    {0x1B0044, L"IOCTL_SERIAL_SET_WAIT_MASK", IoctlSet,
     L"Request configures Serial to notify a client after the occurrence of any one of a "
     L"specified set of wait events"},
    {0x1B0048, L"IOCTL_SERIAL_WAIT_ON_MASK", IoctlOther,
     L"Request is used to wait for the occurrence of any wait event specified by using an "
     L"IOCTL_SERIAL_SET_WAIT_MASK request"},
    {0x1B004C, L"IOCTL_SERIAL_PURGE", IoctlOther,
     L"Request cancels the specified requests and deletes data from the specified buffers"},
    {0x1B0050, L"IOCTL_SERIAL_GET_BAUD_RATE", IoctlGet,
     L"Returns the baud rate that is currently set for a COM port"},
    {0x1B0054, L"IOCTL_SERIAL_GET_LINE_CONTROL", IoctlGet,
     L"Request returns information about the line control set for a COM port"},
    {0x1B0058, L"IOCTL_SERIAL_GET_CHARS", IoctlGet,
     L"Request returns the special characters that Serial uses with handshake flow control"},
    {0x1B005C, L"IOCTL_SERIAL_SET_CHARS", IoctlSet,
     L"Request sets the special characters that Serial uses for handshake flow control"},
    {0x1B0060, L"IOCTL_SERIAL_GET_HANDFLOW", IoctlGet,
     L"Request returns information about the configuration of the handshake flow control set "
     L"for a COM port"},
    {0x1B0064, L"IOCTL_SERIAL_SET_HANDFLOW", IoctlSet,
     L"Request sets the configuration of handshake flow control"},
    {0x1B0068, L"IOCTL_SERIAL_GET_MODEMSTATUS", IoctlGet,
     L"Request updates the modem status, and returns the value of the modem status register "
     L"before the update"},
    {0x1B006C, L"IOCTL_SERIAL_GET_COMMSTATUS", IoctlGet,
     L"Request returns information about the communication status of a COM port"},
    {0x1B0070, L"IOCTL_SERIAL_XOFF_COUNTER", IoctlOther,
     L"Request sets an XOFF counter"},
    {0x1B0074, L"IOCTL_SERIAL_GET_PROPERTIES", IoctlGet,
     L"Request returns information about the capabilities of a COM port"},
    {0x1B0078, L"IOCTL_SERIAL_GET_DTRRTS", IoctlGet,
     L"Request returns information about the DTR control signal  and the RTS control signal."},
    {0x1B007C, L"IOCTL_SERIAL_LSRMST_INSERT", IoctlOther,
     L"Request enables or disables the insertion of information about line status and modem "
     L"status in the receive data stream"},
    {0x1B0080, L"IOCTL_SERIAL_CONFIG_SIZE", IoctlOther,
     L"Request returns information about configuration size"},
    {0x1B0084, L"IOCTL_SERIAL_GET_COMMCONFIG", IoctlOther,
     L"Request returns information about the communication status of a COM port"},
    {0x1B0088, L"IOCTL_SERIAL_SET_COMMCONFIG", IoctlOther,
     L"Request sets the special characters that Serial uses for handshake flow control"},
    {0x1B008C, L"IOCTL_SERIAL_GET_STATS", IoctlGet,
     L"Request returns information about the performance of a COM port"},
    {0x1B0090, L"IOCTL_SERIAL_CLEAR_STATS", IoctlOther,
     L"Request clears the performance statistics for a COM port"},
    {0x1B0094, L"IOCTL_SERIAL_GET_MODEM_CONTROL", IoctlGet,
     L"Request returns the value of the modem control register"},
    {0x1B0098, L"IOCTL_SERIAL_SET_MODEM_CONTROL", IoctlSet,
     L"Request sets the modem control register. Parameter checking is not done"},
    {0x1B009C, L"IOCTL_SERIAL_SET_FIFO_CONTROL", IoctlSet,
     L"Request sets the FIFO control register"},
};

constexpr bool MajorsInOrder() {
  for (int i = 0; i < IrpMajorCount; ++i) {
    if (kIrpMajors[i].major != i) return false;
  }
  return true;
}
static_assert(std::size(kIrpMajors) == IrpMajorCount && MajorsInOrder());

constexpr bool IoctlsInOrder() {
  for (int i = 0; i < IoctlCount; ++i) {
    if (kSerialIoctls[i].code != SerialIoctlCode(i + 1)) return false;
  }
  return true;
}
static_assert(std::size(kSerialIoctls) == IoctlCount && IoctlsInOrder());

// One column of a row table, padded with null entries up to Size.
template <std::size_t Size, typename Row, std::size_t N, typename Field>
constexpr std::array<Field, Size> Column(const Row (&rows)[N], Field Row::*field) {
  static_assert(Size >= N);
  std::array<Field, Size> column{};
  for (std::size_t i = 0; i < N; ++i) column[i] = rows[i].*field;
  return column;
}

struct ParityRow {
  const wchar_t* longName;
  const wchar_t* shortName;
};

// Indexed by the parity value of the serial line-control structure.
constexpr ParityRow kParity[] = {
    {L"none", L"N"}, {L"odd", L"O"}, {L"even", L"E"}, {L"mark", L"M"}, {L"space", L"S"},
};

// Indexed by the stop-bits value of the serial line-control structure.
constexpr const wchar_t* kStopBits[] = {L"1", L"1.5", L"2"};

constexpr const wchar_t* kUnknown = L"unknown";

// Bits of the serial handflow structure.
constexpr std::uint32_t SERIAL_DTR_CONTROL = 0x01;
constexpr std::uint32_t SERIAL_DTR_HANDSHAKE = 0x02;
constexpr std::uint32_t SERIAL_CTS_HANDSHAKE = 0x08;
constexpr std::uint32_t SERIAL_DSR_HANDSHAKE = 0x10;
constexpr std::uint32_t SERIAL_AUTO_TRANSMIT = 0x01;
constexpr std::uint32_t SERIAL_AUTO_RECEIVE = 0x02;
constexpr std::uint32_t SERIAL_RTS_CONTROL = 0x40;
constexpr std::uint32_t SERIAL_RTS_HANDSHAKE = 0x80;

// Text of a status code without a name. One per thread, because the user-
// interface thread and the compare thread name statuses at the same time.
thread_local wchar_t StatusNameBuffer[StatusNameBufferUnits];

}  // namespace

constexpr std::array<const wchar_t*, IrpMajorCount> IrpMajorNames =
    Column<IrpMajorCount>(kIrpMajors, &IrpMajorRow::name);
constexpr std::array<const wchar_t*, IrpMajorCount> IrpMajorDescriptions =
    Column<IrpMajorCount>(kIrpMajors, &IrpMajorRow::description);
constexpr std::array<const wchar_t*, IoctlCount + 1> IoctlNames =
    Column<IoctlCount + 1>(kSerialIoctls, &IoctlRow::name);
constexpr std::array<const wchar_t*, IoctlCount> IoctlDescriptions =
    Column<IoctlCount>(kSerialIoctls, &IoctlRow::description);

const wchar_t* GetIrpMajorName(std::int32_t major) {
  if (major < 0 || major >= IrpMajorCount) return nullptr;
  return IrpMajorNames[static_cast<std::size_t>(major)];
}

const wchar_t* GetIoctlName(std::uint32_t code) {
  const std::uint32_t function = (code >> 2) & 0xFF;
  if (function < 1 || function > static_cast<std::uint32_t>(IoctlCount)) return nullptr;
  return IoctlNames[function - 1];
}

const wchar_t* GetNtStatusName(std::uint32_t status) {
  const NtStatusNameEntry* end = std::end(NtStatusNames);
  const NtStatusNameEntry* entry =
      std::lower_bound(std::begin(NtStatusNames), end, status,
                       [](const NtStatusNameEntry& e, std::uint32_t code) { return e.code < code; });
  if (entry != end && entry->code == status) return entry->name;
  std::swprintf(StatusNameBuffer, StatusNameBufferUnits, L"%d",
                static_cast<int>(static_cast<std::int32_t>(status)));
  return StatusNameBuffer;
}

RecordClass GetRecordClass(std::uint32_t majorFunction, std::uint32_t ioControlCode) {
  if (majorFunction == kMajorRead) return Read;
  if (majorFunction == kMajorWrite) return Write;
  if (majorFunction != kMajorDeviceControl) return Other;
  // The whole code counts: a function number under another device type,
  // access or method is not a serial request.
  const std::uint32_t first = SerialIoctlCode(1);
  const std::uint32_t last = SerialIoctlCode(IoctlCount);
  if (ioControlCode < first || ioControlCode > last || (ioControlCode & 3) != 0) return IoctlOther;
  return kSerialIoctls[(ioControlCode - first) / 4].recordClass;
}

const wchar_t* GetParityName(std::uint8_t parity, bool shortForm) {
  if (parity >= std::size(kParity)) return kUnknown;
  return shortForm ? kParity[parity].shortName : kParity[parity].longName;
}

const wchar_t* GetStopBitsName(std::uint8_t stopBits, bool /*shortForm*/) {
  if (stopBits >= std::size(kStopBits)) return kUnknown;
  return kStopBits[stopBits];
}

const wchar_t* GetFlowControlName(std::uint32_t controlHandShake, std::uint32_t flowReplace,
                                  bool shortForm) {
  constexpr std::uint32_t handshakes =
      SERIAL_DTR_HANDSHAKE | SERIAL_CTS_HANDSHAKE | SERIAL_DSR_HANDSHAKE;
  constexpr std::uint32_t autoXonXoff = SERIAL_AUTO_TRANSMIT | SERIAL_AUTO_RECEIVE;

  const bool xonXoff = (controlHandShake & SERIAL_DTR_CONTROL) != 0 &&
                       (controlHandShake & handshakes) == 0 &&
                       (flowReplace & (autoXonXoff | SERIAL_RTS_CONTROL)) ==
                           (autoXonXoff | SERIAL_RTS_CONTROL) &&
                       (flowReplace & SERIAL_RTS_HANDSHAKE) == 0;
  if (xonXoff) return shortForm ? L"X" : L"XON/XOFF";

  const bool hardware = (controlHandShake & handshakes) == handshakes &&
                        (flowReplace & (SERIAL_RTS_HANDSHAKE | autoXonXoff)) == SERIAL_RTS_HANDSHAKE;
  if (hardware) return shortForm ? L"P" : L"hardware flow control";
  return L"";
}
