// The state of one serial port as our serial port driver keeps it: line settings,
// handshake, special characters, timeouts, modem control, the receive buffer, wait
// events, errors and statistics, and the answers to the control requests that complete
// at once. It holds no requests: the driver's dispatch routines queue, pend and
// complete them, holding the port's lock around every call made here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "protocol/ntddser.h"
#include "serial/backend.h"

namespace serial {

// Completion statuses, with their NTSTATUS values, for code that does not see the
// kernel's own definitions; those the program reads come from protocol/.
enum : std::int32_t {
  kStatusSuccess = static_cast<std::int32_t>(kvproto::kStatusSuccess),
  kStatusTimeout = static_cast<std::int32_t>(kvproto::kStatusTimeout),
  kStatusPending = static_cast<std::int32_t>(kvproto::kStatusPending),
  kStatusInvalidParameter = static_cast<std::int32_t>(0xC000000D),
  kStatusInvalidDeviceRequest = static_cast<std::int32_t>(0xC0000010),
  kStatusBufferTooSmall = static_cast<std::int32_t>(0xC0000023),
  kStatusInsufficientResources = static_cast<std::int32_t>(0xC000009A),
  kStatusCancelled = static_cast<std::int32_t>(kvproto::kStatusCancelled),
};

// What a control request asks of the request queues, which PortCore does not own.
struct ControlEffects {
  bool completeWait = false;  // a pending wait-on-mask completes with WaitResult
  std::uint32_t waitResult = 0;
  bool abortWrites = false;        // purge: pending and current writes end as cancelled
  bool abortReads = false;         // purge: pending and current reads end as cancelled
  bool transmitMayResume = false;  // a hold was lifted or a character was queued
  bool receiveMayResume = false;   // the receive buffer has room again
};

class PortCore {
 public:
  explicit PortCore(Backend& backend);

  Backend& Line() { return m_backend; }

  // Applies the settings to the line and resets errors, holds and events: the state a
  // port is in when a handle opens it.
  void Open();
  // Lowers DTR and RTS (unless a handshake owns them), ends a break, empties buffers.
  void Close();

  // A control request that completes at once: status and the bytes of output. A code
  // that pends or queues (wait-on-mask, immediate character, xoff counter) gives
  // kStatusPending after its buffer checks; the caller then handles it.
  std::int32_t Control(std::uint32_t code, const void* input, std::size_t inputLength, void* output,
                       std::size_t outputLength, std::size_t& information, ControlEffects& effects);

  // --- receiving
  std::size_t ReceiveRoom() const;
  // Takes bytes from the line into the buffer: flow-control characters, the event
  // character, null stripping and status escapes are applied on the way. Returns the
  // wait events raised.
  std::uint32_t AcceptReceived(const std::uint8_t* data, std::size_t length);
  std::size_t BufferedCount() const { return m_received.size(); }
  std::size_t TakeReceived(std::uint8_t* buffer, std::size_t capacity);

  // --- transmitting
  // Why transmission is held now (SERIAL_TX_WAITING_* bits), modem lines included.
  std::uint32_t TransmitHoldReasons();
  bool TakeFlowCharacter(std::uint8_t& character);  // an XON/XOFF owed to the peer
  bool TakeImmediateCharacter(std::uint8_t& character);
  // A character taken above that the line did not take: it goes first next time.
  void ReturnFlowCharacter(std::uint8_t character);
  void ReturnImmediateCharacter(std::uint8_t character);
  bool HasCharacterToSend() const { return m_flowCharacter >= 0 || m_immediate >= 0; }
  void NoteTransmitted(std::size_t count) { m_stats.TransmittedCount += static_cast<std::uint32_t>(count); }
  void SetOutQueueAmount(std::size_t amount) { m_outQueue = amount; }

  // --- line events from the backend; each returns the wait events raised.
  std::uint32_t ModemChanged();
  std::uint32_t LineEvent(std::uint32_t lineEvents);
  std::uint32_t TransmitEmpty();

  // --- waits
  std::uint32_t WaitMask() const { return m_waitMask; }
  // The events seen since the mask was set or the last wait completed; taking them
  // clears them.
  std::uint32_t TakeHistory();
  bool HasHistory() const { return m_history != 0; }

  const SERIAL_TIMEOUTS& Timeouts() const { return m_timeouts; }
  // With SERIAL_ERROR_ABORT, an error fails reads and writes until the status is read.
  bool AbortingOnError() const;

  // For the device tree: the settings the line has now.
  const SERIAL_BAUD_RATE& BaudRate() const { return m_baud; }
  const SERIAL_LINE_CONTROL& LineControl() const { return m_lineControl; }
  const SERIAL_HANDFLOW& HandFlow() const { return m_handFlow; }
  bool Dtr() const { return m_dtr; }
  bool Rts() const { return m_rts; }

 private:
  bool ApplyLine(const SERIAL_BAUD_RATE& baud, const SERIAL_LINE_CONTROL& line, const SERIAL_HANDFLOW& handFlow,
                 const SERIAL_CHARS& chars);
  void ApplyModemLines();
  void RecordEvents(std::uint32_t events);
  std::uint32_t RefreshModemStatus();
  void UpdateReceiveFlow();
  void PutReceived(std::uint8_t byte);

  Backend& m_backend;
  SERIAL_BAUD_RATE m_baud{9600};
  SERIAL_LINE_CONTROL m_lineControl{STOP_BIT_1, NO_PARITY, 8};
  SERIAL_HANDFLOW m_handFlow{};
  SERIAL_CHARS m_chars{0, 0, 0, 0, 0x11, 0x13};
  SERIAL_TIMEOUTS m_timeouts{};
  std::size_t m_bufferSize = 4096;
  std::deque<std::uint8_t> m_received;

  std::uint32_t m_waitMask = 0;
  std::uint32_t m_history = 0;
  std::uint32_t m_errors = 0;
  SERIALPERF_STATS m_stats{};

  bool m_dtr = false;
  bool m_rts = false;
  std::uint32_t m_mcrExtra = 0;  // OUT1, OUT2 and LOOP, kept for GET_MODEM_CONTROL
  bool m_breakOn = false;
  bool m_heldByXoff = false;  // the peer sent XOFF, or SET_XOFF pretended it did
  bool m_xoffSent = false;    // we asked the peer to stop
  int m_flowCharacter = -1;   // an XON or XOFF waiting to go out first
  int m_immediate = -1;
  std::uint8_t m_escapeChar = 0;
  std::uint32_t m_fifoControl = 0;
  std::uint32_t m_modem = 0;        // the last modem status the driver saw
  std::uint32_t m_modemDeltas = 0;  // SERIAL_MSR_D* bits since the last GET_MODEMSTATUS
  std::size_t m_outQueue = 0;
};

}  // namespace serial
