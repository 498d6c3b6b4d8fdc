// Termios settings as serial control requests, for the pty fronts.
#include "host/termios_requests.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "protocol/ntddser.h"

namespace host {
namespace {

struct SpeedBaud {
  speed_t speed;
  std::uint32_t baud;
};

constexpr SpeedBaud kSpeeds[] = {
    {B50, 50},           {B75, 75},           {B110, 110},         {B134, 134},         {B150, 150},
    {B200, 200},         {B300, 300},         {B600, 600},         {B1200, 1200},       {B1800, 1800},
    {B2400, 2400},       {B4800, 4800},       {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
    {B57600, 57600},     {B115200, 115200},   {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
    {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
    {B2000000, 2000000}, {B2500000, 2500000}, {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
};

template <class T>
ControlRequest Make(std::uint32_t code, const T& value) {
  ControlRequest request{code, std::vector<std::uint8_t>(sizeof value)};
  std::memcpy(request.input.data(), &value, sizeof value);
  return request;
}

constexpr tcflag_t kLineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

}  // namespace

std::optional<std::uint32_t> BaudOf(speed_t speed) {
  for (const auto& entry : kSpeeds) {
    if (entry.speed == speed) return entry.baud;
  }
  return std::nullopt;
}

namespace {

// The rate of `settings`: of the table, or outside it (termios2) in c_ospeed.
std::optional<std::uint32_t> RateOf(const termios& settings) {
  const speed_t speed = cfgetospeed(&settings);
  if (speed == kOtherSpeed) return settings.c_ospeed;
  return BaudOf(speed);
}

// Whether `settings` hang the line up: B0, or a rate of 0 set through termios2.
bool HangsUp(const termios& settings) {
  const speed_t speed = cfgetospeed(&settings);
  return speed == B0 || (speed == kOtherSpeed && settings.c_ospeed == 0);
}

}  // namespace

ControlRequest LineControlRequest(const termios& settings) {
  SERIAL_LINE_CONTROL line{};
  switch (settings.c_cflag & CSIZE) {
    case CS5:
      line.WordLength = 5;
      break;
    case CS6:
      line.WordLength = 6;
      break;
    case CS7:
      line.WordLength = 7;
      break;
    default:
      line.WordLength = 8;
      break;
  }
  if ((settings.c_cflag & PARENB) == 0) {
    line.Parity = NO_PARITY;
  } else if ((settings.c_cflag & CMSPAR) != 0) {
    line.Parity = (settings.c_cflag & PARODD) != 0 ? MARK_PARITY : SPACE_PARITY;
  } else {
    line.Parity = (settings.c_cflag & PARODD) != 0 ? ODD_PARITY : EVEN_PARITY;
  }
  // CSTOPB on a line of five data bits is one and a half stop bits, as a
  // serial tty sends them; two with five is no line a serial port takes.
  if ((settings.c_cflag & CSTOPB) == 0) {
    line.StopBits = STOP_BIT_1;
  } else {
    line.StopBits = line.WordLength == 5 ? STOP_BITS_1_5 : STOP_BITS_2;
  }
  return Make(IOCTL_SERIAL_SET_LINE_CONTROL, line);
}

void ApplyFrontLine(termios& settings, const FrontLine& line) {
  settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR);
  switch (line.dataBits) {
    case 5:
      settings.c_cflag |= CS5;
      break;
    case 6:
      settings.c_cflag |= CS6;
      break;
    case 7:
      settings.c_cflag |= CS7;
      break;
    default:
      settings.c_cflag |= CS8;
      break;
  }
  switch (line.parity) {
    case ODD_PARITY:
      settings.c_cflag |= PARENB | PARODD;
      break;
    case EVEN_PARITY:
      settings.c_cflag |= PARENB;
      break;
    case MARK_PARITY:
      settings.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case SPACE_PARITY:
      settings.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
}

ControlRequest PurgeRequest(std::uint32_t flags) { return Make(IOCTL_SERIAL_PURGE, flags); }

ControlRequest TimeoutsRequest(const termios& settings) {
  SERIAL_TIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 0xFFFFFFFF;
  timeouts.ReadTotalTimeoutMultiplier = 0xFFFFFFFF;
  // VMIN 0 with VTIME: wait at most VTIME tenths for the first byte; else wait long.
  timeouts.ReadTotalTimeoutConstant =
      settings.c_cc[VMIN] == 0 && settings.c_cc[VTIME] != 0 ? settings.c_cc[VTIME] * 100u : 0xFFFFFFFE;
  return Make(IOCTL_SERIAL_SET_TIMEOUTS, timeouts);
}

std::vector<ControlRequest> RequestsForChange(const termios& before, const termios& after, const PortSettings& port) {
  std::vector<ControlRequest> requests;
  // B0 (or 0 through termios2) hangs the line up, as on a serial tty, and
  // changes no rate: coming back from it, the rate is a change only when it is
  // not the one the port runs at.
  const bool hangUp = HangsUp(after);
  const bool wasHungUp = HangsUp(before);
  const std::optional<std::uint32_t> rate = hangUp ? std::nullopt : RateOf(after);
  const std::optional<std::uint32_t> wasRate = wasHungUp ? std::optional(port.baud.BaudRate) : RateOf(before);
  if (rate && rate != wasRate) requests.push_back(Make(IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE{*rate}));
  // A change of the line it carries: PARODD and CMSPAR without PARENB (a pty
  // keeps them when it drops the parity a program asked for) are none.
  if ((before.c_cflag & kLineBits) != (after.c_cflag & kLineBits)) {
    ControlRequest line = LineControlRequest(after);
    if (line.input != LineControlRequest(before).input) requests.push_back(std::move(line));
  }
  std::optional<ControlRequest> handFlow, chars;
  if ((before.c_cflag & CRTSCTS) != (after.c_cflag & CRTSCTS) ||
      (before.c_iflag & (IXON | IXOFF)) != (after.c_iflag & (IXON | IXOFF))) {
    SERIAL_HANDFLOW flow{};
    flow.XonLimit = port.handFlow.XonLimit;
    flow.XoffLimit = port.handFlow.XoffLimit;
    flow.ControlHandShake = SERIAL_DTR_CONTROL;
    flow.FlowReplace = SERIAL_RTS_CONTROL;
    if ((after.c_cflag & CRTSCTS) != 0) {
      flow.ControlHandShake |= SERIAL_CTS_HANDSHAKE;
      flow.FlowReplace = SERIAL_RTS_HANDSHAKE;
    }
    if ((after.c_iflag & IXON) != 0) flow.FlowReplace |= SERIAL_AUTO_TRANSMIT;
    if ((after.c_iflag & IXOFF) != 0) flow.FlowReplace |= SERIAL_AUTO_RECEIVE;
    handFlow = Make(IOCTL_SERIAL_SET_HANDFLOW, flow);
  }
  if (before.c_cc[VSTART] != after.c_cc[VSTART] || before.c_cc[VSTOP] != after.c_cc[VSTOP] ||
      before.c_cc[VEOF] != after.c_cc[VEOF]) {
    SERIAL_CHARS special = port.chars;
    special.EofChar = after.c_cc[VEOF];
    special.XonChar = after.c_cc[VSTART];
    special.XoffChar = after.c_cc[VSTOP];
    chars = Make(IOCTL_SERIAL_SET_CHARS, special);
  }
  // A port takes XON/XOFF flow control only with two different characters,
  // and such characters only without it: with the flow control on after the
  // change its characters go first, else the flow control does.
  std::optional<ControlRequest>* order[] = {&handFlow, &chars};
  if ((after.c_iflag & (IXON | IXOFF)) != 0) std::swap(order[0], order[1]);
  for (std::optional<ControlRequest>* request : order) {
    if (*request) requests.push_back(std::move(**request));
  }
  if (before.c_cc[VMIN] != after.c_cc[VMIN] || before.c_cc[VTIME] != after.c_cc[VTIME]) {
    requests.push_back(TimeoutsRequest(after));
  }
  // A hang-up drops DTR and RTS, a rate raises them again, as a Windows
  // program clears and sets them; a line a handshake owns is left to it.
  if (hangUp != wasHungUp) {
    if ((port.handFlow.ControlHandShake & SERIAL_DTR_MASK) != SERIAL_DTR_HANDSHAKE) {
      requests.push_back({hangUp ? IOCTL_SERIAL_CLR_DTR : IOCTL_SERIAL_SET_DTR, {}});
    }
    if ((after.c_cflag & CRTSCTS) == 0) requests.push_back({hangUp ? IOCTL_SERIAL_CLR_RTS : IOCTL_SERIAL_SET_RTS, {}});
  }
  return requests;
}

termios DefaultFrontSettings() {
  termios settings{};
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_lflag |= EXTPROC;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  settings.c_cc[VSTART] = 0x11;
  settings.c_cc[VSTOP] = 0x13;
  settings.c_cc[VEOF] = 0x04;
  cfsetispeed(&settings, B9600);
  cfsetospeed(&settings, B9600);
  return settings;
}

termios KeptFrontSettings(const termios& left) {
  termios kept = DefaultFrontSettings();
  constexpr tcflag_t kPortBits = CBAUD | CIBAUD | kLineBits | CRTSCTS;
  kept.c_cflag = (kept.c_cflag & ~kPortBits) | (left.c_cflag & kPortBits);
  kept.c_ispeed = left.c_ispeed;
  kept.c_ospeed = left.c_ospeed;
  kept.c_iflag = (kept.c_iflag & ~(IXON | IXOFF)) | (left.c_iflag & (IXON | IXOFF));
  for (int c : {VSTART, VSTOP, VEOF}) kept.c_cc[c] = left.c_cc[c];
  return kept;
}

termios FrontSettingsOf(const PortSettings& port) {
  termios settings = DefaultFrontSettings();
  // A rate of 0 would hang the pty up: such a port shows the default.
  if (std::uint32_t baud = port.baud.BaudRate; baud != 0) {
    const auto* entry =
        std::find_if(std::begin(kSpeeds), std::end(kSpeeds), [baud](const SpeedBaud& e) { return e.baud == baud; });
    if (entry != std::end(kSpeeds)) {
      cfsetospeed(&settings, entry->speed);
      cfsetispeed(&settings, entry->speed);
    } else {
      settings.c_cflag = (settings.c_cflag & ~CBAUD) | kOtherSpeed;
      settings.c_ispeed = baud;
      settings.c_ospeed = baud;
    }
  }
  // One and a half stop bits are CSTOPB too, as with five data bits on Linux.
  if (port.line.StopBits != STOP_BIT_1) settings.c_cflag |= CSTOPB;
  if ((port.handFlow.ControlHandShake & SERIAL_CTS_HANDSHAKE) != 0) settings.c_cflag |= CRTSCTS;
  if ((port.handFlow.FlowReplace & SERIAL_AUTO_TRANSMIT) != 0) settings.c_iflag |= IXON;
  if ((port.handFlow.FlowReplace & SERIAL_AUTO_RECEIVE) != 0) settings.c_iflag |= IXOFF;
  settings.c_cc[VSTART] = port.chars.XonChar;
  settings.c_cc[VSTOP] = port.chars.XoffChar;
  settings.c_cc[VEOF] = port.chars.EofChar;
  return settings;
}

}  // namespace host
