// The name tables of majors, serial control codes and line settings, and the
// lookups every view, export and filter list goes through. The status names
// live in the generated ntstatus_names.cpp.
#include "app/names.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <iterator>

namespace {

using namespace kvproto;

// One row per major function: its value, its displayed name and a description, which is empty for
// majors that have none.
struct IrpMajorRow {
  std::uint32_t major;
  const wchar_t* name;
  const wchar_t* description;
};

// A row added or moved out of place fails the static_assert below at compile time, so
// GetIrpMajorName can index the name column by the major value alone.
constexpr IrpMajorRow kIrpMajors[] = {
    {kMajorCreate, L"IRP_MJ_CREATE", L"Opens a COM port"},
    {kMajorCreateNamedPipe, L"IRP_MJ_CREATE_NAMED_PIPE", L""},
    {kMajorClose, L"IRP_MJ_CLOSE", L"Close a COM port"},
    {kMajorRead, L"IRP_MJ_READ", L"Transfers data from a COM port to a client"},
    {kMajorWrite, L"IRP_MJ_WRITE", L"Request transfers data from a client to a COM port"},
    {kMajorQueryInformation, L"IRP_MJ_QUERY_INFORMATION",
     L"Request queries the end-of-file information for a COM port"},
    {kMajorSetInformation, L"IRP_MJ_SET_INFORMATION", L"Request sets the end-of-file information on a COM port"},
    {kMajorQueryEa, L"IRP_MJ_QUERY_EA", L""},
    {kMajorSetEa, L"IRP_MJ_SET_EA", L""},
    {kMajorFlushBuffers, L"IRP_MJ_FLUSH_BUFFERS", L"Request flushes COM port's internal write buffer"},
    {kMajorQueryVolumeInformation, L"IRP_MJ_QUERY_VOLUME_INFORMATION", L""},
    {kMajorSetVolumeInformation, L"IRP_MJ_SET_VOLUME_INFORMATION", L""},
    {kMajorDirectoryControl, L"IRP_MJ_DIRECTORY_CONTROL", L""},
    {kMajorFileSystemControl, L"IRP_MJ_FILE_SYSTEM_CONTROL", L""},
    {kMajorDeviceControl, L"IRP_MJ_DEVICE_CONTROL", L"Request operates a serial port"},
    {kMajorInternalDeviceControl, L"IRP_MJ_INTERNAL_DEVICE_CONTROL",
     L"Request sets internal operating modes on a COM port"},
    {kMajorShutdown, L"IRP_MJ_SHUTDOWN", L"IRP_MJ_SHUTDOWN"},
    {kMajorLockControl, L"IRP_MJ_LOCK_CONTROL", L""},
    {kMajorCleanup, L"IRP_MJ_CLEANUP", L"IRP_MJ_CLEANUP"},
    {kMajorCreateMailslot, L"IRP_MJ_CREATE_MAILSLOT", L""},
    {kMajorQuerySecurity, L"IRP_MJ_QUERY_SECURITY", L""},
    {kMajorSetSecurity, L"IRP_MJ_SET_SECURITY", L""},
    {kMajorPower, L"IRP_MJ_POWER", L"Request controls power management for a device"},
    {kMajorSystemControl, L"IRP_MJ_SYSTEM_CONTROL", L"Request is used for WMI requests"},
    {kMajorDeviceChange, L"IRP_MJ_DEVICE_CHANGE", L""},
    {kMajorQueryQuota, L"IRP_MJ_QUERY_QUOTA", L""},
    {kMajorSetQuota, L"IRP_MJ_SET_QUOTA", L""},
    {kMajorPnp, L"IRP_MJ_PNP", L"Requests to query devices and to start, stop, and remove"},
};

// One row per serial control code; recordClass is what GetRecordClass returns for the code,
// telling set, get and other requests apart.
struct IoctlRow {
  std::uint32_t code;
  const wchar_t* name;
  RecordClass recordClass;
  const wchar_t* description;
};

using enum RecordClass;

// The odd spacing of some descriptions is what users have always seen; keep it.
constexpr IoctlRow kSerialIoctls[] = {
    {IOCTL_SERIAL_SET_BAUD_RATE, L"IOCTL_SERIAL_SET_BAUD_RATE", IoctlSet,
     L"Request sets the baud rate on a COM port. Serial verifies the specified baud rate"},
    {IOCTL_SERIAL_SET_QUEUE_SIZE, L"IOCTL_SERIAL_SET_QUEUE_SIZE", IoctlSet,
     L"Request sets the size of the internal receive buffer"},
    {IOCTL_SERIAL_SET_LINE_CONTROL, L"IOCTL_SERIAL_SET_LINE_CONTROL", IoctlSet,
     L"Request sets the line control register"},
    {IOCTL_SERIAL_SET_BREAK_ON, L"IOCTL_SERIAL_SET_BREAK_ON", IoctlSet, L"Sets the line control break signal active"},
    {IOCTL_SERIAL_SET_BREAK_OFF, L"IOCTL_SERIAL_SET_BREAK_OFF", IoctlSet,
     L"Request sets the line control break signal inactive"},
    {IOCTL_SERIAL_IMMEDIATE_CHAR, L"IOCTL_SERIAL_IMMEDIATE_CHAR", IoctlOther,
     L"Request causes a specified character to be transmitted as soon as possible"},
    {IOCTL_SERIAL_SET_TIMEOUTS, L"IOCTL_SERIAL_SET_TIMEOUTS", IoctlSet,
     L"Request sets the timeout value's that the driver uses with read and write requests"},
    {IOCTL_SERIAL_GET_TIMEOUTS, L"IOCTL_SERIAL_GET_TIMEOUTS", IoctlGet,
     L"Returns the timeout values that Serial uses with read and write requests"},
    {IOCTL_SERIAL_SET_DTR, L"IOCTL_SERIAL_SET_DTR", IoctlSet, L"Request sets DTR"},
    {IOCTL_SERIAL_CLR_DTR, L"IOCTL_SERIAL_CLR_DTR", IoctlOther, L"Request clears the DTR control signal. "},
    {IOCTL_SERIAL_RESET_DEVICE, L"IOCTL_SERIAL_RESET_DEVICE", IoctlOther, L"Request resets a COM port"},
    {IOCTL_SERIAL_SET_RTS, L"IOCTL_SERIAL_SET_RTS", IoctlSet, L"Request sets RTS"},
    {IOCTL_SERIAL_CLR_RTS, L"IOCTL_SERIAL_CLR_RTS", IoctlOther, L"Request clears the RTS control signal "},
    {IOCTL_SERIAL_SET_XOFF, L"IOCTL_SERIAL_SET_XOFF", IoctlSet, L"Request emulates the reception of an XOFF character"},
    {IOCTL_SERIAL_SET_XON, L"IOCTL_SERIAL_SET_XON", IoctlSet, L"Request emulates the reception of a XON character"},
    {IOCTL_SERIAL_GET_WAIT_MASK, L"IOCTL_SERIAL_GET_WAIT_MASK", IoctlGet,
     L"Request returns the event wait mask that is currently set on a COM port"},
    {IOCTL_SERIAL_SET_WAIT_MASK, L"IOCTL_SERIAL_SET_WAIT_MASK", IoctlSet,
     L"Request configures Serial to notify a client after the occurrence of any one of a "
     L"specified set of wait events"},
    {IOCTL_SERIAL_WAIT_ON_MASK, L"IOCTL_SERIAL_WAIT_ON_MASK", IoctlOther,
     L"Request is used to wait for the occurrence of any wait event specified by using an "
     L"IOCTL_SERIAL_SET_WAIT_MASK request"},
    {IOCTL_SERIAL_PURGE, L"IOCTL_SERIAL_PURGE", IoctlOther,
     L"Request cancels the specified requests and deletes data from the specified buffers"},
    {IOCTL_SERIAL_GET_BAUD_RATE, L"IOCTL_SERIAL_GET_BAUD_RATE", IoctlGet,
     L"Returns the baud rate that is currently set for a COM port"},
    {IOCTL_SERIAL_GET_LINE_CONTROL, L"IOCTL_SERIAL_GET_LINE_CONTROL", IoctlGet,
     L"Request returns information about the line control set for a COM port"},
    {IOCTL_SERIAL_GET_CHARS, L"IOCTL_SERIAL_GET_CHARS", IoctlGet,
     L"Request returns the special characters that Serial uses with handshake flow control"},
    {IOCTL_SERIAL_SET_CHARS, L"IOCTL_SERIAL_SET_CHARS", IoctlSet,
     L"Request sets the special characters that Serial uses for handshake flow control"},
    {IOCTL_SERIAL_GET_HANDFLOW, L"IOCTL_SERIAL_GET_HANDFLOW", IoctlGet,
     L"Request returns information about the configuration of the handshake flow control set "
     L"for a COM port"},
    {IOCTL_SERIAL_SET_HANDFLOW, L"IOCTL_SERIAL_SET_HANDFLOW", IoctlSet,
     L"Request sets the configuration of handshake flow control"},
    {IOCTL_SERIAL_GET_MODEMSTATUS, L"IOCTL_SERIAL_GET_MODEMSTATUS", IoctlGet,
     L"Request updates the modem status, and returns the value of the modem status register "
     L"before the update"},
    {IOCTL_SERIAL_GET_COMMSTATUS, L"IOCTL_SERIAL_GET_COMMSTATUS", IoctlGet,
     L"Request returns information about the communication status of a COM port"},
    {IOCTL_SERIAL_XOFF_COUNTER, L"IOCTL_SERIAL_XOFF_COUNTER", IoctlOther, L"Request sets an XOFF counter"},
    {IOCTL_SERIAL_GET_PROPERTIES, L"IOCTL_SERIAL_GET_PROPERTIES", IoctlGet,
     L"Request returns information about the capabilities of a COM port"},
    {IOCTL_SERIAL_GET_DTRRTS, L"IOCTL_SERIAL_GET_DTRRTS", IoctlGet,
     L"Request returns information about the DTR control signal  and the RTS control signal."},
    {IOCTL_SERIAL_LSRMST_INSERT, L"IOCTL_SERIAL_LSRMST_INSERT", IoctlOther,
     L"Request enables or disables the insertion of information about line status and modem "
     L"status in the receive data stream"},
    {IOCTL_SERIAL_CONFIG_SIZE, L"IOCTL_SERIAL_CONFIG_SIZE", IoctlOther,
     L"Request returns information about configuration size"},
    {IOCTL_SERIAL_GET_COMMCONFIG, L"IOCTL_SERIAL_GET_COMMCONFIG", IoctlOther,
     L"Request returns information about the communication status of a COM port"},
    {IOCTL_SERIAL_SET_COMMCONFIG, L"IOCTL_SERIAL_SET_COMMCONFIG", IoctlOther,
     L"Request sets the special characters that Serial uses for handshake flow control"},
    {IOCTL_SERIAL_GET_STATS, L"IOCTL_SERIAL_GET_STATS", IoctlGet,
     L"Request returns information about the performance of a COM port"},
    {IOCTL_SERIAL_CLEAR_STATS, L"IOCTL_SERIAL_CLEAR_STATS", IoctlOther,
     L"Request clears the performance statistics for a COM port"},
    {IOCTL_SERIAL_GET_MODEM_CONTROL, L"IOCTL_SERIAL_GET_MODEM_CONTROL", IoctlGet,
     L"Request returns the value of the modem control register"},
    {IOCTL_SERIAL_SET_MODEM_CONTROL, L"IOCTL_SERIAL_SET_MODEM_CONTROL", IoctlSet,
     L"Request sets the modem control register. Parameter checking is not done"},
    {IOCTL_SERIAL_SET_FIFO_CONTROL, L"IOCTL_SERIAL_SET_FIFO_CONTROL", IoctlSet,
     L"Request sets the FIFO control register"},
};

// The tables are indexed by major and by function number: each row must sit at
// the place of its constant.
constexpr bool MajorsInOrder() {
  // Walks the full count, so with the size check below every major from 0 up to IrpMajorCount - 1
  // has its row at its own index.
  for (int i = 0; i < IrpMajorCount; ++i) {
    if (kIrpMajors[i].major != static_cast<std::uint32_t>(i)) return false;
  }
  return true;
}
static_assert(std::size(kIrpMajors) == IrpMajorCount && MajorsInOrder());

// Function numbers start at 1, so row i must hold the code of function i + 1; function 0 has no
// row, and GetIoctlName and GetRecordClass both depend on this offset.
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
  // Size may exceed the row count; the entries past the rows keep the null pointers of the
  // value-initialized array.
  static_assert(Size >= N);
  std::array<Field, Size> column{};
  for (std::size_t i = 0; i < N; ++i) column[i] = rows[i].*field;
  return column;
}

