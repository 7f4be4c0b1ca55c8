// Inside the Win32 backend: what its tests and a web engine's binding see of
// it. The window classes, the host window's messages and the numbering of
// tray icons and menu commands are the backend's own; a test uses them to
// send what the system sends (a click on the icon, a menu choice).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string_view>

namespace zelm::shell::win {

// Every window of the application is of this class; the one hidden host
// window of the running loop is of the other.
inline constexpr wchar_t kWindowClass[] = L"zelm.shell.window";
inline constexpr wchar_t kHostClass[] = L"zelm.shell.host";

// Messages of the host window: the UI-thread queue's wake-up, and the tray
// icons' callback (wParam: the icon's number; LOWORD(lParam): the mouse
// message, as Shell_NotifyIconW sends it without NOTIFYICON_VERSION_4).
inline constexpr UINT kWakeMessage = WM_APP + 1;
inline constexpr UINT kTrayMessage = WM_APP + 2;

// Tray icons are numbered from 1 in the order an application makes them.
// A menu item's command (WM_COMMAND) is the icon's number in the high byte
// and the entry's position + 1 in the low byte (separators count).
inline constexpr std::size_t kMaxTrayEntries = 255;
inline constexpr UINT kMaxTrays = 255;
constexpr UINT menu_command(UINT tray, std::size_t position) {
  return (tray << 8) | static_cast<UINT>(position + 1);
}

// The executable's icon group that every window shows.
inline constexpr WORD kWindowIconResource = 32512;

// Makes the process aware of each monitor's DPI, once, before the first
// window: per-monitor v2, else per-monitor, else system-wide. Answers the
// mode that took ("per-monitor-v2", "per-monitor", "system"), or "none"
// when the system refused every one (an earlier call or a manifest already
// chose). Builder::build calls it.
std::string_view enable_dpi_awareness();

}  // namespace zelm::shell::win
