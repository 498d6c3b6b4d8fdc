// The signals that ask the program to end: SIGINT (Ctrl+C in the terminal that
// started it), SIGTERM (kill, a logout) and SIGHUP (its terminal closed). The
// handler only notes the signal, as a byte on a pipe; the user-interface thread
// takes it from there and ends the program the way closing the main window
// does. A second signal of the same kind while that first one is still being
// taken (its save question open) ends the process with the signal's default
// action, once the user-interface thread has closed the files that must not
// be left half-written; a user-interface thread that does not come to it
// within a few seconds, or a third signal, ends it at once, so that a program
// that hangs can still be stopped.
#pragma once

#include <csignal>
#include <functional>

namespace shutdown_signals {

inline constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Installs the handlers, once per process, from the program's entry before the
// toolkit starts. A signal the process was started with ignored (nohup, a
// background job of a script) stays ignored. False when the pipe cannot be
// made; the signals then keep their default action.
bool Install();

// Hands each noted signal to `take`, on the user-interface thread, from
// whichever event loop runs (modal dialogs included); an empty function stops
// that. Signals noted before the first call wait for it. A second signal of a
// kind calls `beforeEnd` there instead and then ends the process by it.
// Nothing happens when the handlers are not installed (a test's own process).
void Watch(std::function<void(int)> take, std::function<void()> beforeEnd = nullptr);

// The signal of this kind has been taken and the program goes on (the user
// kept the session): the next one is taken again instead of ending the process.
void Rearm(int signal);

}  // namespace shutdown_signals
