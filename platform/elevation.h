// Administrator rights: whether this process has them, and running a
// program with them.
//
// Windows: IsUserAnAdmin, and ShellExecuteExW with the verb "runas" (Windows
// shows its elevation prompt), the window shown normally, a process handle
// asked back and waited for without a time limit.
// Linux: an effective user id of 0 is the administrator; elevation runs the
// program through pkexec (polkit asks for the password) when pkexec is in
// the system's folder (handing on only the display variables, through
// env, so its dialogs appear on the user's screen), and fails with
// not-found otherwise. pkexec's own
// exit codes 126 (the prompt was dismissed) and 127 (not authorised) are a
// refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/result.h"

namespace zelm::os {

bool is_elevated();

enum class ElevationFailure {
  NotStarted,      // refused by the user, or the program could not be started
  OutcomeUnknown,  // started, but how it ended cannot be told
};

struct ElevationError {
  ElevationFailure failure = ElevationFailure::NotStarted;
  OsError error;  // the system's reason; empty when the system gave none
};

// The system's part of an elevated start (the shell's "runas", pkexec);
// tests stand in for it.
class ElevationShell {
 public:
  virtual ~ElevationShell() = default;
  // Starts `exe` with `arguments` with administrator rights: the started
  // process, or nothing when the system reports a start but hands back no
  // process; the system's error when it was refused or did not start.
  virtual Result<std::optional<Child>, OsError> start(const Path& exe,
                                                      std::string_view arguments) = 0;
  // The refusal an exit code stands for when it is the elevation tool's own
  // answer rather than the program's (pkexec), else nothing.
  virtual std::optional<OsError> refusal(int exit_code) const = 0;
};
// The running system's.
ElevationShell& system_elevation_shell();

// Runs `exe` with the argument text `arguments` (one command line's worth
// of arguments, already quoted for Windows; one argument on Linux) with
// administrator rights and waits for its end. Its exit code; a start
// without a process to wait for, and a process whose end cannot be read,
// are OutcomeUnknown, never a success.
Result<std::uint32_t, ElevationError> run_elevated_and_wait(
    const Path& exe, std::string_view arguments, ElevationShell& shell = system_elevation_shell());

}  // namespace zelm::os
