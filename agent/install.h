// Installing zelm on this computer and the helpers its removal uses.
//
// `zelm --install` runs `install` in a process with administrator rights:
// it copies the running executable into the install folder, gives every
// user the right to change the data folder, sets up and starts the service
// "zelm", and registers the program with the system: on Windows the
// firewall rule for the LAN server, the Run value that starts the tray app
// at logon and the entry in the list of installed programs (all through
// the system's own tools); on Linux an XDG autostart entry and a desktop
// entry with a removal action. Its start, the copy retries and its end go
// to the log under "setup".
//
// The fixed places (InstallPaths) are those of the running system; on Linux
// they can be moved below a root folder that stands for "/", so tests
// install into a throwaway folder. Everything install touches on the
// machine goes through InstallSystem, whose default is the real system.
//
// Rules that keep these steps safe: the data folder is always the
// machine's own (ZELM_DATA_DIR and empty or relative folder variables are
// ignored, so an environment that a process without rights prepared never
// points these steps at another folder); what a user may have prepared
// there is never taken over: a link in place of the data folder, of "core"
// or of "secrets" ends the installation, and so does a data folder that
// another user owns, all before any rights are granted; an elevated run
// whose outcome cannot be read is a failure, never a success; every system
// tool starts by its full path in the system folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/apps.h"
#include "platform/elevation.h"
#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/result.h"
#include "platform/service_manager.h"

namespace zelm::agent {

using os::Path;

// The places of an installation, as the installed system names them.
struct InstallPaths {
  // Linux only: the folder that stands for "/"; empty for the running system.
  Path root;
  Path install_dir;    // Windows: <Program Files>\zelm; Linux: /opt/zelm
  Path installed_exe;  // install_dir joined with zelm.exe (Linux: zelm)
  Path data_dir;       // machine_data_dir()
  Path hosts_file;     // hosts_path()

  // Where `p` lies for this process: below `root`, or `p` itself.
  Path place(const Path& p) const;
};
InstallPaths install_paths(const Path& root = {});

Path install_dir();
Path installed_exe_path();

// The path as text (invalid characters replaced), every "/" turned into
// "\", a leading "\\?\" removed, fully lower-cased.
std::string path_key(const Path& p);
bool same_path(const Path& a, const Path& b);
// Whether the running executable is the installed one; false when its path
// cannot be determined.
bool is_installed_copy();

// Runs a system tool (by its full path, without a window) and waits for it.
// Errors: "{program}: {e}" when it cannot be started; "{program} {args
// joined by blanks}: {standard output, UTF-8, trimmed}" when its exit code
// is not 0. Standard error is discarded.
Result<void, std::string> run_command(std::string_view program,
                                      const std::vector<std::string>& args);

// Runs the own executable with `arguments` with administrator rights and
// waits for it: its exit code. Errors: the system's text when the own path
// cannot be determined, "Adminrechte abgelehnt ({e})" when it was refused
// or could not start, "Ausgang mit Adminrechten unbekannt ({e})" when it
// ran but its end cannot be read.
Result<std::uint32_t, std::string> run_elevated(
    std::string_view arguments, os::ElevationShell& shell = os::system_elevation_shell());

// A connection to the service manager of this computer (of the image below
// `root` on Linux) with the rights `access`; the caller closes it.
Result<os::ServiceManager, os::OsError> open_service_manager(std::uint32_t access,
                                                             const Path& root = {});
// The service "zelm" opened on the connection with the rights `access`
// (also an error when there is no such service).
Result<os::ServiceHandle, os::OsError> open_service(os::ServiceManager& manager,
                                                    std::uint32_t access);

// One connection to the service manager and the service "zelm" opened on it.
class ServiceSession {
 public:
  virtual ~ServiceSession() = default;
  virtual Result<void, os::OsError> open(std::uint32_t access) = 0;
  virtual Result<void, os::OsError> create(const os::ServiceConfig& config,
                                           std::uint32_t access) = 0;
  virtual Result<void, os::OsError> change_config(const os::ServiceConfig& config) = 0;
  virtual Result<void, os::OsError> set_description(const std::string& text) = 0;
  virtual Result<void, os::OsError> set_recovery(const os::RecoveryActions& actions) = 0;
  virtual Result<void, os::OsError> set_recovery_flag(bool also_without_crash) = 0;
  virtual Result<void, os::OsError> start() = 0;
  virtual Result<void, os::OsError> stop() = 0;
  virtual Result<std::uint32_t, os::OsError> query_state() = 0;
  virtual Result<void, os::OsError> remove() = 0;
};

// The machine as installation and removal see it. Paths handed in and out
// are the installed system's names; the real system places them below the
// root itself.
class InstallSystem {
 public:
  explicit InstallSystem(InstallPaths paths = install_paths());
  virtual ~InstallSystem() = default;
  const InstallPaths& paths() const { return paths_; }

