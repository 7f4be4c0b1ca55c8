// The Windows steps of installation and removal: the system's own tools
// (icacls, netsh, reg, cmd), each by its full path in the system folder.
#include <fmt/format.h>

#include "agent/install.h"
#include "platform/detached.h"
#include "platform/systool.h"

namespace zelm::agent {

// icacls gets the data folder's path, and its failure goes back to the caller, unlike the steps of
// unregister_program.
Result<void, std::string> grant_data_rights(InstallSystem& sys) {
  return sys.run_command("icacls", icacls_args(sys.paths().data_dir));
}

Result<void, std::string> register_program(InstallSystem& sys) {
  const InstallPaths& paths = sys.paths();
  (void)sys.run_command("netsh", firewall_delete_args());
  // The delete before it keeps a repeated installation from adding a second firewall rule. Its
  // failure is ignored, as there may be no rule yet, while a failed add ends the registration
  // here.
  if (auto r = sys.run_command("netsh", firewall_add_args(paths.installed_exe)); !r) return r;
  if (auto r = sys.run_command("reg", autostart_add_args(paths.installed_exe)); !r) return r;
  // A size that cannot be read becomes 0 and does not stop the registration.
  const std::uint64_t size = sys.file_size(paths.installed_exe).value_or(0);
  for (const auto& args : uninstall_entry_args(paths, size)) {
    if (auto r = sys.run_command("reg", args); !r) return r;
  }
  return {};
}

void unregister_program(InstallSystem& sys) {
  (void)sys.run_command("netsh", firewall_delete_args());
  (void)sys.run_command("reg", autostart_delete_args());
  (void)sys.run_command("reg", uninstall_entry_delete_args());
}

// Removal runs in a detached cmd because Windows will not delete a program file that is running.
// Without a command or cmd, the folder simply stays.
void remove_install_dir_later(InstallSystem& sys) {
  auto command = delayed_removal_command(sys.paths().install_dir);
  if (!command) return;
  auto cmd = os::system_tool_path("cmd");
  if (!cmd) return;
  (void)os::start_detached(*cmd, "/C " + *command);
}

}  // namespace zelm::agent