// The long name is for views and exports, the one-letter short name for compact displays such as
// 8N1-style settings.
struct ParityRow {
  const wchar_t* longName;
  const wchar_t* shortName;
};

// Indexed by the parity value of the serial line-control structure.
constexpr ParityRow kParity[] = {
    {L"none", L"N"}, {L"odd", L"O"}, {L"even", L"E"}, {L"mark", L"M"}, {L"space", L"S"},
};

// Ties each row index to its parity constant, so GetParityName can index by the raw byte and treat
// anything from SPACE_PARITY + 1 up as unknown.
static_assert(NO_PARITY == 0 && ODD_PARITY == 1 && EVEN_PARITY == 2 && MARK_PARITY == 3 && SPACE_PARITY == 4 &&
              std::size(kParity) == SPACE_PARITY + 1);

// Indexed by the stop-bits value of the serial line-control structure.
constexpr const wchar_t* kStopBits[] = {L"1", L"1.5", L"2"};
// The same tie for stop bits: values 0, 1 and 2 map to rows, anything larger is unknown.
static_assert(STOP_BIT_1 == 0 && STOP_BITS_1_5 == 1 && STOP_BITS_2 == 2 && std::size(kStopBits) == STOP_BITS_2 + 1);

// Returned for parity and stop-bits values that have no row.
constexpr const wchar_t* kUnknown = L"unknown";

