// A display for the shell's tests: one Xvfb per test binary, started on
// first use with a free display number and one monitor away from the
// screen's origin, and stopped when the binary ends. Tests that need it begin
// with ZELM_NEED_DISPLAY(), which skips with the reason when Xvfb cannot
// be started.
#pragma once

#include <X11/Xlib.h>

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

// Waits until `done` holds, checking every few milliseconds.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The top-level X window with this WM_NAME on `dpy`, or None.
::Window find_window_by_title(Display* dpy, const std::string& title);
// The window's rectangle in root coordinates.
std::optional<Rect> root_rect(Display* dpy, ::Window w);

}  // namespace zelm::shell::test

#define ZELM_NEED_DISPLAY()                                                           \
  do {                                                                                \
    if (!::zelm::shell::test::display_name())                                          \
      GTEST_SKIP() << "no X display: " << ::zelm::shell::test::display_failure();     \
  } while (0)
