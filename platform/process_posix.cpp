// Processes on Linux: posix_spawn (no shell), waitpid, SIGKILL.
#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "platform/support_posix.h"

extern char** environ;

namespace zelm::os {

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

bool process_running(std::uint32_t pid) {
  // kill() reads 0 and negative ids as process groups.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::vector<std::string> utf8_args(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

Result<Path, OsError> current_exe() {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Err(last_os_error());
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return Path(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

// Nothing to close: a pid is no handle. A child that was never waited for
// stays a zombie until this process ends, which keeps its pid from reuse.
void Child::close() { handle_ = -1; }

Result<int, OsError> Child::wait() {
  if (exited_) return exit_code_;
  if (handle_ < 0) return Err(os_error_from_code(ECHILD));
  int status = 0;
  if (posix::retry_eintr([&] { return ::waitpid(static_cast<pid_t>(handle_), &status, 0); }) < 0) {
    return Err(last_os_error());
  }
  exited_ = true;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status)
               : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                     : 255;
  return exit_code_;
}

Result<void, OsError> Child::kill() {
  if (exited_) return {};
  if (handle_ < 0) return Err(os_error_from_code(ECHILD));
  // Until it is reaped the pid stays ours (a zombie at worst).
  if (::kill(static_cast<pid_t>(handle_), SIGKILL) != 0) return Err(last_os_error());
  return {};
}

Result<Child, OsError> spawn(const Path& exe, const std::vector<std::string>& args,
                             bool /*hide_window: no windows here*/) {
  const std::string exe_text = exe.string();
  posix::CStringArray argv = posix::program_argv(exe_text, args);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, exe_text.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return Err(os_error_from_code(rc));
  return Child::adopt(pid, static_cast<std::uint32_t>(pid));
}

}  // namespace zelm::os