// Text of a status code without a name. One per thread, because the user-
// interface thread and the compare thread name statuses at the same time.
thread_local wchar_t StatusNameBuffer[StatusNameBufferUnits];

}  // namespace

// Built at compile time from the table, one name per major, in the order MajorsInOrder checks.
constexpr std::array<const wchar_t*, IrpMajorCount> IrpMajorNames =
    Column<IrpMajorCount>(kIrpMajors, &IrpMajorRow::name);
constexpr std::array<const wchar_t*, IrpMajorCount> IrpMajorDescriptions =
    Column<IrpMajorCount>(kIrpMajors, &IrpMajorRow::description);
// One entry longer than the table, so its last entry stays a null pointer; GetIoctlName itself
// reads only the first IoctlCount entries.
constexpr std::array<const wchar_t*, IoctlCount + 1> IoctlNames =
    Column<IoctlCount + 1>(kSerialIoctls, &IoctlRow::name);
constexpr std::array<const wchar_t*, IoctlCount> IoctlDescriptions =
    Column<IoctlCount>(kSerialIoctls, &IoctlRow::description);

// Negative or too large majors give a null pointer rather than text, so callers must handle null.
const wchar_t* GetIrpMajorName(std::int32_t major) {
  if (major < 0 || major >= IrpMajorCount) return nullptr;
  return IrpMajorNames[static_cast<std::size_t>(major)];
}

