// Service manager client, Linux half: systemd unit files and systemctl.
//
// The service "<name>" is the unit /etc/systemd/system/<name>.service (the
// command line, the display name as Description=, started at boot through
// its link in multi-user.target.wants) with two drop-ins beside it in
// <name>.service.d: "50-description.conf" holds the description (systemd
// shows only one name, so the longer text is a comment there) and
// "60-recovery.conf" the restart rules. Every file is written only when its
// bytes change, so setting a service up twice changes nothing.
#include "platform/service_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/systool.h"

namespace zelm::os {
namespace {

// Keeps a service as systemd unit files below a root folder and drives the running system through
// systemctl. ServiceManager::connect checks the root, and open and create pass it on with the
// service name to a ServiceHandle, whose Impl derives every path from these two. Changes go
// through Impl::write, which replaces a file only if its bytes differ and then reloads systemd.
// For an image root, reloading, starting and stopping succeed without doing anything. The methods
// use impl_ unchecked, so a default-constructed or moved-from object must not be used.
constexpr std::string_view kSystemctl = "systemctl";
// Relative on purpose: it is appended to the root with operator/, and an absolute right-hand path
// would replace the root, sending an image's files into the running system.
constexpr const char* kUnitFolder = "etc/systemd/system";
constexpr const char* kWantsFolder = "multi-user.target.wants";
constexpr const char* kDescriptionDropIn = "50-description.conf";
constexpr const char* kRecoveryDropIn = "60-recovery.conf";
// Present while systemd runs the system.
constexpr const char* kSystemdRunning = "/run/systemd/system";

bool is_live(const Path& root) { return root.empty() || root == Path("/"); }

// One word of a command line as systemd's ExecStart= splits it.
std::string exec_word(std::string_view w) {
  // An empty word is not plain, so it comes out as "" and stays an argument instead of vanishing
  // from the command line.
  bool plain = !w.empty();
  for (char c : w) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("/._-+=:,@").find(c) != std::string_view::npos;
    if (!ok) plain = false;
  }
  if (plain) return std::string(w);
  std::string out = "\"";
  for (char c : w) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      // systemd expands % specifiers and $ variables even inside quotes, and doubling makes them
      // literal: the argument a b$5% becomes "a b$$5%%".
      case '%': out += "%%"; break;
      case '$': out += "$$"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// A value on one line of a unit file.
std::string one_line(std::string_view v) {
  std::string out;
  // A line break would end the value and let the rest be read as a line of its own in the unit
  // file.
  for (char c : v) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

// True when the file was written, false when it already held the bytes.
Result<bool, OsError> write_if_changed(const Path& path, const std::string& bytes) {
  // A file that is missing or cannot be read counts as changed and goes on to the write below.
  if (auto old = read_file(path); old && old->has_value() && **old == bytes) return false;
  if (auto r = create_dirs(path.parent_path()); !r) return Err(r.error());
  // The temporary file sits in the target's folder so that rename stays within one file system and
  // swaps the file in one step. For web.service it is .web.service.tmp, whose ending systemd does
  // not take for a unit or a drop-in.
  const Path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp");
  if (auto r = write_file(tmp, bytes, true); !r) {
    (void)remove_file(tmp);
    return Err(r.error());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // The error is taken before the cleanup, which may overwrite errno.
    OsError e = last_os_error();
    (void)remove_file(tmp);
    return Err(e);
  }
  return true;
}

Result<void, OsError> systemctl(const std::vector<std::string>& args) {
  auto run = run_system_tool(kSystemctl, args, ToolOutput::Collect);
  if (!run) return Err(run.error());
  // The tool ran but refused: its exit code is not passed on, and the caller gets EIO with the
  // trimmed output as the message.
  if (run->exit_code != 0) {
    std::string text = run->output;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return Err(OsError{EIO, text.empty() ? "systemctl failed" : text});
  }
  return {};
}

}  // namespace

struct ServiceManager::Impl {
  Path root;
};

struct ServiceHandle::Impl {
  Path root;
  std::string name;

