// The flag and the hand-over to this system's key grab; see key_hook.h.
#include "app/tray/key_hook.h"

#include <mutex>
#include <utility>

#include "platform/keyboard_hook.h"

namespace zelm::app {

// Whether the flag alone is in force without an attached grab (per system).
bool key_grab_optional();

namespace {

std::mutex g_grab_mutex;
std::function<void(bool)> g_grab;        // guarded by g_grab_mutex
std::function<bool(int)> g_grab_settled;  // guarded by g_grab_mutex
std::function<std::vector<std::string>()> g_grab_refused;  // guarded by g_grab_mutex

}  // namespace

void arm_system_keys(bool on) {
  std::lock_guard lock(g_grab_mutex);
  os::set_system_keys_blocked(on);
  if (g_grab) g_grab(on);
}

void attach_key_grab(std::function<void(bool)> arm, std::function<bool(int)> settled,
                     std::function<std::vector<std::string>()> refused) {
  std::lock_guard lock(g_grab_mutex);
  g_grab = std::move(arm);
  g_grab_settled = std::move(settled);
  g_grab_refused = std::move(refused);
  if (g_grab) g_grab(os::system_keys_blocked());
}

bool applied_system_keys(int timeout_ms) {
  std::function<bool(int)> settled;
  {
    std::lock_guard lock(g_grab_mutex);
    if (!g_grab) return key_grab_optional();
    settled = g_grab_settled;
  }
  // Waited for outside the lock, so that arming is never held up.
  return !settled || settled(timeout_ms);
}

std::vector<std::string> refused_system_keys() {
  std::function<std::vector<std::string>()> refused;
  {
    std::lock_guard lock(g_grab_mutex);
    refused = g_grab_refused;
  }
  return refused ? refused() : std::vector<std::string>{};
}

}  // namespace zelm::app
