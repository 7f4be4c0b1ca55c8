// Stand-in for the tray loop until it is built (see tray_parts.h): the thread
// ends at once, so the tray keeps the picture and texts it was built with.
#include "app/tray_parts.h"

namespace zelm::app {

void tray_loop(shell::App) {}

}  // namespace zelm::app
