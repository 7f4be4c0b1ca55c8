// Linux has no desktop-wide keyboard hook in the OS layer: the desktop app
// grabs the system keys through its web-view shell (X11 key grabs).
#include "platform/keyboard_hook.h"

namespace zelm::os {

bool serve_keyboard_hook() { return false; }

}  // namespace zelm::os
