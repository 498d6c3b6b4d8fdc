// Serial port device interface: the control codes of the serial device type and the
// structures they carry, with the values and layouts of the Windows serial interface.
// Self-contained (fixed-width types only): the serial port driver, the port host's
// fronts and the program's decoders all take them from here.
//
// Layouts (bytes):  SERIAL_BAUD_RATE 4, SERIAL_QUEUE_SIZE 8, SERIAL_LINE_CONTROL 3,
// SERIAL_TIMEOUTS 20, SERIAL_CHARS 6, SERIAL_HANDFLOW 16, SERIAL_STATUS 20,
// SERIAL_XOFF_COUNTER 12, SERIAL_COMMPROP 64, SERIALPERF_STATS 24.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/requests.h"

namespace kvproto {
// The serial device type's control codes: buffered, any access.
constexpr std::uint32_t SerialControlCode(std::uint32_t function) {
  // Places the serial device type 0x1b in bits 31-16 with access and method both zero, so each
  // code comes to 0x1B0000 plus four times the function number. The function must fit the 12 bits
  // of 13-2; larger numbers would spill into the access bits.
  return ControlCode(kDeviceTypeSerialPort, function, kMethodBuffered, kAnyAccess);
}
// Equals the highest function number below because the numbering starts at 1 and has no gaps; the
// list and this count have to change together.
constexpr std::uint32_t kSerialFunctionCount = 39;  // function numbers 1 to 39
}  // namespace kvproto

// ---- control codes: function numbers 1 to 39 of the serial device type
constexpr std::uint32_t IOCTL_SERIAL_SET_BAUD_RATE = kvproto::SerialControlCode(1);
constexpr std::uint32_t IOCTL_SERIAL_SET_QUEUE_SIZE = kvproto::SerialControlCode(2);
constexpr std::uint32_t IOCTL_SERIAL_SET_LINE_CONTROL = kvproto::SerialControlCode(3);
constexpr std::uint32_t IOCTL_SERIAL_SET_BREAK_ON = kvproto::SerialControlCode(4);
constexpr std::uint32_t IOCTL_SERIAL_SET_BREAK_OFF = kvproto::SerialControlCode(5);
constexpr std::uint32_t IOCTL_SERIAL_IMMEDIATE_CHAR = kvproto::SerialControlCode(6);
constexpr std::uint32_t IOCTL_SERIAL_SET_TIMEOUTS = kvproto::SerialControlCode(7);
constexpr std::uint32_t IOCTL_SERIAL_GET_TIMEOUTS = kvproto::SerialControlCode(8);
constexpr std::uint32_t IOCTL_SERIAL_SET_DTR = kvproto::SerialControlCode(9);
constexpr std::uint32_t IOCTL_SERIAL_CLR_DTR = kvproto::SerialControlCode(10);
constexpr std::uint32_t IOCTL_SERIAL_RESET_DEVICE = kvproto::SerialControlCode(11);
constexpr std::uint32_t IOCTL_SERIAL_SET_RTS = kvproto::SerialControlCode(12);
constexpr std::uint32_t IOCTL_SERIAL_CLR_RTS = kvproto::SerialControlCode(13);
constexpr std::uint32_t IOCTL_SERIAL_SET_XOFF = kvproto::SerialControlCode(14);
constexpr std::uint32_t IOCTL_SERIAL_SET_XON = kvproto::SerialControlCode(15);
constexpr std::uint32_t IOCTL_SERIAL_GET_WAIT_MASK = kvproto::SerialControlCode(16);
constexpr std::uint32_t IOCTL_SERIAL_SET_WAIT_MASK = kvproto::SerialControlCode(17);
constexpr std::uint32_t IOCTL_SERIAL_WAIT_ON_MASK = kvproto::SerialControlCode(18);
constexpr std::uint32_t IOCTL_SERIAL_PURGE = kvproto::SerialControlCode(19);
constexpr std::uint32_t IOCTL_SERIAL_GET_BAUD_RATE = kvproto::SerialControlCode(20);
constexpr std::uint32_t IOCTL_SERIAL_GET_LINE_CONTROL = kvproto::SerialControlCode(21);
constexpr std::uint32_t IOCTL_SERIAL_GET_CHARS = kvproto::SerialControlCode(22);
constexpr std::uint32_t IOCTL_SERIAL_SET_CHARS = kvproto::SerialControlCode(23);
constexpr std::uint32_t IOCTL_SERIAL_GET_HANDFLOW = kvproto::SerialControlCode(24);
constexpr std::uint32_t IOCTL_SERIAL_SET_HANDFLOW = kvproto::SerialControlCode(25);
constexpr std::uint32_t IOCTL_SERIAL_GET_MODEMSTATUS = kvproto::SerialControlCode(26);
constexpr std::uint32_t IOCTL_SERIAL_GET_COMMSTATUS = kvproto::SerialControlCode(27);
constexpr std::uint32_t IOCTL_SERIAL_XOFF_COUNTER = kvproto::SerialControlCode(28);
constexpr std::uint32_t IOCTL_SERIAL_GET_PROPERTIES = kvproto::SerialControlCode(29);
constexpr std::uint32_t IOCTL_SERIAL_GET_DTRRTS = kvproto::SerialControlCode(30);
constexpr std::uint32_t IOCTL_SERIAL_LSRMST_INSERT = kvproto::SerialControlCode(31);
constexpr std::uint32_t IOCTL_SERIAL_CONFIG_SIZE = kvproto::SerialControlCode(32);
constexpr std::uint32_t IOCTL_SERIAL_GET_COMMCONFIG = kvproto::SerialControlCode(33);
constexpr std::uint32_t IOCTL_SERIAL_SET_COMMCONFIG = kvproto::SerialControlCode(34);
constexpr std::uint32_t IOCTL_SERIAL_GET_STATS = kvproto::SerialControlCode(35);
constexpr std::uint32_t IOCTL_SERIAL_CLEAR_STATS = kvproto::SerialControlCode(36);
constexpr std::uint32_t IOCTL_SERIAL_GET_MODEM_CONTROL = kvproto::SerialControlCode(37);
constexpr std::uint32_t IOCTL_SERIAL_SET_MODEM_CONTROL = kvproto::SerialControlCode(38);
constexpr std::uint32_t IOCTL_SERIAL_SET_FIFO_CONTROL = kvproto::SerialControlCode(39);

