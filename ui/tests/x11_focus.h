// Xvfb runs no window manager, so nothing gives a shown window the keyboard: a
// display test gives its top-level window the X input focus itself. Kept apart
// from the toolkit's headers, whose names the X11 headers' macros would clash with.
#pragma once

#include <string>

namespace x11test {

// Gives the X input focus to the viewable top-level window titled `title` on
// $DISPLAY; false when there is none.
bool FocusTopLevel(const std::string& title);

}  // namespace x11test
