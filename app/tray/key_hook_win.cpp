// Windows: the OS layer's low-level keyboard hook reads the flag itself.
#include "app/tray/key_hook.h"
#include "platform/keyboard_hook.h"

namespace zelm::app {

// The hook reads the flag itself: nothing else to wait for.
bool key_grab_optional() { return true; }

void lock_keyboard_hook_thread() { (void)os::serve_keyboard_hook(); }

}  // namespace zelm::app