  bool live() const { return is_live(root); }
  // With root /img and name web, unit_path gives /img/etc/systemd/system/web.service and drop_in
  // puts its files in web.service.d beside it. An empty root and "/" give the same paths.
  Path unit_folder() const { return (root.empty() ? Path("/") : root) / kUnitFolder; }
  std::string unit_name() const { return name + ".service"; }
  Path unit_path() const { return unit_folder() / unit_name(); }
  Path drop_in(const char* file) const { return unit_folder() / (unit_name() + ".d") / file; }
  Path wants_link() const { return unit_folder() / kWantsFolder / unit_name(); }

  Result<void, OsError> reload() {
    if (!live()) return {};
    return systemctl({"daemon-reload"});
  }

  Result<void, OsError> write(const Path& path, const std::string& bytes) {
    auto written = write_if_changed(path, bytes);
    if (!written) return Err(written.error());
    // Reloads only after a real change, since systemd goes on using the old definition until
    // daemon-reload.
    return *written ? reload() : Result<void, OsError>{};
  }

  // The link that starts the unit at boot (what `systemctl enable` makes).
  Result<void, OsError> enable() {
    const Path link = wants_link();
    // The target leaves out the root: the link must be right once the image itself runs as "/",
    // not as seen from here.
    const Path target = Path("/") / kUnitFolder / unit_name();
    std::error_code ec;
    if (std::filesystem::is_symlink(link, ec) && std::filesystem::read_symlink(link, ec) == target) {
      return {};
    }
    // Reached when the link is absent or points elsewhere. The old entry is removed first because
    // symlink fails with EEXIST on an existing name.
    if (auto r = create_dirs(link.parent_path()); !r) return r;
    (void)::unlink(link.c_str());
    if (::symlink(target.c_str(), link.c_str()) != 0) return Err(last_os_error());
    return {};
  }

