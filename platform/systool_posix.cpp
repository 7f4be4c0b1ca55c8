// System programs, Linux half: posix_spawn by full path.
#include "platform/systool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/support_posix.h"

extern char** environ;

namespace zelm::os {
namespace {

constexpr const char* kSystemFolders[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
constexpr const char* kNullDevice = "/dev/null";
constexpr std::string_view kResolvectl = "resolvectl";
constexpr std::string_view kFlushCaches = "flush-caches";

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

}  // namespace

Result<Path, OsError> system_tool_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return Err(os_error_from_code(ENOENT));
  }
  for (const char* folder : kSystemFolders) {
    Path p = Path(folder) / std::string(name);
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) {
      return p;
    }
  }
  return Err(os_error_from_code(ENOENT));
}

Result<ToolRun, OsError> run_system_tool(std::string_view name,
                                         const std::vector<std::string>& args,
                                         ToolOutput output) {
  auto exe = system_tool_path(name);
  if (!exe) return Err(exe.error());

  posix::ScopedFd read_end, write_end;
  const bool collect = output != ToolOutput::Discard;
  if (collect) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Err(last_os_error());
    read_end = posix::ScopedFd(fds[0]);
    write_end = posix::ScopedFd(fds[1]);
  }

  FileActions actions;
  posix_spawn_file_actions_addopen(&actions.fa, 0, kNullDevice, O_RDONLY, 0);
  if (output == ToolOutput::Collect) {
    // dup2 clears close-on-exec on the copies; the originals close at exec.
    posix_spawn_file_actions_adddup2(&actions.fa, write_end.get(), 1);
    posix_spawn_file_actions_adddup2(&actions.fa, write_end.get(), 2);
  } else if (output == ToolOutput::StdoutOnly) {
    posix_spawn_file_actions_adddup2(&actions.fa, write_end.get(), 1);
    posix_spawn_file_actions_addopen(&actions.fa, 2, kNullDevice, O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions.fa, 1, kNullDevice, O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions.fa, 1, 2);
  }

  const std::string exe_text = exe->string();
  posix::CStringArray argv = posix::program_argv(exe_text, args);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe_text.c_str(), &actions.fa, nullptr, argv.data(), environ);
  write_end.reset();  // the child holds the only write end now
  if (rc != 0) return Err(os_error_from_code(rc));

  ToolRun run;
  if (read_end.valid()) {
    char buf[4096];
    for (;;) {
      ssize_t n = posix::retry_eintr([&] { return ::read(read_end.get(), buf, sizeof buf); });
      if (n <= 0) break;
      run.output.append(buf, static_cast<std::size_t>(n));
    }
    read_end.reset();
  }

  int status = 0;
  pid_t w = posix::retry_eintr([&] { return ::waitpid(pid, &status, 0); });
  if (w < 0) return Err(last_os_error());
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status)
                                    : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1);
  return run;
}

void flush_dns_cache(const ToolRunner& run) {
  if (!system_tool_path(kResolvectl)) return;
  (void)run(kResolvectl, {std::string(kFlushCaches)}, ToolOutput::Discard);
}

}  // namespace zelm::os
