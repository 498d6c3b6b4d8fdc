// What a termios change on a pty front stands for: the serial control requests a
// Windows program would have sent for the same settings, in the order it sends them.
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace host {

struct ControlRequest {
  std::uint32_t code;
  std::vector<std::uint8_t> input;
};

// The speed code of a rate outside the table (the kernel's BOTHER): the rate
// itself is then in c_ospeed, as the front reads it with TCGETS2.
inline constexpr speed_t kOtherSpeed = 0010000;

// The baud rate of a termios speed, or none for B0 and unknown speeds.
std::optional<std::uint32_t> BaudOf(speed_t speed);

// The requests for the settings that differ between `before` and `after`: baud rate,
// line control (data bits, parity, stop bits), handflow (CRTSCTS, IXON, IXOFF),
// special characters (VSTART, VSTOP, VEOF) and timeouts (VMIN, VTIME), each once.
std::vector<ControlRequest> RequestsForChange(const termios& before, const termios& after);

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

// SERIAL_SET_LINE_CONTROL with the data bits, parity and stop bits of `settings`.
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

}  // namespace host
