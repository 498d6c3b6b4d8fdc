// The timer thread: a timer fires once, on the thread that runs the posted
// tasks; cancelling or re-arming wins over a task already posted; destruction
// with armed and posted timers joins and leaves nothing to run.
#include "platform/timer_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::CTimerThread;

// The user-interface thread's queue as the timer thread sees it; the test's
// own thread plays the user-interface thread and runs what was posted.
class TaskQueue {
 public:
  CTimerThread::Poster Poster() {
    return [this](std::function<void()> task) {
      {
        std::lock_guard guard(m_lock);
        m_tasks.push_back(std::move(task));
        ++m_posted;
      }
      m_changed.notify_all();
    };
  }
  // Waits until `count` tasks have been posted in all; false after 10 s.
  bool WaitForPosted(std::size_t count) {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, 10s, [&] { return m_posted >= count; });
  }
  // Runs every task posted so far; the number run.
  std::size_t RunPosted() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard guard(m_lock);
      tasks.swap(m_tasks);
    }
    for (auto& task : tasks) task();
    return tasks.size();
  }
  // Runs what is posted until `done` holds; false after 10 s without a post.
  template <typename Done>
  bool RunUntil(Done done) {
    while (!done()) {
      const std::size_t seen = Posted();
      RunPosted();
      if (!done() && !WaitForPosted(seen + 1)) return false;
    }
    return true;
  }
  std::size_t Posted() {
    std::lock_guard guard(m_lock);
    return m_posted;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_tasks;
  std::size_t m_posted = 0;
};

TEST(TimerThread, FiresOnceOnThePostingThreadAfterItsDelay) {
  TaskQueue queue;
  CTimerThread timers(queue.Poster());
  int fired = 0;
  std::thread::id firedOn;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration after{};
  timers.Arm(1, 20, [&] {
    ++fired;
    firedOn = std::this_thread::get_id();
    after = std::chrono::steady_clock::now() - start;
  });
  // A later timer marks the time by which the first would have posted twice.
  int marks = 0;
  timers.Arm(2, 60, [&] { ++marks; });
  ASSERT_TRUE(queue.WaitForPosted(2));
  EXPECT_EQ(queue.RunPosted(), 2u);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(marks, 1);
  EXPECT_EQ(firedOn, std::this_thread::get_id());
  EXPECT_GE(after, 20ms);
  // Nothing is left armed: a second run finds nothing.
  timers.Arm(3, 1, [&] { ++marks; });
  ASSERT_TRUE(queue.WaitForPosted(3));
  queue.RunPosted();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(queue.Posted(), 3u);
}

TEST(TimerThread, CancelledTimerNeverRuns) {
  TaskQueue queue;
  CTimerThread timers(queue.Poster());
  int cancelled = 0;
  int marks = 0;
  timers.Arm(1, 10, [&] { ++cancelled; });
  timers.Cancel(1);
  timers.Cancel(42);  // never armed
  timers.Arm(2, 40, [&] { ++marks; });
  ASSERT_TRUE(queue.RunUntil([&] { return marks == 1; }));
  EXPECT_EQ(cancelled, 0);
}

TEST(TimerThread, RearmingReplacesTheTimer) {
  TaskQueue queue;
  CTimerThread timers(queue.Poster());
  std::vector<char> order;
  timers.Arm(1, 10000, [&] { order.push_back('a'); });
  timers.Arm(1, 5, [&] { order.push_back('b'); });
  ASSERT_TRUE(queue.WaitForPosted(1));
  queue.RunPosted();
  EXPECT_EQ(order, std::vector<char>{'b'});
  // A later deadline also replaces an earlier one.
  timers.Arm(1, 1, [&] { order.push_back('c'); });
  timers.Arm(1, 30, [&] { order.push_back('d'); });
  ASSERT_TRUE(queue.RunUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<char>{'b', 'd'}));
}