// These pin the derivation to fixed values: function 1 gives 0x1B0000 + 4 = 0x1B0004, and function
// 39 gives 0x1B0000 + 156 = 0x1B009C. A change to ControlCode or to the device type then fails the
// build instead of changing the codes on the wire.
static_assert(IOCTL_SERIAL_SET_BAUD_RATE == 0x1B0004);
static_assert(IOCTL_SERIAL_GET_MODEMSTATUS == 0x1B0068);
static_assert(IOCTL_SERIAL_GET_COMMCONFIG == 0x1B0084);
static_assert(IOCTL_SERIAL_SET_FIFO_CONTROL == 0x1B009C);

// ---- structures
struct SERIAL_BAUD_RATE {
  std::uint32_t BaudRate;
};

// Two 32-bit sizes, input first and output second, 8 bytes with no padding.
struct SERIAL_QUEUE_SIZE {
  std::uint32_t InSize;
  std::uint32_t OutSize;
};

// Three single bytes give 3 bytes with no padding, so the structure never carries a slack byte.
// StopBits and Parity take the enumerated STOP_* and *_PARITY values below, not bit flags.
struct SERIAL_LINE_CONTROL {
  std::uint8_t StopBits;
  std::uint8_t Parity;
  std::uint8_t WordLength;
};

// All five fields are milliseconds in the usual Windows sense, a total timeout being multiplier ×
// bytes + constant. For example, a 10-byte read with a multiplier of 2 and a constant of 100 is
// allowed 120 ms.
struct SERIAL_TIMEOUTS {
  std::uint32_t ReadIntervalTimeout;
  std::uint32_t ReadTotalTimeoutMultiplier;
  std::uint32_t ReadTotalTimeoutConstant;
  std::uint32_t WriteTotalTimeoutMultiplier;
  std::uint32_t WriteTotalTimeoutConstant;
};

