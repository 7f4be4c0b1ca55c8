// The main window and the views the native side asks for.
//
// show_view is the native side's one way to bring up the interface: from
// any thread it posts the switch to the UI thread and returns at once (a
// request after the event loop has ended is dropped). On the UI thread:
//   - while lock windows are shown, only the view "emergency" goes through,
//     to the primary lock window `lock-0`, which is told to open its
//     emergency panel and is focused; every other view does nothing, and the
//     main window is neither created nor shown;
//   - otherwise the main window `main` is told to switch to the view,
//     restored, shown and focused, or, the first time, created with the
//     view as its initial view.
// A view name reaches a script only as a JSON string literal, never as
// script text, whatever the page passed (open_view forwards its argument).
#pragma once

#include <string>
#include <string_view>

#include "app/shell/shell.h"

namespace zelm::app {

inline constexpr std::string_view kViewHome = "home";
inline constexpr std::string_view kViewPair = "pair";
inline constexpr std::string_view kViewEmergency = "emergency";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kPrimaryLockLabel = "lock-0";

// Posts the view switch to the UI thread.
void show_view(const shell::App& app, std::string_view view);

// The switch itself; runs on the UI thread.
void show_view_on_main_thread(const shell::App& app, const std::string& view);

// The main window's settings for a first request of `view`.
shell::WindowSettings main_window_settings(std::string_view view);

// "window.zelmOpen && window.zelmOpen(<view as a JSON string>)".
std::string open_view_script(std::string_view view);

}  // namespace zelm::app
