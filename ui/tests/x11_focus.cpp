// The X input focus for a display test's window.
#include "ui/tests/x11_focus.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace x11test {
namespace {

// The process id the toolkit stamped on a top-level window, or -1.
long WindowPid(Display* display, Window window) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  if (pidAtom == None) return -1;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (type == XA_CARDINAL && format == 32 && count == 1) pid = *reinterpret_cast<long*>(data);
  }
  if (data != nullptr) XFree(data);
  return pid;
}

// The viewable window of this process titled `title` among `window` and its
// descendants, or 0.
Window FindTitled(Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    const bool match = title == name && WindowPid(display, window) == static_cast<long>(::getpid());
    XFree(name);
    XWindowAttributes attributes;
    if (match && XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable) {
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

PrivateDisplay::PrivateDisplay() {
  if (std::getenv("DISPLAY") == nullptr) return;
  std::string server;
  for (const char* dir : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"}) {
    if (::access(dir, X_OK) == 0) {
      server = dir;
      break;
    }
  }
  if (server.empty()) return;
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec: the server ends with the test.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (::dup2(ready[1], 9) < 0) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    // -noreset: a server resets when its last client leaves, and a client
    // that connects meanwhile loses its display. A test that looks at another
    // process's windows through short connections of its own is at times the
    // only client while that process connects.
    char* const argv[] = {const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"),
                          const_cast<char*>("9"),         const_cast<char*>("-screen"),
                          const_cast<char*>("0"),         const_cast<char*>("1600x1200x24"),
                          const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),
                          const_cast<char*>("-noreset"),  nullptr};
    ::execv(server.c_str(), argv);
    ::_exit(127);
  }
  ::close(ready[1]);
  if (pid < 0) {
    ::close(ready[0]);
    return;
  }
  // The server writes its display number once it accepts connections.
  std::string number;
  char c = 0;
  ssize_t got = 0;
  while ((got = ::read(ready[0], &c, 1)) == 1 || (got < 0 && errno == EINTR)) {
    if (got == 1 && c == '\n') break;
    if (got == 1) number.push_back(c);
  }
  ::close(ready[0]);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return;
  }
  m_pid = pid;
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  // The outer display's cookie is not this server's: it asks for none.
  ::unsetenv("XAUTHORITY");
}

PrivateDisplay::~PrivateDisplay() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {}
}

}  // namespace x11test
