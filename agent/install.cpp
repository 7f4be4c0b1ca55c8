#include "agent/install.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "agent/data_dir.h"
#include "agent/log.h"
#include "agent/texts.h"
#include "core/unicode/unicode.h"
#include "platform/append_file.h"
#include "platform/copy.h"
#include "platform/elevation.h"
#include "platform/env.h"
#include "platform/guarded_fs.h"
#include "platform/process.h"
#include "platform/proctable.h"
#include "platform/systool.h"

namespace zelm::agent {
namespace {

constexpr std::string_view kLongPathPrefix = "\\\\?\\";
constexpr std::string_view kInstalledProcessName = "zelm.exe";

std::string format(std::string_view pattern, auto&&... args) {
  // fmt::runtime switches off the compile-time check, because the pattern is only known as a
  // string_view here. A pattern whose placeholders do not fit the arguments throws
  // fmt::format_error when the message is built, so change a text and its callers together.
  return fmt::format(fmt::runtime(pattern), std::forward<decltype(args)>(args)...);
}

// The service layer's text for a failed call: the system's code is not shown.
std::string service_error(std::string_view pattern) {
  return format(pattern, kServiceControlFailed);
}

// The text in double quotes, a blank and the argument (a command line for
// the registry).
std::string quoted_with(const Path& exe, std::string_view arg) {
  std::string out;
  // The quotes keep a blank in the path from splitting it: C:\Program Files\zelm\zelm.exe with
  // argument x gives "C:\Program Files\zelm\zelm.exe" x.
  out.append(1, '"').append(os::path_text(exe)).append("\" ").append(arg);
  return out;
}

std::string folder_error(const Path& dir, const os::OsError& e) {
  return format(kFolderFailed, os::path_text(dir), e.text());
}

// open or create must have succeeded before the other methods are called, since those work on the
// handle that these two store.
class SystemServiceSession final : public ServiceSession {
 public:
  SystemServiceSession(os::ServiceManager manager) : manager_(std::move(manager)) {}

  Result<void, os::OsError> open(std::uint32_t access) override {
    auto h = open_service(manager_, access);
    if (!h) return Err(h.error());
    // The stored handle is replaced only on success; a failed open leaves the previous one as it
    // was.
    service_ = std::move(*h);
    return {};
  }
  Result<void, os::OsError> create(const os::ServiceConfig& config, std::uint32_t access) override {
    auto h = manager_.create(config, access);
    if (!h) return Err(h.error());
    service_ = std::move(*h);
    return {};
  }
  Result<void, os::OsError> change_config(const os::ServiceConfig& config) override {
    return service_.change_config(config);
  }
  Result<void, os::OsError> set_description(const std::string& text) override {
    return service_.set_description(text);
  }
  Result<void, os::OsError> set_recovery(const os::RecoveryActions& actions) override {
    return service_.set_recovery(actions);
  }
  Result<void, os::OsError> set_recovery_flag(bool flag) override {
    return service_.set_recovery_flag(flag);
  }
  Result<void, os::OsError> start() override { return service_.start(); }
  Result<void, os::OsError> stop() override { return service_.stop(); }
  Result<std::uint32_t, os::OsError> query_state() override { return service_.query_state(); }
  Result<void, os::OsError> remove() override { return service_.remove(); }

