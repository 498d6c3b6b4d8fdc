// The timer thread: waits for the earliest due timer, posts it, and sleeps again.
#include "platform/timer_service.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace platform {

CTimerThread::CTimerThread(Poster post) : m_post(std::move(post)), m_thread([this] { Run(); }) {}

CTimerThread::~CTimerThread() {
  {
    std::lock_guard guard(m_state->lock);
    m_state->stop = true;
    m_state->timers.clear();
  }
  m_state->wake.notify_all();
  m_thread.join();
}

void CTimerThread::Arm(TimerId id, std::uint32_t delayMs, Callback callback) {
  {
    std::lock_guard guard(m_state->lock);
    Timer& timer = m_state->timers[id];
    timer.due = Clock::now() + std::chrono::milliseconds(delayMs);
    timer.generation = ++m_state->generations;
    timer.callback = std::move(callback);
    timer.posted = false;
  }
  m_state->wake.notify_all();
}

void CTimerThread::Cancel(TimerId id) {
  // A task already posted for it finds no timer; the thread needs no wake-up.
  std::lock_guard guard(m_state->lock);
  m_state->timers.erase(id);
}

void CTimerThread::Run() {
  State& state = *m_state;
  const std::weak_ptr<State> weak = m_state;
  std::vector<std::tuple<Clock::time_point, TimerId, std::uint64_t>> due;
  std::unique_lock guard(state.lock);
  while (!state.stop) {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    due.clear();
    for (auto& [id, timer] : state.timers) {
      if (timer.posted) continue;
      if (timer.due <= now) {
        timer.posted = true;
        due.emplace_back(timer.due, id, timer.generation);
      } else if (!next || timer.due < *next) {
        next = timer.due;
      }
    }
    if (!due.empty()) {
      // Timers that fell due together still reach the queue in the order of
      // their deadlines.
      std::sort(due.begin(), due.end());
      // The poster may take its own locks: it is called without ours.
      guard.unlock();
      for (const auto& [when, id, generation] : due) {
        m_post([weak, id = id, generation = generation] { Deliver(weak, id, generation); });
      }
      guard.lock();
      continue;
    }
    if (next) {
      state.wake.wait_until(guard, *next);
    } else {
      state.wake.wait(guard);
    }
  }
}

void CTimerThread::Deliver(const std::weak_ptr<State>& weak, TimerId id, std::uint64_t generation) {
  const std::shared_ptr<State> state = weak.lock();
  if (!state) return;
  Callback callback;
  {
    std::lock_guard guard(state->lock);
    const auto it = state->timers.find(id);
    if (it == state->timers.end() || it->second.generation != generation) return;
    callback = std::move(it->second.callback);
    state->timers.erase(it);
  }
  // Without the lock: the callback may arm its timer again.
  if (callback) callback();
}

}  // namespace platform
