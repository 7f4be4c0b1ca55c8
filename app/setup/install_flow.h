// The install check of a copy that is not the installed one, and what the
// install and removal flows need of the machine (SetupPlatform).
//
// install_prompt, in order: when the service "zelm" exists and the
// installed executable holds the same bytes as the running one, start the
// installed copy and end (0; "zelm startet nicht: {e}" and 1 when it does
// not start). Otherwise ask "zelm installieren?" (no service) or "zelm auf
// Version 0.1.0 aktualisieren?" (service, different file); No ends with 0.
// Yes runs this executable with "--install" with administrator rights and
// waits: exit code 0 starts the installed copy with "--welcome" (0, or
// "zelm ist eingerichtet, startet aber nicht: {e}" and 1); 1 ends with 1
// (the installer showed its error); any other code shows "Die Einrichtung
// ist fehlgeschlagen (Code {n})." with n unsigned and ends with 1. A
// refused elevation shows "zelm braucht für die Einrichtung
// Administratorrechte." and the reason, and ends with 1; so does an
// elevated start whose outcome cannot be told (the system handed back no
// process, or its end cannot be read), never counted as a success.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/install.h"
#include "platform/result.h"

namespace zelm::app {

// Everything the install prompt and the removal flow do on the machine;
// tests record the calls and answer the dialogs.
class SetupPlatform {
 public:
  virtual ~SetupPlatform() = default;

  // Shows a box (os::kBox* style) and gives the button (os::kButton*). A box
  // that cannot be shown writes its text to standard error and counts as
  // No (a question) or OK.
  virtual int message_box(std::string_view text, std::uint32_t style) = 0;
  virtual bool is_admin() = 0;
  // agent::run_elevated.
  virtual Result<std::uint32_t, std::string> run_elevated(std::string_view arguments) = 0;

  // The service "zelm" can be opened with the right to query its state.
  virtual bool service_exists() = 0;
  // The running executable and the installed one are both readable and hold
  // the same bytes.
  virtual bool installed_copy_identical() = 0;
  // Starts the installed executable, not elevated, without waiting; the
  // system's text ("... (os error N)") when it does not start.
  virtual Result<void, std::string> start_installed(const std::vector<std::string>& args) = 0;

  // One probe round of the service on the data folder (programs are not
  // ended, the hosts file is a probe file in the temporary folder, which is
  // deleted afterwards): whether a block is active.
  virtual bool probe_block_active() = 0;
  virtual void log_setup(std::string_view message) = 0;
  virtual void stop_service() = 0;
  virtual void delete_service() = 0;
  virtual void stop_other_instances() = 0;
  // apply_hosts on the system's hosts file with an empty list.
  virtual Result<bool, std::string> clean_hosts() = 0;
  virtual void flush_dns() = 0;
  // The firewall rule, the autostart and the entry in the list of programs.
  virtual void unregister_program() = 0;
  virtual void remove_data_dir() = 0;
  virtual void remove_install_dir_later() = 0;
};

// The real machine, with the places of `sys`.
class SystemSetupPlatform : public SetupPlatform {
 public:
  // `shell`: the system's part of an elevated start.
  explicit SystemSetupPlatform(agent::InstallSystem& sys,
                               os::ElevationShell& shell = os::system_elevation_shell())
      : sys_(sys), shell_(shell) {}

  int message_box(std::string_view text, std::uint32_t style) override;
  bool is_admin() override;
  Result<std::uint32_t, std::string> run_elevated(std::string_view arguments) override;
  bool service_exists() override;
  bool installed_copy_identical() override;
  Result<void, std::string> start_installed(const std::vector<std::string>& args) override;
  bool probe_block_active() override;
  void log_setup(std::string_view message) override;
  void stop_service() override;
  void delete_service() override;
  void stop_other_instances() override;
  Result<bool, std::string> clean_hosts() override;
  void flush_dns() override;
  void unregister_program() override;
  void remove_data_dir() override;
  void remove_install_dir_later() override;

 protected:
  agent::InstallSystem& sys_;
  os::ElevationShell& shell_;
};

int install_prompt(SetupPlatform& platform);
int install_prompt();

}  // namespace zelm::app
