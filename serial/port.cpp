// The port state's receive path, transmit holds and line events: what a UART's
// interrupt handler would do with each byte and each modem-line change.
#include <algorithm>

#include "serial/port.h"

namespace serial {
namespace {
// Status escapes inserted into the data after the escape character (LSRMST_INSERT).
constexpr std::uint8_t kLsrMstEscape = 0;  // the escape character itself was received
constexpr std::uint8_t kLsrMstMst = 3;     // followed by the modem status register
}  // namespace

// The body runs after every member's own initializer, so m_bufferSize is already 4096 here: DTR
// and RTS start as plain control lines, and both limits become 4096 >> 3 = 512 bytes.
PortCore::PortCore(Backend& backend) : m_backend(backend) {
  m_handFlow.ControlHandShake = SERIAL_DTR_CONTROL;
  m_handFlow.FlowReplace = SERIAL_RTS_CONTROL;
  m_handFlow.XonLimit = static_cast<std::int32_t>(m_bufferSize >> 3);
  m_handFlow.XoffLimit = static_cast<std::int32_t>(m_bufferSize >> 3);
}

// Break is switched off before the line settings are applied. m_xoffSent is cleared before
// ApplyModemLines, so handshake lines come up high. The modem snapshot is taken with no deltas, so
// the first ModemChanged reports only changes made after the open.
void PortCore::Open() {
  m_received.clear();
  m_history = 0;
  m_errors = 0;
  m_breakOn = false;
  m_heldByXoff = false;
  m_xoffSent = false;
  m_flowCharacter = -1;
  m_immediate = -1;
  m_outQueue = 0;
  m_backend.SetBreak(false);
  ApplyLine(m_baud, m_lineControl, m_handFlow, m_chars);
  ApplyModemLines();
  m_modem = m_backend.ModemStatus();
  m_modemDeltas = 0;
}

// Clearing the wait mask means RecordEvents keeps nothing until a new mask is set. Both lines are
// written low whatever the handshake modes are.
void PortCore::Close() {
  m_waitMask = 0;
  m_history = 0;
  m_received.clear();
  if (m_breakOn) m_backend.SetBreak(false);
  m_breakOn = false;
  m_dtr = false;
  m_rts = false;
  m_backend.SetModemControl(false, false);
}

// Builds LineSettings from the arguments rather than the members, so a caller can try new values
// and keep the old members if this returns false; the backend's error text is dropped.
bool PortCore::ApplyLine(const SERIAL_BAUD_RATE& baud, const SERIAL_LINE_CONTROL& line, const SERIAL_HANDFLOW& handFlow,
                         const SERIAL_CHARS& chars) {
  LineSettings settings;
  settings.baudRate = baud.BaudRate;
  settings.wordLength = line.WordLength;
  settings.parity = line.Parity;
  settings.stopBits = line.StopBits;
  settings.ctsFlow = (handFlow.ControlHandShake & SERIAL_CTS_HANDSHAKE) != 0;
  // Compared for equality because SERIAL_TRANSMIT_TOGGLE is a different value in the same RTS
  // field and must not turn on RTS flow.
  settings.rtsFlow = (handFlow.FlowReplace & SERIAL_RTS_MASK) == SERIAL_RTS_HANDSHAKE;
  // XON/XOFF is done here, byte by byte, so the line itself passes them through.
  settings.xonChar = chars.XonChar;
  settings.xoffChar = chars.XoffChar;
  std::string error;
  return m_backend.Configure(settings, error);
}

void PortCore::ApplyModemLines() {
  // A handshake line stays high unless we have asked the peer to stop. Under transmit toggle, RTS
  // follows the last amount passed to SetOutQueueAmount, and it changes only when this method
  // runs.
  switch (m_handFlow.ControlHandShake & SERIAL_DTR_MASK) {
    case SERIAL_DTR_CONTROL:
      m_dtr = true;
      break;
    case SERIAL_DTR_HANDSHAKE:
      m_dtr = !m_xoffSent;
      break;
    default:
      break;  // DTR stays as SET_DTR and CLR_DTR leave it
  }
  switch (m_handFlow.FlowReplace & SERIAL_RTS_MASK) {
    case SERIAL_RTS_CONTROL:
      m_rts = true;
      break;
    case SERIAL_RTS_HANDSHAKE:
      m_rts = !m_xoffSent;
      break;
    case SERIAL_TRANSMIT_TOGGLE:
      m_rts = m_outQueue != 0;
      break;
    default:
      break;
  }
  // Both lines are written every time, even when neither mode changed them.
  m_backend.SetModemControl(m_dtr, m_rts);
}

std::size_t PortCore::ReceiveRoom() const {
  // Clamped at zero so the unsigned subtraction cannot wrap.
  return m_bufferSize > m_received.size() ? m_bufferSize - m_received.size() : 0;
}

// When the buffer is full the byte is dropped, not an older one. Status escapes go through here
// too, so an escape sequence can be cut short at the limit.
void PortCore::PutReceived(std::uint8_t byte) {
  if (m_received.size() < m_bufferSize) {
    m_received.push_back(byte);
    return;
  }
  m_errors |= SERIAL_ERROR_QUEUEOVERRUN;
  ++m_stats.BufferOverrunErrorCount;
}

// ReceivedCount counts every byte, including flow characters and stripped nulls. Under
// auto-transmit, XON and XOFF only change m_heldByXoff and are never buffered or reported. The
// escape character itself is followed by kLsrMstEscape, so a reader can tell it from a status
// insert.
std::uint32_t PortCore::AcceptReceived(const std::uint8_t* data, std::size_t length) {
  std::uint32_t events = 0;
  for (std::size_t i = 0; i < length; ++i) {
    std::uint8_t byte = data[i];
    ++m_stats.ReceivedCount;
    if (m_handFlow.FlowReplace & SERIAL_AUTO_TRANSMIT) {
      if (byte == m_chars.XoffChar) {
        m_heldByXoff = true;
        continue;
      }
      if (byte == m_chars.XonChar) {
        m_heldByXoff = false;
        continue;
      }
    }
    if (byte == 0 && (m_handFlow.FlowReplace & SERIAL_NULL_STRIPPING)) continue;
    events |= SERIAL_EV_RXCHAR;
    if (byte == m_chars.EventChar) events |= SERIAL_EV_RXFLAG;
    PutReceived(byte);
    if (m_escapeChar != 0 && byte == m_escapeChar) PutReceived(kLsrMstEscape);
  }
  // Checked after the loop, and also for an empty call. With 4096 bytes of buffer, 3277 buffered
  // bytes give 32770 >= 32768 and raise the event.
  if (m_received.size() * 10 >= m_bufferSize * 8) events |= SERIAL_EV_RX80FULL;
  UpdateReceiveFlow();
  RecordEvents(events);
  return events & m_waitMask;
}

// Receive-side handshakes: past the XOFF limit the peer is asked to stop (by XOFF, or
// by dropping DTR or RTS when they are handshake lines); once the buffer has drained
// to the XON limit it is let go again.
void PortCore::UpdateReceiveFlow() {
  bool usesFlow = (m_handFlow.FlowReplace & SERIAL_AUTO_RECEIVE) ||
                  (m_handFlow.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_HANDSHAKE ||
                  (m_handFlow.FlowReplace & SERIAL_RTS_MASK) == SERIAL_RTS_HANDSHAKE;
  if (!usesFlow) return;
  std::size_t room = ReceiveRoom();
  // Stop needs m_xoffSent clear and go needs it set, so at most one is true. With the defaults,
  // stop fires when 512 bytes of room remain (3584 buffered), and go fires once the buffer has
  // drained to 512 or fewer.
  bool stop = !m_xoffSent && room <= static_cast<std::size_t>(std::max(m_handFlow.XoffLimit, 0));
  bool go = m_xoffSent && m_received.size() <= static_cast<std::size_t>(std::max(m_handFlow.XonLimit, 0));
  if (!stop && !go) return;
  m_xoffSent = stop;
  // Replaces any flow character not yet sent. Under DTR or RTS handshake alone, only the lines
  // change.
  if (m_handFlow.FlowReplace & SERIAL_AUTO_RECEIVE) m_flowCharacter = stop ? m_chars.XoffChar : m_chars.XonChar;
  ApplyModemLines();
}

std::size_t PortCore::TakeReceived(std::uint8_t* buffer, std::size_t capacity) {
  std::size_t count = std::min(capacity, m_received.size());
  std::copy_n(m_received.begin(), count, buffer);
  m_received.erase(m_received.begin(), m_received.begin() + count);
  // Only a drain can release the peer, so flow is re-checked only when bytes were taken.
  if (count) UpdateReceiveFlow();
  return count;
}

std::uint32_t PortCore::TransmitHoldReasons() {
  std::uint32_t holds = 0;
  // Uses the status cached by the last refresh; this method does not read the lines again.
  std::uint32_t modem = m_modem;
  if ((m_handFlow.ControlHandShake & SERIAL_CTS_HANDSHAKE) && !(modem & SERIAL_MSR_CTS))
    holds |= SERIAL_TX_WAITING_FOR_CTS;
  if ((m_handFlow.ControlHandShake & SERIAL_DSR_HANDSHAKE) && !(modem & SERIAL_MSR_DSR))
    holds |= SERIAL_TX_WAITING_FOR_DSR;
  if ((m_handFlow.ControlHandShake & SERIAL_DCD_HANDSHAKE) && !(modem & SERIAL_MSR_DCD))
    holds |= SERIAL_TX_WAITING_FOR_DCD;
  if (m_heldByXoff) holds |= SERIAL_TX_WAITING_FOR_XON;
  if (m_xoffSent && (m_handFlow.FlowReplace & SERIAL_AUTO_RECEIVE) && !(m_handFlow.FlowReplace & SERIAL_XOFF_CONTINUE))
    holds |= SERIAL_TX_WAITING_XOFF_SENT;
  if (m_breakOn) holds |= SERIAL_TX_WAITING_ON_BREAK;
  return holds;
}

bool PortCore::TakeFlowCharacter(std::uint8_t& character) {
  // A break blocks both characters but keeps them, and -1 marks an empty slot because any byte 0
  // to 255 is valid.
  if (m_flowCharacter < 0 || m_breakOn) return false;
  character = static_cast<std::uint8_t>(m_flowCharacter);
  m_flowCharacter = -1;
  return true;
}

bool PortCore::TakeImmediateCharacter(std::uint8_t& character) {
  if (m_immediate < 0 || m_breakOn) return false;
  character = static_cast<std::uint8_t>(m_immediate);
  m_immediate = -1;
  return true;
}

// A character is put back only into an empty slot, so a newer flow character queued in the
// meantime wins.
void PortCore::ReturnFlowCharacter(std::uint8_t character) {
  if (m_flowCharacter < 0) m_flowCharacter = character;
}

void PortCore::ReturnImmediateCharacter(std::uint8_t character) {
  if (m_immediate < 0) m_immediate = character;
}

std::uint32_t PortCore::RefreshModemStatus() {
  // Only bits within 0xF0 are kept and compared. Deltas build up until GET_MODEMSTATUS clears
  // them. RI records its delta only when the line falls; for example, RI going from set to clear
  // sets TERI.
  std::uint32_t now = m_backend.ModemStatus() & 0xF0;
  std::uint32_t changed = (now ^ m_modem) & 0xF0;
  if (changed & SERIAL_MSR_CTS) m_modemDeltas |= SERIAL_MSR_DCTS;
  if (changed & SERIAL_MSR_DSR) m_modemDeltas |= SERIAL_MSR_DDSR;
  if (changed & SERIAL_MSR_DCD) m_modemDeltas |= SERIAL_MSR_DDCD;
  if ((changed & SERIAL_MSR_RI) && !(now & SERIAL_MSR_RI)) m_modemDeltas |= SERIAL_MSR_TERI;
  m_modem = now;
  return changed;
}

std::uint32_t PortCore::ModemChanged() {
  std::uint32_t changed = RefreshModemStatus();
  std::uint32_t events = 0;
  if (changed & SERIAL_MSR_CTS) events |= SERIAL_EV_CTS;
  if (changed & SERIAL_MSR_DSR) events |= SERIAL_EV_DSR;
  if (changed & SERIAL_MSR_DCD) events |= SERIAL_EV_RLSD;
  // RING is raised on the rising edge, while TERI above marks the falling edge.
  if ((changed & SERIAL_MSR_RI) && (m_modem & SERIAL_MSR_RI)) events |= SERIAL_EV_RING;
  // Inserts escape, kLsrMstMst and the status with its pending deltas. These deltas are not
  // cleared here, so later inserts repeat them until GET_MODEMSTATUS reads them.
  if (changed && m_escapeChar != 0) {
    PutReceived(m_escapeChar);
    PutReceived(kLsrMstMst);
    PutReceived(static_cast<std::uint8_t>(m_modem | m_modemDeltas));
  }
  RecordEvents(events);
  return events & m_waitMask;
}

std::uint32_t PortCore::LineEvent(std::uint32_t lineEvents) {
  std::uint32_t events = 0;
  // Several conditions in one call are all recorded. A break sets its error and event but no
  // statistic.
  if (lineEvents & kLineBreak) {
    m_errors |= SERIAL_ERROR_BREAK;
    events |= SERIAL_EV_BREAK;
  }
  if (lineEvents & kLineFramingError) {
    m_errors |= SERIAL_ERROR_FRAMING;
    ++m_stats.FrameErrorCount;
    events |= SERIAL_EV_ERR;
  }
  if (lineEvents & kLineOverrun) {
    m_errors |= SERIAL_ERROR_OVERRUN;
    ++m_stats.SerialOverrunErrorCount;
    events |= SERIAL_EV_ERR;
  }
  if (lineEvents & kLineParityError) {
    m_errors |= SERIAL_ERROR_PARITY;
    ++m_stats.ParityErrorCount;
    events |= SERIAL_EV_ERR;
  }
  // The break character goes into the data only when SERIAL_BREAK_CHAR is set, after the error
  // bits are recorded.
  if ((lineEvents & kLineBreak) && (m_handFlow.FlowReplace & SERIAL_BREAK_CHAR)) PutReceived(m_chars.BreakChar);
  RecordEvents(events);
  return events & m_waitMask;
}

std::uint32_t PortCore::TransmitEmpty() {
  RecordEvents(SERIAL_EV_TXEMPTY);
  return SERIAL_EV_TXEMPTY & m_waitMask;
}

// Events outside the mask are never kept, so nothing seen before a mask is set can complete a
// later wait.
void PortCore::RecordEvents(std::uint32_t events) { m_history |= events & m_waitMask; }

std::uint32_t PortCore::TakeHistory() {
  std::uint32_t history = m_history;
  m_history = 0;
  return history;
}

// m_errors stays set until GET_COMMSTATUS clears it, so the abort lasts until the status is read.
bool PortCore::AbortingOnError() const { return (m_handFlow.ControlHandShake & SERIAL_ERROR_ABORT) && m_errors != 0; }

}  // namespace serial
