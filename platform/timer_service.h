// One-shot millisecond timers whose callbacks run on the user-interface thread.
// ITimerService is what a view is given; CTimerThread implements it with one
// thread that waits for the next due timer and posts its callback to the
// user-interface thread through the poster it was made with.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class ITimerService {
 public:
  // Chosen by the owner of the service; one service serves one owner.
  using TimerId = std::uint64_t;
  using Callback = std::function<void()>;

  virtual ~ITimerService() = default;

  // Arms the one-shot timer `id`: `callback` runs once, on the user-interface
  // thread, about `delayMs` milliseconds from now. Arming an armed id replaces
  // its timer: the earlier callback never runs. Called on the user-interface
  // thread.
  virtual void Arm(TimerId id, std::uint32_t delayMs, Callback callback) = 0;
  // The timer's callback never runs, even when it was already due and on its
  // way to the user-interface thread. An id that is not armed is ignored.
  virtual void Cancel(TimerId id) = 0;
};

class CTimerThread final : public ITimerService {
 public:
  // Hands a task to the user-interface thread's queue; called on the timer
  // thread, so it must be safe on any thread and must not wait for the task.
  using Poster = std::function<void(std::function<void()> task)>;

  explicit CTimerThread(Poster post);
  // Cancels every timer and joins the thread. Tasks already posted find their
  // timers gone and do nothing.
  ~CTimerThread() override;
  CTimerThread(const CTimerThread&) = delete;
  CTimerThread& operator=(const CTimerThread&) = delete;

  void Arm(TimerId id, std::uint32_t delayMs, Callback callback) override;
  void Cancel(TimerId id) override;

 private:
  using Clock = std::chrono::steady_clock;

  struct Timer {
    Clock::time_point due;
    // Tells a posted task whether it still belongs to this arming.
    std::uint64_t generation = 0;
    Callback callback;
    bool posted = false;
  };

  // Shared with the posted tasks, which may outlive the service.
  struct State {
    std::mutex lock;  // guards everything below
    std::condition_variable wake;
    std::map<TimerId, Timer> timers;
    std::uint64_t generations = 0;
    bool stop = false;
  };

  void Run();
  // The posted task, on the user-interface thread: the callback runs only when
  // the timer is still armed with the same generation.
  static void Deliver(const std::weak_ptr<State>& weak, TimerId id, std::uint64_t generation);

  Poster m_post;
  std::shared_ptr<State> m_state = std::make_shared<State>();
  std::thread m_thread;
};

}  // namespace platform
