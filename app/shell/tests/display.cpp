// The test display (display.h): Xvfb on a display number it picks itself
// (-displayfd), its one RandR monitor moved off the screen's origin; the
// system tray for it; and a window manager where a test asks for one.

// Before the X11 headers, whose None macro breaks gtest.
#include "app/shell/tests/loop.h"

#include "app/shell/tests/display.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zelm::shell::test {
namespace {

// In a forked child that runs a server for the tests: it ends with the
// test, however the test ends, and keeps off the test's output.
void detach_from_output() {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
}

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
      detach_from_output();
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

void request_close(Display* dpy, ::Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &ev);
  XFlush(dpy);
}

std::optional<Rect> root_rect(Display* dpy, ::Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a)) return std::nullopt;
  int x = 0, y = 0;
  ::Window child;
  if (!XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) return std::nullopt;
  return Rect{x, y, a.width, a.height};
}

namespace {

// A 32-bit client message of `type` about window `about`, sent to `to`.
void send_client_message(Display* dpy, ::Window to, ::Window about, const char* type, long mask,
                         const std::array<long, 5>& data) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = about;
  ev.xclient.message_type = XInternAtom(dpy, type, False);
  ev.xclient.format = 32;
  for (std::size_t i = 0; i < data.size(); ++i) ev.xclient.data.l[i] = data[i];
  XSendEvent(dpy, to, False, mask, &ev);
}

// A request to the window manager, as EWMH has it.
void ask_window_manager(Display* dpy, ::Window about, const char* type, const std::array<long, 5>& data) {
  send_client_message(dpy, DefaultRootWindow(dpy), about, type, SubstructureRedirectMask | SubstructureNotifyMask,
                      data);
  XFlush(dpy);
}

std::optional<long> card_property(Display* dpy, ::Window w, const char* name) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> out;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1, False, AnyPropertyType, &actual, &format,
                         &count, &after, &data) == Success &&
      format == 32 && count == 1 && data) {
    out = static_cast<long>(*reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFUL);  // sign-extended by Xlib
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

TrayHost::TrayHost(bool ignore_x_errors) {
  if (ignore_x_errors) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  dpy_ = XOpenDisplay(nullptr);
  if (!dpy_) return;
  ::Window root = DefaultRootWindow(dpy_);
  owner_ = XCreateSimpleWindow(dpy_, root, 0, 0, 1, 1, 0, 0, 0);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy_));
  selection_ = XInternAtom(dpy_, name.c_str(), False);
  opcode_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_OPCODE", False);
  // The visual the icons are to use, named before any icon looks: an icon
  // that learns it later builds its window again.
  long visual = static_cast<long>(XVisualIDFromVisual(DefaultVisual(dpy_, DefaultScreen(dpy_))));
  XChangeProperty(dpy_, owner_, XInternAtom(dpy_, "_NET_SYSTEM_TRAY_VISUAL", False), XA_VISUALID, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&visual), 1);
  XSetSelectionOwner(dpy_, selection_, owner_, CurrentTime);
  send_client_message(dpy_, root, root, "MANAGER", StructureNotifyMask,
                      {CurrentTime, static_cast<long>(selection_), static_cast<long>(owner_), 0, 0});
  XSync(dpy_, False);
}

TrayHost::~TrayHost() {
  if (dpy_) XCloseDisplay(dpy_);
}

bool TrayHost::serve() {
  while (XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    if (ev.type == ClientMessage && ev.xclient.message_type == opcode_ && ev.xclient.data.l[1] == 0) {
      embed(static_cast<::Window>(ev.xclient.data.l[2]));
      docked_ = true;
    }
  }
  return docked_;
}

std::string TrayHost::describe() {
  std::string out = "docks=" + std::to_string(docks_);
  ::Window r, parent, *kids = nullptr;
  unsigned n = 0;
  if (container_ != None && XQueryTree(dpy_, container_, &r, &parent, &kids, &n)) {
    out += " children=" + std::to_string(n);
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      XGetWindowAttributes(dpy_, kids[i], &a);
      out += " [" + std::to_string(a.width) + "x" + std::to_string(a.height) + " map=" + std::to_string(a.map_state) + "]";
    }
    if (kids) XFree(kids);
  }
  return out;
}

