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

// Set by the handler when it notes a signal of that kind, cleared by Rearm: a
// signal that finds it set is the second one.
std::atomic<int> g_taken[NSIG];
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

int g_readEnd = -1;
int g_writeEnd = -1;

void OnSignal(int signal) {
  const int savedErrno = errno;
  if (signal > 0 && signal < NSIG && g_taken[signal].exchange(1) != 0) {
    // The default action; the signal stays blocked until this handler returns,
    // and is then delivered again, unhandled.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
  } else {
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds enough to wake the loop.
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
  }
  errno = savedErrno;
}

// Reads what the handler wrote and hands each signal on after the read: taking
// one may run a modal loop, in which this source is not dispatched again.
class CSignalPipeReader : public wxEventLoopSourceHandler {
 public:
  explicit CSignalPipeReader(std::function<void(int)> take) : m_take(std::move(take)) {}
  void OnReadWaiting() override {
    unsigned char bytes[32];
    for (;;) {
      const ssize_t got = ::read(g_readEnd, bytes, sizeof bytes);
      if (got <= 0) break;
      for (ssize_t i = 0; i < got; ++i) {
        const int signal = bytes[i];
        if (wxTheApp != nullptr) wxTheApp->CallAfter([take = m_take, signal] { take(signal); });
      }
    }
  }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override {}

 private:
  std::function<void(int)> m_take;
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

void Watch(std::function<void(int)> take) {
  // The source first: it refers to the reader.
  g_watcher.source.reset();
  g_watcher.reader.reset();
  if (!take || g_readEnd < 0) return;
  g_watcher.reader = std::make_unique<CSignalPipeReader>(std::move(take));
  g_watcher.source.reset(wxEventLoopBase::AddSourceForFD(g_readEnd, g_watcher.reader.get(), wxEVENT_SOURCE_INPUT));
  // Signals noted before the loop watched the pipe.
  g_watcher.reader->OnReadWaiting();
}

void Rearm(int signal) {
  if (signal > 0 && signal < NSIG) g_taken[signal].store(0);
}

}  // namespace shutdown_signals
