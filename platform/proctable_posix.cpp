// The process table, Linux half: /proc.
#include "platform/proctable.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "platform/support_posix.h"

namespace zelm::os {
namespace {

constexpr std::string_view kExeSuffix = ".exe";
constexpr std::string_view kDeletedSuffix = " (deleted)";

bool ends_with_exe(std::string_view s) {
  if (s.size() < kExeSuffix.size()) return false;
  std::string_view tail = s.substr(s.size() - kExeSuffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExeSuffix[i]) return false;
  }
  return true;
}

std::string read_small_file(const std::string& path) {
  posix::ScopedFd fd(posix::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd.valid()) return {};
  char buf[256];
  ssize_t n = posix::retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// A process that has exited but is not yet reaped by its parent (Z), or
// one on its way out (X), is no program any more: ending it does nothing,
// and its name would fall back to `comm` and match again and again. The
// state is the first field after the command name, whose closing
// parenthesis is the last one in the line (the name may hold any byte).
bool has_exited(const std::string& pid_dir) {
  std::string stat = read_small_file(pid_dir + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;  // gone already
  char state = stat[close + 2];
  return state == 'Z' || state == 'X' || state == 'x';
}

// The executable's file name of one process, or empty when it is gone.
std::string image_name(const std::string& pid_dir) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink((pid_dir + "/exe").c_str(), buf, sizeof buf);
  std::string name;
  if (n > 0) {
    std::string_view target(buf, static_cast<std::size_t>(n));
    // A program whose file was replaced or removed while it runs.
    if (target.size() > kDeletedSuffix.size() &&
        target.substr(target.size() - kDeletedSuffix.size()) == kDeletedSuffix) {
      target.remove_suffix(kDeletedSuffix.size());
    }
    auto slash = target.rfind('/');
    name = std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
  }
  if (name.empty()) {
    // Kernel threads, and processes of other users when we may not look.
    name = read_small_file(pid_dir + "/comm");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  }
  if (name.empty()) return {};
  if (!ends_with_exe(name)) name += kExeSuffix;
  return name;
}

}  // namespace

std::vector<ProcessImage> list_process_images() {
  std::vector<ProcessImage> out;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n.empty() || n.size() > 10) continue;
    std::uint64_t pid = 0;
    bool digits = true;
    for (char c : n) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits || pid > UINT32_MAX) continue;
    std::string dir = "/proc/" + std::string(n);
    if (has_exited(dir)) continue;
    std::string name = image_name(dir);
    if (name.empty()) continue;  // ended while we looked
    out.push_back(ProcessImage{std::move(name), static_cast<std::uint32_t>(pid)});
  }
  ::closedir(d);
  return out;
}

bool terminate_process(std::uint32_t pid) {
  // 0 and values that do not fit pid_t would address process groups.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

}  // namespace zelm::os

namespace zelm::os {
namespace {

constexpr std::string_view kLinuxProtected[] = {
    // init and the system's own managers
    "systemd.exe", "init.exe", "systemd-logind.exe", "dbus-daemon.exe", "dbus-broker.exe",
    "polkitd.exe",
    // display servers
    "xorg.exe", "xwayland.exe", "xvfb.exe",
    // display managers and lock screens
    "gdm.exe", "gdm3.exe", "gdm-session-worker.exe", "lightdm.exe", "sddm.exe",
    "sddm-greeter.exe", "kscreenlocker_greet.exe", "light-locker.exe", "xscreensaver.exe",
    // desktop shells, panels and window managers
    "gnome-shell.exe", "plasmashell.exe", "kwin_x11.exe", "kwin_wayland.exe", "xfwm4.exe",
    "xfdesktop.exe", "xfce4-panel.exe", "cinnamon.exe", "mate-panel.exe", "marco.exe",
    "mutter.exe", "lxpanel.exe", "openbox.exe",
    // session managers
    "gnome-session-binary.exe", "ksmserver.exe", "xfce4-session.exe", "lxsession.exe",
    "mate-session.exe", "cinnamon-session.exe",
    // the web view's processes (WebKitGTK)
    "webkitwebprocess.exe", "webkitnetworkprocess.exe", "webkitgpuprocess.exe",
};

}  // namespace

std::span<const std::string_view> system_protected_process_names() { return kLinuxProtected; }

}  // namespace zelm::os
