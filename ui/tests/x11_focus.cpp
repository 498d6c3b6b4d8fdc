// The X input focus for a display test's window.
#include "ui/tests/x11_focus.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11test {
namespace {

// The viewable window titled `title` among `window` and its descendants, or 0.
Window FindTitled(Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    const bool match = title == name;
    XFree(name);
    XWindowAttributes attributes;
    if (match && XGetWindowAttributes(display, window, &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      return window;
    }
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) found = FindTitled(display, children[i], title);
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

bool FocusTopLevel(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Window window = FindTitled(display, DefaultRootWindow(display), title);
  if (window != 0) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
  }
  XCloseDisplay(display);
  return window != 0;
}

}  // namespace x11test
