// The end-of-program signals: an async-signal-safe handler and the pipe that
// brings them to the toolkit's event loop.
#include "ui/shutdown_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>

namespace shutdown_signals {
namespace {

// Signals of each kind the handler has noted since the last Rearm: the second
// one ends the program, the third one at once.
std::atomic<int> g_taken[NSIG];
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");
// The signal that ends the program once its files are closed; 0: none yet.
std::atomic<int> g_ending{0};

// A pipe byte with this bit set: the signal in the other bits ends the program.
constexpr unsigned char kEndBit = 0x80;
static_assert(NSIG <= kEndBit, "a signal number fits beside the end bit");
// How long the user-interface thread has to come to an ending before the
// process ends without it.
constexpr unsigned kEndingGraceSeconds = 5;

int g_readEnd = -1;
int g_writeEnd = -1;

// Ends the process by the signal's default action. Raised from its own handler
// the signal stays blocked until the handler returns, and is then delivered
// again, unhandled.
void EndBySignal(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

// The user-interface thread did not come to the ending in time: it hangs.
void OnEndingOverdue(int) {
  const int signal = g_ending.load();
  if (signal > 0) EndBySignal(signal);
}

void Note(unsigned char byte) {
  // A full pipe already holds enough to wake the loop.
  [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
}

void OnSignal(int signal) {
  const int savedErrno = errno;
  const int taken = signal > 0 && signal < NSIG ? g_taken[signal].fetch_add(1) : 0;
  if (taken == 0) {
    Note(static_cast<unsigned char>(signal));
  } else if (taken == 1 && g_ending.exchange(signal) == 0) {
    struct sigaction overdue {};
    overdue.sa_handler = OnEndingOverdue;
    sigemptyset(&overdue.sa_mask);
    ::sigaction(SIGALRM, &overdue, nullptr);
    ::alarm(kEndingGraceSeconds);
    Note(static_cast<unsigned char>(signal | kEndBit));
  } else {
    EndBySignal(signal);
  }
  errno = savedErrno;
}

// Reads what the handler wrote and hands each signal on after the read: taking
// one may run a modal loop, in which this source is not dispatched again.
class CSignalPipeReader : public wxEventLoopSourceHandler {
 public:
  CSignalPipeReader(std::function<void(int)> take, std::function<void()> beforeEnd)
      : m_take(std::move(take)), m_beforeEnd(std::move(beforeEnd)) {}
  void OnReadWaiting() override {
    unsigned char bytes[32];
    for (;;) {
      const ssize_t got = ::read(g_readEnd, bytes, sizeof bytes);
      if (got <= 0) break;
      for (ssize_t i = 0; i < got; ++i) {
        const int signal = bytes[i] & ~kEndBit;
        if ((bytes[i] & kEndBit) != 0) End(signal);
        if (wxTheApp != nullptr) wxTheApp->CallAfter([take = m_take, signal] { take(signal); });
      }
    }
  }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override {}

 private:
  // Here and not after the loop's other events: whatever the program is in
  // (a question, a load's wait) it ends now. The thread came in time, so a
  // slow close is waited for; a third signal still ends it at once.
  [[noreturn]] void End(int signal) {
    ::alarm(0);
    if (m_beforeEnd) m_beforeEnd();
    EndBySignal(signal);
    ::_exit(128 + signal);  // not reached: the default action of each watched signal ends the process
  }

  std::function<void(int)> m_take;
  std::function<void()> m_beforeEnd;
};

struct Watcher {
  std::unique_ptr<CSignalPipeReader> reader;
  std::unique_ptr<wxEventLoopSource> source;
};
Watcher g_watcher;

}  // namespace

bool Install() {
  if (g_readEnd >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  g_readEnd = fds[0];
  g_writeEnd = fds[1];
  for (const int signal : kSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
  return true;
}

void Watch(std::function<void(int)> take, std::function<void()> beforeEnd) {
  // The source first: it refers to the reader.
  g_watcher.source.reset();
  g_watcher.reader.reset();
  if (!take || g_readEnd < 0) return;
  g_watcher.reader = std::make_unique<CSignalPipeReader>(std::move(take), std::move(beforeEnd));
  g_watcher.source.reset(wxEventLoopBase::AddSourceForFD(g_readEnd, g_watcher.reader.get(), wxEVENT_SOURCE_INPUT));
  // Signals noted before the loop watched the pipe.
  g_watcher.reader->OnReadWaiting();
}

void Rearm(int signal) {
  if (signal > 0 && signal < NSIG) g_taken[signal].store(0);
}

}  // namespace shutdown_signals
