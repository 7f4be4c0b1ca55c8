#include "app/setup/uninstall_flow.h"

#include <fmt/format.h>

#include "agent/texts.h"
#include "app/setup/texts.h"
#include "platform/message_box.h"

namespace zelm::app {

int uninstall_flow(SetupPlatform& p) {
  if (!p.is_admin()) {
    auto code = p.run_elevated(agent::kUninstallArg);
    if (!code) {
      p.message_box(fmt::format(fmt::runtime(kUninstallNeedsAdmin), code.error()), os::kBoxError);
      return 1;
    }
    return static_cast<int>(*code);
  }

  if (p.message_box(kUninstallQuestion, os::kBoxQuestion) != os::kButtonYes) return 1;

  if (p.probe_block_active()) {
    p.message_box(kUninstallDuringBlock, os::kBoxError);
    return 1;
  }

  p.log_setup(agent::kLogRemoving);
  p.stop_service();
  p.delete_service();
  p.stop_other_instances();
  if (auto cleaned = p.clean_hosts(); !cleaned) {
    p.message_box(cleaned.error(), os::kBoxError);
    return 1;
  }
  p.flush_dns();
  p.unregister_program();
  p.remove_data_dir();
  // The closing box keeps this program, which may be the installed one,
  // running: the delayed removal starts only once it is closed, so that
  // the folder is free when cmd removes it a moment after this process
  // has ended.
  p.message_box(kUninstalled, os::kBoxInformation);
  p.remove_install_dir_later();
  return 0;
}

int uninstall_flow() {
  agent::InstallSystem sys;
  SystemSetupPlatform platform(sys);
  return uninstall_flow(platform);
}

}  // namespace zelm::app
