// The line under a serial port device: what the serial port driver transmits to,
// receives from, and asks about modem lines. Plain C++, no kernel API, so that each
// backend (null-modem pair, real tty, scripted test line) is tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "kernel/port_line.h"

namespace serial {

// Line settings in the serial driver's own terms (stop bits 0 = 1, 1 = 1.5, 2 = 2;
// parity 0 none, 1 odd, 2 even, 3 mark, 4 space; word length 5 to 8).
struct LineSettings {
  std::uint32_t baudRate = 9600;
  std::uint8_t wordLength = 8;
  std::uint8_t parity = 0;
  std::uint8_t stopBits = 0;
  bool ctsFlow = false;     // transmit only while CTS is on
  bool rtsFlow = false;     // RTS follows the receive buffer
  bool xonXoffOut = false;  // honour XON/XOFF from the peer
  bool xonXoffIn = false;   // send XON/XOFF to the peer
  std::uint8_t xonChar = 0x11;
  std::uint8_t xoffChar = 0x13;
};

// Modem inputs as the serial driver reports them (the modem status register bits).
enum ModemInput : std::uint32_t {
  kModemCts = 0x10,
  kModemDsr = 0x20,
  kModemRing = 0x40,
  kModemDcd = 0x80,
};

// Line events that are not data: breaks and receive errors.
enum LineEvent : std::uint32_t {
  kLineBreak = 0x01,
  kLineFramingError = 0x02,
  kLineOverrun = 0x04,
  kLineParityError = 0x10,
};

// Called by a backend, from any thread (the caller's own thread inside Transmit or
// a setter, or a backend thread). A backend never calls these while it holds one of
// its own locks, so the driver may call back into the backend from them.
class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  virtual void OnReceiveReady() = 0;                   // Receive has bytes
  virtual void OnTransmitReady() = 0;                  // Transmit may take more bytes now
  virtual void OnTransmitDone(std::size_t taken) = 0;  // a pending Transmit has finished
  virtual void OnModemChange() = 0;                    // ModemStatus changed
  virtual void OnLineEvent(std::uint32_t events) = 0;  // LineEvent bits
};

enum class TransmitResult {
  kDone,     // `taken` bytes left for the line; the rest may be offered again later
  kPending,  // the backend holds the buffer and answers with OnTransmitDone; it cannot be
             // recalled, and the buffer must stay valid until then
};

// The line a port is plugged with (pnp::PnpManager::PlugPort); the port driver takes
// it back from the bus device in its add-device routine.
class Backend : public pnp::PortLine {
 public:
  // Brings the line up; false with a readable reason when it cannot.
  virtual bool Open(std::string& error) = 0;
  // Takes the line down; no event is delivered after Close returns.
  virtual void Close() = 0;
  virtual void SetEvents(BackendEvents* events) = 0;

  // Offers bytes to the line. kDone with taken < length means the line is full for
  // now; OnTransmitReady tells when to offer the rest.
  virtual TransmitResult Transmit(const std::uint8_t* data, std::size_t length, std::size_t& taken) = 0;
  // Bytes that have been taken but are not yet on the wire.
  virtual std::size_t TransmitBacklog() = 0;
  virtual std::size_t Receive(std::uint8_t* buffer, std::size_t capacity) = 0;
  virtual std::size_t ReceiveAvailable() = 0;
  virtual void PurgeReceive() = 0;
  virtual void PurgeTransmit() = 0;

  virtual bool Configure(const LineSettings& settings, std::string& error) = 0;
  virtual void SetModemControl(bool dtr, bool rts) = 0;
  virtual std::uint32_t ModemStatus() = 0;  // ModemInput bits
  virtual void SetBreak(bool on) = 0;

  // Who to tell, once, that the line went away for good (the device answers EIO
  // or ENODEV, or hung up): whoever plugged the port, which may then remove it.
  // Called from the backend's own thread, so it must not close the line itself.
  // Lines that cannot go away never call it.
  // By value: an overrider keeps its own copy.
  virtual void SetLostHandler(std::function<void(int error)> handler) {  // NOLINT(performance-unnecessary-value-param)
    (void)handler;
  }
};

// Two ends joined like a null-modem cable: what one end transmits the other receives;
// RTS drives the peer's CTS, DTR drives the peer's DSR and DCD, a break is seen by the
// peer. A byte carries only the data bits of the sender's word length, and the
// receiver keeps only those of its own (the rest arrive as zero). Bytes sent while
// the peer end is closed are lost, as on a cable with nothing listening. Each end's receive buffer holds `capacity`
// bytes; a full buffer holds the sender back.
std::pair<std::unique_ptr<Backend>, std::unique_ptr<Backend>> MakeNullModemPair(std::size_t capacity = 65536);

// A real terminal device (or a pty) through termios, opened raw and non-blocking; a
// thread watches it for input, for room to write and for modem-line changes.
std::unique_ptr<Backend> MakeTtyBackend(std::string path);

}  // namespace serial
