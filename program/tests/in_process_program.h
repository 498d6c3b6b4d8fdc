// The display tests' program runs inside the test process, on its port host of
// its own. It starts with the first test that needs it, so that a test of the
// program as a process of its own does not pay for a start it does not use.
// The tests drive its windows from their own thread through the pumps below.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <wx/evtloop.h>

#include "ui/tests/event_pump.h"

namespace programtest {

// Starts the program once per test process (later calls find it running): true
// when it runs, else false with the reason in `failure`. Its windows are then
// wxTheApp's.
bool StartInProcessProgram(std::string& failure);

// A wait for the program longer than this is a hang, not a slow machine.
inline constexpr std::chrono::milliseconds kHangBound = std::chrono::seconds(60);
// The pause between two rounds of a wait.
inline constexpr std::chrono::milliseconds kPumpPause{5};

// One round of `loop` (by default the one that runs at the time, a modal
// dialog's while one is up) with the idle handlers, where update-UI runs.
inline void PumpOnce(wxEventLoopBase* loop = wxEventLoopBase::GetActive()) { displaytest::PumpOnce(loop, true); }

// Rounds of `loop` (by default the one that runs at the time), `pause` apart,
// until `done` holds (true) or `bound` passes (false).
inline bool PumpUntil(const std::function<bool()>& done, wxEventLoopBase* loop = wxEventLoopBase::GetActive(),
                      std::chrono::milliseconds bound = kHangBound, std::chrono::milliseconds pause = kPumpPause) {
  return displaytest::PumpEventsUntil(loop, done, {.bound = bound, .pause = pause, .idle = true, .settle = false});
}

}  // namespace programtest
