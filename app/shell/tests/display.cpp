// The test display (display.h): Xvfb on a display number it picks itself
// (-displayfd), its one RandR monitor moved off the screen's origin.
#include "app/shell/tests/display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace zelm::shell::test {
namespace {

struct Server {
  pid_t pid = -1;
  std::optional<std::string> name;
  std::string failure;

  Server() { start(); }
  ~Server() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }

  void start() {
    int fds[2];
    if (pipe(fds) != 0) {
      failure = "pipe failed";
      return;
    }
    pid = fork();
    if (pid < 0) {
      failure = "fork failed";
      return;
    }
    if (pid == 0) {
      close(fds[0]);
      // The server ends with the test, however the test ends, and keeps
      // off the test's output.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1824x768x24", "-nolisten", "tcp",
             "-noreset", "+extension", "RANDR", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      failure = "Xvfb did not start (is it installed?)";
      waitpid(pid, nullptr, 0);
      pid = -1;
      return;
    }
    const std::string display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus in the test
    unsetenv("WAYLAND_DISPLAY");
    if (!set_monitors(display)) {
      failure = "the test monitors could not be set";
      return;
    }
    name = display;
  }

  static bool set_monitors(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    ::Window root = DefaultRootWindow(dpy);
    // The monitor takes over the server's one output, so no automatic
    // monitor for that output is listed beside it.
    XRRScreenResources* res = XRRGetScreenResources(dpy, root);
    if (!res || res->noutput < 1) {
      if (res) XRRFreeScreenResources(res);
      XCloseDisplay(dpy);
      return false;
    }
    const RROutput output = res->outputs[0];
    XRRFreeScreenResources(res);
    XRRMonitorInfo* m = XRRAllocateMonitor(dpy, 1);
    if (!m) {
      XCloseDisplay(dpy);
      return false;
    }
    m->name = XInternAtom(dpy, "TEST-MONITOR", False);
    m->primary = True;
    m->automatic = False;
    m->x = kMonitor.x;
    m->y = kMonitor.y;
    m->width = kMonitor.width;
    m->height = kMonitor.height;
    m->mwidth = kMonitor.width / 4;
    m->mheight = kMonitor.height / 4;
    m->outputs[0] = output;
    XRRSetMonitor(dpy, root, m);
    XRRFreeMonitors(m);
    XSync(dpy, False);
    int count = 0;
    XRRMonitorInfo* now = XRRGetMonitors(dpy, root, False, &count);
    if (now) XRRFreeMonitors(now);
    XCloseDisplay(dpy);
    return count == 1;
  }
};

Server& server() {
  static Server s;
  return s;
}

}  // namespace

const std::optional<std::string>& display_name() { return server().name; }
const std::string& display_failure() { return server().failure; }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

::Window find_window_by_title(Display* dpy, const std::string& title) {
  std::function<::Window(::Window)> search = [&](::Window w) -> ::Window {
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
      const bool match = title == name;
      XFree(name);
      if (match) return w;
    }
    ::Window root_ret, parent;
    ::Window* kids = nullptr;
    unsigned n = 0;
    ::Window found = None;
    if (XQueryTree(dpy, w, &root_ret, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n && found == None; ++i) found = search(kids[i]);
      if (kids) XFree(kids);
    }
    return found;
  };
  return search(DefaultRootWindow(dpy));
}

std::optional<Rect> root_rect(Display* dpy, ::Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a)) return std::nullopt;
  int x = 0, y = 0;
  ::Window child;
  if (!XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) return std::nullopt;
  return Rect{x, y, a.width, a.height};
}

}  // namespace zelm::shell::test
