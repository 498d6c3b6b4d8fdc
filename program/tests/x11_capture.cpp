// Finds and reads another process's window through Xlib.
#include "program/tests/x11_capture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11test {
namespace {

// Counts the zero bits below the mask's lowest set bit, so a channel can be shifted down to bit 0;
// for example, 0xFF00 gives 8. A zero mask gives 0.
int Shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Asks for one 32-bit CARDINAL item and fills `pid` only when type, format and count all match.
// Xlib hands format-32 data back as longs, which is why it is read as unsigned long. The data is
// freed whether or not it matched.
bool PidOf(Display* display, Window window, Atom pidAtom, unsigned long& pid) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) !=
          Success ||
      data == nullptr) {
    return false;
  }
  const bool ok = type == XA_CARDINAL && format == 32 && items == 1;
  if (ok) pid = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return ok;
}

std::string NameOf(Display* display, Window window) {
  std::string name;
  char* fetched = nullptr;
  // A window without a name yields an empty string.
  if (XFetchName(display, window, &fetched) != 0 && fetched != nullptr) {
    name = fetched;
    XFree(fetched);
  }
  return name;
}

// The shown top-level windows of `pid`.
std::vector<Window> WindowsOf(Display* display, pid_t pid) {
  std::vector<Window> found;
  // Passing True means the atom is not created: if no client has ever set _NET_WM_PID, this gives
  // 0 and no window is searched.
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  Window root = DefaultRootWindow(display);
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Only direct children of the root are examined, and it must be the default root.
  if (pidAtom != 0 && XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      unsigned long owner = 0;
      XWindowAttributes attributes;
      if (!PidOf(display, children[i], pidAtom, owner) || owner != static_cast<unsigned long>(pid)) continue;
      // Windows that are unmapped, or mapped under an unmapped ancestor, are skipped.
      if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
      found.push_back(children[i]);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

std::vector<std::string> WindowTitlesOf(pid_t pid) {
  std::vector<std::string> titles;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return titles;
  // Each public call opens its own connection and closes it before returning.
  for (const Window window : WindowsOf(display, pid)) titles.push_back(NameOf(display, window));
  XCloseDisplay(display);
  return titles;
}

bool FocusWindowOf(pid_t pid, const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  bool found = false;
  for (const Window window : WindowsOf(display, pid)) {
    if (NameOf(display, window) != title) continue;
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    // Waits until the server has handled the focus request before the connection is closed.
    XSync(display, False);
    found = true;
    break;
  }
  XCloseDisplay(display);
  return found;
}

bool CaptureWindowOf(pid_t pid, Capture& capture, const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  bool found = false;
  for (const Window window : WindowsOf(display, pid)) {
    const std::string name = NameOf(display, window);
    // With an empty title, the first shown window of `pid` is taken.
    if (!title.empty() && name != title) continue;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) continue;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) continue;
    capture.width = attributes.width;
    capture.height = attributes.height;
    // Three bytes per pixel, in R, G, B order; for example, 640 x 480 gives 921600 bytes.
    capture.rgb.resize(static_cast<std::size_t>(capture.width) * capture.height * 3);
    const int red = Shift(image->red_mask);
    const int green = Shift(image->green_mask);
    const int blue = Shift(image->blue_mask);
    std::size_t at = 0;
    for (int y = 0; y < capture.height; ++y) {
      for (int x = 0; x < capture.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        // Isolates each channel with its mask and moves it down to bit 0; for example, a red mask
        // of 0xFF0000 shifts by 16.
        capture.rgb[at++] = static_cast<std::uint8_t>((pixel & image->red_mask) >> red);
        capture.rgb[at++] = static_cast<std::uint8_t>((pixel & image->green_mask) >> green);
        capture.rgb[at++] = static_cast<std::uint8_t>((pixel & image->blue_mask) >> blue);
      }
    }
    XDestroyImage(image);
    capture.title = name;
    found = true;
    break;
  }
  XCloseDisplay(display);
  return found;
}

bool LeaveMark(const std::string& name) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  // False creates the atom on the server. It remains there after this connection closes, so
  // another connection can find it.
  const bool left = XInternAtom(display, name.c_str(), False) != None;
  XSync(display, False);
  XCloseDisplay(display);
  return left;
}

bool HasMark(const std::string& name) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  // True only looks the name up, so this never creates the mark it checks for.
  const bool has = XInternAtom(display, name.c_str(), True) != None;
  XCloseDisplay(display);
  return has;
}

}  // namespace x11test
