// Starting a program in the console session, Linux half: logind through
// `loginctl`, the user from the password database, a double fork with the
// user's identity taken on between the forks and exec.
#include "platform/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/support_posix.h"
#include "platform/systool.h"

namespace zelm::os {
namespace {

using session_detail::Properties;
using session_detail::SessionUser;

// Finds the active session of seat0, looks up its user, gathers an environment and starts the
// program as that user. The loginctl answers must pass their checks before the uid is looked up
// and /proc is searched for display variables. The launch then forks twice, using data prepared
// before the first fork. The children report failure as one errno value on a pipe, and a
// successful exec closes the pipe without writing. Errors are sorted by stage: no session, no
// usable user, or a failed start.
constexpr std::string_view kLoginctl = "loginctl";
constexpr std::string_view kConsoleSeat = "seat0";
constexpr std::string_view kRuntimeRoot = "/run/user/";
constexpr const char* kNullDevice = "/dev/null";
constexpr const char* kRootFolder = "/";

// A non-zero exit becomes ENOENT whatever its cause, and the output is then not parsed.
Result<Properties, OsError> loginctl_show(const std::vector<std::string>& args) {
  auto run = run_system_tool(kLoginctl, args, ToolOutput::Collect);
  if (!run) return Err(run.error());
  if (run->exit_code != 0) return Err(os_error_from_code(ENOENT));
  return session_detail::parse_properties(run->output);
}

// logind's session ids are short names of letters and digits ("2", "c1").
bool plausible_session_id(std::string_view id) {
  // The id becomes a loginctl argument and part of a unit name, so a leading '-' or a '/' must not
  // get through. An empty id, as from a blank ActiveSession value, is refused too.
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  return true;
}

// The strings in `pw` point into `buf`, so they are copied into the SessionUser before the buffer
// goes away. A lookup that succeeds without an entry is reported as ENOENT.
Result<SessionUser, OsError> user_by_uid(std::uint32_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &found);
    // ERANGE means the buffer is too small: it doubles, for example from 16384 to 32768, until it
    // has reached 1 MiB. After that ERANGE is returned as the error.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) return Err(os_error_from_code(rc));
    if (found == nullptr) return Err(os_error_from_code(ENOENT));
    return SessionUser{static_cast<std::uint32_t>(pw.pw_uid), static_cast<std::uint32_t>(pw.pw_gid),
                       pw.pw_name ? pw.pw_name : "", pw.pw_dir ? pw.pw_dir : "",
                       pw.pw_shell ? pw.pw_shell : ""};
  }
}

bool is_kind(const std::string& path, mode_t kind) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Folds a read error and an absent result into nullopt, so the /proc scan can simply skip a
// process that ended meanwhile.
std::optional<std::string> read_small_file(const std::string& path) {
  auto r = read_file(path);
  if (!r || !*r) return std::nullopt;
  return std::move(**r);
}

// The environment of the first process of `uid` in the session that knows
// its display (holds DISPLAY or WAYLAND_DISPLAY); empty when none does.
std::vector<std::string> display_environment_of_session(std::uint32_t uid,
                                                        std::string_view session_id) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return {};
  std::vector<std::string> found;
  while (dirent* e = ::readdir(proc)) {
    const std::string_view name = e->d_name;
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number: "123" is a process folder, while "self" or "12a" is passed
    // over.
    if (ec != std::errc{} || end != name.data() + name.size()) continue;
    const std::string base = "/proc/" + std::string(name);
    struct stat st{};
    // The cheap owner test comes first, so cgroup and environ are read only for processes of this
    // user.
    if (::stat(base.c_str(), &st) != 0 || st.st_uid != uid) continue;
    auto cgroup = read_small_file(base + "/cgroup");
    if (!cgroup || !session_detail::cgroup_in_session(*cgroup, session_id)) continue;
    auto environ_block = read_small_file(base + "/environ");
    if (!environ_block) continue;
    auto env = session_detail::split_environ(*environ_block);
    for (const auto& entry : env) {
      if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=")) {
        // The move empties the vector being iterated, so the loop has to end right here.
        found = std::move(env);
        break;
      }
    }
    if (!found.empty()) break;
  }
  ::closedir(proc);
  return found;
}

