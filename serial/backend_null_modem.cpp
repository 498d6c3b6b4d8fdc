// The built-in virtual null-modem pair: two serial lines joined in memory, so that the
// port host has two working ports without hardware and tests have a peer to talk to.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>

#include "serial/backend.h"

namespace serial {
namespace {

struct PairState;

class NullModemEnd final : public Backend {
 public:
  NullModemEnd(std::shared_ptr<PairState> pair, int side) : m_pair(std::move(pair)), m_side(side) {}
  ~NullModemEnd() override { Close(); }

  bool Open(std::string& error) override;
  void Close() override;
  void SetEvents(BackendEvents* events) override;
  TransmitResult Transmit(const std::uint8_t* data, std::size_t length, std::size_t& taken) override;
  std::size_t TransmitBacklog() override { return 0; }
  std::size_t Receive(std::uint8_t* buffer, std::size_t capacity) override;
  std::size_t ReceiveAvailable() override;
  void PurgeReceive() override;
  void PurgeTransmit() override {}
  bool Configure(const LineSettings& settings, std::string& error) override;
  void SetModemControl(bool dtr, bool rts) override;
  std::uint32_t ModemStatus() override;
  void SetBreak(bool on) override;
  std::wstring Description() const override { return L"Virtual null-modem port"; }

 private:
  std::shared_ptr<PairState> m_pair;
  int m_side;
};

struct EndState {
  bool open = false;
  BackendEvents* events = nullptr;
  int callbacksInFlight = 0;
  std::deque<std::uint8_t> received;
  bool dtr = false;
  bool rts = false;
  bool breakOn = false;
  bool wantsTransmitReady = false;
  LineSettings settings;
};

// A UART puts only a word's data bits on the wire, lowest first, and a receiver
// keeps only as many as its own word holds: what one end sends arrives with the
// bits that either end's word length leaves out as zero. (A receiver set to more
// bits than the sender would read the sender's stop bit as data and see framing
// errors; the pair does not play that out.)
std::uint8_t WordMask(std::uint8_t wordLength) { return static_cast<std::uint8_t>(0xFFu >> (8 - wordLength)); }

struct PairState {
  explicit PairState(std::size_t capacity) : capacity(capacity) {}
  std::mutex lock;
  std::condition_variable idle;
  std::size_t capacity;
  EndState ends[2];
};

// Takes a reference on an end's event sink under the pair lock, so that the call
// itself runs unlocked and Close can wait for it to return.
class EventCall {
 public:
  EventCall(PairState& pair, int side) : m_pair(pair), m_side(side) {
    EndState& end = pair.ends[side];
    if (end.open && end.events) {
      m_events = end.events;
      ++end.callbacksInFlight;
    }
  }
  EventCall(EventCall&& other) noexcept
      : m_pair(other.m_pair), m_side(other.m_side), m_events(std::exchange(other.m_events, nullptr)) {}
  ~EventCall() {
    if (!m_events) return;
    std::lock_guard<std::mutex> guard(m_pair.lock);
    if (--m_pair.ends[m_side].callbacksInFlight == 0) m_pair.idle.notify_all();
  }
  BackendEvents* operator->() const { return m_events; }
  explicit operator bool() const { return m_events != nullptr; }

