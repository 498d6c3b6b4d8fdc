// Xvfb runs no window manager, so nothing gives a shown window the keyboard: a
// display test gives its top-level window the X input focus itself. Kept apart
// from the toolkit's headers, whose names the X11 headers' macros would clash with.
#pragma once

#include <sys/types.h>

#include <string>

namespace x11test {

// Gives the X input focus to the viewable top-level window titled `title` on
// $DISPLAY that this process created; false when there is none.
bool FocusTopLevel(const std::string& title);

// A display of this test process's own. Test processes run side by side (CTest
// under one xvfb-run), and without a window manager each window a process shows
// takes the X input focus: a test that types would see its keys go to another
// process's window. Where $DISPLAY is set, this starts an Xvfb of its own and
// points $DISPLAY at it before the toolkit starts; the server ends with this
// object or with the process, not when its last client leaves. Where no Xvfb
// can start, $DISPLAY is left as it was.
class PrivateDisplay {
 public:
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  bool Own() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

}  // namespace x11test
