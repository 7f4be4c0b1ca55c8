// Stand-in for the keyboard-hook thread until it is built (see tray_parts.h):
// the thread ends at once and no key is swallowed.
#include "app/tray_parts.h"

namespace zelm::app {

void lock_keyboard_hook_thread() {}

}  // namespace zelm::app