const wchar_t* GetIoctlName(std::uint32_t code) {
  // Only bits 2 to 9, the low eight bits of the function field, are read; device type, access and
  // method are ignored here, unlike in GetRecordClass. Function 1 gives IoctlNames[0],
  // IOCTL_SERIAL_SET_BAUD_RATE; function 0 or a number past IoctlCount gives null.
  const std::uint32_t function = (code >> 2) & 0xFF;
  if (function < 1 || function > static_cast<std::uint32_t>(IoctlCount)) return nullptr;
  return IoctlNames[function - 1];
}

// lower_bound needs NtStatusNames sorted by ascending code; a found entry is used only when its
// code matches exactly.
const wchar_t* GetNtStatusName(std::uint32_t status) {
  const NtStatusNameEntry* end = std::end(NtStatusNames);
  const NtStatusNameEntry* entry =
      std::lower_bound(std::begin(NtStatusNames), end, status,
                       [](const NtStatusNameEntry& e, std::uint32_t code) { return e.code < code; });
  if (entry != end && entry->code == status) return entry->name;
  // A status without a name is printed as a signed decimal into this thread's buffer: an unnamed
  // 0xE0000000 gives -536870912. The text stays valid only until the next miss on the same thread.
  std::swprintf(StatusNameBuffer, StatusNameBufferUnits, L"%d", static_cast<int>(static_cast<std::int32_t>(status)));
  return StatusNameBuffer;
}

