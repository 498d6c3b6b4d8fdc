// The end signals in a process whose user-interface thread never comes to
// them, as in a program that hangs: a second signal of a kind still ends it,
// once the thread has had its few seconds, and a third one ends it at once.
#include "ui/shutdown_signals.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Far beyond the few seconds the thread is given: anything slower is a hang.
constexpr auto kHangBound = 120s;

// How a child that installs the handlers and then sends itself `count`
// signals, and waits for ever, ends; `holdAlarm` keeps the alarm that ends
// a hung program from reaching it. 0: it had not ended within the bound.
int EndingSignalOf(int signal, int count, bool holdAlarm) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (holdAlarm) {
      sigset_t alarm;
      sigemptyset(&alarm);
      sigaddset(&alarm, SIGALRM);
      ::sigprocmask(SIG_BLOCK, &alarm, nullptr);
    }
    if (!shutdown_signals::Install()) ::_exit(2);
    for (int i = 0; i < count; ++i) ::kill(::getpid(), signal);
    for (;;) ::pause();
  }
  const auto deadline = std::chrono::steady_clock::now() + kHangBound;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return 0;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

TEST(ShutdownSignals, ASecondSignalEndsAProgramWhoseThreadNeverComesToIt) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    EXPECT_EQ(EndingSignalOf(signal, 2, false), signal);
  }
}

TEST(ShutdownSignals, AThirdSignalEndsItAtOnce) {
  // The alarm held back: only the third signal can end it.
  EXPECT_EQ(EndingSignalOf(SIGTERM, 3, true), SIGTERM);
}

}  // namespace
