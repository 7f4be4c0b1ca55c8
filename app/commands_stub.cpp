// Stand-in for the native-command dispatch until it is built (see
// tray_parts.h): no command is known, so the shell answers every call with
// "Command {name} not found".
#include "app/tray_parts.h"

namespace zelm::app {

bool dispatch_command(shell::App&, shell::Invocation&) { return false; }

}  // namespace zelm::app