// Six single-byte characters with no padding, in the fixed order the layout table gives.
struct SERIAL_CHARS {
  std::uint8_t EofChar;
  std::uint8_t ErrorChar;
  std::uint8_t BreakChar;
  std::uint8_t EventChar;
  std::uint8_t XonChar;
  std::uint8_t XoffChar;
};

// ControlHandShake takes the SERIAL_DTR_*, *_HANDSHAKE, SERIAL_DSR_SENSITIVITY and
// SERIAL_ERROR_ABORT bits, and FlowReplace takes the SERIAL_AUTO_* and SERIAL_RTS_* bits. The two
// limits are signed 32-bit values.
struct SERIAL_HANDFLOW {
  std::uint32_t ControlHandShake;
  std::uint32_t FlowReplace;
  std::int32_t XonLimit;
  std::int32_t XoffLimit;
};

// Four 32-bit fields make 16 bytes and the two flag bytes make 18. Alignment to 4 pads the
// structure to the 20 that the check below expects.
struct SERIAL_STATUS {
  std::uint32_t Errors;
  std::uint32_t HoldReasons;
  std::uint32_t AmountInInQueue;
  std::uint32_t AmountInOutQueue;
  std::uint8_t EofReceived;
  std::uint8_t WaitForImmediate;
};

// The fields add up to 4 + 4 + 1 = 9 bytes, and alignment pads the structure to 12.
struct SERIAL_XOFF_COUNTER {
  std::uint32_t Timeout;
  std::int32_t Counter;
  std::uint8_t XoffChar;
};

// ServiceMask takes SERIAL_SP_SERIALCOMM, ProvSubType the SERIAL_SP_RS232 kind of values and
// ProvCapabilities the SERIAL_PCF_* bits. SettableParams takes SERIAL_SP_PARITY and its
// neighbours, and SettableBaud the SERIAL_BAUD_* bits. The two 16-bit fields sit at 40 and 42,
// which keeps CurrentTxQueue aligned at 44.
struct SERIAL_COMMPROP {
  std::uint16_t PacketLength;
  std::uint16_t PacketVersion;
  std::uint32_t ServiceMask;
  std::uint32_t Reserved1;
  std::uint32_t MaxTxQueue;
  std::uint32_t MaxRxQueue;
  std::uint32_t MaxBaud;
  std::uint32_t ProvSubType;
  std::uint32_t ProvCapabilities;
  std::uint32_t SettableParams;
  std::uint32_t SettableBaud;
  std::uint16_t SettableData;
  std::uint16_t SettableStopParity;
  std::uint32_t CurrentTxQueue;
  std::uint32_t CurrentRxQueue;
  std::uint32_t ProvSpec1;
  std::uint32_t ProvSpec2;
  // It is declared with one element and starts at offset 60, so it ends at 62. The last two of the
  // 64 bytes that sizeof reports are padding.
  char16_t ProvChar[1];
};

// Six 32-bit counters, 24 bytes.
struct SERIALPERF_STATS {
  std::uint32_t ReceivedCount;
  std::uint32_t TransmittedCount;
  std::uint32_t FrameErrorCount;
  std::uint32_t SerialOverrunErrorCount;
  std::uint32_t BufferOverrunErrorCount;
  std::uint32_t ParityErrorCount;
};

// These checks tie each layout to the byte counts in the header comment, so that adding a field or
// widening a type breaks the build.
static_assert(sizeof(SERIAL_BAUD_RATE) == 4);
static_assert(sizeof(SERIAL_QUEUE_SIZE) == 8);
static_assert(sizeof(SERIAL_LINE_CONTROL) == 3);
static_assert(sizeof(SERIAL_TIMEOUTS) == 20);
static_assert(sizeof(SERIAL_CHARS) == 6);
static_assert(sizeof(SERIAL_HANDFLOW) == 16);
static_assert(sizeof(SERIAL_STATUS) == 20);
static_assert(sizeof(SERIAL_XOFF_COUNTER) == 12);
static_assert(sizeof(SERIAL_COMMPROP) == 64);
// The two offset checks pin the 16-bit pair and the character tail, where a change of packing
// would show first.
static_assert(offsetof(SERIAL_COMMPROP, SettableData) == 40);
static_assert(offsetof(SERIAL_COMMPROP, ProvChar) == 60);
static_assert(sizeof(SERIALPERF_STATS) == 24);

