// Termios changes on a front and the serial control requests they stand for.
#include "host/termios_requests.h"

#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/ntddser.h"

namespace host {
namespace {

template <class T>
T As(const ControlRequest& request) {
  T value{};
  EXPECT_EQ(request.input.size(), sizeof value);
  std::memcpy(&value, request.input.data(), std::min(sizeof value, request.input.size()));
  return value;
}

// The codes of `requests` are `codes`, and a baud-rate request first carries
// `rate` (when not 0).
void ExpectRequests(const std::vector<ControlRequest>& requests, const std::vector<std::uint32_t>& codes,
                    std::uint32_t rate, const char* what) {
  std::vector<std::uint32_t> got;
  for (const ControlRequest& r : requests) got.push_back(r.code);
  EXPECT_EQ(got, codes) << what;
  if (rate != 0 && !requests.empty()) {
    EXPECT_EQ(As<SERIAL_BAUD_RATE>(requests[0]).BaudRate, rate) << what;
  }
}

TEST(TermiosRequests, NoChangeAsksNothing) {
  termios settings = DefaultFrontSettings();
  EXPECT_TRUE(RequestsForChange(settings, settings).empty());
}

TEST(TermiosRequests, BaudRatesOfTheTable) {
  struct Case {
    speed_t speed;
    std::uint32_t baud;
  };
  for (Case c :
       {Case{B300, 300}, Case{B9600, 9600}, Case{B115200, 115200}, Case{B921600, 921600}, Case{B4000000, 4000000}}) {
    termios before = DefaultFrontSettings();
    termios after = before;
    cfsetospeed(&after, c.speed);
    cfsetispeed(&after, c.speed);
    std::vector<ControlRequest> requests = RequestsForChange(before, after);
    if (c.baud == 9600) {
      EXPECT_TRUE(requests.empty());
      continue;
    }
    ASSERT_EQ(requests.size(), 1u) << c.baud;
    EXPECT_EQ(requests[0].code, IOCTL_SERIAL_SET_BAUD_RATE);
    EXPECT_EQ(As<SERIAL_BAUD_RATE>(requests[0]).BaudRate, c.baud);
  }
}

TEST(TermiosRequests, ARateOutsideTheTableIsCarried) {
  termios before = DefaultFrontSettings();
  termios after = before;
  after.c_cflag = (after.c_cflag & ~CBAUD) | kOtherSpeed;
  after.c_ospeed = 250000;
  std::vector<ControlRequest> requests = RequestsForChange(before, after);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, IOCTL_SERIAL_SET_BAUD_RATE);
  EXPECT_EQ(As<SERIAL_BAUD_RATE>(requests[0]).BaudRate, 250000u);
  // The same rate again asks nothing; another one asks again.
  EXPECT_TRUE(RequestsForChange(after, after).empty());
  termios faster = after;
  faster.c_ospeed = 256000;
  requests = RequestsForChange(after, faster);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(As<SERIAL_BAUD_RATE>(requests[0]).BaudRate, 256000u);
}

TEST(TermiosRequests, LineControlFromDataBitsParityAndStopBits) {
  struct Case {
    tcflag_t bits;
    std::uint8_t wordLength, parity, stopBits;
  };
  const Case cases[] = {
      {CS7 | PARENB, 7, EVEN_PARITY, STOP_BIT_1},
      {CS8 | PARENB | PARODD, 8, ODD_PARITY, STOP_BIT_1},
      {CS8 | PARENB | PARODD | CMSPAR, 8, MARK_PARITY, STOP_BIT_1},
      {CS8 | PARENB | CMSPAR, 8, SPACE_PARITY, STOP_BIT_1},
      {CS5 | CSTOPB, 5, NO_PARITY, STOP_BITS_1_5},
      {CS5, 5, NO_PARITY, STOP_BIT_1},
      {CS6 | CSTOPB, 6, NO_PARITY, STOP_BITS_2},
      {CS6, 6, NO_PARITY, STOP_BIT_1},
  };
  for (const Case& c : cases) {
    termios before = DefaultFrontSettings();
    termios after = before;
    after.c_cflag = (after.c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB)) | c.bits;
    std::vector<ControlRequest> requests = RequestsForChange(before, after);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, IOCTL_SERIAL_SET_LINE_CONTROL);
    auto line = As<SERIAL_LINE_CONTROL>(requests[0]);
    EXPECT_EQ(line.WordLength, c.wordLength);
    EXPECT_EQ(line.Parity, c.parity);
    EXPECT_EQ(line.StopBits, c.stopBits);
  }
}