 private:
  // Members are destroyed in reverse order, so the service handle goes before the connection it
  // was opened on. Keep this order of declaration.
  os::ServiceManager manager_;
  os::ServiceHandle service_;
};

// Step 5: the copy, retried while the target is held by a running copy.
Result<void, std::string> copy_with_retry(InstallSystem& sys, const Path& from, const Path& to) {
  // The limit is checked only after a failed attempt, so the copy is tried at least once even if
  // the clock has already passed it. Each failure before the limit is logged and followed by a
  // pause; the first one at or after it becomes the result.
  const auto deadline = sys.now() + kCopyRetryFor;
  for (;;) {
    auto copied = sys.copy_over(from, to);
    if (copied) return {};
    if (sys.now() >= deadline) return Err(format(kExeNotCopyable, copied.error().text()));
    sys.log(format(kLogCopyRetry, copied.error().text()));
    sys.sleep_for(kCopyRetryGap);
  }
}

// The data folder and "core" and "secrets" in it, before any rights are
// granted: a user may have prepared any of them (the program-data folder
// lets users create folders, and a former installation gave them the data
// folder). A link in place of one of them is refused, never followed, and
// so is a data folder that is not the system's own.
Result<void, std::string> create_data_dirs(InstallSystem& sys) {
  const Path& data = sys.paths().data_dir;
  if (auto r = sys.create_dirs(data, kUnlinkedDataFolder); !r) {
    return Err(folder_error(data, r.error()));
  }
  auto owned = sys.owned_by_system(data);
  if (!owned) return Err(folder_error(data, owned.error()));
  if (!*owned) return Err(format(kDataFolderForeign, os::path_text(data)));
  for (const Path& dir : {core_dir(data), secrets_dir(data)}) {
    if (auto r = sys.create_dirs(dir, kUnlinkedDataFolder + kUnlinkedInData); !r) {
      return Err(folder_error(dir, r.error()));
    }
  }
  return {};
}

// Steps 9 to 12: the service set up and started.
Result<void, std::string> set_up_service(InstallSystem& sys) {
  // The right to create services is requested up front because create may be needed on this same
  // connection.
  auto session = sys.connect_services(os::kManagerConnect | os::kManagerCreateService);
  if (!session) return Err(service_error(kServiceManagerFailed));
  ServiceSession& s = **session;
  const os::ServiceConfig config = service_config(sys.paths());
  // The same rights serve both open and create. On Windows, setting restart actions needs the
  // start right in addition to the right to change the configuration.
  constexpr std::uint32_t access =
      os::kServiceStop | os::kServiceStart | os::kServiceQueryStatus | os::kServiceChangeConfig;
  // Opening first lets a repeated installation update the existing service instead of failing on a
  // duplicate. Any open error leads to create, so what is reported then is the failure of create,
  // not that of open.
  if (s.open(access)) {
    if (!s.change_config(config)) return Err(service_error(kServiceChangeFailed));
  } else if (!s.create(config, access)) {
    return Err(service_error(kServiceCreateFailed));
  }
  (void)s.set_description(std::string(kServiceDescription));
  (void)s.set_recovery({kRecoveryResetSeconds, kRecoveryRestarts, kRecoveryDelayMs, true});
  (void)s.set_recovery_flag(true);
  // The results of the description and recovery calls are dropped, so a service without them still
  // counts as set up; a failed start does not.
  if (!s.start()) return Err(service_error(kServiceStartFailed));
  return {};
}

}  // namespace

// ---- Places ------------------------------------------------------------------

Path InstallPaths::place(const Path& p) const {
  if (root.empty()) return p;
  // relative_path strips the leading "/", because joining an absolute path would discard the root:
  // root /tmp/r and /opt/zelm give /tmp/r/opt/zelm. Place a path only once, since a second call
  // would put the root below itself.
  return root / p.relative_path();
}

// The fields hold unplaced names even when a root is given; users of a path call place when they
// touch the disk.
InstallPaths install_paths(const Path& root) {
  InstallPaths p;
  p.root = root;
  p.install_dir = os::program_files_root() / std::string(kInstallFolderName);
  p.installed_exe = p.install_dir / os::program_file_name(kProgramStem);
  p.data_dir = machine_data_dir();
  p.hosts_file = hosts_path();
  return p;
}

Path install_dir() { return install_paths().install_dir; }
Path installed_exe_path() { return install_paths().installed_exe; }

std::string path_key(const Path& p) {
  std::string text = unicode::to_valid_utf8(os::path_text(p));
  // Slashes are unified before the prefix test, so //?/C:/Zelm is recognised as well and ends up
  // as c:\zelm.
  std::replace(text.begin(), text.end(), '/', '\\');
  if (text.starts_with(kLongPathPrefix)) text.erase(0, kLongPathPrefix.size());
  return unicode::to_lower(text);
}

// Compares text only: links and relative parts are not resolved, so both sides should be full
// paths.
bool same_path(const Path& a, const Path& b) { return path_key(a) == path_key(b); }

bool is_installed_copy() {
  auto exe = os::current_exe();
  return exe && same_path(*exe, installed_exe_path());
}

// ---- Commands and elevation ------------------------------------------------

Result<void, std::string> run_command(std::string_view program,
                                      const std::vector<std::string>& args) {
  auto run = os::run_system_tool(program, args, os::ToolOutput::StdoutOnly);
  if (!run) return Err(format(kCommandNotStarted, program, run.error().text()));
  if (run->exit_code != 0) {
    // Joined for the message only. The tool received the arguments as a separate list, so blanks
    // inside an argument are not marked here.
    std::string joined;
    for (const auto& a : args) {
      if (!joined.empty()) joined += ' ';
      joined += a;
    }
    // Console tools may print in a legacy code page, so the output is made valid UTF-8 before it
    // enters the message.
    const std::string out = unicode::to_valid_utf8(run->output);
    return Err(format(kCommandFailed, program, joined, unicode::trim(out)));
  }
  return {};
}

Result<std::uint32_t, std::string> run_elevated(std::string_view arguments,
                                                os::ElevationShell& shell) {
  auto exe = os::current_exe();
  if (!exe) return Err(exe.error().text());
  auto code = os::run_elevated_and_wait(*exe, arguments, shell);
  if (code) return *code;
  const os::ElevationError& e = code.error();
  if (e.failure == os::ElevationFailure::NotStarted) {
    return Err(format(kElevationRefused, e.error.text()));
  }
  return Err(format(kElevationOutcomeUnknown,
                    e.error.message.empty() ? std::string(kNoProcessHandle) : e.error.text()));
}

// ---- The machine -------------------------------------------------------------

InstallSystem::InstallSystem(InstallPaths paths) : paths_(std::move(paths)) {}

Result<Path, os::OsError> InstallSystem::current_exe() { return os::current_exe(); }

Result<void, os::OsError> InstallSystem::create_dirs(const Path& dir, os::Unlinked unlinked) {
  return os::create_dirs(paths_.place(dir), unlinked);
}

Result<bool, os::OsError> InstallSystem::owned_by_system(const Path& dir) {
  return os::owned_by_system(paths_.place(dir));
}

Result<void, os::OsError> InstallSystem::copy_over(const Path& from, const Path& to) {
  // Only the target is placed below the root. The source is the running executable, whose path is
  // already a real one.
  return os::copy_file_over(from, paths_.place(to));
}

Result<std::uint64_t, os::OsError> InstallSystem::file_size(const Path& file) {
  return os::file_size_of(paths_.place(file));
}

Result<void, std::string> InstallSystem::run_command(std::string_view program,
                                                     const std::vector<std::string>& args) {
  // The qualification is needed: inside the class the plain name finds this method, which would
  // then call itself without end.
  return agent::run_command(program, args);
}

Result<std::unique_ptr<ServiceSession>, os::OsError> InstallSystem::connect_services(
    std::uint32_t access) {
  auto manager = open_service_manager(access, paths_.root);
  if (!manager) return Err(manager.error());
  return std::unique_ptr<ServiceSession>(new SystemServiceSession(std::move(*manager)));
}

std::vector<ProcessEntry> InstallSystem::processes() { return list_processes(); }
std::uint32_t InstallSystem::self_pid() { return os::current_pid(); }
Result<Path, os::OsError> InstallSystem::image_path(std::uint32_t pid) {
  return os::process_image_path(pid);
}
bool InstallSystem::terminate(std::uint32_t pid) { return agent::terminate_process(pid); }
std::chrono::steady_clock::time_point InstallSystem::now() { return std::chrono::steady_clock::now(); }
void InstallSystem::sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }
void InstallSystem::log(std::string_view message) {
  // The first installation logs before it creates the data folder; the
  // lines of its start and copy retries are kept all the same.
  // A link in place of the data folder gets no log written through it.
  const Path data = paths_.place(paths_.data_dir);
  if (!os::create_dirs(data, kUnlinkedDataFolder)) return;
  log_line(data, kLogSetup, message);
}

