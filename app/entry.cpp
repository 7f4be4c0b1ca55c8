// The program's entry. The service role hands the process to the service
// dispatcher and ends with exit code 0 when it returns, whether the service
// ran and stopped or no service manager started this process. The other
// roles are not part of this build yet: they say so on standard error and
// end with exit code 1.
#include "app/entry.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "agent/service.h"

namespace zelm::app {
namespace {

constexpr std::string_view kServiceOption = "--service";
constexpr std::string_view kInstallOption = "--install";
constexpr std::string_view kUninstallOption = "--uninstall";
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
    case Role::Install:
    case Role::Uninstall:
    case Role::Tray:
      break;
  }
  std::fputs(kRoleNotBuilt.data(), stderr);
  return 1;
}

}  // namespace zelm::app
