// The Linux steps of installation and removal: the data folder's default
// ACL (setfacl), an XDG autostart entry that starts the tray app at logon
// and a desktop entry with a removal action in the list of programs. Each
// entry is written only when its bytes change, so a second installation
// changes nothing.
//
// There is no firewall step: the firewall managers of Linux (ufw,
// firewalld) open ports, not programs, and the LAN server's port is
// chosen by the system at each start.
#include "agent/install.h"
#include "agent/write_atomic.h"
#include "platform/file.h"
#include "platform/remove_tree.h"

namespace zelm::agent {
namespace {

const Path kAutostartEntry = "/etc/xdg/autostart/zelm.desktop";
const Path kDesktopEntry = "/usr/share/applications/zelm.desktop";

Result<void, std::string> write_entry(InstallSystem& sys, const Path& entry,
                                      const std::string& text) {
  const Path at = sys.paths().place(entry);
  if (auto old = os::read_file(at); old && old->has_value() && **old == text) return {};
  if (auto r = os::create_dirs(at.parent_path()); !r) {
    return Err(os::path_text(at.parent_path()) + ": " + r.error().text());
  }
  if (auto r = write_atomic(at, text); !r) return Err(os::path_text(at) + ": " + r.error().text());
  return {};
}

}  // namespace

Result<void, std::string> grant_data_rights(InstallSystem& sys) {
  return sys.run_command("setfacl", setfacl_args(sys.paths().place(sys.paths().data_dir)));
}

Result<void, std::string> register_program(InstallSystem& sys) {
  const Path& exe = sys.paths().installed_exe;
  if (auto r = write_entry(sys, kAutostartEntry, autostart_entry(exe)); !r) return r;
  return write_entry(sys, kDesktopEntry, desktop_entry(exe));
}

void unregister_program(InstallSystem& sys) {
  (void)os::remove_file(sys.paths().place(kAutostartEntry));
  (void)os::remove_file(sys.paths().place(kDesktopEntry));
}

void remove_install_dir_later(InstallSystem& sys) {
  (void)os::remove_tree(sys.paths().place(sys.paths().install_dir));
}

}  // namespace zelm::agent
