// System-key grabs on X11: passive grabs on the root window, placed while
// armed and released when disarmed, on a display connection of this
// object's own, served by run() on its own thread. The X server hands a
// grabbed key to this connection instead of the focused window, and run()
// drops it. Alt must be held for Tab, Esc and F4, Ctrl for Esc, whatever
// other modifiers are down (Shift, the system key, Caps and Num Lock), so
// each combination is grabbed once per set of the other modifiers; either
// system key is grabbed with any modifiers. A combination another client
// already holds (a window manager's Alt+Tab) cannot be grabbed: refused()
// names it.
// Before the X11 headers, whose macros (Bool, None) clash with the JSON layer's names.
#include "app/shell/shell.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>


namespace zelm::shell {
namespace {

struct Combo {
  const char* name;
  KeySym key;
  unsigned required;  // modifiers that must be down; AnyModifier for the system keys
  unsigned others;    // modifiers that may be down as well
};

constexpr unsigned kLocks = LockMask | Mod2Mask;  // Caps Lock, Num Lock
const Combo kCombos[] = {
    {"Super_L", XK_Super_L, AnyModifier, 0},
    {"Super_R", XK_Super_R, AnyModifier, 0},
    {"Alt+Tab", XK_Tab, Mod1Mask, ShiftMask | ControlMask | Mod4Mask | kLocks},
    {"Alt+Esc", XK_Escape, Mod1Mask, ShiftMask | ControlMask | Mod4Mask | kLocks},
    {"Alt+F4", XK_F4, Mod1Mask, ShiftMask | ControlMask | Mod4Mask | kLocks},
    {"Ctrl+Esc", XK_Escape, ControlMask, ShiftMask | Mod1Mask | Mod4Mask | kLocks},
};

// Every subset of `bits`.
std::vector<unsigned> subsets(unsigned bits) {
  std::vector<unsigned> out{0};
  for (unsigned b = 1; b != 0 && b <= bits; b <<= 1) {
    if (!(bits & b)) continue;
    const std::size_t n = out.size();
    for (std::size_t i = 0; i < n; ++i) out.push_back(out[i] | b);
  }
  return out;
}

// Errors of this connection are collected here while grabs are placed;
// errors of other connections go to the handler that was installed before.
std::mutex g_trap_mutex;
Display* g_trap_display = nullptr;
bool g_trap_failed = false;
XErrorHandler g_previous = nullptr;

int trap_handler(Display* d, XErrorEvent* e) {
  if (d == g_trap_display) {
    g_trap_failed = true;
    return 0;
  }
  return g_previous ? g_previous(d, e) : 0;
}

class X11KeyGrab final : public SystemKeyGrab {
 public:
  X11KeyGrab(Display* d, int wake_read, int wake_write) : dpy_(d), wake_r_(wake_read), wake_w_(wake_write) {}
  ~X11KeyGrab() override {
    XCloseDisplay(dpy_);
    close(wake_r_);
    close(wake_w_);
  }

  void arm(bool on) override {
    {
      std::lock_guard lk(m_);
      want_ = on;
      ++requested_;
    }
    wake();
  }

  void stop() override {
    stopping_ = true;
    wake();
  }

  std::vector<std::string> refused() const override {
    std::lock_guard lk(m_);
    return refused_;
  }

  bool settled(int timeout_ms) const override {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [this] { return applied_ == requested_; });
  }

  void run() override {
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_r_, POLLIN, 0}};
    while (!stopping_) {
      apply();
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);  // a grabbed key: dropped
      }
      if (stopping_) break;
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        char buf[64];
        while (read(wake_r_, buf, sizeof buf) > 0) {
        }
      }
    }
    set_grabs(false);
    XFlush(dpy_);
  }

 private:
  void wake() {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(wake_w_, &c, 1);
  }

  void apply() {
    bool want;
    std::uint64_t gen;
    {
      std::lock_guard lk(m_);
      want = want_;
      gen = requested_;
    }
    std::vector<std::string> refused;
    if (want != grabbed_) refused = set_grabs(want);
    std::lock_guard lk(m_);
    if (want != last_applied_want_ || !refused.empty() || !want) refused_ = refused;
    last_applied_want_ = want;
    applied_ = gen;
    cv_.notify_all();
  }

  // Places or removes every grab; the names of the refused combinations.
  std::vector<std::string> set_grabs(bool on) {
    std::vector<std::string> refused;
    ::Window root = DefaultRootWindow(dpy_);
    for (const Combo& c : kCombos) {
      const KeyCode code = XKeysymToKeycode(dpy_, c.key);
      if (code == 0) continue;
      bool failed = false;
      for (unsigned extra : c.required == AnyModifier ? std::vector<unsigned>{0} : subsets(c.others)) {
        const unsigned mods = c.required == AnyModifier ? AnyModifier : (c.required | extra);
        if (on) {
          std::lock_guard trap(g_trap_mutex);
          g_trap_display = dpy_;
          g_trap_failed = false;
          g_previous = XSetErrorHandler(trap_handler);
          XGrabKey(dpy_, code, mods, root, False, GrabModeAsync, GrabModeAsync);
          XSync(dpy_, False);
          XSetErrorHandler(g_previous);
          g_trap_display = nullptr;
          if (g_trap_failed && extra == 0) failed = true;
        } else {
          XUngrabKey(dpy_, code, mods, root);
        }
      }
      if (failed) refused.emplace_back(c.name);
    }
    XSync(dpy_, False);
    grabbed_ = on;
    return refused;
  }

  Display* dpy_;
  int wake_r_, wake_w_;
  std::atomic<bool> stopping_{false};
  bool grabbed_ = false;  // run()'s thread only

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool want_ = false;
  bool last_applied_want_ = false;
  std::uint64_t requested_ = 0;
  std::uint64_t applied_ = 0;
  std::vector<std::string> refused_;
};

}  // namespace

Result<std::unique_ptr<SystemKeyGrab>, ShellError> SystemKeyGrab::open() {
  XInitThreads();
  Display* d = XOpenDisplay(nullptr);
  if (!d) return Err(ShellError::no_display("cannot open display for key grabs"));
  int p[2];
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
    XCloseDisplay(d);
    return Err(ShellError::failed("cannot create the key-grab wake pipe"));
  }
  return std::unique_ptr<SystemKeyGrab>(new X11KeyGrab(d, p[0], p[1]));
}

}  // namespace zelm::shell