// A pty clears PARENB and keeps PARODD and CMSPAR as the program set them:
// without PARENB they say nothing of the line, and no request carries them.
TEST(TermiosRequests, ParityBitsWithoutParityAreNoChange) {
  for (tcflag_t bits : {tcflag_t{PARODD}, tcflag_t{CMSPAR}, tcflag_t{PARODD | CMSPAR}}) {
    termios before = DefaultFrontSettings();
    termios after = before;
    after.c_cflag |= bits;
    EXPECT_TRUE(RequestsForChange(before, after).empty()) << bits;
    EXPECT_TRUE(RequestsForChange(after, before).empty()) << bits;
    after.c_cflag |= CSTOPB;
    std::vector<ControlRequest> requests = RequestsForChange(before, after);
    ASSERT_EQ(requests.size(), 1u);
    auto line = As<SERIAL_LINE_CONTROL>(requests[0]);
    EXPECT_EQ(line.Parity, NO_PARITY);
    EXPECT_EQ(line.StopBits, STOP_BITS_2);
  }
}

TEST(TermiosRequests, HandflowFromHardwareAndSoftwareFlow) {
  termios before = DefaultFrontSettings();
  termios after = before;
  after.c_cflag |= CRTSCTS;
  after.c_iflag |= IXON | IXOFF;
  std::vector<ControlRequest> requests = RequestsForChange(before, after);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, IOCTL_SERIAL_SET_HANDFLOW);
  auto flow = As<SERIAL_HANDFLOW>(requests[0]);
  EXPECT_EQ(flow.ControlHandShake, SERIAL_DTR_CONTROL | SERIAL_CTS_HANDSHAKE);
  EXPECT_EQ(flow.FlowReplace, SERIAL_RTS_HANDSHAKE | SERIAL_AUTO_TRANSMIT | SERIAL_AUTO_RECEIVE);

  requests = RequestsForChange(after, before);
  ASSERT_EQ(requests.size(), 1u);
  flow = As<SERIAL_HANDFLOW>(requests[0]);
  EXPECT_EQ(flow.ControlHandShake, SERIAL_DTR_CONTROL);
  EXPECT_EQ(flow.FlowReplace, SERIAL_RTS_CONTROL);
}

TEST(TermiosRequests, SpecialCharactersAndTimeoutsInOrder) {
  termios before = DefaultFrontSettings();
  termios after = before;
  cfsetospeed(&after, B57600);
  after.c_cc[VSTART] = 'Q';
  after.c_cc[VSTOP] = 'S';
  after.c_cc[VMIN] = 0;
  after.c_cc[VTIME] = 5;
  std::vector<ControlRequest> requests = RequestsForChange(before, after);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].code, IOCTL_SERIAL_SET_BAUD_RATE);
  EXPECT_EQ(requests[1].code, IOCTL_SERIAL_SET_CHARS);
  auto chars = As<SERIAL_CHARS>(requests[1]);
  EXPECT_EQ(chars.XonChar, 'Q');
  EXPECT_EQ(chars.XoffChar, 'S');
  EXPECT_EQ(requests[2].code, IOCTL_SERIAL_SET_TIMEOUTS);
  auto timeouts = As<SERIAL_TIMEOUTS>(requests[2]);
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 0xFFFFFFFFu);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0xFFFFFFFFu);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 500u);
}

