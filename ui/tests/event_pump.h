// Event pumping for display tests that drive windows from the test's own thread.
#pragma once

#include <chrono>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

namespace displaytest {

// One round: the posted events, then what the toolkit holds for `loop` (nothing
// when there is no loop), and with `idle` the idle handlers, where update-UI
// handlers run.
inline void PumpOnce(wxEventLoopBase* loop, bool idle = false) {
  wxTheApp->ProcessPendingEvents();
  if (loop != nullptr) loop->YieldFor(wxEVT_CATEGORY_ALL);
  if (idle) wxTheApp->ProcessIdle();
}

// Handles what is pending, a few rounds, so that posted events and repaints land.
inline void PumpEvents(wxEventLoopBase& loop) {
  for (int i = 0; i < 5; ++i) {
    PumpOnce(&loop);
    wxMilliSleep(10);
  }
}

// How PumpEventsUntil waits: how long at most, the pause between rounds,
// whether each round runs the idle handlers, and whether a few rounds more
// (PumpEvents) follow once the condition holds.
struct PumpPace {
  std::chrono::milliseconds bound{5000};
  std::chrono::milliseconds pause{5};
  bool idle = false;
  bool settle = true;
};

// Pumps events until `done` holds (true) or the pace's bound passes (false).
template <typename Done>
bool PumpEventsUntil(wxEventLoopBase* loop, Done done, const PumpPace& pace) {
  const auto deadline = std::chrono::steady_clock::now() + pace.bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    PumpOnce(loop, pace.idle);
    wxMilliSleep(static_cast<unsigned long>(pace.pause.count()));
  }
  if (pace.settle && loop != nullptr) PumpEvents(*loop);
  return true;
}

// Pumps events until `done` holds (true) or five seconds pass (false).
template <typename Done>
bool PumpEventsUntil(wxGUIEventLoop& loop, Done done) {
  return PumpEventsUntil(&loop, done, PumpPace{});
}

}  // namespace displaytest