// ---- Service and other copies ------------------------------------------------

Result<os::ServiceManager, os::OsError> open_service_manager(std::uint32_t access, const Path& root) {
  return os::ServiceManager::connect(access, root);
}

Result<os::ServiceHandle, os::OsError> open_service(os::ServiceManager& manager,
                                                    std::uint32_t access) {
  return manager.open(std::string(kServiceName), access);
}

// The executable is given unplaced, because the service manager starts it from within the
// installed system, where the root is "/".
os::ServiceConfig service_config(const InstallPaths& paths) {
  return {std::string(kServiceName), std::string(kServiceDisplayName), paths.installed_exe,
          {std::string(kServiceArg)}};
}

// When the wait runs out this returns without a sign, and install carries on; an executable that
// is still held is then handled by the retries in copy_with_retry.
void stop_service(InstallSystem& sys) {
  auto session = sys.connect_services(os::kManagerConnect);
  if (!session) return;
  ServiceSession& s = **session;
  // A missing service ends here too, which is the normal case on a first installation.
  if (!s.open(os::kServiceStop | os::kServiceQueryStatus)) return;
  (void)s.stop();
  const auto deadline = sys.now() + kServiceStopWait;
  while (sys.now() < deadline) {
    auto state = s.query_state();
    // A state that cannot be read or lies outside the known range ends the wait, since polling on
    // would tell nothing more. Running and the pending states fall through to the next poll.
    if (!state || *state < os::kStateStopped || *state > os::kStatePaused) return;
    if (*state == os::kStateStopped) return;
    sys.sleep_for(kServiceStopPoll);
  }
}