// ---- SERIAL_LINE_CONTROL values
constexpr std::uint8_t STOP_BIT_1 = 0;
// The stop-bit and parity values are enumerations counted from 0, so 1.5 stop bits is the value 1.
// They differ from the SERIAL_PARITY_* bits of SERIAL_COMMPROP: ODD_PARITY is 1 here, while
// SERIAL_PARITY_ODD is 0x0200.
constexpr std::uint8_t STOP_BITS_1_5 = 1;
constexpr std::uint8_t STOP_BITS_2 = 2;
constexpr std::uint8_t NO_PARITY = 0;
constexpr std::uint8_t ODD_PARITY = 1;
constexpr std::uint8_t EVEN_PARITY = 2;
constexpr std::uint8_t MARK_PARITY = 3;
constexpr std::uint8_t SPACE_PARITY = 4;

// ---- wait mask events
constexpr std::uint32_t SERIAL_EV_RXCHAR = 0x0001;
// Each event is a single bit, so a wait mask ORs them; for example, RXCHAR | TXEMPTY = 0x0005.
constexpr std::uint32_t SERIAL_EV_RXFLAG = 0x0002;
constexpr std::uint32_t SERIAL_EV_TXEMPTY = 0x0004;
constexpr std::uint32_t SERIAL_EV_CTS = 0x0008;
constexpr std::uint32_t SERIAL_EV_DSR = 0x0010;
constexpr std::uint32_t SERIAL_EV_RLSD = 0x0020;
constexpr std::uint32_t SERIAL_EV_BREAK = 0x0040;
constexpr std::uint32_t SERIAL_EV_ERR = 0x0080;
constexpr std::uint32_t SERIAL_EV_RING = 0x0100;
constexpr std::uint32_t SERIAL_EV_PERR = 0x0200;
constexpr std::uint32_t SERIAL_EV_RX80FULL = 0x0400;
constexpr std::uint32_t SERIAL_EV_EVENT1 = 0x0800;
constexpr std::uint32_t SERIAL_EV_EVENT2 = 0x1000;

// ---- purge flags
constexpr std::uint32_t SERIAL_PURGE_TXABORT = 0x00000001;
// These are bits, so one purge can combine them; all four together give 0x0F.
constexpr std::uint32_t SERIAL_PURGE_RXABORT = 0x00000002;
constexpr std::uint32_t SERIAL_PURGE_TXCLEAR = 0x00000004;
constexpr std::uint32_t SERIAL_PURGE_RXCLEAR = 0x00000008;

// ---- SERIAL_HANDFLOW.ControlHandShake
constexpr std::uint32_t SERIAL_DTR_MASK = 0x03;
// DTR is a two-bit field under SERIAL_DTR_MASK, read as (x & 0x03) and compared with 0x01 or 0x02.
constexpr std::uint32_t SERIAL_DTR_CONTROL = 0x01;
constexpr std::uint32_t SERIAL_DTR_HANDSHAKE = 0x02;
constexpr std::uint32_t SERIAL_CTS_HANDSHAKE = 0x08;
constexpr std::uint32_t SERIAL_DSR_HANDSHAKE = 0x10;
constexpr std::uint32_t SERIAL_DCD_HANDSHAKE = 0x20;
// This is the three output handshakes together: 0x08 | 0x10 | 0x20 = 0x38.
constexpr std::uint32_t SERIAL_OUT_HANDSHAKEMASK = 0x38;
constexpr std::uint32_t SERIAL_DSR_SENSITIVITY = 0x40;
constexpr std::uint32_t SERIAL_ERROR_ABORT = 0x80000000;
// This is the exact complement of every ControlHandShake bit defined above: 0x03 | 0x38 | 0x40 |
// 0x80000000 = 0x8000007B, inverted gives 0x7FFFFF84. A value ANDed with it is nonzero only when
// an undefined bit is set.
constexpr std::uint32_t SERIAL_CONTROL_INVALID = 0x7fffff84;