  virtual Result<Path, os::OsError> current_exe();
  // Creates the folder and its missing parents; the last `unlinked` path
  // elements must be folders, never links (platform/file.h).
  virtual Result<void, os::OsError> create_dirs(const Path& dir, os::Unlinked unlinked);
  // Whether the folder (a link is judged itself) belongs to the system or
  // to this process's account (platform/guarded_fs.h).
  virtual Result<bool, os::OsError> owned_by_system(const Path& dir);
  virtual Result<void, os::OsError> copy_over(const Path& from, const Path& to);
  virtual Result<std::uint64_t, os::OsError> file_size(const Path& file);
  virtual Result<void, std::string> run_command(std::string_view program,
                                                const std::vector<std::string>& args);
  virtual Result<std::unique_ptr<ServiceSession>, os::OsError> connect_services(
      std::uint32_t access);
  virtual std::vector<ProcessEntry> processes();
  virtual std::uint32_t self_pid();
  virtual Result<Path, os::OsError> image_path(std::uint32_t pid);
  virtual bool terminate(std::uint32_t pid);
  virtual std::chrono::steady_clock::time_point now();
  virtual void sleep_for(std::chrono::milliseconds d);
  // A line under "setup" in the data folder's log.
  virtual void log(std::string_view message);

 private:
  InstallPaths paths_;
};

// The service's settings: the installed executable with "--service".
os::ServiceConfig service_config(const InstallPaths& paths);

// Asks the service to stop and waits until it has stopped, at most 10 s
// after the stop was sent; never fails.
void stop_service(InstallSystem& sys);
// Ends every other running copy of the installed executable, then waits
// 300 ms; never fails.
void stop_other_instances(InstallSystem& sys);
// Deletes the service (stopped or not); failures are ignored.
void delete_service(InstallSystem& sys);

// Installs; the first failing step ends it with its text (German, as the
// program's entry shows it).
Result<void, std::string> install(InstallSystem& sys);
Result<void, std::string> install();

// ---- The system-specific steps (install_win.cpp, install_posix.cpp) ------

// Gives the users of the computer the right to change the data folder and
// everything that will be in it.
Result<void, std::string> grant_data_rights(InstallSystem& sys);
// The firewall rule, the autostart at logon and the entry in the list of
// installed programs; the first failure ends it.
Result<void, std::string> register_program(InstallSystem& sys);
// Removes what register_program added; failures are ignored.
void unregister_program(InstallSystem& sys);
// Removes the install folder once this process has ended (Windows: cmd,
// about two seconds later; Linux: at once, a running program keeps its
// file). Failures are ignored.
void remove_install_dir_later(InstallSystem& sys);

// The argument lists of the Windows tools, in their order.
std::vector<std::string> icacls_args(const Path& data_dir);
std::vector<std::string> firewall_delete_args();
std::vector<std::string> firewall_add_args(const Path& installed_exe);
std::vector<std::string> autostart_add_args(const Path& installed_exe);
std::vector<std::vector<std::string>> uninstall_entry_args(const InstallPaths& paths,
                                                           std::uint64_t exe_size);
std::vector<std::string> autostart_delete_args();
std::vector<std::string> uninstall_entry_delete_args();
// The command text of the delayed removal; nothing for a folder whose
// name cmd would read as more than a name inside double quotes ('%', which
// cmd expands even there, '"' or a control character).
std::optional<std::string> delayed_removal_command(const Path& install_dir);
// The Linux counterparts: the setfacl arguments and the two entries.
std::vector<std::string> setfacl_args(const Path& data_dir);
std::string autostart_entry(const Path& installed_exe);
std::string desktop_entry(const Path& installed_exe);

}  // namespace zelm::agent
