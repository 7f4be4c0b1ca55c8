// The lock windows: during a whole-screen block one frameless, always-on-top
// window per monitor, of the monitor's exact size in physical pixels, shows
// the page in the lock role. The monitors are taken in the shell's order
// with the primary one moved to the front (a stable sort on "is at the
// primary's position"), so the primary monitor always gets `lock-0`, the
// window with the focus, ZELM_PRIMARY=true and the emergency view.
//
// The tray loop decides when; this file does the work on the shell, through
// LockScreen so that the plan can be checked without a screen:
//   open_lock_windows   creates every lock-{i}, arms the system keys
//   repair_lock_windows creates the lock-{i} of every monitor whose window
//                       is missing (a window may be gone or may have failed
//                       to open), and moves and sizes every other whose
//                       frame is not its monitor's rectangle (a monitor
//                       turned, changed its resolution or was swapped for
//                       another)
//   close_lock_windows  disarms the system keys first, then destroys every
//                       lock window without a close request (so the
//                       window-event handler, which refuses to close lock
//                       windows while they are shown, cannot keep them)
// Every window operation goes to the UI thread; creation, the questions and
// the monitor list wait for it, so none of this may run under a lock that
// the UI thread takes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/shell.h"
#include "platform/result.h"

namespace zelm::app {

inline constexpr std::string_view kLockLabelPrefix = "lock-";
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kLockTitle = "zelm";
inline constexpr shell::Rgba kLockBackground{11, 16, 32, 255};  // #0B1020

// "lock-{i}".
std::string lock_label(std::size_t i);
// At least five characters, beginning with "lock-".
bool is_lock_label(std::string_view label);
// "window.ZELM_ROLE='lock';window.ZELM_PRIMARY={true|false};"
std::string lock_init_script(bool primary);
// The settings of the window for place `i` in the lock order (hidden at
// creation; placed and shown afterwards).
shell::WindowSettings lock_window_settings(std::size_t i);

// The monitors in lock order: those at the primary monitor's position
// first, every other in the list's order; unchanged without a primary.
std::vector<shell::Monitor> lock_order(std::vector<shell::Monitor> monitors,
                                       const std::optional<shell::Monitor>& primary);

// The shell as the lock windows and the tray loop use it. Errors of the
// actions are ignored by every caller, so they return nothing; a question
// that cannot be answered is none.
class LockScreen {
 public:
  virtual ~LockScreen() = default;
  virtual std::optional<std::vector<shell::Monitor>> monitors() = 0;
  virtual std::optional<shell::Monitor> primary_monitor() = 0;
  // The shell's error text when the window cannot be created.
  virtual Result<void, std::string> create_window(const shell::WindowSettings& settings) = 0;
  // The labels of the open windows.
  virtual std::vector<std::string> window_labels() = 0;
  virtual void set_position(const std::string& label, shell::PhysicalPosition p) = 0;
  virtual void set_size(const std::string& label, shell::PhysicalSize s) = 0;
  virtual void show(const std::string& label) = 0;
  virtual void hide(const std::string& label) = 0;
  virtual void focus(const std::string& label) = 0;
  virtual void keep_on_top(const std::string& label) = 0;
  virtual void unminimize(const std::string& label) = 0;
  virtual void destroy(const std::string& label) = 0;
  virtual std::optional<bool> is_minimized(const std::string& label) = 0;
  virtual std::optional<bool> is_visible(const std::string& label) = 0;
  // The window's outer position and size as the window system has them.
  virtual std::optional<std::pair<shell::PhysicalPosition, shell::PhysicalSize>> frame(
      const std::string& label) = 0;
  // Whether another process holds the foreground; none when unknown.
  virtual std::optional<bool> foreground_is_foreign() = 0;
};

// The production screen: the shell's windows of `app`.
std::unique_ptr<LockScreen> shell_lock_screen(shell::App app);

// The labels of the open lock windows.
std::vector<std::string> lock_windows(LockScreen& screen);

struct LockOpening {
  std::size_t monitors = 0;  // the monitors listed (0 when no list came)
  std::size_t open = 0;      // lock windows open afterwards
  // The shell's error for the first window that could not be created.
  std::optional<std::string> failure;
};

// Creates every lock window (see the top of this file) and arms the system
// keys, also when no window opened.
LockOpening open_lock_windows(LockScreen& screen);
// Creates the windows that are missing for the given monitors (in the
// shell's order; the primary is asked again) and puts every other one back
// on its monitor's rectangle where its frame differs.
LockOpening repair_lock_windows(LockScreen& screen, const std::vector<shell::Monitor>& monitors);
// Disarms the system keys, then destroys every lock window.
void close_lock_windows(LockScreen& screen);

}  // namespace zelm::app
