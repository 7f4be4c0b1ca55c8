// Processes of our own: the running program's path and id, and starting a
// child program with arguments, waiting for it and killing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::os {

std::uint32_t current_pid();
// Whether a process with this id exists now: also one of another user, and
// on Linux one that has ended but was not waited for yet. Ids that name no
// single process (0; on Linux ids above INT_MAX) count as running, so a
// caller that cleans up after ended processes leaves them alone.
// Linux: kill(pid, 0) fails with ESRCH only for a free id. Windows: a
// process that cannot be opened for lack of rights runs; one that can be
// opened runs while its exit code is STILL_ACTIVE.
bool process_running(std::uint32_t pid);
// This program's command line as UTF-8, the program name first. POSIX:
// argv as given. Windows: the wide command line split by CommandLineToArgvW
// (main's argv is in the ANSI code page there and loses characters).
std::vector<std::string> utf8_args(int argc, char** argv);
// The running executable's full path.
Result<Path, OsError> current_exe();

// A started child process; the handle is closed on destruction (the child
// keeps running).
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Takes over a started process that the system handed back (Windows: a
  // process HANDLE; Linux: the pid of a child of this process).
  static Child adopt(std::intptr_t handle, std::uint32_t pid);

  std::uint32_t pid() const { return pid_; }
  // Waits for the end; the exit code (128 + signal on POSIX when killed).
  // May be called again; it then returns the same code.
  Result<int, OsError> wait();
  // Ends the child at once (SIGKILL, TerminateProcess with exit code 1).
  // Killing a child that has already ended succeeds.
  Result<void, OsError> kill();

 private:
  void close();
  std::intptr_t handle_ = -1;  // pid (POSIX) or process HANDLE (Windows)
  std::uint32_t pid_ = 0;
  bool exited_ = false;  // reaped; on POSIX the pid may be reused from here on
  int exit_code_ = 0;
};

// Starts `exe` with `args` (UTF-8, passed unchanged; quoted for the Windows
// command line as CommandLineToArgvW splits it). No shell is involved.
// With `hide_window` set, a console program gets no window on Windows.
Result<Child, OsError> spawn(const Path& exe, const std::vector<std::string>& args,
                             bool hide_window = true);

}  // namespace zelm::os
