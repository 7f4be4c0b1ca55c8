// The program's entry (see entry.h). The service role hands the process to
// the service dispatcher and ends with exit code 0 when it returns, whether
// the service ran and stopped or no service manager started this process.
// The install role runs the installer (a failure is shown in an error box,
// exit code 1); the removal role ends with the removal flow's code.
#include "app/entry.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "agent/install.h"
#include "agent/service.h"
#include "app/setup/install_flow.h"
#include "app/setup/texts.h"
#include "app/tray/tray_start.h"
#include "app/setup/uninstall_flow.h"
#include "platform/env.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"

namespace zelm::app {
namespace {

constexpr std::string_view kServiceOption = "--service";
constexpr std::string_view kInstallOption = "--install";
constexpr std::string_view kUninstallOption = "--uninstall";
constexpr std::string_view kPortableOption = "--portable";
constexpr std::string_view kAutostartOption = "--autostart";
constexpr std::string_view kPortableEnv = "ZELM_PORTABLE";
constexpr std::string_view kDryRunEnv = "ZELM_DRY_RUN";

bool has(const std::vector<std::string>& args, std::string_view option) {
  return std::find(args.begin(), args.end(), option) != args.end();
}

int run_tray_role(const Options& options) {
  if (!options.portable && !agent::is_installed_copy()) return install_prompt();

  // Held until the process ends.
  os::InstanceClaim claim = os::claim_instance(os::kTrayInstanceName);
  if (claim.another_runs) {
    (void)os::signal_show_event(os::kShowEventName);
    return 0;
  }
  TrayStart start;
  start.autostart = options.autostart;
  start.dry_run = options.dry_run;
  start.show_event = os::create_show_event(os::kShowEventName);
  return run_tray_app(std::move(start));
}

}  // namespace

Role choose_role(const std::vector<std::string>& args) {
  if (has(args, kServiceOption)) return Role::Service;
  if (has(args, kInstallOption)) return Role::Install;
  if (has(args, kUninstallOption)) return Role::Uninstall;
  return Role::Tray;
}

OptionEnv system_option_env() {
  return {os::env_exists(kPortableEnv), os::env_text(kDryRunEnv)};
}

Options read_options(const std::vector<std::string>& args, const OptionEnv& env) {
  Options o;
  o.role = choose_role(args);
  o.portable = has(args, kPortableOption) || env.portable_set;
  o.autostart = has(args, kAutostartOption);
  o.dry_run = env.dry_run && *env.dry_run == "1";
  return o;
}

int run_main(const std::vector<std::string>& args) {
  const Options options = read_options(args, system_option_env());
  switch (options.role) {
    case Role::Service:
      agent::run_service_dispatcher();
      return 0;
    case Role::Install: {
      auto installed = agent::install();
      if (installed) return 0;
      agent::InstallSystem sys;
      SystemSetupPlatform platform(sys);
      platform.message_box(fmt::format(fmt::runtime(kInstallFailed), installed.error()),
                           os::kBoxError);
      return 1;
    }
    case Role::Uninstall:
      return uninstall_flow();
    case Role::Tray:
      break;
  }
  return run_tray_role(options);
}

}  // namespace zelm::app