void stop_other_instances(InstallSystem& sys) {
  const std::uint32_t self = sys.self_pid();
  // Placed below the root because image_path reports real paths, not installed-system names.
  const Path installed = sys.paths().place(sys.paths().installed_exe);
  for (const ProcessEntry& p : sys.processes()) {
    // The name is a cheap first filter before the image path is looked up. The own process is
    // skipped, as installation may be running from the installed executable itself.
    if (p.name != kInstalledProcessName || p.pid == self) continue;
    auto image = sys.image_path(p.pid);
    // The path decides, so a program of the same name in another folder is left running, as is one
    // whose path cannot be read.
    if (image && same_path(*image, installed)) (void)sys.terminate(p.pid);
  }
  sys.sleep_for(kOtherInstancesPause);
}

void delete_service(InstallSystem& sys) {
  auto session = sys.connect_services(os::kManagerConnect);
  if (!session) return;
  // Asks only for the delete right and does not stop the service. On Windows a running service is
  // merely marked and disappears once it has stopped and the last handle to it is closed.
  if (!(*session)->open(os::kServiceDelete)) return;
  (void)(*session)->remove();
}

// ---- install -----------------------------------------------------------------

Result<void, std::string> install(InstallSystem& sys) {
  const InstallPaths& paths = sys.paths();
  auto exe = sys.current_exe();
  if (!exe) return Err(exe.error().text());
  sys.log(format(kLogInstalling, kProgramVersion, os::path_text(paths.installed_exe)));

  stop_service(sys);
  stop_other_instances(sys);

  if (auto r = sys.create_dirs(paths.install_dir, 0); !r) {
    return Err(folder_error(paths.install_dir, r.error()));
  }
  if (!same_path(*exe, paths.place(paths.installed_exe))) {
    if (auto r = copy_with_retry(sys, *exe, paths.installed_exe); !r) return r;
  }
  if (auto r = create_data_dirs(sys); !r) return r;
  if (auto r = grant_data_rights(sys); !r) return r;
  if (auto r = set_up_service(sys); !r) return r;
  if (auto r = register_program(sys); !r) return r;
  sys.log(kLogInstalled);
  return {};
}

Result<void, std::string> install() {
  InstallSystem sys;
  return install(sys);
}

// ---- Argument lists ------------------------------------------------------------

std::vector<std::string> icacls_args(const Path& data_dir) {
  // The group is given by its SID because its name differs between Windows languages. /T covers
  // what the folder already holds, /C goes on after errors and /Q suppresses the success messages.
  return {os::path_text(data_dir), "/grant", format(kIcaclsGrant, kUsersGroupSid), "/T", "/C", "/Q"};
}

// Deletes by name, so every rule with this name goes. netsh add does not replace a rule of the
// same name but adds a second one.
std::vector<std::string> firewall_delete_args() {
  return {"advfirewall", "firewall", "delete", "rule", format(kFirewallNameArg, kFirewallRuleName)};
}

