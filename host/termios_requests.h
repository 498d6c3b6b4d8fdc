// What a termios change on a pty front stands for: the serial control requests a
// Windows program would have sent for the same settings, in the order it sends them.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/termios2.h"
#include "protocol/ntddser.h"

namespace host {

struct ControlRequest {
  std::uint32_t code;
  std::vector<std::uint8_t> input;
};

// The speed code of a rate outside the table (the kernel's BOTHER): the rate
// itself is then in c_ospeed, as the front reads it with TCGETS2.
using platform::kOtherSpeed;

// The baud rate of a termios speed, or none for B0 and unknown speeds.
std::optional<std::uint32_t> BaudOf(speed_t speed);

// What a port keeps from one open to the next, as its driver answers for it.
struct PortSettings {
  SERIAL_BAUD_RATE baud{9600};
  SERIAL_LINE_CONTROL line{STOP_BIT_1, NO_PARITY, 8};
  SERIAL_HANDFLOW handFlow{SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL, 0, 0};
  SERIAL_CHARS chars{0x04, 0, 0, 0, 0x11, 0x13};
};

// The requests for the settings that differ between `before` and `after`: baud rate,
// line control (data bits, parity, stop bits), handflow (CRTSCTS, IXON, IXOFF),
// special characters (VSTART, VSTOP, VEOF; before the handflow when XON/XOFF is
// on after the change) and timeouts (VMIN, VTIME), each once.
// What termios has no word for (the XON and XOFF limits, the error, break and
// event characters) goes as `port` keeps it, as a program that reads the port's
// state and sets it again would send it.
std::vector<ControlRequest> RequestsForChange(const termios& before, const termios& after,
                                              const PortSettings& port = {});

// The data bits and parity a front's port is driven with, from the host's
// configuration: a pty cannot carry them from the program (Linux forces 8 data
// bits and no parity on it, whatever the program sets). Parity in the serial
// driver's numbers (NO_PARITY 0, ODD 1, EVEN 2, MARK 3, SPACE 4).
struct FrontLine {
  std::uint8_t dataBits = 8;
  std::uint8_t parity = 0;
  bool operator==(const FrontLine&) const = default;
};

// `settings` with the line's data bits and parity in place of what the pty shows.
void ApplyFrontLine(termios& settings, const FrontLine& line);

// SERIAL_SET_LINE_CONTROL with the data bits, parity and stop bits of `settings`
// (CSTOPB is one and a half stop bits with five data bits, else two).
ControlRequest LineControlRequest(const termios& settings);

// SERIAL_PURGE with the given flags.
ControlRequest PurgeRequest(std::uint32_t flags);

// The timeouts that VMIN and VTIME stand for. The front keeps one read pending
// that ends with whatever data came, so its reads always use "return what is
// there once a byte arrived"; VTIME only shortens the wait for the first byte.
ControlRequest TimeoutsRequest(const termios& settings);

// The settings a front starts with: raw, 8N1, 9600 baud, external processing
// on so that changes are reported to the host.
termios DefaultFrontSettings();

// The settings a front returns to after a close: the defaults with what the
// port kept of `left`, the last settings passed on to it (rate, data bits,
// parity, stop bits, flow control and its characters). A serial port keeps
// these from one open to the next, so the next program sees the rate the port
// runs at, and setting another one is a change that reaches the port.
termios KeptFrontSettings(const termios& left);

// The settings a closed front shows for what `port` keeps: the defaults with the
// port's rate, stop bits, flow control and flow characters. Data bits and parity
// stay 8-N, which is all a pty shows (a configured line is the front's own).
termios FrontSettingsOf(const PortSettings& port);

}  // namespace host
