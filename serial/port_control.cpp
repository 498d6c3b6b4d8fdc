// The serial control requests that the port answers at once, with the buffer checks
// of the serial device interface: a short input or output buffer is refused with
// STATUS_BUFFER_TOO_SMALL before any of its contents is looked at, and a value the
// line cannot take with STATUS_INVALID_PARAMETER, leaving the settings as they were.
#include <cstring>

#include "serial/port.h"

namespace serial {
namespace {

// SET_WAIT_MASK refuses any bit outside this mask.
constexpr std::uint32_t kAllEvents = 0x1FFF;
constexpr std::uint32_t kAllPurges =
    SERIAL_PURGE_TXABORT | SERIAL_PURGE_RXABORT | SERIAL_PURGE_TXCLEAR | SERIAL_PURGE_RXCLEAR;
// 1u << 20 is 1,048,576 bytes; a larger InSize is answered with insufficient resources rather than
// invalid parameter.
constexpr std::uint32_t kMaxQueue = 1u << 20;  // larger receive buffers are refused

template <typename T>
bool ReadInput(const void* input, std::size_t length, T& value) {
  // The length is checked before any byte is copied. memcpy means the input needs no alignment,
  // and extra input bytes are ignored.
  if (length < sizeof(T)) return false;
  std::memcpy(&value, input, sizeof(T));
  return true;
}

template <typename T>
std::int32_t WriteOutput(void* output, std::size_t length, const T& value, std::size_t& information) {
  // information is set only on success, so a short buffer leaves the zero that Control stored
  // first.
  if (length < sizeof(T)) return kStatusBufferTooSmall;
  std::memcpy(output, &value, sizeof(T));
  information = sizeof(T);
  return kStatusSuccess;
}

bool ValidLineControl(const SERIAL_LINE_CONTROL& line) {
  // Word lengths 5 to 8 are allowed. 1.5 stop bits need 5-bit words and 2 stop bits need 6 to 8;
  // for example, 5 data bits with 2 stop bits is refused.
  if (line.WordLength < 5 || line.WordLength > 8) return false;
  if (line.Parity > SPACE_PARITY) return false;
  switch (line.StopBits) {
    case STOP_BIT_1:
      return true;
    case STOP_BITS_1_5:
      return line.WordLength == 5;
    case STOP_BITS_2:
      return line.WordLength != 5;
    default:
      return false;
  }
}

SERIAL_COMMPROP Properties(std::size_t bufferSize) {
  SERIAL_COMMPROP prop{};
  prop.PacketLength = sizeof(SERIAL_COMMPROP);
  prop.PacketVersion = 2;
  prop.ServiceMask = SERIAL_SP_SERIALCOMM;
  // Both queue maxima are reported as zero. CurrentRxQueue gives the receive buffer size, which is
  // 4096 until SET_QUEUE_SIZE grows it.
  prop.MaxTxQueue = 0;
  prop.MaxRxQueue = 0;
  prop.MaxBaud = SERIAL_BAUD_USER;
  prop.ProvSubType = SERIAL_SP_RS232;
  prop.ProvCapabilities = SERIAL_PCF_DTRDSR | SERIAL_PCF_RTSCTS | SERIAL_PCF_CD | SERIAL_PCF_PARITY_CHECK |
                          SERIAL_PCF_XONXOFF | SERIAL_PCF_SETXCHAR | SERIAL_PCF_TOTALTIMEOUTS | SERIAL_PCF_INTTIMEOUTS;
  prop.SettableParams = SERIAL_SP_PARITY | SERIAL_SP_BAUD | SERIAL_SP_DATABITS | SERIAL_SP_STOPBITS |
                        SERIAL_SP_HANDSHAKING | SERIAL_SP_PARITY_CHECK | SERIAL_SP_CARRIER_DETECT;
  prop.SettableBaud = SERIAL_BAUD_075 | SERIAL_BAUD_110 | SERIAL_BAUD_134_5 | SERIAL_BAUD_150 | SERIAL_BAUD_300 |
                      SERIAL_BAUD_600 | SERIAL_BAUD_1200 | SERIAL_BAUD_1800 | SERIAL_BAUD_2400 | SERIAL_BAUD_4800 |
                      SERIAL_BAUD_7200 | SERIAL_BAUD_9600 | SERIAL_BAUD_14400 | SERIAL_BAUD_19200 | SERIAL_BAUD_38400 |
                      SERIAL_BAUD_56K | SERIAL_BAUD_128K | SERIAL_BAUD_115200 | SERIAL_BAUD_57600 | SERIAL_BAUD_USER;
  prop.SettableData = SERIAL_DATABITS_5 | SERIAL_DATABITS_6 | SERIAL_DATABITS_7 | SERIAL_DATABITS_8;
  prop.SettableStopParity = SERIAL_STOPBITS_10 | SERIAL_STOPBITS_15 | SERIAL_STOPBITS_20 | SERIAL_PARITY_NONE |
                            SERIAL_PARITY_ODD | SERIAL_PARITY_EVEN | SERIAL_PARITY_MARK | SERIAL_PARITY_SPACE;
  prop.CurrentTxQueue = 0;
  prop.CurrentRxQueue = static_cast<std::uint32_t>(bufferSize);
  return prop;
}

}  // namespace

std::int32_t PortCore::Control(std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                               std::size_t outputLength, std::size_t& information, ControlEffects& effects) {
  // Reset first, so every failing path reports zero output bytes. The effects are only flags; the
  // caller acts on them after this returns.
  information = 0;
  switch (code) {
    case IOCTL_SERIAL_SET_BAUD_RATE: {
      SERIAL_BAUD_RATE baud;
      if (!ReadInput(input, inputLength, baud)) return kStatusBufferTooSmall;
      // Zero is refused before the backend sees it. On any refusal the stored settings are applied
      // again so the line matches the members, and m_baud changes only on success.
      if (baud.BaudRate == 0 || !ApplyLine(baud, m_lineControl, m_handFlow, m_chars)) {
        ApplyLine(m_baud, m_lineControl, m_handFlow, m_chars);
        return kStatusInvalidParameter;
      }
      m_baud = baud;
      return kStatusSuccess;
    }
    case IOCTL_SERIAL_GET_BAUD_RATE:
      return WriteOutput(output, outputLength, m_baud, information);

    case IOCTL_SERIAL_SET_LINE_CONTROL: {
      SERIAL_LINE_CONTROL line;
      if (!ReadInput(input, inputLength, line)) return kStatusBufferTooSmall;
      // The same pattern as the baud rate: validated, tried on the line, and stored only if the
      // backend accepts it; otherwise the old settings are restored.
      if (!ValidLineControl(line) || !ApplyLine(m_baud, line, m_handFlow, m_chars)) {
        ApplyLine(m_baud, m_lineControl, m_handFlow, m_chars);
        return kStatusInvalidParameter;
      }
      m_lineControl = line;
      return kStatusSuccess;
    }
    case IOCTL_SERIAL_GET_LINE_CONTROL:
      return WriteOutput(output, outputLength, m_lineControl, information);

    case IOCTL_SERIAL_SET_TIMEOUTS: {
      SERIAL_TIMEOUTS timeouts;
      if (!ReadInput(input, inputLength, timeouts)) return kStatusBufferTooSmall;
      // Only the all-0xFFFFFFFF read combination is refused; every other value is stored as given.
      if (timeouts.ReadIntervalTimeout == 0xFFFFFFFF && timeouts.ReadTotalTimeoutMultiplier == 0xFFFFFFFF &&
          timeouts.ReadTotalTimeoutConstant == 0xFFFFFFFF)
        return kStatusInvalidParameter;
      m_timeouts = timeouts;
      return kStatusSuccess;
    }
    case IOCTL_SERIAL_GET_TIMEOUTS:
      return WriteOutput(output, outputLength, m_timeouts, information);

    case IOCTL_SERIAL_SET_CHARS: {
      SERIAL_CHARS chars;
      if (!ReadInput(input, inputLength, chars)) return kStatusBufferTooSmall;
      // Equal XON and XOFF characters are refused only while XON/XOFF flow is on. An active escape
      // character may not match either, whatever the flow mode.
      bool usesXonXoff = m_handFlow.FlowReplace & (SERIAL_AUTO_TRANSMIT | SERIAL_AUTO_RECEIVE);
      if (usesXonXoff && chars.XonChar == chars.XoffChar) return kStatusInvalidParameter;
      if (m_escapeChar != 0 && (m_escapeChar == chars.XonChar || m_escapeChar == chars.XoffChar))
        return kStatusInvalidParameter;
      m_chars = chars;
      // The new characters are kept even if the backend refuses them, because the result is not
      // checked.
      ApplyLine(m_baud, m_lineControl, m_handFlow, m_chars);
      return kStatusSuccess;
    }
    case IOCTL_SERIAL_GET_CHARS:
      return WriteOutput(output, outputLength, m_chars, information);

    case IOCTL_SERIAL_SET_HANDFLOW: {
      SERIAL_HANDFLOW flow;
      if (!ReadInput(input, inputLength, flow)) return kStatusBufferTooSmall;
      // A DTR field with both mask bits set is refused, and each limit must lie between 0 and the
      // current buffer size.
      if ((flow.ControlHandShake & SERIAL_CONTROL_INVALID) || (flow.FlowReplace & SERIAL_FLOW_INVALID) ||
          (flow.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_MASK || flow.XonLimit < 0 || flow.XoffLimit < 0 ||
          static_cast<std::size_t>(flow.XonLimit) > m_bufferSize ||
          static_cast<std::size_t>(flow.XoffLimit) > m_bufferSize)
        return kStatusInvalidParameter;
      if ((flow.FlowReplace & (SERIAL_AUTO_TRANSMIT | SERIAL_AUTO_RECEIVE)) && m_chars.XonChar == m_chars.XoffChar)
        return kStatusInvalidParameter;
      if (!ApplyLine(m_baud, m_lineControl, flow, m_chars)) {
        ApplyLine(m_baud, m_lineControl, m_handFlow, m_chars);
        return kStatusInvalidParameter;
      }
      m_handFlow = flow;
      // Leaving auto-transmit drops an XOFF hold. Leaving auto-receive forgets the stop request.
      // The lines are then recomputed, and receive flow is re-checked under the new limits, which
      // can ask the peer to stop at once if the buffer is already past the new XOFF limit.
      if (!(flow.FlowReplace & SERIAL_AUTO_TRANSMIT)) m_heldByXoff = false;
      if (!(flow.FlowReplace & SERIAL_AUTO_RECEIVE) && m_xoffSent) m_xoffSent = false;
      ApplyModemLines();
      UpdateReceiveFlow();
      effects.transmitMayResume = true;
      effects.receiveMayResume = true;
      return kStatusSuccess;
    }
    case IOCTL_SERIAL_GET_HANDFLOW:
      return WriteOutput(output, outputLength, m_handFlow, information);

    case IOCTL_SERIAL_SET_QUEUE_SIZE: {
      SERIAL_QUEUE_SIZE sizes;
      if (!ReadInput(input, inputLength, sizes)) return kStatusBufferTooSmall;
      // A smaller request, for example 1024 with a 4096-byte buffer, succeeds and changes nothing.
      if (sizes.InSize > kMaxQueue) return kStatusInsufficientResources;
      // The buffer only ever grows, so bytes already received are never lost.
      if (sizes.InSize > m_bufferSize) m_bufferSize = sizes.InSize;
      effects.receiveMayResume = true;
      return kStatusSuccess;
    }

    case IOCTL_SERIAL_SET_BREAK_ON:
    case IOCTL_SERIAL_SET_BREAK_OFF: {
      bool on = code == IOCTL_SERIAL_SET_BREAK_ON;
      // While break is on, TransmitHoldReasons reports it and no flow or immediate character is
      // handed out; only turning it off signals a resume.
      m_breakOn = on;
      m_backend.SetBreak(on);
      effects.transmitMayResume = !on;
      return kStatusSuccess;
    }

    case IOCTL_SERIAL_IMMEDIATE_CHAR: {
      std::uint8_t character;
      if (!ReadInput(input, inputLength, character)) return kStatusBufferTooSmall;
      // Only one immediate character at a time: a second one is refused until the first has been
      // taken.
      if (m_immediate >= 0) return kStatusInvalidParameter;
      m_immediate = character;
      effects.transmitMayResume = true;
      return kStatusSuccess;
    }

    case IOCTL_SERIAL_SET_DTR:
    case IOCTL_SERIAL_CLR_DTR:
      // Refused only under DTR handshake. Under DTR control the line is still written, but
      // ApplyModemLines raises it again the next time it runs.
      if ((m_handFlow.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_HANDSHAKE) return kStatusInvalidParameter;
      m_dtr = code == IOCTL_SERIAL_SET_DTR;
      m_backend.SetModemControl(m_dtr, m_rts);
      return kStatusSuccess;

    case IOCTL_SERIAL_SET_RTS:
    case IOCTL_SERIAL_CLR_RTS: {
      std::uint32_t rtsMode = m_handFlow.FlowReplace & SERIAL_RTS_MASK;
      // RTS belongs to the driver under both handshake and transmit toggle.
      if (rtsMode == SERIAL_RTS_HANDSHAKE || rtsMode == SERIAL_TRANSMIT_TOGGLE) return kStatusInvalidParameter;
      m_rts = code == IOCTL_SERIAL_SET_RTS;
      m_backend.SetModemControl(m_dtr, m_rts);
      return kStatusSuccess;
    }

    case IOCTL_SERIAL_RESET_DEVICE:
      // Succeeds without touching any state.
      return kStatusSuccess;

    case IOCTL_SERIAL_SET_XOFF:
      // Acts as if the peer had sent XOFF: no character is sent and no resume is signalled.
      m_heldByXoff = true;
      return kStatusSuccess;
    // Releases both directions, but no XON character is queued; only handshake lines are raised
    // again.
    case IOCTL_SERIAL_SET_XON:
      m_heldByXoff = false;
      if (m_xoffSent) {
        m_xoffSent = false;
        ApplyModemLines();
      }
      effects.transmitMayResume = true;
      return kStatusSuccess;

    case IOCTL_SERIAL_GET_WAIT_MASK:
      return WriteOutput(output, outputLength, m_waitMask, information);
    case IOCTL_SERIAL_SET_WAIT_MASK: {
      std::uint32_t mask;
      if (!ReadInput(input, inputLength, mask)) return kStatusBufferTooSmall;
      if (mask & ~kAllEvents) return kStatusInvalidParameter;
      // A new mask ends the wait in progress, with no event.
      m_waitMask = mask;
      m_history = 0;
      effects.completeWait = true;
      effects.waitResult = 0;
      return kStatusSuccess;
    }
    case IOCTL_SERIAL_WAIT_ON_MASK:
      // The buffer and the mask are checked here, before the caller queues the wait.
      if (outputLength < sizeof(std::uint32_t)) return kStatusBufferTooSmall;
      if (m_waitMask == 0) return kStatusInvalidParameter;
      return kStatusPending;

    case IOCTL_SERIAL_PURGE: {
      std::uint32_t flags;
      if (!ReadInput(input, inputLength, flags)) return kStatusBufferTooSmall;
      // Zero or unknown flags are refused. The abort flags only tell the caller what to do; the
      // clear flags act on the backend at once.
      if (flags == 0 || (flags & ~kAllPurges)) return kStatusInvalidParameter;
      effects.abortWrites = flags & SERIAL_PURGE_TXABORT;
      effects.abortReads = flags & SERIAL_PURGE_RXABORT;
      if (flags & SERIAL_PURGE_TXCLEAR) m_backend.PurgeTransmit();
      if (flags & SERIAL_PURGE_RXCLEAR) {
        m_received.clear();
        m_backend.PurgeReceive();
        // With the buffer emptied, a peer we had stopped is released.
        UpdateReceiveFlow();
        effects.receiveMayResume = true;
      }
      return kStatusSuccess;
    }

    case IOCTL_SERIAL_GET_MODEMSTATUS: {
      // Refreshed first so the answer includes the latest changes. The deltas are cleared only
      // when the output was written, so a short buffer loses none.
      RefreshModemStatus();
      std::uint32_t status = m_modem | m_modemDeltas;
      std::int32_t result = WriteOutput(output, outputLength, status, information);
      if (result == kStatusSuccess) m_modemDeltas = 0;
      return result;
    }

    case IOCTL_SERIAL_GET_COMMSTATUS: {
      SERIAL_STATUS status{};
      // The size is checked before the errors are cleared, so a short buffer keeps them.
      if (outputLength < sizeof status) return kStatusBufferTooSmall;
      status.Errors = m_errors;
      status.HoldReasons = TransmitHoldReasons();
      // Under DTR handshake, a stop request shows as the receive side holding on DSR.
      if (m_xoffSent && (m_handFlow.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_HANDSHAKE)
        status.HoldReasons |= SERIAL_RX_WAITING_FOR_DSR;
      status.AmountInInQueue = static_cast<std::uint32_t>(m_received.size());
      status.AmountInOutQueue = static_cast<std::uint32_t>(m_outQueue);
      status.EofReceived = 0;
      status.WaitForImmediate = m_immediate >= 0;
      m_errors = 0;  // reading the status is what clears the errors
      return WriteOutput(output, outputLength, status, information);
    }

    // The counter's XOFF goes out ahead of the queue, like an immediate character, and
    // the request completes at once: the count of characters received afterwards and
    // the counter's timeout are not followed.
    case IOCTL_SERIAL_XOFF_COUNTER: {
      SERIAL_XOFF_COUNTER counter;
      if (!ReadInput(input, inputLength, counter)) return kStatusBufferTooSmall;
      // Counter must be positive. The counter shares the immediate slot, so it is refused while an
      // immediate character is still waiting.
      if (counter.Counter <= 0) return kStatusInvalidParameter;
      if (m_immediate >= 0) return kStatusInvalidParameter;
      m_immediate = counter.XoffChar;
      effects.transmitMayResume = true;
      return kStatusSuccess;
    }

    case IOCTL_SERIAL_GET_PROPERTIES:
      return WriteOutput(output, outputLength, Properties(m_bufferSize), information);

    case IOCTL_SERIAL_GET_DTRRTS: {
      // Built from the cached values, not read back from the line.
      std::uint32_t lines = (m_dtr ? SERIAL_DTR_STATE : 0) | (m_rts ? SERIAL_RTS_STATE : 0);
      return WriteOutput(output, outputLength, lines, information);
    }

    case IOCTL_SERIAL_LSRMST_INSERT: {
      std::uint8_t escape;
      if (!ReadInput(input, inputLength, escape)) return kStatusBufferTooSmall;
      // Zero turns insertion off. A match with XON or XOFF is refused only while XON/XOFF flow is
      // on.
      if (escape != 0 && (m_handFlow.FlowReplace & (SERIAL_AUTO_TRANSMIT | SERIAL_AUTO_RECEIVE)) &&
          (escape == m_chars.XonChar || escape == m_chars.XoffChar))
        return kStatusInvalidParameter;
      m_escapeChar = escape;
      return kStatusSuccess;
    }

    case IOCTL_SERIAL_CONFIG_SIZE:
      // No provider-specific configuration: the size is zero.
      return WriteOutput(output, outputLength, std::uint32_t{0}, information);

    case IOCTL_SERIAL_GET_STATS:
      return WriteOutput(output, outputLength, m_stats, information);
    case IOCTL_SERIAL_CLEAR_STATS:
      m_stats = SERIALPERF_STATS{};
      return kStatusSuccess;

    case IOCTL_SERIAL_GET_MODEM_CONTROL: {
      // DTR and RTS come from the cached state, and the other bits are those last stored by
      // SET_MODEM_CONTROL.
      std::uint32_t mcr = (m_dtr ? SERIAL_MCR_DTR : 0) | (m_rts ? SERIAL_MCR_RTS : 0) | m_mcrExtra;
      return WriteOutput(output, outputLength, mcr, information);
    }
    case IOCTL_SERIAL_SET_MODEM_CONTROL: {
      std::uint32_t mcr;
      if (!ReadInput(input, inputLength, mcr)) return kStatusBufferTooSmall;
      // Written to the register as it stands, handshakes notwithstanding.
      m_dtr = mcr & SERIAL_MCR_DTR;
      m_rts = mcr & SERIAL_MCR_RTS;
      m_mcrExtra = mcr & (SERIAL_MCR_OUT1 | SERIAL_MCR_OUT2 | SERIAL_MCR_LOOP);
      m_backend.SetModemControl(m_dtr, m_rts);
      return kStatusSuccess;
    }

    case IOCTL_SERIAL_SET_FIFO_CONTROL: {
      std::uint32_t fifo;
      if (!ReadInput(input, inputLength, fifo)) return kStatusBufferTooSmall;
      // Stored as given; only the two reset bits act, and they purge the backend's buffers, not
      // m_received.
      m_fifoControl = fifo;
      if (fifo & SERIAL_IOC_FCR_RCVR_RESET) m_backend.PurgeReceive();
      if (fifo & SERIAL_IOC_FCR_XMIT_RESET) m_backend.PurgeTransmit();
      return kStatusSuccess;
    }

    // Provider-specific configuration blocks: this port has none to get or set.
    case IOCTL_SERIAL_GET_COMMCONFIG:
    case IOCTL_SERIAL_SET_COMMCONFIG:
    // These two codes and every unknown code are answered with invalid parameter, not invalid
    // device request.
    default:
      return kStatusInvalidParameter;
  }
}

}  // namespace serial
