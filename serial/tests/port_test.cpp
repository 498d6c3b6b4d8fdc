// The port state on its own: every serial control code with a buffer of its exact
// size and one byte short, the values that are refused, and the receive path's
// flow control, event character and status escapes.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "serial/backend_scripted.h"
#include "serial/port.h"
#include "serial/tests/control_cases.h"

namespace serial {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the raw bytes of a value, so any structure can be sent as a control code's input buffer.
template <typename T>
Bytes AsBytes(const T& value) {
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

class PortCoreTest : public ::testing::Test {
 protected:
  // m_line is declared before m_port, so it exists when the port is built on it. The line is
  // opened before the port.
  PortCoreTest() : m_port(m_line) {
    std::string error;
    m_line.Open(error);
    m_port.Open();
  }
  // Sends one control code with buffers exactly as large as the vectors. `information` receives
  // the number of bytes written.
  std::int32_t Send(std::uint32_t code, const Bytes& input, Bytes& output, std::size_t& information) {
    ControlEffects effects;
    return m_port.Control(code, input.data(), input.size(), output.data(), output.size(), information, effects);
  }
  template <typename T>
  std::int32_t Set(std::uint32_t code, const T& value) {
    Bytes output;
    std::size_t information = 0;
    // Passes an empty output buffer, since set codes return no data.
    return Send(code, AsBytes(value), output, information);
  }
  // Expects success with exactly sizeof(T) bytes written, then copies those bytes into a T.
  template <typename T>
  T Get(std::uint32_t code) {
    Bytes output(sizeof(T));
    std::size_t information = 0;
    EXPECT_EQ(Send(code, {}, output, information), kStatusSuccess);
    EXPECT_EQ(information, sizeof(T));
    T value;
    std::memcpy(&value, output.data(), sizeof(T));
    return value;
  }

  ScriptedBackend m_line;
  PortCore m_port;
};

TEST(PortCoreControl, EveryControlCodeWithGoodAndShortBuffers) {
  auto cases = AllControlCodes();
  // The number of cases in AllControlCodes.
  ASSERT_EQ(cases.size(), 39u);
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The mask keeps the device-type half of the code and its two method bits.
    EXPECT_EQ(c.code & 0xFFFF0003u, 0x1B0000u) << "serial device type, buffered";
    // Each code on a port fresh from open, so no case depends on another.
    auto send = [&](const Bytes& input, Bytes& output, std::size_t& information) {
      ScriptedBackend line;
      std::string error;
      line.Open(error);
      PortCore port(line);
      port.Open();
      ControlEffects effects;
      return port.Control(c.code, input.data(), input.size(), output.data(), output.size(), information, effects);
    };
    // The 0xCC fill shows any byte left unwritten. `information` starts at 99, so a call that
    // leaves it unset is caught.
    Bytes output(c.outputSize, 0xCC);
    std::size_t information = 99;
    EXPECT_EQ(send(c.input, output, information), c.status);
    // On success, `information` equals the full output size. On any other status it must be reset
    // to 0.
    EXPECT_EQ(information, c.status == kStatusSuccess ? c.outputSize : 0u);
    if (!c.input.empty()) {
      // One byte short of the required input.
      Bytes shortInput(c.input.begin(), c.input.end() - 1);
      Bytes out(c.outputSize);
      EXPECT_EQ(send(shortInput, out, information), kStatusBufferTooSmall);
      EXPECT_EQ(information, 0u);
    }
    if (c.outputSize > 0) {
      Bytes shortOutput(c.outputSize - 1, 0xCC);
      EXPECT_EQ(send(c.input, shortOutput, information), kStatusBufferTooSmall);
      EXPECT_EQ(information, 0u);
      EXPECT_EQ(shortOutput, Bytes(c.outputSize - 1, 0xCC)) << "nothing written to a short buffer";
    }
  }
}

TEST_F(PortCoreTest, WaitOnMaskPendsOnceAMaskIsSet) {
  // Once the mask is non-zero, a wait has something to wait for and pends instead of completing.
  Set(IOCTL_SERIAL_SET_WAIT_MASK, std::uint32_t{SERIAL_EV_RXCHAR});
  Bytes output(4);
  std::size_t information = 0;
  EXPECT_EQ(Send(IOCTL_SERIAL_WAIT_ON_MASK, {}, output, information), kStatusPending);
}

TEST_F(PortCoreTest, SettingsReadBackAndReachTheLine) {
  EXPECT_EQ(Set(IOCTL_SERIAL_SET_BAUD_RATE, SERIAL_BAUD_RATE{57600}), kStatusSuccess);
  // The fields are stop bits, parity and word length, in that order.
  EXPECT_EQ(Set(IOCTL_SERIAL_SET_LINE_CONTROL, SERIAL_LINE_CONTROL{STOP_BITS_2, ODD_PARITY, 7}), kStatusSuccess);
  EXPECT_EQ(Get<SERIAL_BAUD_RATE>(IOCTL_SERIAL_GET_BAUD_RATE).BaudRate, 57600u);
  auto line = Get<SERIAL_LINE_CONTROL>(IOCTL_SERIAL_GET_LINE_CONTROL);
  EXPECT_EQ(line.WordLength, 7);
  EXPECT_EQ(line.Parity, ODD_PARITY);
  EXPECT_EQ(line.StopBits, STOP_BITS_2);
  LineSettings applied = m_line.Settings();
  EXPECT_EQ(applied.baudRate, 57600u);
  EXPECT_EQ(applied.wordLength, 7);
  // ODD_PARITY reaches the line as parity 1, and STOP_BITS_2 as 2 stop bits.
  EXPECT_EQ(applied.parity, 1);
  EXPECT_EQ(applied.stopBits, 2);

  // All five timeout fields are set. The memcmp below compares every byte read back.
  SERIAL_TIMEOUTS timeouts{10, 20, 30, 40, 50};
  EXPECT_EQ(Set(IOCTL_SERIAL_SET_TIMEOUTS, timeouts), kStatusSuccess);
  auto back = Get<SERIAL_TIMEOUTS>(IOCTL_SERIAL_GET_TIMEOUTS);
  EXPECT_EQ(std::memcmp(&back, &timeouts, sizeof timeouts), 0);

  // Handshake bits, flow bits, then the XON and XOFF limits.
  SERIAL_HANDFLOW flow{SERIAL_CTS_HANDSHAKE | SERIAL_DTR_CONTROL, SERIAL_RTS_HANDSHAKE, 100, 200};
  EXPECT_EQ(Set(IOCTL_SERIAL_SET_HANDFLOW, flow), kStatusSuccess);
  EXPECT_TRUE(m_line.Settings().ctsFlow);
  EXPECT_TRUE(m_line.Settings().rtsFlow);
  auto flowBack = Get<SERIAL_HANDFLOW>(IOCTL_SERIAL_GET_HANDFLOW);
  EXPECT_EQ(std::memcmp(&flowBack, &flow, sizeof flow), 0);
}

struct RefusedCase {
  const char* name;
  std::uint32_t code;
  Bytes input;
};

TEST_F(PortCoreTest, ValuesTheLineCannotTakeAreRefusedAndChangeNothing) {
  const RefusedCase refused[] = {
      {"baud 0", IOCTL_SERIAL_SET_BAUD_RATE, AsBytes(SERIAL_BAUD_RATE{0})},
      {"4 data bits", IOCTL_SERIAL_SET_LINE_CONTROL, AsBytes(SERIAL_LINE_CONTROL{STOP_BIT_1, NO_PARITY, 4})},
      {"9 data bits", IOCTL_SERIAL_SET_LINE_CONTROL, AsBytes(SERIAL_LINE_CONTROL{STOP_BIT_1, NO_PARITY, 9})},
      {"parity 5", IOCTL_SERIAL_SET_LINE_CONTROL, AsBytes(SERIAL_LINE_CONTROL{STOP_BIT_1, 5, 8})},
      {"1.5 stop bits with 8 data bits", IOCTL_SERIAL_SET_LINE_CONTROL,
       AsBytes(SERIAL_LINE_CONTROL{STOP_BITS_1_5, NO_PARITY, 8})},
      {"2 stop bits with 5 data bits", IOCTL_SERIAL_SET_LINE_CONTROL,
       AsBytes(SERIAL_LINE_CONTROL{STOP_BITS_2, NO_PARITY, 5})},
      {"all read timeouts MAXULONG", IOCTL_SERIAL_SET_TIMEOUTS,
       AsBytes(SERIAL_TIMEOUTS{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0})},
      {"invalid handshake bits", IOCTL_SERIAL_SET_HANDFLOW, AsBytes(SERIAL_HANDFLOW{0x04, 0, 0, 0})},
      {"DTR mask 3", IOCTL_SERIAL_SET_HANDFLOW, AsBytes(SERIAL_HANDFLOW{SERIAL_DTR_MASK, 0, 0, 0})},
      {"invalid flow bits", IOCTL_SERIAL_SET_HANDFLOW, AsBytes(SERIAL_HANDFLOW{0, 0x20, 0, 0})},
      {"negative xon limit", IOCTL_SERIAL_SET_HANDFLOW, AsBytes(SERIAL_HANDFLOW{0, 0, -1, 0})},
      {"xoff limit past the buffer", IOCTL_SERIAL_SET_HANDFLOW, AsBytes(SERIAL_HANDFLOW{0, 0, 0, 1 << 20})},
      {"wait mask bit 13", IOCTL_SERIAL_SET_WAIT_MASK, AsBytes(std::uint32_t{0x2000})},
      {"purge nothing", IOCTL_SERIAL_PURGE, AsBytes(std::uint32_t{0})},
      {"purge bit 4", IOCTL_SERIAL_PURGE, AsBytes(std::uint32_t{0x10})},
      {"xoff counter 0", IOCTL_SERIAL_XOFF_COUNTER, AsBytes(SERIAL_XOFF_COUNTER{10, 0, 0x13})},
      {"not a serial code", 0x220000, {}},
  };
  // Taken before the refused calls. The comparison after them shows that none changed the line
  // control.
  auto before = Get<SERIAL_LINE_CONTROL>(IOCTL_SERIAL_GET_LINE_CONTROL);
  for (const RefusedCase& c : refused) {
    SCOPED_TRACE(c.name);
    Bytes output;
    std::size_t information = 0;
    // Every refused value returns invalid parameter, whatever code it was sent with.
    EXPECT_EQ(Send(c.code, c.input, output, information), kStatusInvalidParameter);
  }
  auto after = Get<SERIAL_LINE_CONTROL>(IOCTL_SERIAL_GET_LINE_CONTROL);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  // 9600 is the rate right after open, because every baud change above was refused.
  EXPECT_EQ(Get<SERIAL_BAUD_RATE>(IOCTL_SERIAL_GET_BAUD_RATE).BaudRate, 9600u);
}

TEST_F(PortCoreTest, DtrAndRtsFollowTheirRequestsUnlessAHandshakeOwnsThem) {
  // Existing comment.
  EXPECT_TRUE(m_line.Dtr()) << "DTR control is on by default when the port opens";
  Set(IOCTL_SERIAL_CLR_DTR, 0);
  Set(IOCTL_SERIAL_SET_RTS, 0);
  EXPECT_FALSE(m_line.Dtr());
  EXPECT_TRUE(m_line.Rts());
  // After DTR is cleared and RTS is set, only the RTS bit is reported.
  EXPECT_EQ(Get<std::uint32_t>(IOCTL_SERIAL_GET_DTRRTS), SERIAL_RTS_STATE);
  // In handshake mode DTR and RTS belong to the flow control, so clearing them by request is
  // refused.
  Set(IOCTL_SERIAL_SET_HANDFLOW, SERIAL_HANDFLOW{SERIAL_DTR_HANDSHAKE, SERIAL_RTS_HANDSHAKE, 10, 10});
  EXPECT_EQ(Set(IOCTL_SERIAL_CLR_DTR, 0), kStatusInvalidParameter);
  EXPECT_EQ(Set(IOCTL_SERIAL_CLR_RTS, 0), kStatusInvalidParameter);
  // Writing the modem control register is still accepted. OUT2 reads back, and DTR stays low.
  EXPECT_EQ(Set(IOCTL_SERIAL_SET_MODEM_CONTROL, std::uint32_t{SERIAL_MCR_OUT2}), kStatusSuccess);
  EXPECT_FALSE(m_line.Dtr());
  EXPECT_EQ(Get<std::uint32_t>(IOCTL_SERIAL_GET_MODEM_CONTROL), SERIAL_MCR_OUT2);
}

TEST_F(PortCoreTest, ModemStatusReportsLinesAndTheirChangesOnce) {
  // CTS and DSR both change. With the mask holding CTS and RING, only the CTS event is reported.
  m_line.SetModemInputs(kModemCts | kModemDsr);
  Set(IOCTL_SERIAL_SET_WAIT_MASK, std::uint32_t{SERIAL_EV_CTS | SERIAL_EV_RING});
  EXPECT_EQ(m_port.ModemChanged(), SERIAL_EV_CTS);
  // The first read carries the change bits and clears them, so the second read reports only the
  // line states.
  EXPECT_EQ(Get<std::uint32_t>(IOCTL_SERIAL_GET_MODEMSTATUS),
            SERIAL_MSR_CTS | SERIAL_MSR_DSR | SERIAL_MSR_DCTS | SERIAL_MSR_DDSR);
  EXPECT_EQ(Get<std::uint32_t>(IOCTL_SERIAL_GET_MODEMSTATUS), SERIAL_MSR_CTS | SERIAL_MSR_DSR);
  EXPECT_EQ(m_port.TakeHistory(), SERIAL_EV_CTS);
}

TEST_F(PortCoreTest, ReceivedBytesRaiseEventsAndFillTheBuffer) {
  // The fields are EOF, error, break, event, XON and XOFF characters. '\n' is the event character.
  Set(IOCTL_SERIAL_SET_CHARS, SERIAL_CHARS{0, 0, 0, '\n', 0x11, 0x13});
  Set(IOCTL_SERIAL_SET_WAIT_MASK, std::uint32_t{SERIAL_EV_RXCHAR | SERIAL_EV_RXFLAG});
  const Bytes data = {'o', 'k', '\n'};
  // Any byte raises RXCHAR, and the '\n' also raises RXFLAG. All three bytes stay in the buffer.
  EXPECT_EQ(m_port.AcceptReceived(data.data(), data.size()), SERIAL_EV_RXCHAR | SERIAL_EV_RXFLAG);
  auto status = Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS);
  EXPECT_EQ(status.AmountInInQueue, 3u);
  Bytes got(8);
  got.resize(m_port.TakeReceived(got.data(), got.size()));
  EXPECT_EQ(got, data);
}

