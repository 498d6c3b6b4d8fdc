// The serial port driver's timeouts: a few one-shot timers per port, each armed with a
// generation number so that a timer that fires after its request has gone is known as
// stale. One thread per port waits for the nearest deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace serial {

class PortTimers {
 public:
  enum Slot { kReadTotal, kReadInterval, kWriteTotal, kSlotCount };
  // Called on the timer thread, with no lock of the timers held.
  using Expired = std::function<void(Slot slot, std::uint64_t generation)>;

  explicit PortTimers(Expired expired);
  ~PortTimers();  // stops the thread; no callback runs after it returns

  // Arms `slot` to fire after `milliseconds`; returns the generation to match.
  std::uint64_t Arm(Slot slot, std::uint64_t milliseconds);
  void Disarm(Slot slot);

 private:
  void Run();

  Expired m_expired;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_stopping = false;
  std::uint64_t m_nextGeneration = 1;
  struct Entry {
    bool armed = false;
    std::chrono::steady_clock::time_point deadline;
    std::uint64_t generation = 0;
  } m_slots[kSlotCount];
  std::thread m_thread;
};

}  // namespace serial
