// The low-level keyboard hook (WH_KEYBOARD_LL) and the message loop that
// serves it. The hook is never removed; it goes with the process.
#include <windows.h>

#include "platform/keyboard_hook.h"

namespace zelm::os {
namespace {

LRESULT CALLBACK keyboard_hook_proc(int code, WPARAM wparam, LPARAM lparam) {
  // wparam (press, release, system key or not) is not looked at: every
  // event of a swallowed key goes.
  if (code != HC_ACTION || !system_keys_blocked())
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
  const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
  const bool ctrl_down = (::GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
  // Alt held counts even where the event does not say so in its flags (wine
  // leaves LLKHF_ALTDOWN out of the events it hands the hook).
  DWORD flags = event->flags;
  if (::GetAsyncKeyState(VK_MENU) & 0x8000) flags |= LLKHF_ALTDOWN;
  if (swallows_system_key(event->vkCode, flags, ctrl_down)) return 1;
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

bool serve_keyboard_hook() {
  HHOOK hook = ::SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook_proc,
                                   ::GetModuleHandleW(nullptr), 0);
  if (hook == nullptr) return false;
  // The loop only serves the hook: nothing is translated or dispatched.
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
  }
  return true;
}

}  // namespace zelm::os