TEST_F(PortCoreTest, XoffFromThePeerHoldsTransmissionUntilXon) {
  // With automatic transmit flow, a received 0x13 holds transmission and a received 0x11 releases
  // it.
  Set(IOCTL_SERIAL_SET_HANDFLOW, SERIAL_HANDFLOW{0, SERIAL_AUTO_TRANSMIT, 10, 10});
  const Bytes xoff = {0x13, 'a'};
  m_port.AcceptReceived(xoff.data(), xoff.size());
  EXPECT_EQ(m_port.TransmitHoldReasons(), SERIAL_TX_WAITING_FOR_XON);
  EXPECT_EQ(m_port.BufferedCount(), 1u) << "the flow character is not data";
  const Bytes xon = {0x11};
  m_port.AcceptReceived(xon.data(), xon.size());
  EXPECT_EQ(m_port.TransmitHoldReasons(), 0u);
}

TEST_F(PortCoreTest, AFullBufferAsksThePeerToStopAndOverrunsAreCounted) {
  // The buffer holds 4096 bytes and both limits are 100. After 3996 bytes, 100 are free, which
  // reaches XoffLimit, so the port queues 0x13 for the peer.
  Set(IOCTL_SERIAL_SET_HANDFLOW, SERIAL_HANDFLOW{0, SERIAL_AUTO_RECEIVE, 100, 100});
  Bytes fill(4096 - 100, 'x');
  m_port.AcceptReceived(fill.data(), fill.size());
  std::uint8_t flow = 0;
  ASSERT_TRUE(m_port.TakeFlowCharacter(flow));
  EXPECT_EQ(flow, 0x13);
  // Only 100 bytes are free when these 200 arrive, so the buffer overruns.
  Bytes more(200, 'y');
  m_port.AcceptReceived(more.data(), more.size());
  auto status = Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS);
  EXPECT_EQ(status.Errors, SERIAL_ERROR_QUEUEOVERRUN);
  EXPECT_EQ(Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS).Errors, 0u) << "reading clears errors";
  Bytes drain(4096);
  // Draining empties the buffer below XonLimit, so the port queues 0x11.
  m_port.TakeReceived(drain.data(), drain.size());
  ASSERT_TRUE(m_port.TakeFlowCharacter(flow));
  EXPECT_EQ(flow, 0x11);
}