// ---- SERIAL_HANDFLOW.FlowReplace
constexpr std::uint32_t SERIAL_AUTO_TRANSMIT = 0x01;
constexpr std::uint32_t SERIAL_AUTO_RECEIVE = 0x02;
constexpr std::uint32_t SERIAL_ERROR_CHAR = 0x04;
constexpr std::uint32_t SERIAL_NULL_STRIPPING = 0x08;
constexpr std::uint32_t SERIAL_BREAK_CHAR = 0x10;
// RTS is a two-bit field whose four states 0x00, 0x40, 0x80 and 0xC0 are compared after masking.
// TRANSMIT_TOGGLE equals the whole mask, so a plain bit test for RTS_HANDSHAKE would also match
// toggle.
constexpr std::uint32_t SERIAL_RTS_MASK = 0xc0;
constexpr std::uint32_t SERIAL_RTS_CONTROL = 0x40;
constexpr std::uint32_t SERIAL_RTS_HANDSHAKE = 0x80;
constexpr std::uint32_t SERIAL_TRANSMIT_TOGGLE = 0xc0;
constexpr std::uint32_t SERIAL_XOFF_CONTINUE = 0x80000000;
// This is likewise the complement of the defined FlowReplace bits: 0x1F | 0xC0 | 0x80000000 =
// 0x800000DF, inverted gives 0x7FFFFF20.
constexpr std::uint32_t SERIAL_FLOW_INVALID = 0x7fffff20;

// ---- SERIAL_STATUS.Errors and .HoldReasons
constexpr std::uint32_t SERIAL_ERROR_BREAK = 0x00000001;
constexpr std::uint32_t SERIAL_ERROR_FRAMING = 0x00000002;
constexpr std::uint32_t SERIAL_ERROR_OVERRUN = 0x00000004;
constexpr std::uint32_t SERIAL_ERROR_QUEUEOVERRUN = 0x00000008;
constexpr std::uint32_t SERIAL_ERROR_PARITY = 0x00000010;
// The HoldReasons bits reuse the values of the Errors bits; 0x01 is both SERIAL_ERROR_BREAK and
// SERIAL_TX_WAITING_FOR_CTS. Which one is meant depends only on the field being read.
constexpr std::uint32_t SERIAL_TX_WAITING_FOR_CTS = 0x00000001;
constexpr std::uint32_t SERIAL_TX_WAITING_FOR_DSR = 0x00000002;
constexpr std::uint32_t SERIAL_TX_WAITING_FOR_DCD = 0x00000004;
constexpr std::uint32_t SERIAL_TX_WAITING_FOR_XON = 0x00000008;
constexpr std::uint32_t SERIAL_TX_WAITING_XOFF_SENT = 0x00000010;
constexpr std::uint32_t SERIAL_TX_WAITING_ON_BREAK = 0x00000020;
constexpr std::uint32_t SERIAL_RX_WAITING_FOR_DSR = 0x00000040;

// ---- IOCTL_SERIAL_GET_DTRRTS, GET_MODEMSTATUS, GET/SET_MODEM_CONTROL
constexpr std::uint32_t SERIAL_DTR_STATE = 0x00000001;
constexpr std::uint32_t SERIAL_RTS_STATE = 0x00000002;
// The line states line up with the register bits below. CTS, DSR, RI and DCD equal the
// SERIAL_MSR_* levels 0x10 to 0x80, and DTR and RTS equal SERIAL_MCR_DTR and SERIAL_MCR_RTS.
constexpr std::uint32_t SERIAL_CTS_STATE = 0x00000010;
constexpr std::uint32_t SERIAL_DSR_STATE = 0x00000020;
constexpr std::uint32_t SERIAL_RI_STATE = 0x00000040;
constexpr std::uint32_t SERIAL_DCD_STATE = 0x00000080;
// The low four bits mark a change and the high four hold the current level, each level being its
// change bit shifted left by 4. For example, SERIAL_MSR_DCTS 0x01 pairs with SERIAL_MSR_CTS 0x10.
constexpr std::uint32_t SERIAL_MSR_DCTS = 0x01;
constexpr std::uint32_t SERIAL_MSR_DDSR = 0x02;
constexpr std::uint32_t SERIAL_MSR_TERI = 0x04;
constexpr std::uint32_t SERIAL_MSR_DDCD = 0x08;
constexpr std::uint32_t SERIAL_MSR_CTS = 0x10;
constexpr std::uint32_t SERIAL_MSR_DSR = 0x20;
constexpr std::uint32_t SERIAL_MSR_RI = 0x40;
constexpr std::uint32_t SERIAL_MSR_DCD = 0x80;
constexpr std::uint32_t SERIAL_MCR_DTR = 0x01;
constexpr std::uint32_t SERIAL_MCR_RTS = 0x02;
constexpr std::uint32_t SERIAL_MCR_OUT1 = 0x04;
constexpr std::uint32_t SERIAL_MCR_OUT2 = 0x08;
constexpr std::uint32_t SERIAL_MCR_LOOP = 0x10;

