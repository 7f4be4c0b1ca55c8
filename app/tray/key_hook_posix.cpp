// Linux: the web-view shell's X11 key grabs, on a display connection of
// their own, armed and disarmed with the flag.
#include <memory>

#include "app/tray/key_hook.h"
#include "app/shell/shell.h"

namespace zelm::app {

// Linux needs the grab: the flag alone swallows nothing.
bool key_grab_optional() { return false; }

void lock_keyboard_hook_thread() {
  auto grab = shell::SystemKeyGrab::open();
  if (!grab) return;  // no display: every key stays free
  std::shared_ptr<shell::SystemKeyGrab> keys = std::move(*grab);
  attach_key_grab([keys](bool on) { keys->arm(on); },
                  [keys](int timeout_ms) { return keys->settled(timeout_ms); },
                  [keys] { return keys->refused(); });
  keys->run();
  attach_key_grab({});
}

}  // namespace zelm::app
