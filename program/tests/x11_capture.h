// The window of another process on the test's display, found by the process id
// the toolkit records on it, and its pixels. Kept apart from the toolkit's
// headers, whose names the X11 headers' macros would clash with.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace x11test {

struct Capture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3
  std::string title;
};

// The shown top-level window of `pid` on $DISPLAY (with that title, when one is
// given), with its pixels; false when there is none yet (or no display).
bool CaptureWindowOf(pid_t pid, Capture& capture, const std::string& title = {});

// The titles of the shown top-level windows of `pid` on $DISPLAY.
std::vector<std::string> WindowTitlesOf(pid_t pid);

// Gives the X input focus to the shown top-level window of `pid` titled
// `title`; false when there is none.
bool FocusWindowOf(pid_t pid, const std::string& title);

// Leaves a mark on $DISPLAY (an atom named `name`) through a connection of its
// own, closed again; false when there is no display.
bool LeaveMark(const std::string& name);

// Whether $DISPLAY holds the mark `name`, asked through a connection of its own.
bool HasMark(const std::string& name);

}  // namespace x11test
