// The tray icon and its menu.
//
// The icon is a painted disc, the tray light, whose colour tells the block
// state at a glance; its tooltip and the first line of the menu carry the
// status text. The menu (built by build_tray, ids and texts in
// tray_texts.h):
//
//   status     "zelm"                     never enabled, shows the status text
//   ---
//   open       "zelm öffnen"              the main window on the view home
//   pair       "Gerät koppeln …"          the view pair
//   emergency  "Notfall-Entsperrung …"    the view emergency; enabled while a block runs
//   ---
//   quit       "zelm beenden"             quits unless a block is active
//
// A release of the left button over the icon opens the main window; the
// right button opens the menu.
//
// refresh_tray, which the tray loop calls once a second, applies the light,
// the status text and the two enabled states only when one of them differs
// from what it applied last (TrayHandles::cache), and repaints the picture
// only when the light changed. The cache records only what was applied
// successfully, so a change that failed is tried again on the next call.
// It runs off the UI thread: every change waits for the UI thread, and no
// code on the UI thread takes the cache's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/shell/shell.h"

namespace zelm::app {

// The four states of the tray light.
enum class TrayLightState : std::uint8_t {
  NotPaired = 0,   // also the picture at start
  Idle = 1,        // paired, nothing blocked
  Blocked = 2,     // paired and a block is active
  StartError = 3,  // the agent failed to start
};

// The light as the tray shows it: 32 × 32 RGBA pixels, rows from the top.
shell::TrayPicture paint_tray_light(TrayLightState light);

// What refresh_tray last applied successfully; a value that is none (never
// applied, or its last change failed) counts as different from every input.
// text stands for the tooltip and the status item together.
struct TrayCache {
  std::optional<std::string> text;
  std::optional<TrayLightState> light;
  std::optional<bool> emergency_enabled;
  std::optional<bool> quit_enabled;
  bool operator==(const TrayCache&) const = default;
};

// The tray icon as refresh_tray changes it; the shell's icon by default.
class TrayIconControl {
 public:
  virtual ~TrayIconControl() = default;
  virtual Result<void, shell::ShellError> set_picture(shell::TrayPicture picture) = 0;
  virtual Result<void, shell::ShellError> set_tooltip(std::string text) = 0;
};

// One menu item as refresh_tray changes it; the shell's item by default.
class TrayItemControl {
 public:
  virtual ~TrayItemControl() = default;
  virtual Result<void, shell::ShellError> set_text(std::string text) = 0;
  virtual Result<void, shell::ShellError> set_enabled(bool on) = 0;
};

std::shared_ptr<TrayIconControl> shell_tray_icon(shell::TrayIcon icon);
std::shared_ptr<TrayItemControl> shell_tray_item(shell::TrayMenuItem item);

// The tray icon and the menu items kept for updates, with the cache.
struct TrayHandles {
  TrayHandles(std::shared_ptr<TrayIconControl> icon, std::shared_ptr<TrayItemControl> status,
              std::shared_ptr<TrayItemControl> emergency, std::shared_ptr<TrayItemControl> quit)
      : tray_icon(std::move(icon)),
        status_item(std::move(status)),
        emergency_item(std::move(emergency)),
        quit_item(std::move(quit)) {}

  std::shared_ptr<TrayIconControl> tray_icon;
  std::shared_ptr<TrayItemControl> status_item;
  std::shared_ptr<TrayItemControl> emergency_item;
  std::shared_ptr<TrayItemControl> quit_item;

  std::mutex cache_mutex;
  TrayCache cache;  // guarded by cache_mutex; all none until the first refresh
};

// Applies the light, the status text and the enabled states of the items
// emergency and quit; failures are not reported (see the top of this file).
void refresh_tray(TrayHandles& tray, TrayLightState light, const std::string& text,
                  bool emergency_enabled, bool quit_enabled);

// Builds the menu and the tray icon (light 0, tooltip "zelm") with its
// handlers; the handles kept for updates, or the shell's error.
Result<std::unique_ptr<TrayHandles>, shell::ShellError> build_tray(const shell::App& app);

// The menu's and the icon's handlers; run on the UI thread.
void handle_menu_event(shell::App& app, const std::string& id);
void handle_tray_click(shell::App& app, const shell::TrayEvent& event);

}  // namespace zelm::app
