// The shell's invoke handler: every call of a page (any window: main and
// every lock window may invoke every command) goes through it on the UI
// thread. It compares the name and starts the command's task on the
// shell's worker pool (dispatch.h); it never waits and holds no lock.
#pragma once

#include "app/shell/shell.h"

namespace zelm::app::commands {

bool dispatch_command(shell::App& app, shell::Invocation& call);

}  // namespace zelm::app::commands