// ---- IOCTL_SERIAL_SET_FIFO_CONTROL
constexpr std::uint32_t SERIAL_IOC_FCR_FIFO_ENABLE = 0x00000001;
constexpr std::uint32_t SERIAL_IOC_FCR_RCVR_RESET = 0x00000002;
constexpr std::uint32_t SERIAL_IOC_FCR_XMIT_RESET = 0x00000004;
constexpr std::uint32_t SERIAL_IOC_FCR_DMA_MODE = 0x00000008;
constexpr std::uint32_t SERIAL_IOC_FCR_RES1 = 0x00000010;
constexpr std::uint32_t SERIAL_IOC_FCR_RES2 = 0x00000020;
// The trigger is a two-bit number in bits 7-6, so both bits set, 0xC0, is level 3.
constexpr std::uint32_t SERIAL_IOC_FCR_RCVR_TRIGGER_LSB = 0x00000040;
constexpr std::uint32_t SERIAL_IOC_FCR_RCVR_TRIGGER_MSB = 0x00000080;

// ---- SERIAL_COMMPROP
constexpr std::uint32_t SERIAL_SP_SERIALCOMM = 0x00000001;
// The subtype values are enumerated, not bits. SERIAL_SP_RS232 and SERIAL_SP_SERIALCOMM are both 1
// but belong to different fields, and SERIAL_SP_PARITY shares the prefix while belonging to
// SettableParams.
constexpr std::uint32_t SERIAL_SP_UNSPECIFIED = 0x00000000;
constexpr std::uint32_t SERIAL_SP_RS232 = 0x00000001;
constexpr std::uint32_t SERIAL_SP_PARALLEL = 0x00000002;
constexpr std::uint32_t SERIAL_SP_RS422 = 0x00000003;
constexpr std::uint32_t SERIAL_SP_RS423 = 0x00000004;
constexpr std::uint32_t SERIAL_SP_RS449 = 0x00000005;
constexpr std::uint32_t SERIAL_SP_MODEM = 0x00000006;
constexpr std::uint32_t SERIAL_SP_FAX = 0x00000021;
constexpr std::uint32_t SERIAL_SP_SCANNER = 0x00000022;
constexpr std::uint32_t SERIAL_SP_BRIDGE = 0x00000100;
constexpr std::uint32_t SERIAL_SP_LAT = 0x00000101;
constexpr std::uint32_t SERIAL_SP_TELNET = 0x00000102;
constexpr std::uint32_t SERIAL_SP_X25 = 0x00000103;
constexpr std::uint32_t SERIAL_PCF_DTRDSR = 0x0001;
constexpr std::uint32_t SERIAL_PCF_RTSCTS = 0x0002;
constexpr std::uint32_t SERIAL_PCF_CD = 0x0004;
constexpr std::uint32_t SERIAL_PCF_PARITY_CHECK = 0x0008;
constexpr std::uint32_t SERIAL_PCF_XONXOFF = 0x0010;
constexpr std::uint32_t SERIAL_PCF_SETXCHAR = 0x0020;
constexpr std::uint32_t SERIAL_PCF_TOTALTIMEOUTS = 0x0040;
constexpr std::uint32_t SERIAL_PCF_INTTIMEOUTS = 0x0080;
constexpr std::uint32_t SERIAL_PCF_SPECIALCHARS = 0x0100;
constexpr std::uint32_t SERIAL_PCF_16BITMODE = 0x0200;
constexpr std::uint32_t SERIAL_SP_PARITY = 0x0001;
constexpr std::uint32_t SERIAL_SP_BAUD = 0x0002;
constexpr std::uint32_t SERIAL_SP_DATABITS = 0x0004;
constexpr std::uint32_t SERIAL_SP_STOPBITS = 0x0008;
constexpr std::uint32_t SERIAL_SP_HANDSHAKING = 0x0010;
constexpr std::uint32_t SERIAL_SP_PARITY_CHECK = 0x0020;
constexpr std::uint32_t SERIAL_SP_CARRIER_DETECT = 0x0040;
// The bits do not rise with speed: 128K is 0x10000, 115200 is 0x20000 and 57600 is 0x40000.
// Compare bits one by one, never by magnitude.
constexpr std::uint32_t SERIAL_BAUD_075 = 0x00000001;
constexpr std::uint32_t SERIAL_BAUD_110 = 0x00000002;
constexpr std::uint32_t SERIAL_BAUD_134_5 = 0x00000004;
constexpr std::uint32_t SERIAL_BAUD_150 = 0x00000008;
constexpr std::uint32_t SERIAL_BAUD_300 = 0x00000010;
constexpr std::uint32_t SERIAL_BAUD_600 = 0x00000020;
constexpr std::uint32_t SERIAL_BAUD_1200 = 0x00000040;
constexpr std::uint32_t SERIAL_BAUD_1800 = 0x00000080;
constexpr std::uint32_t SERIAL_BAUD_2400 = 0x00000100;
constexpr std::uint32_t SERIAL_BAUD_4800 = 0x00000200;
constexpr std::uint32_t SERIAL_BAUD_7200 = 0x00000400;
constexpr std::uint32_t SERIAL_BAUD_9600 = 0x00000800;
constexpr std::uint32_t SERIAL_BAUD_14400 = 0x00001000;
constexpr std::uint32_t SERIAL_BAUD_19200 = 0x00002000;
constexpr std::uint32_t SERIAL_BAUD_38400 = 0x00004000;
constexpr std::uint32_t SERIAL_BAUD_56K = 0x00008000;
constexpr std::uint32_t SERIAL_BAUD_128K = 0x00010000;
constexpr std::uint32_t SERIAL_BAUD_115200 = 0x00020000;
constexpr std::uint32_t SERIAL_BAUD_57600 = 0x00040000;
constexpr std::uint32_t SERIAL_BAUD_USER = 0x10000000;
constexpr std::uint16_t SERIAL_DATABITS_5 = 0x0001;
constexpr std::uint16_t SERIAL_DATABITS_6 = 0x0002;
constexpr std::uint16_t SERIAL_DATABITS_7 = 0x0004;
constexpr std::uint16_t SERIAL_DATABITS_8 = 0x0008;
constexpr std::uint16_t SERIAL_DATABITS_16 = 0x0010;
constexpr std::uint16_t SERIAL_DATABITS_16X = 0x0020;
// The stop bits sit in the low byte and the parities in the high byte of the one
// SettableStopParity field. For example, 1 or 2 stop bits with no or even parity gives 0x0001 |
// 0x0004 | 0x0100 | 0x0400 = 0x0505.
constexpr std::uint16_t SERIAL_STOPBITS_10 = 0x0001;
constexpr std::uint16_t SERIAL_STOPBITS_15 = 0x0002;
constexpr std::uint16_t SERIAL_STOPBITS_20 = 0x0004;
constexpr std::uint16_t SERIAL_PARITY_NONE = 0x0100;
constexpr std::uint16_t SERIAL_PARITY_ODD = 0x0200;
constexpr std::uint16_t SERIAL_PARITY_EVEN = 0x0400;
constexpr std::uint16_t SERIAL_PARITY_MARK = 0x0800;
constexpr std::uint16_t SERIAL_PARITY_SPACE = 0x1000;

// ---- completion statuses particular to serial requests
constexpr std::int32_t STATUS_SERIAL_MORE_WRITES = 0x40000008;
// As NTSTATUS values both are positive with severity bits 01, so they count as success-class
// informational statuses rather than errors.
constexpr std::int32_t STATUS_SERIAL_COUNTER_TIMEOUT = 0x4000000C;