  Result<void, OsError> write_unit(const ServiceConfig& c) {
    std::string exec = exec_word(c.program.string());
    for (const auto& a : c.args) exec += " " + exec_word(a);
    std::string unit = "[Unit]\nDescription=" + one_line(c.display_name) +
                       "\nAfter=network.target\n\n[Service]\nType=simple\nExecStart=" + exec +
                       "\n\n[Install]\nWantedBy=multi-user.target\n";
    if (auto r = write(unit_path(), unit); !r) return r;
    // Runs even when the unit file was unchanged, so a lost link is restored. Coming after the
    // write, it never links a unit that could not be written.
    return enable();
  }
};

ServiceHandle::ServiceHandle() = default;
ServiceHandle::ServiceHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ServiceHandle::ServiceHandle(ServiceHandle&&) noexcept = default;
ServiceHandle& ServiceHandle::operator=(ServiceHandle&&) noexcept = default;
ServiceHandle::~ServiceHandle() = default;

// The unit name comes from the handle; config.name is not used, so this cannot rename a service.
Result<void, OsError> ServiceHandle::change_config(const ServiceConfig& config) {
  return impl_->write_unit(config);
}

Result<void, OsError> ServiceHandle::set_description(const std::string& description) {
  return impl_->write(impl_->drop_in(kDescriptionDropIn),
                      "# " + one_line(description) + "\n[Unit]\n");
}

Result<void, OsError> ServiceHandle::set_recovery(const RecoveryActions& a) {
  // The last action repeats once the list is used up, so restarts never
  // stop: no start limit.
  std::string text = "[Unit]\nStartLimitIntervalSec=0\n\n[Service]\nRestart=";
  // Only whether restarts is zero matters here. on-abnormal restarts after a crash signal or a
  // timeout, and on-failure also after a non-zero exit code.
  text += a.restarts == 0 ? "no" : (a.also_without_crash ? "on-failure" : "on-abnormal");
  text += "\nRestartSec=" + std::to_string(a.restart_delay_ms) + "ms\n";
  return impl_->write(impl_->drop_in(kRecoveryDropIn), text);
}

Result<void, OsError> ServiceHandle::set_recovery_flag(bool also_without_crash) {
  // The flag lives in the restart rule; rewrite it with the current delay.
  auto old = read_file(impl_->drop_in(kRecoveryDropIn));
  // set_recovery must have written the file before; otherwise this gives ENOENT.
  if (!old || !old->has_value()) return Err(os_error_from_code(ENOENT));
  std::string text = **old;
  const std::string from = also_without_crash ? "Restart=on-abnormal" : "Restart=on-failure";
  const std::string to = also_without_crash ? "Restart=on-failure" : "Restart=on-abnormal";
  // If neither text needs changing, because the rule already fits or is Restart=no, the text stays
  // as it is, nothing is written and the call succeeds.
  if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  return impl_->write(impl_->drop_in(kRecoveryDropIn), text);
}

Result<void, OsError> ServiceHandle::start() {
  if (!impl_->live()) return {};
  return systemctl({"start", impl_->unit_name()});
}

Result<void, OsError> ServiceHandle::stop() {
  if (!impl_->live()) return {};
  // With --no-block systemctl returns once the stop job is queued, so the caller has to poll
  // query_state to learn when the service has stopped.
  return systemctl({"stop", "--no-block", impl_->unit_name()});
}

Result<std::uint32_t, OsError> ServiceHandle::query_state() {
  if (!impl_->live()) return kStateStopped;
  // The exit code is not looked at; the printed state decides, and an empty or unknown text ends
  // in the EIO error below.
  auto run = run_system_tool(kSystemctl, {"show", "--property=ActiveState", "--value", impl_->unit_name()},
                             ToolOutput::Collect);
  if (!run) return Err(run.error());
  std::string s = run->output;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (s == "active" || s == "reloading") return kStateRunning;
  if (s == "activating") return kStateStartPending;
  if (s == "deactivating") return kStateStopPending;
  // A failed unit has no running process, so it counts as stopped; how it ended is lost here.
  if (s == "inactive" || s == "failed") return kStateStopped;
  return Err(OsError{EIO, "systemctl: " + s});
}

// Takes away the boot link first, then the drop-ins, then the unit, and lets systemd forget it
// last. A unit file already gone is no error, so removing twice succeeds. The service is not
// stopped here.
Result<void, OsError> ServiceHandle::remove() {
  std::error_code ec;
  (void)::unlink(impl_->wants_link().c_str());
  std::filesystem::remove_all(impl_->unit_path().string() + ".d", ec);
  if (::unlink(impl_->unit_path().c_str()) != 0 && errno != ENOENT) return Err(last_os_error());
  return impl_->reload();
}

ServiceManager::ServiceManager() = default;
ServiceManager::ServiceManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ServiceManager::ServiceManager(ServiceManager&&) noexcept = default;
ServiceManager& ServiceManager::operator=(ServiceManager&&) noexcept = default;
ServiceManager::~ServiceManager() = default;

Result<ServiceManager, OsError> ServiceManager::connect(std::uint32_t /*access*/, const Path& root) {
  struct stat st{};
  // The running system needs both systemd in charge and a systemctl to call. An image root only
  // has to be an existing folder.
  if (is_live(root)) {
    if (::stat(kSystemdRunning, &st) != 0) return Err(last_os_error());
    if (!system_tool_path(kSystemctl)) return Err(os_error_from_code(ENOENT));
  } else if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Err(os_error_from_code(ENOENT));
  }
  auto impl = std::make_unique<Impl>();
  impl->root = root;
  return ServiceManager(std::move(impl));
}

Result<ServiceHandle, OsError> ServiceManager::open(const std::string& name, std::uint32_t /*access*/) {
  auto impl = std::make_unique<ServiceHandle::Impl>();
  impl->root = impl_->root;
  impl->name = name;
  struct stat st{};
  // lstat looks at the entry itself, so a link is not taken for the file behind it. A masked unit,
  // which is a link to /dev/null, therefore counts as missing.
  if (::lstat(impl->unit_path().c_str(), &st) != 0) return Err(last_os_error());
  if (!S_ISREG(st.st_mode)) return Err(os_error_from_code(ENOENT));
  return ServiceHandle(std::move(impl));
}

Result<ServiceHandle, OsError> ServiceManager::create(const ServiceConfig& config,
                                                      std::uint32_t /*access*/) {
  auto impl = std::make_unique<ServiceHandle::Impl>();
  impl->root = impl_->root;
  impl->name = config.name;
  struct stat st{};
  // Any entry under this name blocks creation, even a link that open would report as missing.
  if (::lstat(impl->unit_path().c_str(), &st) == 0) return Err(os_error_from_code(EEXIST));
  if (auto r = impl->write_unit(config); !r) return Err(r.error());
  return ServiceHandle(std::move(impl));
}

}  // namespace zelm::os