// Read and write majors are classed by major alone, any other major except device control is
// Other, and a device control is split by its control code below.
RecordClass GetRecordClass(std::uint32_t majorFunction, std::uint32_t ioControlCode) {
  if (majorFunction == kMajorRead) return Read;
  if (majorFunction == kMajorWrite) return Write;
  if (majorFunction != kMajorDeviceControl) return Other;
  // The whole code counts: a function number under another device type,
  // access or method is not a serial request.
  const std::uint32_t first = SerialIoctlCode(1);
  const std::uint32_t last = SerialIoctlCode(IoctlCount);
  // Codes outside the serial range, or with a nonzero method in the low two bits, are IoctlOther.
  // Since the function field starts at bit 2, consecutive function numbers are 4 apart:
  // SerialIoctlCode(3) minus SerialIoctlCode(1) is 8, giving row 2, IOCTL_SERIAL_SET_LINE_CONTROL.
  if (ioControlCode < first || ioControlCode > last || (ioControlCode & 3) != 0) return IoctlOther;
  return kSerialIoctls[(ioControlCode - first) / 4].recordClass;
}

// Values 0 to 4 index the table; shortForm picks the letter, such as E for even, over the word.
const wchar_t* GetParityName(std::uint8_t parity, bool shortForm) {
  if (parity >= std::size(kParity)) return kUnknown;
  return shortForm ? kParity[parity].shortName : kParity[parity].longName;
}

// The stop-bits text is the same in both forms, so shortForm is ignored.
const wchar_t* GetStopBitsName(std::uint8_t stopBits, bool /*shortForm*/) {
  if (stopBits >= std::size(kStopBits)) return kUnknown;
  return kStopBits[stopBits];
}

// The two settings are tested in turn; a combination matching neither, including no flow control
// at all, gives an empty string rather than a name.
const wchar_t* GetFlowControlName(std::uint32_t controlHandShake, std::uint32_t flowReplace, bool shortForm) {
  constexpr std::uint32_t handshakes = SERIAL_DTR_HANDSHAKE | SERIAL_CTS_HANDSHAKE | SERIAL_DSR_HANDSHAKE;
  constexpr std::uint32_t autoXonXoff = SERIAL_AUTO_TRANSMIT | SERIAL_AUTO_RECEIVE;

  // XON/XOFF needs DTR control on and none of the DTR, CTS or DSR handshakes, with automatic
  // transmit and receive plus RTS control on and RTS handshake off. For example, DTR control with
  // AUTO_TRANSMIT, AUTO_RECEIVE and RTS_CONTROL gives X or XON/XOFF.
  const bool xonXoff = (controlHandShake & SERIAL_DTR_CONTROL) != 0 && (controlHandShake & handshakes) == 0 &&
                       (flowReplace & (autoXonXoff | SERIAL_RTS_CONTROL)) == (autoXonXoff | SERIAL_RTS_CONTROL) &&
                       (flowReplace & SERIAL_RTS_HANDSHAKE) == 0;
  if (xonXoff) return shortForm ? L"X" : L"XON/XOFF";

  // Hardware flow control needs all three handshakes in controlHandShake and, in flowReplace, RTS
  // handshake with neither automatic transmit nor receive; RTS control may be set or not.
  const bool hardware = (controlHandShake & handshakes) == handshakes &&
                        (flowReplace & (SERIAL_RTS_HANDSHAKE | autoXonXoff)) == SERIAL_RTS_HANDSHAKE;
  if (hardware) return shortForm ? L"P" : L"hardware flow control";
  // Anything else has no name, in either form.
  return L"";
}
