// One thread per port that sleeps until the nearest armed deadline and reports it.
#include "serial/timer.h"

namespace serial {

// m_thread is the last member declared, so the lock, the slots and the callback exist before Run
// starts.
PortTimers::PortTimers(Expired expired) : m_expired(std::move(expired)) {
  m_thread = std::thread([this] { Run(); });
}

// m_stopping is set under the lock, so Run cannot check it and then sleep past the wakeup. join
// ensures that no callback runs after destruction.
PortTimers::~PortTimers() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopping = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

// Each arm takes a fresh generation. A callback left over from an earlier arm of the same slot
// carries an older number. notify wakes Run so it can rescan for a nearer deadline.
std::uint64_t PortTimers::Arm(Slot slot, std::uint64_t milliseconds) {
  std::lock_guard<std::mutex> guard(m_lock);
  Entry& entry = m_slots[slot];
  entry.armed = true;
  entry.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  entry.generation = m_nextGeneration++;
  m_changed.notify_all();
  return entry.generation;
}

void PortTimers::Disarm(Slot slot) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_slots[slot].armed = false;
}

// Run holds the lock except during the callback. This lets m_expired call Arm or Disarm.
void PortTimers::Run() {
  std::unique_lock<std::mutex> guard(m_lock);
  while (!m_stopping) {
    int nearest = -1;
    for (int i = 0; i < kSlotCount; ++i) {
      if (m_slots[i].armed && (nearest < 0 || m_slots[i].deadline < m_slots[nearest].deadline)) nearest = i;
    }
    if (nearest < 0) {
      m_changed.wait(guard);
      continue;
    }
    if (std::chrono::steady_clock::now() < m_slots[nearest].deadline) {
      m_changed.wait_until(guard, m_slots[nearest].deadline);
      continue;
    }
    // The slot is disarmed before its callback, so each Arm fires at most once.
    Entry& entry = m_slots[nearest];
    entry.armed = false;
    std::uint64_t generation = entry.generation;
    guard.unlock();
    m_expired(static_cast<Slot>(nearest), generation);
    guard.lock();
  }
}

}  // namespace serial
