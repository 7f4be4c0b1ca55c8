// The decision and the flag, the same on both systems.
#include "platform/keyboard_hook.h"

#include <atomic>

namespace zelm::os {
namespace {
std::atomic<bool> g_blocked{false};
}  // namespace

bool swallows_system_key(std::uint32_t vk_code, std::uint32_t flags, bool ctrl_down) {
  if (vk_code == kVkLeftWin || vk_code == kVkRightWin) return true;
  const bool alt = (flags & kKeyFlagAltDown) != 0;
  if (alt && (vk_code == kVkTab || vk_code == kVkF4 || vk_code == kVkEscape)) return true;
  return vk_code == kVkEscape && ctrl_down;
}

bool set_system_keys_blocked(bool on) { return g_blocked.exchange(on); }
bool system_keys_blocked() { return g_blocked.load(); }

}  // namespace zelm::os
