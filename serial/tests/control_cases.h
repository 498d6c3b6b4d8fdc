// The 39 serial control codes, each with a valid input of exactly its size and the
// size of its output: the table the port state and the driver are both checked
// against, with a good buffer and a buffer one byte short.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "protocol/ntddser.h"
#include "serial/port.h"

namespace serial {

// Copies the bytes of value into a vector of exactly sizeof(T) bytes. A case's input then has the
// size the driver requires, and dropping its last byte gives an input one byte short. For
// SERIAL_BAUD_RATE{115200} the input is the structure's size, and the short input is one byte
// less.
template <typename T>
std::vector<std::uint8_t> CaseBytes(const T& value) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// One row of the table. The driver test sends input with an output buffer of outputSize and
// expects status. It then repeats the call with each non-empty buffer cut one byte short and
// expects a size error.
struct ControlCase {
  // Used as the trace label when a row fails.
  const char* name;
  std::uint32_t code;
  std::vector<std::uint8_t> input;  // a valid input of exactly the required size
  std::size_t outputSize;           // the required output size
  // Only kStatusSuccess and kStatusInvalidParameter appear. The driver test turns the first into
  // ERROR_SUCCESS and any other into ERROR_INVALID_PARAMETER.
  std::int32_t status;              // with good buffers
};

// Builds the rows anew on each call. The driver test runs them in this order on one open port, so
// a row sees whatever earlier rows set. An empty input means the code takes none, and an
// outputSize of 0 means it returns nothing. IMMEDIATE_CHAR and LSRMST_INSERT take a single byte,
// so their short input is empty.
inline std::vector<ControlCase> AllControlCodes() {
  SERIAL_HANDFLOW flow{SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL, 512, 512};
  SERIAL_XOFF_COUNTER counter{1000, 5, 0x13};
  // WAIT_ON_MASK fails because the test clears the wait mask before each row. GET_COMMCONFIG and
  // SET_COMMCONFIG fail with no buffers at all. The short output of WAIT_ON_MASK is still expected
  // to give a size error, so its size check must come before its mask check.
  return {
      {"SET_BAUD_RATE", IOCTL_SERIAL_SET_BAUD_RATE, CaseBytes(SERIAL_BAUD_RATE{115200}), 0, kStatusSuccess},
      {"SET_QUEUE_SIZE", IOCTL_SERIAL_SET_QUEUE_SIZE, CaseBytes(SERIAL_QUEUE_SIZE{8192, 8192}), 0, kStatusSuccess},
      {"SET_LINE_CONTROL", IOCTL_SERIAL_SET_LINE_CONTROL, CaseBytes(SERIAL_LINE_CONTROL{STOP_BITS_2, EVEN_PARITY, 7}),
       0, kStatusSuccess},
      {"SET_BREAK_ON", IOCTL_SERIAL_SET_BREAK_ON, {}, 0, kStatusSuccess},
      {"SET_BREAK_OFF", IOCTL_SERIAL_SET_BREAK_OFF, {}, 0, kStatusSuccess},
      {"IMMEDIATE_CHAR", IOCTL_SERIAL_IMMEDIATE_CHAR, {0x41}, 0, kStatusSuccess},
      {"SET_TIMEOUTS", IOCTL_SERIAL_SET_TIMEOUTS, CaseBytes(SERIAL_TIMEOUTS{0xFFFFFFFF, 0, 0, 0, 0}), 0,
       kStatusSuccess},
      {"GET_TIMEOUTS", IOCTL_SERIAL_GET_TIMEOUTS, {}, sizeof(SERIAL_TIMEOUTS), kStatusSuccess},
      {"SET_DTR", IOCTL_SERIAL_SET_DTR, {}, 0, kStatusSuccess},
      {"CLR_DTR", IOCTL_SERIAL_CLR_DTR, {}, 0, kStatusSuccess},
      {"RESET_DEVICE", IOCTL_SERIAL_RESET_DEVICE, {}, 0, kStatusSuccess},
      {"SET_RTS", IOCTL_SERIAL_SET_RTS, {}, 0, kStatusSuccess},
      {"CLR_RTS", IOCTL_SERIAL_CLR_RTS, {}, 0, kStatusSuccess},
      {"SET_XOFF", IOCTL_SERIAL_SET_XOFF, {}, 0, kStatusSuccess},
      {"SET_XON", IOCTL_SERIAL_SET_XON, {}, 0, kStatusSuccess},
      {"GET_WAIT_MASK", IOCTL_SERIAL_GET_WAIT_MASK, {}, 4, kStatusSuccess},
      {"SET_WAIT_MASK", IOCTL_SERIAL_SET_WAIT_MASK, CaseBytes(std::uint32_t{SERIAL_EV_RXCHAR}), 0, kStatusSuccess},
      {"WAIT_ON_MASK", IOCTL_SERIAL_WAIT_ON_MASK, {}, 4, kStatusInvalidParameter},  // no mask set yet
      {"PURGE", IOCTL_SERIAL_PURGE, CaseBytes(std::uint32_t{SERIAL_PURGE_RXCLEAR}), 0, kStatusSuccess},
      {"GET_BAUD_RATE", IOCTL_SERIAL_GET_BAUD_RATE, {}, sizeof(SERIAL_BAUD_RATE), kStatusSuccess},
      {"GET_LINE_CONTROL", IOCTL_SERIAL_GET_LINE_CONTROL, {}, sizeof(SERIAL_LINE_CONTROL), kStatusSuccess},
      {"GET_CHARS", IOCTL_SERIAL_GET_CHARS, {}, sizeof(SERIAL_CHARS), kStatusSuccess},
      {"SET_CHARS", IOCTL_SERIAL_SET_CHARS, CaseBytes(SERIAL_CHARS{0x1A, 0, 0, 0x0A, 0x11, 0x13}), 0, kStatusSuccess},
      {"GET_HANDFLOW", IOCTL_SERIAL_GET_HANDFLOW, {}, sizeof(SERIAL_HANDFLOW), kStatusSuccess},
      {"SET_HANDFLOW", IOCTL_SERIAL_SET_HANDFLOW, CaseBytes(flow), 0, kStatusSuccess},
      {"GET_MODEMSTATUS", IOCTL_SERIAL_GET_MODEMSTATUS, {}, 4, kStatusSuccess},
      {"GET_COMMSTATUS", IOCTL_SERIAL_GET_COMMSTATUS, {}, sizeof(SERIAL_STATUS), kStatusSuccess},
      {"XOFF_COUNTER", IOCTL_SERIAL_XOFF_COUNTER, CaseBytes(counter), 0, kStatusSuccess},
      {"GET_PROPERTIES", IOCTL_SERIAL_GET_PROPERTIES, {}, sizeof(SERIAL_COMMPROP), kStatusSuccess},
      {"GET_DTRRTS", IOCTL_SERIAL_GET_DTRRTS, {}, 4, kStatusSuccess},
      {"LSRMST_INSERT", IOCTL_SERIAL_LSRMST_INSERT, {0xFF}, 0, kStatusSuccess},
      {"CONFIG_SIZE", IOCTL_SERIAL_CONFIG_SIZE, {}, 4, kStatusSuccess},
      {"GET_COMMCONFIG", IOCTL_SERIAL_GET_COMMCONFIG, {}, 0, kStatusInvalidParameter},
      {"SET_COMMCONFIG", IOCTL_SERIAL_SET_COMMCONFIG, {}, 0, kStatusInvalidParameter},
      {"GET_STATS", IOCTL_SERIAL_GET_STATS, {}, sizeof(SERIALPERF_STATS), kStatusSuccess},
      {"CLEAR_STATS", IOCTL_SERIAL_CLEAR_STATS, {}, 0, kStatusSuccess},
      {"GET_MODEM_CONTROL", IOCTL_SERIAL_GET_MODEM_CONTROL, {}, 4, kStatusSuccess},
      {"SET_MODEM_CONTROL", IOCTL_SERIAL_SET_MODEM_CONTROL, CaseBytes(std::uint32_t{SERIAL_MCR_DTR}), 0,
       kStatusSuccess},
      {"SET_FIFO_CONTROL", IOCTL_SERIAL_SET_FIFO_CONTROL, CaseBytes(std::uint32_t{SERIAL_IOC_FCR_FIFO_ENABLE}), 0,
       kStatusSuccess},
  };
}

}  // namespace serial