void TrayHost::embed(::Window icon) {
  ++docks_;
  ::Window root = DefaultRootWindow(dpy_);
  if (container_ != None) XDestroyWindow(dpy_, container_);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  container_ = XCreateWindow(dpy_, root, kX, kY, 32, 32, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect, &a);
  XMapRaised(dpy_, container_);
  XReparentWindow(dpy_, icon, container_, 0, 0);
  XResizeWindow(dpy_, icon, 32, 32);
  XMapWindow(dpy_, icon);
  // 0: embedded notify; the embedder's window; protocol version 0.
  send_client_message(dpy_, icon, icon, "_XEMBED", NoEventMask,
                      {CurrentTime, 0, 0, static_cast<long>(container_), 0});
  XSync(dpy_, False);
}

// ---- The window manager ------------------------------------------------------

namespace {

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string file = dirs.substr(start, end - start) + "/" + program;
    if (access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

WindowManager::WindowManager() {
  if (!display_name()) {
    failure_ = "no X display: " + display_failure();
    return;
  }
  if (!on_path("openbox")) {
    failure_ = "openbox is not installed (scripts/setup.sh installs it)";
    return;
  }
  char dir[] = "/tmp/zelm-wm-XXXXXX";
  if (!mkdtemp(dir)) {
    failure_ = "no folder for its configuration";
    return;
  }
  dir_ = dir;
  const std::string rc = dir_ + "/rc.xml";
  {
    std::FILE* f = std::fopen(rc.c_str(), "w");
    if (!f) {
      failure_ = "its configuration could not be written";
      return;
    }
    std::fprintf(f,
                 "<?xml version=\"1.0\"?>\n"
                 "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                 "  <desktops><number>%d</number><popupTime>0</popupTime></desktops>\n"
                 "</openbox_config>\n",
                 kDesktops);
    std::fclose(f);
  }
  pid_ = fork();
  if (pid_ < 0) {
    failure_ = "fork failed";
    return;
  }
  if (pid_ == 0) {
    detach_from_output();
    // Its cache and session files stay in the test's folder.
    setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    execlp("openbox", "openbox", "--config-file", rc.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ready once it has taken the screen and set up its desktops.
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    failure_ = "the display could not be opened";
    return;
  }
  const bool ready = wait_until(
      [&] {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          return true;
        }
        const ::Window root = DefaultRootWindow(dpy);
        return card_property(dpy, root, "_NET_SUPPORTING_WM_CHECK").has_value() &&
               card_property(dpy, root, "_NET_NUMBER_OF_DESKTOPS") == kDesktops &&
               card_property(dpy, root, "_NET_CURRENT_DESKTOP").has_value();
      },
      std::chrono::seconds(10));
  XCloseDisplay(dpy);
  if (pid_ < 0) failure_ = "openbox ended at its start";
  else if (!ready) failure_ = "openbox did not take the screen within 10 s";
}

WindowManager::~WindowManager() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

void switch_desktop(Display* dpy, int desktop) {
  ask_window_manager(dpy, DefaultRootWindow(dpy), "_NET_CURRENT_DESKTOP", {desktop, CurrentTime, 0, 0, 0});
}

void send_to_desktop(Display* dpy, ::Window w, int desktop) {
  // Source 2: a pager or tool acting for the user.
  ask_window_manager(dpy, w, "_NET_WM_DESKTOP", {desktop, 2, 0, 0, 0});
}

void iconify(Display* dpy, ::Window w) {
  XIconifyWindow(dpy, w, DefaultScreen(dpy));
  XFlush(dpy);
}

std::optional<long> current_desktop(Display* dpy) {
  return card_property(dpy, DefaultRootWindow(dpy), "_NET_CURRENT_DESKTOP");
}

std::optional<long> window_desktop(Display* dpy, ::Window w) { return card_property(dpy, w, "_NET_WM_DESKTOP"); }

bool viewable(Display* dpy, ::Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(dpy, w, &a) != 0 && a.map_state == IsViewable;
}

bool sync_window_manager(Display* dpy) {
  const ::Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(dpy, probe, PropertyChangeMask);
  ask_window_manager(dpy, probe, "_NET_REQUEST_FRAME_EXTENTS", {0, 0, 0, 0, 0});
  const bool answered = wait_for_property_change(dpy, probe, "_NET_FRAME_EXTENTS");
  XDestroyWindow(dpy, probe);
  XFlush(dpy);
  return answered;
}

bool wait_for_property_change(Display* dpy, ::Window w, const char* property, std::chrono::milliseconds timeout) {
  const Atom atom = XInternAtom(dpy, property, False);
  return wait_until(
      [&] {
        XEvent ev;
        while (XCheckTypedWindowEvent(dpy, w, PropertyNotify, &ev)) {
          if (ev.xproperty.atom == atom) return true;
        }
        return false;
      },
      timeout);
}

}  // namespace zelm::shell::test
