// A port's line as the port host plugs it, with a gate for a program on its way.
// A program's open of a pty front returns before the front has opened the port
// in its name, and a serial port drops what arrives while nobody has it open:
// bytes the far end sent right after the program's open were lost, though the
// program held the port by then. While the front is on its way to the port's
// open, the gate keeps what arrives in the line, out of the driver's reach, and
// hands it over once the open is done. The front holds it likewise while it
// passes on a program's receive flush, which came earlier than the front learns.
// A program's open that the front has not noticed yet is caught by the gate
// itself: while the front waits for an open, the gate asks it at each arrival
// whether a program holds the front by now.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "serial/backend.h"

namespace host {

class ArrivalGate final : public serial::Backend, private serial::BackendEvents {
 public:
  explicit ArrivalGate(std::unique_ptr<serial::Backend> line);
  ~ArrivalGate() override;
  ArrivalGate(const ArrivalGate&) = delete;
  ArrivalGate& operator=(const ArrivalGate&) = delete;

  // Held: the driver finds nothing to receive and its purges keep what came.
  // Let go: whatever came meanwhile is announced to the driver.
  void Hold(bool held);
  // While set, the gate also holds whenever `programThere` says a program has
  // opened the front (it is asked without the driver's locks, from any thread).
  // Set again, or cleared: whatever came meanwhile and nobody holds now is
  // announced to the driver.
  void Watch(std::function<bool()> programThere);

  bool Open(std::string& error) override { return m_line->Open(error); }
  void Close() override { m_line->Close(); }
  void SetEvents(serial::BackendEvents* events) override;
  serial::TransmitResult Transmit(const std::uint8_t* data, std::size_t length, std::size_t& taken) override {
    return m_line->Transmit(data, length, taken);
  }
  std::size_t TransmitBacklog() override { return m_line->TransmitBacklog(); }
  std::size_t Receive(std::uint8_t* buffer, std::size_t capacity) override;
  std::size_t ReceiveAvailable() override;
  void PurgeReceive() override;
  void PurgeTransmit() override { m_line->PurgeTransmit(); }
  bool Configure(const serial::LineSettings& settings, std::string& error) override {
    return m_line->Configure(settings, error);
  }
  void SetModemControl(bool dtr, bool rts) override { m_line->SetModemControl(dtr, rts); }
  std::uint32_t ModemStatus() override { return m_line->ModemStatus(); }
  void SetBreak(bool on) override { m_line->SetBreak(on); }
  std::wstring Description() const override { return m_line->Description(); }
  void SetLostHandler(std::function<void(int error)> handler) override {  // NOLINT(performance-unnecessary-value-param)
    m_line->SetLostHandler(std::move(handler));
  }

 private:
  void OnReceiveReady() override;
  void OnTransmitReady() override;
  void OnTransmitDone(std::size_t taken) override;
  void OnModemChange() override;
  void OnLineEvent(std::uint32_t events) override;
  serial::BackendEvents* Driver();
  bool HeldLocked() const;
  // Announces what came while held, when the gate holds no more.
  void AnnounceOwed();

  std::unique_ptr<serial::Backend> m_line;
  std::mutex m_lock;
  serial::BackendEvents* m_driver = nullptr;
  bool m_held = false;
  std::function<bool()> m_programThere;
  bool m_receiveOwed = false;  // data came while held
};

}  // namespace host
