// Event pumping for display tests that drive windows from the test's own thread.
#pragma once

#include <chrono>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

namespace displaytest {

// Handles what is pending, a few rounds, so that posted events and repaints land.
inline void PumpEvents(wxGUIEventLoop& loop) {
  for (int i = 0; i < 5; ++i) {
    wxTheApp->ProcessPendingEvents();
    loop.YieldFor(wxEVT_CATEGORY_ALL);
    wxMilliSleep(10);
  }
}

// Pumps events until `done` holds (true) or five seconds pass (false).
template <typename Done>
bool PumpEventsUntil(wxGUIEventLoop& loop, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    wxTheApp->ProcessPendingEvents();
    loop.YieldFor(wxEVT_CATEGORY_ALL);
    wxMilliSleep(5);
  }
  PumpEvents(loop);
  return true;
}

}  // namespace displaytest
