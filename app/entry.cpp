// The program's entry. The service role hands the process to the service
// dispatcher and ends with exit code 0 when it returns, whether the service
// ran and stopped or no service manager started this process. The install
// role runs the installer (a failure is shown in an error box, exit code
// 1); the removal role ends with the removal flow's code. A tray start of a
// copy that is not the installed one (and not portable) runs the install
// prompt instead. The tray app itself is not part of this build yet: it
// says so on standard error and ends with exit code 1.
#include "app/entry.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "agent/install.h"
#include "agent/service.h"
#include "app/install_flow.h"
#include "app/texts.h"
#include "app/uninstall_flow.h"
#include "platform/env.h"
#include "platform/message_box.h"

namespace zelm::app {
namespace {

constexpr std::string_view kServiceOption = "--service";
constexpr std::string_view kInstallOption = "--install";
constexpr std::string_view kUninstallOption = "--uninstall";
constexpr std::string_view kPortableOption = "--portable";
constexpr std::string_view kPortableEnv = "ZELM_PORTABLE";
constexpr std::string_view kRoleNotBuilt = "zelm: diese Rolle gibt es in diesem Stand noch nicht.\n";

bool has(const std::vector<std::string>& args, std::string_view option) {
  return std::find(args.begin(), args.end(), option) != args.end();
}

}  // namespace

Role choose_role(const std::vector<std::string>& args) {
  if (has(args, kServiceOption)) return Role::Service;
  if (has(args, kInstallOption)) return Role::Install;
  if (has(args, kUninstallOption)) return Role::Uninstall;
  return Role::Tray;
}

int run_main(const std::vector<std::string>& args) {
  switch (choose_role(args)) {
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
      if (!has(args, kPortableOption) && !os::env_exists(kPortableEnv) &&
          !agent::is_installed_copy()) {
        return install_prompt();
      }
      break;
  }
  std::fputs(kRoleNotBuilt.data(), stderr);
  return 1;
}

}  // namespace zelm::app
