// The scripted test line: each call records what the driver asked and answers as the
// test's script says.
#include "serial/backend_scripted.h"

#include <algorithm>

namespace serial {

// Close clears the open flag and waits out running callbacks, so no event reaches the sink after
// destruction.
ScriptedBackend::~ScriptedBackend() { Close(); }

// Delivers an event only while the line is open and has a sink. The call is counted in flight
// under the lock and made unlocked, so the sink may call back into this backend. The last one to
// finish wakes Close or SetEvents(nullptr).
template <typename Call>
void ScriptedBackend::Notify(Call call) {
  BackendEvents* events;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    events = m_open ? m_events : nullptr;
    if (!events) return;
    ++m_callbacksInFlight;
  }
  call(*events);
  std::lock_guard<std::mutex> guard(m_lock);
  if (--m_callbacksInFlight == 0) m_idle.notify_all();
}

void ScriptedBackend::FailOpen(std::string reason) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_openFailure = std::move(reason);
}

// The limit is clamped to at least 1, so kTakeSome with a limit of 0 still takes one byte per
// call.
void ScriptedBackend::SetTransmitMode(TransmitMode mode, std::size_t limit) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_mode = mode;
  m_limit = std::max<std::size_t>(limit, 1);
}

// Only signals the driver; the next Transmit again takes at most the limit.
void ScriptedBackend::Drain() {
  Notify([](BackendEvents& events) { events.OnTransmitReady(); });
}

// Returns false when nothing is held. The held buffer must still be valid here. With 10 bytes
// held, Release(4) records 4 and reports OnTransmitDone(4). The hold is cleared before notifying,
// so the driver may transmit again from the callback.
bool ScriptedBackend::Release(std::size_t count) {
  std::size_t taken;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_held) return false;
    taken = std::min(count, m_heldLength);
    m_transmitted.insert(m_transmitted.end(), m_held, m_held + taken);
    m_held = nullptr;
    m_heldLength = 0;
  }
  Notify([taken](BackendEvents& events) { events.OnTransmitDone(taken); });
  return true;
}

bool ScriptedBackend::IsHolding() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_held != nullptr;
}

// Bytes are queued even while closed; only the notification depends on the line being open.
void ScriptedBackend::InjectReceive(const std::vector<std::uint8_t>& bytes) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_received.insert(m_received.end(), bytes.begin(), bytes.end());
  }
  Notify([](BackendEvents& events) { events.OnReceiveReady(); });
}

void ScriptedBackend::SetModemInputs(std::uint32_t bits) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_modemInputs = bits;
  }
  Notify([](BackendEvents& events) { events.OnModemChange(); });
}

void ScriptedBackend::InjectLineEvent(std::uint32_t lineEvents) {
  Notify([lineEvents](BackendEvents& events) { events.OnLineEvent(lineEvents); });
}

std::vector<std::uint8_t> ScriptedBackend::Transmitted() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_transmitted;
}

LineSettings ScriptedBackend::Settings() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_settings;
}

bool ScriptedBackend::Dtr() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_dtr;
}

bool ScriptedBackend::Rts() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_rts;
}

bool ScriptedBackend::BreakOn() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_break;
}

bool ScriptedBackend::IsOpen() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_open;
}

int ScriptedBackend::OpenCount() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_openCount;
}

int ScriptedBackend::ReceivePurges() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_receivePurges;
}

int ScriptedBackend::TransmitPurges() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_transmitPurges;
}

int ScriptedBackend::TransmitCalls() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_transmitCalls;
}

// A scripted failure wins over the already-open check. OpenCount counts only successful opens.
bool ScriptedBackend::Open(std::string& error) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_openFailure.empty()) {
    error = m_openFailure;
    return false;
  }
  if (m_open) {
    error = "the line is already open";
    return false;
  }
  m_open = true;
  ++m_openCount;
  return true;
}

// A held transmit is dropped without OnTransmitDone, and received bytes stay queued. The wait for
// in-flight callbacks means Close must not run inside one of them.
void ScriptedBackend::Close() {
  std::unique_lock<std::mutex> guard(m_lock);
  m_open = false;
  m_held = nullptr;
  m_heldLength = 0;
  m_idle.wait(guard, [&] { return m_callbacksInFlight == 0; });
}

// Clearing the sink waits for running callbacks, so the caller may destroy the old sink once this
// returns.
void ScriptedBackend::SetEvents(BackendEvents* events) {
  std::unique_lock<std::mutex> guard(m_lock);
  m_events = events;
  if (!events) m_idle.wait(guard, [&] { return m_callbacksInFlight == 0; });
}

// Every call is counted, even on a closed line. kStall returns kDone with nothing taken. kHold
// records nothing until Release, and a second held call replaces the first pointer.
TransmitResult ScriptedBackend::Transmit(const std::uint8_t* data, std::size_t length, std::size_t& taken) {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_transmitCalls;
  taken = 0;
  if (!m_open) return TransmitResult::kDone;
  switch (m_mode) {
    case TransmitMode::kTakeAll:
      taken = length;
      break;
    case TransmitMode::kTakeSome:
      taken = std::min(length, m_limit);
      break;
    case TransmitMode::kStall:
      break;
    case TransmitMode::kHold:
      m_held = data;
      m_heldLength = length;
      return TransmitResult::kPending;
  }
  m_transmitted.insert(m_transmitted.end(), data, data + taken);
  return TransmitResult::kDone;
}

// Only kHold leaves a backlog, since the other modes record their bytes at once.
std::size_t ScriptedBackend::TransmitBacklog() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_heldLength;
}

std::size_t ScriptedBackend::Receive(std::uint8_t* buffer, std::size_t capacity) {
  std::lock_guard<std::mutex> guard(m_lock);
  std::size_t count = std::min(capacity, m_received.size());
  std::copy_n(m_received.begin(), count, buffer);
  m_received.erase(m_received.begin(), m_received.begin() + count);
  return count;
}

std::size_t ScriptedBackend::ReceiveAvailable() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_received.size();
}

void ScriptedBackend::PurgeReceive() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_received.clear();
  ++m_receivePurges;
}

// Only counts; a held transmit stays held.
void ScriptedBackend::PurgeTransmit() {
  std::lock_guard<std::mutex> guard(m_lock);
  ++m_transmitPurges;
}

// Accepts any settings unchecked and never sets the error.
bool ScriptedBackend::Configure(const LineSettings& settings, std::string& error) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_settings = settings;
  return true;
}

void ScriptedBackend::SetModemControl(bool dtr, bool rts) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_dtr = dtr;
  m_rts = rts;
}

std::uint32_t ScriptedBackend::ModemStatus() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_modemInputs;
}

void ScriptedBackend::SetBreak(bool on) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_break = on;
}

}  // namespace serial