TEST(TimerThread, AStalePostNeverRunsAfterCancelOrRearm) {
  TaskQueue queue;
  CTimerThread timers(queue.Poster());
  int first = 0;
  int second = 0;
  // Due and posted, but not yet run when the owner cancels.
  timers.Arm(1, 1, [&] { ++first; });
  ASSERT_TRUE(queue.WaitForPosted(1));
  timers.Cancel(1);
  EXPECT_EQ(queue.RunPosted(), 1u);
  EXPECT_EQ(first, 0);

  // Posted, then armed again for later: the stale task runs neither callback.
  timers.Arm(1, 1, [&] { ++first; });
  ASSERT_TRUE(queue.WaitForPosted(2));
  timers.Arm(1, 500, [&] { ++second; });
  EXPECT_EQ(queue.RunPosted(), 1u);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  // The new arming fires by itself.
  ASSERT_TRUE(queue.RunUntil([&] { return second == 1; }));
  EXPECT_EQ(first, 0);
}

TEST(TimerThread, ACallbackMayArmItsOwnTimerAgain) {
  TaskQueue queue;
  CTimerThread timers(queue.Poster());
  int runs = 0;
  std::function<void()> again = [&] {
    if (++runs < 3) timers.Arm(7, 2, again);
  };
  timers.Arm(7, 2, again);
  for (std::size_t posted = 1; posted <= 3; ++posted) {
    ASSERT_TRUE(queue.WaitForPosted(posted));
    queue.RunPosted();
  }
  EXPECT_EQ(runs, 3);
}

TEST(TimerThread, DestructionWithArmedAndPostedTimersJoinsAndRunsNothing) {
  TaskQueue queue;
  int runs = 0;
  {
    CTimerThread timers(queue.Poster());
    timers.Arm(1, 1, [&] { ++runs; });
    ASSERT_TRUE(queue.WaitForPosted(1));
    for (platform::ITimerService::TimerId id = 2; id < 50; ++id) timers.Arm(id, 3600 * 1000, [&] { ++runs; });
    // Destroyed at once, with one task posted and many timers far off.
  }
  const std::size_t posted = queue.Posted();
  EXPECT_EQ(queue.RunPosted(), posted);
  EXPECT_EQ(runs, 0);
  // Destroying a service with nothing armed is as quick.
  { CTimerThread idle(queue.Poster()); }
}

TEST(TimerThread, ManyTimersEachFireOnceInDeadlineOrder) {
  using Clock = std::chrono::steady_clock;
  TaskQueue queue;
  CTimerThread timers(queue.Poster());
  constexpr int kTimers = 300;
  // Each timer's deadline lies between these two, by when Arm was called.
  std::vector<Clock::time_point> earliest(kTimers);
  std::vector<Clock::time_point> latest(kTimers);
  std::vector<int> fired(kTimers, 0);
  std::vector<int> order;
  bool early = false;
  // Armed in reverse order of their delays (groups of ten, 3 ms apart); every
  // tenth is cancelled, some of them after they fell due.
  for (int i = kTimers - 1; i >= 0; --i) {
    const auto index = static_cast<std::size_t>(i);
    const std::chrono::milliseconds delay(i / 10 * 3);
    earliest[index] = Clock::now() + delay;
    timers.Arm(static_cast<platform::ITimerService::TimerId>(i), static_cast<std::uint32_t>(delay.count()), [&, index] {
      ++fired[index];
      early = early || Clock::now() < earliest[index];
      order.push_back(static_cast<int>(index));
    });
    latest[index] = Clock::now() + delay;
  }
  for (int i = 0; i < kTimers; i += 10) timers.Cancel(static_cast<platform::ITimerService::TimerId>(i));
  const std::size_t expected = kTimers - kTimers / 10;
  ASSERT_TRUE(queue.RunUntil([&] { return order.size() == expected; })) << order.size() << " fired";
  for (int i = 0; i < kTimers; ++i) EXPECT_EQ(fired[static_cast<std::size_t>(i)], i % 10 == 0 ? 0 : 1) << i;
  EXPECT_FALSE(early);
  // Timers are posted in the order they fall due.
  for (std::size_t k = 1; k < order.size(); ++k) {
    const auto before = static_cast<std::size_t>(order[k - 1]);
    const auto after = static_cast<std::size_t>(order[k]);
    EXPECT_LE(earliest[before], latest[after]) << before << " before " << after;
  }
}

}  // namespace
