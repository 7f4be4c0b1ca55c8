// The system keys while lock windows are shown.
//
// arm_system_keys sets the process-wide flag that the keyboard hook reads
// (os::set_system_keys_blocked) and hands the same state to the key grab
// that serves this system: on Windows the low-level keyboard hook of the OS
// layer reads the flag itself; on Linux the web-view shell's X11 key grabs
// are armed and disarmed with it.
//
// lock_keyboard_hook_thread is the thread body the setup hook starts once:
// Windows: installs the hook and serves it for the life of the process;
// Linux: opens the shell's key grab on a display connection of its own and
// serves it. When neither can be had the thread ends and every key stays
// free.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zelm::app {

void arm_system_keys(bool on);
void lock_keyboard_hook_thread();

// For the key grab of this system: `arm` is called at once with the
// current state and then with every change, under one lock, so that a
// change made while the grab attaches is never lost. An empty function
// detaches.
// `settled` answers whether the last change has been applied (see
// applied_system_keys); `refused` names the combinations that another
// program holds, so that the grab could not take them while armed.
void attach_key_grab(std::function<void(bool)> arm, std::function<bool(int)> settled = {},
                     std::function<std::vector<std::string>()> refused = {});

// Waits up to `timeout_ms` until the last arm_system_keys is in force in
// the key grab; true at once where the flag alone decides (Windows) and
// false while no key grab is attached on Linux.
bool applied_system_keys(int timeout_ms);

// The combinations the attached key grab could not take ("Alt+Tab", ...),
// once the last arming has been applied; empty where the flag alone
// decides (Windows) and while no key grab is attached.
std::vector<std::string> refused_system_keys();

}  // namespace zelm::app