// If the list does not fit, getgrouplist gives the needed count: a user in 40 groups fails with 32
// slots and succeeds with 40 on the next pass. After eight failed attempts only the primary group
// is returned.
std::vector<gid_t> groups_of(const SessionUser& user) {
  int n = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  for (int attempt = 0; attempt < 8; ++attempt) {
    int count = n;
    if (::getgrouplist(user.name.c_str(), static_cast<gid_t>(user.gid), groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      return groups;
    }
    n = count > n ? count : n * 2;
    groups.resize(static_cast<std::size_t>(n));
  }
  return {static_cast<gid_t>(user.gid)};
}

// A copy of fd at 3 or above, close-on-exec, so that no redirection of the
// standard descriptors in the child can clobber it.
Result<posix::ScopedFd, OsError> high_fd(int fd) {
  posix::ScopedFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!copy.valid()) return Err(last_os_error());
  return copy;
}

// Uses only write and _exit, which are allowed after fork; _exit also keeps the child from running
// the service's exit handlers or flushing its copied stdio buffers.
[[noreturn]] void fail_child(int report_fd, int err) {
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

namespace session_detail {

// Returns once exec has succeeded or a step has failed; it does not wait for the program to end.
Result<void, OsError> start_as_user(const SessionUser& user, const std::vector<std::string>& env,
                                    const Path& exe, const std::vector<std::string>& args) {
  // Everything the children need is made here: after fork only
  // async-signal-safe calls are allowed.
  const std::string exe_text = exe.string();
  posix::CStringArray argv = posix::program_argv(exe_text, args);
  posix::CStringArray envp(env);

  // Setting groups needs privilege, so an unprivileged caller that already is the user skips the
  // identity change. Root goes through it even when the target is root, to get that user's groups.
  const bool change_identity = ::geteuid() == 0 || ::getuid() != user.uid;
  const std::vector<gid_t> groups = change_identity ? groups_of(user) : std::vector<gid_t>{};
  const std::string home = user.home.empty() ? kRootFolder : user.home;
  // Bounds the closing loop used when close_range fails: a limit of 1024 stays 1024, while no
  // limit or a larger one than 65535 becomes 65536.
  const int max_fd = [] {
    const long m = ::sysconf(_SC_OPEN_MAX);
    return m > 0 && m < 65536 ? static_cast<int>(m) : 65536;
  }();

  posix::ScopedFd null_raw(::open(kNullDevice, O_RDONLY | O_CLOEXEC));
  if (!null_raw.valid()) return Err(last_os_error());
  // If the service runs with descriptor 0 closed, open may return 0. dup2 of 0 onto itself would
  // leave close-on-exec set, and the program would lose its stdin.
  auto null_fd = high_fd(null_raw.get());
  if (!null_fd) return Err(null_fd.error());
  int pipe_fds[2] = {-1, -1};
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Err(last_os_error());
  posix::ScopedFd report_read(pipe_fds[0]);
  posix::ScopedFd report_raw(pipe_fds[1]);
  auto report_write = high_fd(report_raw.get());
  if (!report_write) return Err(report_write.error());
  // Any write end left open in this process would keep the read below from seeing the end of the
  // pipe.
  report_raw.reset();
  const int report_fd = report_write->get();
  const int in_fd = null_fd->get();

  const pid_t middle = ::fork();
  if (middle < 0) return Err(last_os_error());
  if (middle == 0) {
    // The intermediate child: start the program and leave at once, so the
    // program is reparented and the service never has to reap it.
    const pid_t program = ::fork();
    if (program < 0) fail_child(report_fd, errno);
    if (program > 0) ::_exit(0);

    // The signal mask and ignored signals survive exec, so both are reset or the program would
    // inherit the service's. sigaction refuses SIGKILL and SIGSTOP, which does no harm here.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
    if (::setsid() < 0) fail_child(report_fd, errno);
    if (change_identity) {
      // The order matters: once setuid has given up root, setgroups and setgid would be refused.
      if (::setgroups(groups.size(), groups.data()) != 0) fail_child(report_fd, errno);
      if (::setgid(static_cast<gid_t>(user.gid)) != 0) fail_child(report_fd, errno);
      if (::setuid(static_cast<uid_t>(user.uid)) != 0) fail_child(report_fd, errno);
    }
    // Runs after the identity change, so the user's own rights decide whether the home folder can
    // be entered; otherwise the program starts in "/".
    if (::chdir(home.c_str()) != 0 && ::chdir(kRootFolder) != 0) fail_child(report_fd, errno);
    if (::dup2(in_fd, 0) < 0) fail_child(report_fd, errno);
    // Nothing of the service but the standard descriptors reaches the program.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      // Where close_range or its flag is unsupported, descriptors are closed one by one. The
      // report pipe is spared because a failing execve still has to write to it; its close-on-exec
      // flag closes it on success.
      for (int fd = 3; fd < max_fd; ++fd) {
        if (fd != report_fd) ::close(fd);
      }
    }
    ::execve(exe_text.c_str(), argv.data(), envp.data());
    fail_child(report_fd, errno);
  }

  // Has to come before the read, which would otherwise block forever after a successful exec.
  report_write->reset();
  int status = 0;
  (void)posix::retry_eintr([&] { return ::waitpid(middle, &status, 0); });
  int child_errno = 0;
  const auto n = posix::retry_eintr(
      [&] { return ::read(report_read.get(), &child_errno, sizeof child_errno); });
  // A full int is the errno of the failed step; 0 bytes mean the pipe closed without a report.
  if (n == static_cast<ssize_t>(sizeof child_errno)) return Err(os_error_from_code(child_errno));
  // Catches an intermediate child that died without reporting, for instance from a signal.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Err(os_error_from_code(ECHILD));
  return {};
}

}  // namespace session_detail

