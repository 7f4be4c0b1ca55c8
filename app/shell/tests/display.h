// A display for the shell's tests: one Xvfb per test binary, started on
// first use with a free display number and one monitor away from the
// screen's origin, and stopped when the binary ends. Tests that need it begin
// with ZELM_NEED_DISPLAY(), which skips with the reason when Xvfb cannot
// be started. TrayHost is the system tray such a display lacks;
// WindowManager, for the tests that ask for one, a window manager with
// virtual desktops.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace zelm::shell::test {

struct Rect {
  int x, y, width, height;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The test display's one monitor, the primary one. It does not start at
// the screen's origin, so a window placed on it shows that positions are
// taken from the monitor. (The virtual server has one output, and a
// monitor without an output is not listed by GDK.)
inline constexpr Rect kMonitor{800, 0, 1024, 768};

// The display's name (":N"), or the reason why there is none.
const std::optional<std::string>& display_name();
const std::string& display_failure();

// The top-level X window with this WM_NAME on `dpy`, or None.
::Window find_window_by_title(Display* dpy, const std::string& title);
// The window's rectangle in root coordinates.
std::optional<Rect> root_rect(Display* dpy, ::Window w);
// Sends the window the close request a window manager sends for its close
// button (WM_DELETE_WINDOW).
void request_close(Display* dpy, ::Window w);

// A system tray as desktops offer it (the XEmbed tray protocol): it owns
// the tray selection, takes the icon's window into a 32 x 32 container of
// its own at a known place and tells the icon it is embedded.
class TrayHost {
 public:
  static constexpr int kX = 300, kY = 200;

  // With `ignore_x_errors` every X error of this process is ignored: an
  // icon window that GTK in another process has just replaced is gone by
  // the time it is embedded, and the next dock request brings the new one.
  explicit TrayHost(bool ignore_x_errors = false);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // The tray's own connection; null when the display could not be opened.
  Display* display() const { return dpy_; }

  // Embeds the icon of every dock request that has come (GTK builds the
  // icon's window again once it has found the tray, and asks again); true
  // once one has come.
  bool serve();

  // How often an icon docked and what the container holds, for messages.
  std::string describe();

 private:
  void embed(::Window icon);

  Display* dpy_ = nullptr;
  ::Window owner_ = None, container_ = None;
  Atom selection_ = None, opcode_ = None;
  bool docked_ = false;
  int docks_ = 0;
};

// A window manager with virtual desktops on the test display (openbox,
// with a configuration of its own: kDesktops desktops, no key or mouse
// bindings), for as long as this object lives; windows it managed go back
// to the root when it ends. Needs the display; failure() says why there is
// no window manager.
class WindowManager {
 public:
  static constexpr int kDesktops = 4;

  WindowManager();
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string failure_;
};

// What a user does to a window through the window manager (its keys, its
// window menu, a pager), as client messages to the root window.
void switch_desktop(Display* dpy, int desktop);
void send_to_desktop(Display* dpy, ::Window w, int desktop);
void iconify(Display* dpy, ::Window w);
// _NET_CURRENT_DESKTOP, and a window's _NET_WM_DESKTOP; none when unset.
std::optional<long> current_desktop(Display* dpy);
std::optional<long> window_desktop(Display* dpy, ::Window w);
// Whether the window is mapped with all its ancestors (its frame).
bool viewable(Display* dpy, ::Window w);
// Returns once the window manager has handled every request sent before
// (it answers a later one: the frame extents of a window of its own).
bool sync_window_manager(Display* dpy);
// Waits for the next change of `property` on `w`, which `dpy` must watch
// (PropertyChangeMask) since before the change; false after the time-out.
bool wait_for_property_change(Display* dpy, ::Window w, const char* property,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace zelm::shell::test

#define ZELM_NEED_DISPLAY()                                                           \
  do {                                                                                \
    if (!::zelm::shell::test::display_name())                                          \
      GTEST_SKIP() << "no X display: " << ::zelm::shell::test::display_failure();     \
  } while (0)

// Declares `wm`, a WindowManager on the test display, or skips with the
// reason.
#define ZELM_NEED_WINDOW_MANAGER(wm)                                                   \
  ZELM_NEED_DISPLAY();                                                                 \
  ::zelm::shell::test::WindowManager wm;                                               \
  if (!wm.ok()) GTEST_SKIP() << "no window manager: " << wm.failure()
