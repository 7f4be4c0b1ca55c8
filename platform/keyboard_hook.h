// The system-key hook of the lock windows: while lock windows cover the
// screen, the key combinations that would switch away from them reach no
// application: either Windows key (every press and release of the key
// itself), Alt+Tab and Alt+Shift+Tab, Alt+Esc, Alt+F4, Ctrl+Esc and
// Ctrl+Shift+Esc. Alt alone, Esc alone and Ctrl+Alt+Del stay free.
//
// One process-wide flag decides (system_keys_blocked): the hook stays
// installed for the life of the process and only looks at the flag, which
// the lock windows set when they open and clear before they go.
//
// Windows: a low-level keyboard hook for the whole desktop (WH_KEYBOARD_LL)
// on a thread of its own that serves it with a bare GetMessageW loop; the
// hook procedure does no input or output and takes no lock, it reads the
// flag and the event and returns at once.
//
// Linux: the OS layer has no hook (serve_keyboard_hook returns false at
// once); the desktop app grabs the same combinations through its web-view
// shell's X11 key grabs, which need the shell's display connection.
#pragma once

#include <cstdint>

namespace zelm::os {

// Virtual-key codes and the event flag the decision looks at.
inline constexpr std::uint32_t kVkTab = 0x09;
inline constexpr std::uint32_t kVkEscape = 0x1B;
inline constexpr std::uint32_t kVkLeftWin = 0x5B;
inline constexpr std::uint32_t kVkRightWin = 0x5C;
inline constexpr std::uint32_t kVkF4 = 0x73;
inline constexpr std::uint32_t kKeyFlagAltDown = 0x20;  // LLKHF_ALTDOWN

// Whether one key event (press or release alike) is swallowed while the
// keys are blocked: a Windows key; Tab, F4 or Esc with Alt down in the
// event's flags; Esc while Ctrl is held.
bool swallows_system_key(std::uint32_t vk_code, std::uint32_t flags, bool ctrl_down);

// Sets the process-wide flag by atomic exchange; the value it had before.
bool set_system_keys_blocked(bool on);
bool system_keys_blocked();

// Installs the hook for the whole desktop on the calling thread and serves
// it while the thread's message loop runs (it never returns while the
// process lives, unless the thread gets WM_QUIT). False at once when the
// hook cannot be installed, and always on Linux.
bool serve_keyboard_hook();

}  // namespace zelm::os
