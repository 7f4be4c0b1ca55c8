// The flag and the hand-over to this system's key grab; see key_hook.h.
#include "app/key_hook.h"

#include <mutex>
#include <utility>

#include "platform/keyboard_hook.h"

namespace zelm::app {
namespace {

std::mutex g_grab_mutex;
std::function<void(bool)> g_grab;  // guarded by g_grab_mutex

}  // namespace

void arm_system_keys(bool on) {
  std::lock_guard lock(g_grab_mutex);
  os::set_system_keys_blocked(on);
  if (g_grab) g_grab(on);
}

void attach_key_grab(std::function<void(bool)> arm) {
  std::lock_guard lock(g_grab_mutex);
  g_grab = std::move(arm);
  if (g_grab) g_grab(os::system_keys_blocked());
}

}  // namespace zelm::app