// A port takes no XON/XOFF flow control while its two characters are the
// same, nor such characters while it uses that flow control: turned on, the
// characters go first; turned off, the flow control.
TEST(TermiosRequests, XonXoffAndItsCharactersGoInTheOrderAPortTakesThem) {
  termios without = DefaultFrontSettings();
  without.c_cc[VSTART] = 0;
  without.c_cc[VSTOP] = 0;
  termios with = DefaultFrontSettings();
  with.c_iflag |= IXON | IXOFF;
  auto codes = [](const std::vector<ControlRequest>& requests) {
    std::vector<std::uint32_t> result;
    for (const ControlRequest& request : requests) result.push_back(request.code);
    return result;
  };
  EXPECT_EQ(codes(RequestsForChange(without, with)),
            (std::vector<std::uint32_t>{IOCTL_SERIAL_SET_CHARS, IOCTL_SERIAL_SET_HANDFLOW}));
  EXPECT_EQ(codes(RequestsForChange(with, without)),
            (std::vector<std::uint32_t>{IOCTL_SERIAL_SET_HANDFLOW, IOCTL_SERIAL_SET_CHARS}));
}

TEST(TermiosRequests, PurgeCarriesItsFlags) {
  ControlRequest purge = PurgeRequest(SERIAL_PURGE_RXCLEAR | SERIAL_PURGE_TXCLEAR);
  EXPECT_EQ(purge.code, IOCTL_SERIAL_PURGE);
  EXPECT_EQ(As<std::uint32_t>(purge), SERIAL_PURGE_RXCLEAR | SERIAL_PURGE_TXCLEAR);
}

// A rate of 0 set through termios2 (BOTHER with c_ospeed 0) is a hang-up as
// B0 is: no port takes a rate of 0, and the port keeps the one it had.
TEST(TermiosRequests, ARateOfZeroThroughTermios2IsAHangUp) {
  struct Speed {
    speed_t code;
    std::uint32_t other = 0;  // c_ospeed with kOtherSpeed
  };
  struct Case {
    const char* what;
    Speed before, after;
    std::vector<std::uint32_t> codes;
    std::uint32_t rate = 0;  // of a baud-rate request
  };
  const Speed zero{kOtherSpeed, 0};
  const Case cases[] = {
      {"hang up", {B9600}, zero, {IOCTL_SERIAL_CLR_DTR, IOCTL_SERIAL_CLR_RTS}},
      {"hang up from outside the table", {kOtherSpeed, 250000}, zero, {IOCTL_SERIAL_CLR_DTR, IOCTL_SERIAL_CLR_RTS}},
      {"back at the port's rate", zero, {B9600}, {IOCTL_SERIAL_SET_DTR, IOCTL_SERIAL_SET_RTS}},
      {"back outside the table",
       zero,
       {kOtherSpeed, 250000},
       {IOCTL_SERIAL_SET_BAUD_RATE, IOCTL_SERIAL_SET_DTR, IOCTL_SERIAL_SET_RTS},
       250000},
      {"B0 after it", zero, {B0}, {}},
      {"after B0", {B0}, zero, {}},
  };
  for (const Case& c : cases) {
    PortSettings port;
    port.baud.BaudRate = 9600;
    termios before = DefaultFrontSettings();
    termios after = before;
    for (auto [settings, speed] : {std::pair{&before, c.before}, std::pair{&after, c.after}}) {
      cfsetospeed(settings, speed.code == kOtherSpeed ? B0 : speed.code);
      cfsetispeed(settings, speed.code == kOtherSpeed ? B0 : speed.code);
      if (speed.code == kOtherSpeed) {
        settings->c_cflag = (settings->c_cflag & ~CBAUD) | kOtherSpeed;
        settings->c_ispeed = settings->c_ospeed = speed.other;
      }
    }
    const std::vector<ControlRequest> requests = RequestsForChange(before, after, port);
    ExpectRequests(requests, c.codes, c.rate, c.what);
  }
}

}  // namespace
}  // namespace host