Result<void, SessionLaunchError> start_in_console_session(const Path& exe,
                                                          const std::vector<std::string>& args) {
  const auto no_session = [] {
    return Err(SessionLaunchError{SessionLaunchFailure::NoSession, {}});
  };
  // Any loginctl failure, including a missing tool, ends as NoSession with an empty error, just
  // like an empty seat.
  auto seat = loginctl_show({"show-seat", std::string(kConsoleSeat), "-p", "ActiveSession"});
  if (!seat) return no_session();
  const auto id_it = seat->find("ActiveSession");
  if (id_it == seat->end() || !plausible_session_id(id_it->second)) return no_session();
  const std::string session_id = id_it->second;

  auto session = loginctl_show({"show-session", session_id, "-p", "Type", "-p", "Class", "-p",
                                "Active", "-p", "Remote", "-p", "Seat", "-p", "Display", "-p",
                                "Desktop", "-p", "User"});
  if (!session || !session_detail::is_graphical_user_session(*session)) return no_session();

  std::uint32_t uid = 0;
  // A missing User property yields an empty string here, which from_chars rejects. The result is
  // NoUserToken, not a launch with the initial uid of 0, which is root.
  const std::string& uid_text = (*session)["User"];
  auto [end, ec] = std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), uid);
  if (ec != std::errc{} || end != uid_text.data() + uid_text.size()) {
    return Err(SessionLaunchError{SessionLaunchFailure::NoUserToken, os_error_from_code(ENOENT)});
  }
  auto user = user_by_uid(uid);
  if (!user) return Err(SessionLaunchError{SessionLaunchFailure::NoUserToken, user.error()});

  // For uid 1000 this checks /run/user/1000 and the socket /run/user/1000/bus. A missing folder is
  // passed on as an empty string, which leaves XDG_RUNTIME_DIR unset.
  const std::string runtime = std::string(kRuntimeRoot) + std::to_string(uid);
  const bool has_runtime = is_kind(runtime, S_IFDIR);
  const bool has_bus = has_runtime && is_kind(runtime + "/bus", S_IFSOCK);
  auto env = session_detail::session_environment(*user, session_id, *session,
                                                 has_runtime ? runtime : std::string(), has_bus,
                                                 display_environment_of_session(uid, session_id));
  auto started = session_detail::start_as_user(*user, env, exe, args);
  if (!started) return Err(SessionLaunchError{SessionLaunchFailure::Start, started.error()});
  return {};
}

}  // namespace zelm::os

namespace zelm::os {

// An unreadable file gives 0, the same answer as the kernel's unset value.
std::uint32_t current_session_id() {
  auto text = read_small_file("/proc/self/sessionid");
  return text ? parse_session_id(*text) : 0;
}

}  // namespace zelm::os
