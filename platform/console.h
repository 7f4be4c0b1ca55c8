// Whether anybody sees the program's standard error by default.
//
// Linux: yes; the program runs from a terminal, or under a session or
// service manager that keeps what it writes there. Windows: no; zelm.exe
// is a GUI program without a console, so its standard error reaches only a
// parent process that captures it, and diagnostics that matter must also
// go somewhere else (the log).
#pragma once

namespace zelm::os {

bool standard_error_seen();

}  // namespace zelm::os
