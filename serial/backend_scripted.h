// A serial line that a test drives by hand: it fails to open when told, takes only a
// few bytes per write, holds a write forever, or holds one that cannot be recalled
// until the test releases it; the test injects received bytes, modem lines and breaks
// and reads back what the driver did to the line.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "serial/backend.h"

namespace serial {

class ScriptedBackend final : public Backend {
 public:
  enum class TransmitMode {
    kTakeAll,   // every byte at once
    kTakeSome,  // at most `limit` bytes per call, more when the test calls Drain
    kStall,     // takes nothing, ever: a write that never completes
    kHold,      // takes the buffer and pends (cannot be recalled) until Release
  };

  ScriptedBackend() = default;
  ~ScriptedBackend() override;

  // --- the script
  void FailOpen(std::string reason);
  void SetTransmitMode(TransmitMode mode, std::size_t limit = 1);
  // kTakeSome: the line has room again (OnTransmitReady).
  void Drain();
  // kHold: finishes the held transmit with `count` bytes taken (all when larger).
  bool Release(std::size_t count = static_cast<std::size_t>(-1));
  bool IsHolding() const;
  void InjectReceive(const std::vector<std::uint8_t>& bytes);
  void SetModemInputs(std::uint32_t bits);
  void InjectLineEvent(std::uint32_t events);

  // --- what the driver did
  std::vector<std::uint8_t> Transmitted() const;
  LineSettings Settings() const;
  bool Dtr() const;
  bool Rts() const;
  bool BreakOn() const;
  bool IsOpen() const;
  int OpenCount() const;
  int ReceivePurges() const;
  int TransmitPurges() const;
  int TransmitCalls() const;

  // --- Backend
  bool Open(std::string& error) override;
  void Close() override;
  void SetEvents(BackendEvents* events) override;
  TransmitResult Transmit(const std::uint8_t* data, std::size_t length, std::size_t& taken) override;
  std::size_t TransmitBacklog() override;
  std::size_t Receive(std::uint8_t* buffer, std::size_t capacity) override;
  std::size_t ReceiveAvailable() override;
  void PurgeReceive() override;
  void PurgeTransmit() override;
  bool Configure(const LineSettings& settings, std::string& error) override;
  void SetModemControl(bool dtr, bool rts) override;
  std::uint32_t ModemStatus() override;
  void SetBreak(bool on) override;
  std::wstring Description() const override { return L"Scripted test line"; }

 private:
  template <typename Call>
  void Notify(Call call);

  mutable std::mutex m_lock;
  std::condition_variable m_idle;
  BackendEvents* m_events = nullptr;
  int m_callbacksInFlight = 0;
  std::string m_openFailure;
  bool m_open = false;
  int m_openCount = 0;
  TransmitMode m_mode = TransmitMode::kTakeAll;
  std::size_t m_limit = 1;
  const std::uint8_t* m_held = nullptr;
  std::size_t m_heldLength = 0;
  std::vector<std::uint8_t> m_transmitted;
  std::deque<std::uint8_t> m_received;
  LineSettings m_settings;
  std::uint32_t m_modemInputs = 0;
  bool m_dtr = false;
  bool m_rts = false;
  bool m_break = false;
  int m_receivePurges = 0;
  int m_transmitPurges = 0;
  int m_transmitCalls = 0;
};

}  // namespace serial