 private:
  PairState& m_pair;
  int m_side;
  BackendEvents* m_events = nullptr;
};

bool NullModemEnd::Open(std::string& error) {
  std::lock_guard<std::mutex> guard(m_pair->lock);
  EndState& self = m_pair->ends[m_side];
  if (self.open) {
    error = "the line is already open";
    return false;
  }
  self.open = true;
  self.received.clear();
  return true;
}

void NullModemEnd::Close() {
  std::unique_lock<std::mutex> guard(m_pair->lock);
  EndState& self = m_pair->ends[m_side];
  if (!self.open) return;
  self.open = false;
  self.received.clear();
  self.dtr = self.rts = self.breakOn = false;
  self.wantsTransmitReady = false;
  m_pair->idle.wait(guard, [&] { return self.callbacksInFlight == 0; });
  guard.unlock();
  // The peer sees our output lines drop, as when a cable's far end powers off.
  EventCall peer = [&] {
    std::lock_guard<std::mutex> again(m_pair->lock);
    return EventCall(*m_pair, 1 - m_side);
  }();
  if (peer) peer->OnModemChange();
}

void NullModemEnd::SetEvents(BackendEvents* events) {
  std::unique_lock<std::mutex> guard(m_pair->lock);
  EndState& self = m_pair->ends[m_side];
  self.events = events;
  if (!events) m_pair->idle.wait(guard, [&] { return self.callbacksInFlight == 0; });
}

TransmitResult NullModemEnd::Transmit(const std::uint8_t* data, std::size_t length, std::size_t& taken) {
  taken = 0;
  std::unique_lock<std::mutex> guard(m_pair->lock);
  EndState& self = m_pair->ends[m_side];
  EndState& peer = m_pair->ends[1 - m_side];
  if (!self.open) return TransmitResult::kDone;
  if (!peer.open) {
    taken = length;  // nobody listens at the far end: the bytes are gone
    return TransmitResult::kDone;
  }
  std::size_t room = m_pair->capacity - std::min(m_pair->capacity, peer.received.size());
  taken = std::min(room, length);
  const std::uint8_t mask = WordMask(self.settings.wordLength) & WordMask(peer.settings.wordLength);
  std::transform(data, data + taken, std::back_inserter(peer.received),
                 [mask](std::uint8_t byte) { return static_cast<std::uint8_t>(byte & mask); });
  self.wantsTransmitReady = taken < length;
  if (taken == 0) return TransmitResult::kDone;
  EventCall call(*m_pair, 1 - m_side);
  guard.unlock();
  if (call) call->OnReceiveReady();
  return TransmitResult::kDone;
}

std::size_t NullModemEnd::Receive(std::uint8_t* buffer, std::size_t capacity) {
  std::unique_lock<std::mutex> guard(m_pair->lock);
  EndState& self = m_pair->ends[m_side];
  EndState& peer = m_pair->ends[1 - m_side];
  std::size_t count = std::min(capacity, self.received.size());
  std::copy_n(self.received.begin(), count, buffer);
  self.received.erase(self.received.begin(), self.received.begin() + count);
  if (count == 0 || !peer.wantsTransmitReady) return count;
  peer.wantsTransmitReady = false;
  EventCall call(*m_pair, 1 - m_side);
  guard.unlock();
  if (call) call->OnTransmitReady();
  return count;
}

std::size_t NullModemEnd::ReceiveAvailable() {
  std::lock_guard<std::mutex> guard(m_pair->lock);
  return m_pair->ends[m_side].received.size();
}

void NullModemEnd::PurgeReceive() {
  std::unique_lock<std::mutex> guard(m_pair->lock);
  m_pair->ends[m_side].received.clear();
  EndState& peer = m_pair->ends[1 - m_side];
  if (!peer.wantsTransmitReady) return;
  peer.wantsTransmitReady = false;
  EventCall call(*m_pair, 1 - m_side);
  guard.unlock();
  if (call) call->OnTransmitReady();
}

bool NullModemEnd::Configure(const LineSettings& settings, std::string& error) {
  if (settings.wordLength < 5 || settings.wordLength > 8) {
    error = "word length " + std::to_string(settings.wordLength) + " is not 5 to 8 data bits";
    return false;
  }
  std::lock_guard<std::mutex> guard(m_pair->lock);
  m_pair->ends[m_side].settings = settings;
  return true;
}

void NullModemEnd::SetModemControl(bool dtr, bool rts) {
  std::unique_lock<std::mutex> guard(m_pair->lock);
  EndState& self = m_pair->ends[m_side];
  if (self.dtr == dtr && self.rts == rts) return;
  self.dtr = dtr;
  self.rts = rts;
  if (!self.open) return;
  EventCall call(*m_pair, 1 - m_side);
  guard.unlock();
  if (call) call->OnModemChange();
}

std::uint32_t NullModemEnd::ModemStatus() {
  std::lock_guard<std::mutex> guard(m_pair->lock);
  const EndState& peer = m_pair->ends[1 - m_side];
  if (!peer.open) return 0;
  std::uint32_t status = 0;
  if (peer.rts) status |= kModemCts;
  if (peer.dtr) status |= kModemDsr | kModemDcd;
  return status;
}

void NullModemEnd::SetBreak(bool on) {
  std::unique_lock<std::mutex> guard(m_pair->lock);
  EndState& self = m_pair->ends[m_side];
  bool starts = on && !self.breakOn;
  self.breakOn = on;
  if (!starts || !self.open) return;
  EventCall call(*m_pair, 1 - m_side);
  guard.unlock();
  if (call) call->OnLineEvent(kLineBreak);
}

}  // namespace

std::pair<std::unique_ptr<Backend>, std::unique_ptr<Backend>> MakeNullModemPair(std::size_t capacity) {
  auto pair = std::make_shared<PairState>(capacity == 0 ? 1 : capacity);
  return {std::make_unique<NullModemEnd>(pair, 0), std::make_unique<NullModemEnd>(pair, 1)};
}

}  // namespace serial