TEST_F(PortCoreTest, TheEscapeCharacterIsDoubledAndModemChangesAreInserted) {
  // Turns on status insertion in the receive data, with 0xFF as the escape byte.
  Set(IOCTL_SERIAL_LSRMST_INSERT, std::uint8_t{0xFF});
  const Bytes data = {'a', 0xFF};
  m_port.AcceptReceived(data.data(), data.size());
  m_line.SetModemInputs(kModemCts);
  m_port.ModemChanged();
  Bytes got(16);
  got.resize(m_port.TakeReceived(got.data(), got.size()));
  // A data byte equal to the escape arrives as escape followed by 0x00. A modem change arrives as
  // escape, 0x03 and the modem status byte.
  EXPECT_EQ(got, (Bytes{'a', 0xFF, 0x00, 0xFF, 0x03, SERIAL_MSR_CTS | SERIAL_MSR_DCTS}));
}

TEST_F(PortCoreTest, PropertiesDescribeAnRs232Port) {
  auto prop = Get<SERIAL_COMMPROP>(IOCTL_SERIAL_GET_PROPERTIES);
  EXPECT_EQ(prop.PacketLength, sizeof(SERIAL_COMMPROP));
  EXPECT_EQ(prop.ProvSubType, SERIAL_SP_RS232);
  // The receive queue size the flow-control test relies on.
  EXPECT_EQ(prop.CurrentRxQueue, 4096u);
  EXPECT_TRUE(prop.SettableBaud & SERIAL_BAUD_115200);
}

TEST_F(PortCoreTest, BreakAndImmediateCharacterHoldTheLine) {
  // A break holds transmission. An immediate character is accepted but waits until the break ends.
  Set(IOCTL_SERIAL_SET_BREAK_ON, 0);
  EXPECT_TRUE(m_line.BreakOn());
  EXPECT_EQ(m_port.TransmitHoldReasons(), SERIAL_TX_WAITING_ON_BREAK);
  Set(IOCTL_SERIAL_IMMEDIATE_CHAR, std::uint8_t{'!'});
  std::uint8_t c = 0;
  EXPECT_FALSE(m_port.TakeImmediateCharacter(c)) << "nothing leaves during a break";
  // Refused because one immediate character is already waiting.
  EXPECT_EQ(Set(IOCTL_SERIAL_IMMEDIATE_CHAR, std::uint8_t{'?'}), kStatusInvalidParameter);
  EXPECT_EQ(Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS).WaitForImmediate, 1);
  // Ending the break releases the waiting character, so it can be taken now.
  Set(IOCTL_SERIAL_SET_BREAK_OFF, 0);
  ASSERT_TRUE(m_port.TakeImmediateCharacter(c));
  EXPECT_EQ(c, '!');
}

}  // namespace
}  // namespace serial