std::vector<std::string> firewall_add_args(const Path& installed_exe) {
  return {"advfirewall", "firewall", "add", "rule",
          format(kFirewallNameArg, kFirewallRuleName), "dir=in", "action=allow",
          format(kFirewallProgramArg, os::path_text(installed_exe)), "enable=yes", "profile=any"};
}

// /f overwrites an existing value without asking; otherwise reg would wait for an answer.
std::vector<std::string> autostart_add_args(const Path& installed_exe) {
  return {"add", std::string(kRunKey), "/v", std::string(kRunValueName), "/t", "REG_SZ", "/d",
          quoted_with(installed_exe, kAutostartArg), "/f"};
}

// Each inner list is one complete reg call that writes one value.
std::vector<std::vector<std::string>> uninstall_entry_args(const InstallPaths& paths,
                                                           std::uint64_t exe_size) {
  const std::string exe = os::path_text(paths.installed_exe);
  // values and data are parallel arrays matched by index: a new entry must go to the same position
  // in both, since the loop takes its count from values alone.
  const std::pair<std::string, std::string> values[] = {
      {"DisplayName", "REG_SZ"},  {"DisplayVersion", "REG_SZ"}, {"Publisher", "REG_SZ"},
      {"DisplayIcon", "REG_SZ"},  {"InstallLocation", "REG_SZ"}, {"UninstallString", "REG_SZ"},
      {"NoModify", "REG_DWORD"}, {"NoRepair", "REG_DWORD"},    {"EstimatedSize", "REG_DWORD"},
  };
  // The last entry is the size in whole KiB, rounded down: 5242880 bytes give 5120.
  const std::string data[] = {
      std::string(kDisplayName),
      std::string(kProgramVersion),
      std::string(kPublisher),
      exe,
      os::path_text(paths.install_dir),
      quoted_with(paths.installed_exe, kUninstallArg),
      "1",
      "1",
      std::to_string(exe_size / 1024),
  };
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = 0; i < std::size(values); ++i) {
    out.push_back({"add", std::string(kUninstallKey), "/v", values[i].first, "/t", values[i].second,
                   "/d", data[i], "/f"});
  }
  return out;
}

// Removes just the program's own value, because the Run key is shared with other programs; the
// uninstall entry below is deleted as a whole key.
std::vector<std::string> autostart_delete_args() {
  return {"delete", std::string(kRunKey), "/v", std::string(kRunValueName), "/f"};
}

std::vector<std::string> uninstall_entry_delete_args() {
  return {"delete", std::string(kUninstallKey), "/f"};
}

std::optional<std::string> delayed_removal_command(const Path& install_dir) {
  const std::string dir = unicode::to_valid_utf8(os::path_text(install_dir));
  // unsigned char matters: as signed values the UTF-8 bytes of a letter such as "ü" would be
  // negative, fall below 0x20 and have the folder refused.
  for (unsigned char c : dir) {
    if (c == '%' || c == '"' || c < 0x20) return std::nullopt;
  }
  return format(kDelayedRemoval, dir);
}

std::vector<std::string> setfacl_args(const Path& data_dir) {
  // -P: no symbolic link in the folder is followed.
  return {"-R", "-P", "-m", "u::rwX,g::rwX,o::rwX,d:u::rwX,d:g::rwX,d:o::rwX",
          os::path_text(data_dir)};
}

std::string autostart_entry(const Path& installed_exe) {
  return "[Desktop Entry]\nType=Application\nName=zelm\nExec=" + os::path_text(installed_exe) +
         " " + std::string(kAutostartArg) + "\nTerminal=false\nNoDisplay=true\n";
}

std::string desktop_entry(const Path& installed_exe) {
  const std::string exe = os::path_text(installed_exe);
  // The name in Actions= must match the "Desktop Action" group below, or the desktop does not
  // offer the removal.
  return "[Desktop Entry]\nType=Application\nName=zelm\nComment=" + std::string(kServiceDescription) +
         "\nExec=" + exe + "\nTerminal=false\nCategories=Utility;\nActions=uninstall;\n\n"
         "[Desktop Action uninstall]\nName=zelm entfernen\nExec=" + exe + " " +
         std::string(kUninstallArg) + "\n";
}

}  // namespace zelm::agent