namespace host {
namespace {

TEST(TermiosRequests, AConfiguredLineReplacesWhatThePtyShowsAndGoesIntoLineControl) {
  struct Case {
    FrontLine line;
    std::uint8_t parity;
  };
  for (Case c :
       {Case{{8, NO_PARITY}, NO_PARITY}, Case{{7, EVEN_PARITY}, EVEN_PARITY}, Case{{7, ODD_PARITY}, ODD_PARITY},
        Case{{5, MARK_PARITY}, MARK_PARITY}, Case{{6, SPACE_PARITY}, SPACE_PARITY}}) {
    // What a pty shows: 8 bits, no parity, here with two stop bits the program set.
    termios settings = DefaultFrontSettings();
    settings.c_cflag |= CSTOPB;
    ApplyFrontLine(settings, c.line);
    auto line = As<SERIAL_LINE_CONTROL>(LineControlRequest(settings));
    EXPECT_EQ(line.WordLength, c.line.dataBits);
    EXPECT_EQ(line.Parity, c.parity);
    EXPECT_EQ(line.StopBits, c.line.dataBits == 5 ? STOP_BITS_1_5 : STOP_BITS_2);
  }
}

TEST(TermiosRequests, WithAConfiguredLineOnlyTheStopBitsAreAChange) {
  const FrontLine line{7, EVEN_PARITY};
  termios before = DefaultFrontSettings();
  ApplyFrontLine(before, line);
  // The program asked for 7-E and the pty shows 8-N: the front applies the line
  // to what it reads, and nothing changed.
  termios after = DefaultFrontSettings();
  ApplyFrontLine(after, line);
  EXPECT_TRUE(RequestsForChange(before, after).empty());
  after.c_cflag |= CSTOPB;
  std::vector<ControlRequest> requests = RequestsForChange(before, after);
  ASSERT_EQ(requests.size(), 1u);
  auto control = As<SERIAL_LINE_CONTROL>(requests[0]);
  EXPECT_EQ(control.WordLength, 7);
  EXPECT_EQ(control.Parity, EVEN_PARITY);
  EXPECT_EQ(control.StopBits, STOP_BITS_2);
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// What a program left on the port stays for the next one: against the kept
// settings, the next program's own choice is a change, even when it is the
// front's default; what a program set only for itself (canonical mode, echo,
// VMIN and VTIME) goes.
TEST(TermiosRequests, TheNextOpenStartsFromWhatThePortKept) {
  termios left = DefaultFrontSettings();
  cfsetospeed(&left, B19200);
  cfsetispeed(&left, B19200);
  left.c_cflag |= CSTOPB | CRTSCTS;
  left.c_iflag |= IXON;
  left.c_cc[VSTART] = 0x21;
  left.c_lflag |= ICANON | ECHO;
  left.c_lflag &= ~EXTPROC;
  left.c_cc[VMIN] = 0;
  left.c_cc[VTIME] = 5;
  const termios kept = KeptFrontSettings(left);
  // Of what was left only VMIN and VTIME differ: the port's own settings stay.
  const std::vector<ControlRequest> back = RequestsForChange(left, kept);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].code, IOCTL_SERIAL_SET_TIMEOUTS);
  EXPECT_EQ(kept.c_lflag, DefaultFrontSettings().c_lflag);  // raw, changes reported
  EXPECT_EQ(kept.c_cc[VMIN], 1);
  EXPECT_EQ(kept.c_cc[VTIME], 0);

  // The next program asks for 9600 8N1 without flow control: each is a change.
  std::vector<ControlRequest> requests = RequestsForChange(kept, DefaultFrontSettings());
  std::vector<std::uint32_t> codes;
  for (const ControlRequest& r : requests) codes.push_back(r.code);
  EXPECT_EQ(codes, (std::vector<std::uint32_t>{IOCTL_SERIAL_SET_BAUD_RATE, IOCTL_SERIAL_SET_LINE_CONTROL,
                                               IOCTL_SERIAL_SET_HANDFLOW, IOCTL_SERIAL_SET_CHARS}));
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(As<SERIAL_BAUD_RATE>(requests[0]).BaudRate, 9600u);

  // A rate outside the table is kept as well.
  termios other = DefaultFrontSettings();
  other.c_cflag = (other.c_cflag & ~CBAUD) | kOtherSpeed;
  other.c_ospeed = 250000;
  other.c_ispeed = 250000;
  EXPECT_TRUE(RequestsForChange(other, KeptFrontSettings(other)).empty());
  // Nothing left: the defaults.
  EXPECT_TRUE(RequestsForChange(DefaultFrontSettings(), KeptFrontSettings(DefaultFrontSettings())).empty());
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// What a port keeps, whoever set it, as a closed front shows it: what the
// front shows is what the next program's changes are measured against.
TEST(TermiosRequests, AClosedFrontShowsWhatThePortKeeps) {
  struct Case {
    const char* what;
    PortSettings port;
    speed_t speed;
    std::uint32_t otherRate;  // with kOtherSpeed
    tcflag_t cflag;           // of CSTOPB | CRTSCTS
    tcflag_t iflag;           // of IXON | IXOFF
  };
  PortSettings fast;
  fast.baud.BaudRate = 115200;
  PortSettings odd;
  odd.baud.BaudRate = 250000;
  PortSettings none;
  none.baud.BaudRate = 0;
  PortSettings twoStops;
  twoStops.line = {STOP_BITS_2, EVEN_PARITY, 7};
  PortSettings oneAndAHalf;
  oneAndAHalf.line = {STOP_BITS_1_5, NO_PARITY, 5};
  PortSettings hardware;
  hardware.handFlow = {SERIAL_DTR_CONTROL | SERIAL_CTS_HANDSHAKE, SERIAL_RTS_HANDSHAKE, 10, 20};
  PortSettings software;
  software.handFlow = {SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL | SERIAL_AUTO_TRANSMIT | SERIAL_AUTO_RECEIVE, 10, 20};
  PortSettings sendOnly;
  sendOnly.handFlow = {0, SERIAL_AUTO_TRANSMIT, 0, 0};
  const Case cases[] = {
      {"defaults", PortSettings{}, B9600, 0, 0, 0},
      {"a rate of the table", fast, B115200, 0, 0, 0},
      {"a rate outside it", odd, kOtherSpeed, 250000, 0, 0},
      {"no rate", none, B9600, 0, 0, 0},
      {"two stop bits (data bits and parity stay the pty's)", twoStops, B9600, 0, CSTOPB, 0},
      {"one and a half", oneAndAHalf, B9600, 0, CSTOPB, 0},
      {"RTS/CTS", hardware, B9600, 0, CRTSCTS, 0},
      {"XON/XOFF both ways", software, B9600, 0, 0, IXON | IXOFF},
      {"XON/XOFF on sending", sendOnly, B9600, 0, 0, IXON},
  };
  for (const Case& c : cases) {
    const termios shown = FrontSettingsOf(c.port);
    EXPECT_EQ(cfgetospeed(&shown), c.speed) << c.what;
    EXPECT_EQ(cfgetispeed(&shown), c.speed) << c.what;
    if (c.otherRate != 0) {
      EXPECT_EQ(shown.c_ospeed, c.otherRate) << c.what;
    }
    EXPECT_EQ(shown.c_cflag & (CSTOPB | CRTSCTS), c.cflag) << c.what;
    EXPECT_EQ(shown.c_cflag & (CSIZE | PARENB), tcflag_t{CS8}) << c.what;
    EXPECT_EQ(shown.c_iflag & (IXON | IXOFF), c.iflag) << c.what;
    EXPECT_EQ(shown.c_lflag, DefaultFrontSettings().c_lflag) << c.what;
  }
  PortSettings chars;
  chars.chars = {0x1A, 0x3F, 0, 0x0D, 0x21, 0x23};
  const termios shown = FrontSettingsOf(chars);
  EXPECT_EQ(shown.c_cc[VEOF], 0x1A);
  EXPECT_EQ(shown.c_cc[VSTART], 0x21);
  EXPECT_EQ(shown.c_cc[VSTOP], 0x23);
  // A port with the front's defaults shows nothing to change.
  EXPECT_TRUE(RequestsForChange(DefaultFrontSettings(), FrontSettingsOf(PortSettings{})).empty());
}

// Handflow and special characters carry what termios has no word for as the
// port keeps it: the XON and XOFF limits, the error, break and event characters.
TEST(TermiosRequests, WhatTermiosCannotSayGoesAsThePortKeepsIt) {
  PortSettings port;
  port.handFlow = {SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL, 2048, 512};
  port.chars = {0x04, 0x3F, 0x00, 0x0D, 0x11, 0x13};
  termios before = FrontSettingsOf(port);
  termios after = before;
  after.c_iflag |= IXOFF;
  after.c_cc[VSTOP] = 0x14;
  std::vector<ControlRequest> requests = RequestsForChange(before, after, port);
  // XON/XOFF is on after the change: its characters go first.
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(requests[1].code, IOCTL_SERIAL_SET_HANDFLOW);
  auto flow = As<SERIAL_HANDFLOW>(requests[1]);
  EXPECT_EQ(flow.FlowReplace, SERIAL_RTS_CONTROL | SERIAL_AUTO_RECEIVE);
  EXPECT_EQ(flow.XonLimit, 2048);
  EXPECT_EQ(flow.XoffLimit, 512);
  ASSERT_EQ(requests[0].code, IOCTL_SERIAL_SET_CHARS);
  auto chars = As<SERIAL_CHARS>(requests[0]);
  EXPECT_EQ(chars.XoffChar, 0x14);
  EXPECT_EQ(chars.XonChar, 0x11);
  EXPECT_EQ(chars.ErrorChar, 0x3F);
  EXPECT_EQ(chars.EventChar, 0x0D);
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// B0 hangs the line up as on a serial tty: DTR and RTS drop, and a rate raises
// them again; the rate itself is a change only when the port runs at another.
// A line a handshake owns is left to it.
TEST(TermiosRequests, AHangUpDropsAndARateRaisesTheModemLines) {
  struct Case {
    const char* what;
    speed_t before, after;
    tcflag_t flow;           // CRTSCTS of both
    std::uint32_t dtrMode;   // the port's
    std::uint32_t portRate;  // the port's
    std::vector<std::uint32_t> codes;
    std::uint32_t rate = 0;  // of a baud-rate request
  };
  const Case cases[] = {
      {"hang up", B9600, B0, 0, SERIAL_DTR_CONTROL, 9600, {IOCTL_SERIAL_CLR_DTR, IOCTL_SERIAL_CLR_RTS}},
      {"back at the port's rate", B0, B9600, 0, SERIAL_DTR_CONTROL, 9600, {IOCTL_SERIAL_SET_DTR, IOCTL_SERIAL_SET_RTS}},
      {"back at another rate",
       B0,
       B19200,
       0,
       SERIAL_DTR_CONTROL,
       9600,
       {IOCTL_SERIAL_SET_BAUD_RATE, IOCTL_SERIAL_SET_DTR, IOCTL_SERIAL_SET_RTS},
       19200},
      {"RTS is the handshake's", B9600, B0, CRTSCTS, SERIAL_DTR_CONTROL, 9600, {IOCTL_SERIAL_CLR_DTR}},
      {"DTR is the handshake's", B0, B9600, 0, SERIAL_DTR_HANDSHAKE, 9600, {IOCTL_SERIAL_SET_RTS}},
      {"still hung up", B0, B0, 0, SERIAL_DTR_CONTROL, 9600, {}},
  };
  for (const Case& c : cases) {
    PortSettings port;
    port.baud.BaudRate = c.portRate;
    port.handFlow.ControlHandShake = c.dtrMode;
    termios before = DefaultFrontSettings();
    before.c_cflag |= c.flow;
    termios after = before;
    cfsetospeed(&before, c.before);
    cfsetispeed(&before, c.before);
    cfsetospeed(&after, c.after);
    cfsetispeed(&after, c.after);
    const std::vector<ControlRequest> requests = RequestsForChange(before, after, port);
    ExpectRequests(requests, c.codes, c.rate, c.what);
    for (const ControlRequest& r : requests) {
      const bool carriesNothing = r.code == IOCTL_SERIAL_SET_BAUD_RATE || r.input.empty();
      EXPECT_TRUE(carriesNothing) << c.what;
    }
  }
}

}  // namespace
}  // namespace host
