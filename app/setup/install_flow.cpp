#include "app/setup/install_flow.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>

#include "agent/hosts.h"
#include "agent/service.h"
#include "agent/texts.h"
#include "app/setup/texts.h"
#include "platform/elevation.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/remove_tree.h"

namespace zelm::app {
namespace {

std::string format(std::string_view pattern, auto&&... args) {
  return fmt::format(fmt::runtime(pattern), std::forward<decltype(args)>(args)...);
}

std::optional<std::string> read_whole(const os::Path& p) {
  auto r = os::read_file(p);
  if (!r || !r->has_value()) return std::nullopt;
  return std::move(**r);
}

}  // namespace

// ---- The real machine ------------------------------------------------------

int SystemSetupPlatform::message_box(std::string_view text, std::uint32_t style) {
  auto id = os::message_box(text, style);
  if (id) return *id;
  // Nobody can answer: the text goes where a parent process may see it,
  // and a question counts as declined.
  std::fprintf(stderr, "zelm: %.*s\nzelm: %s\n", static_cast<int>(text.size()), text.data(),
               id.error().text().c_str());
  return (style & os::kBoxYesNo) ? os::kButtonNo : os::kButtonOk;
}

bool SystemSetupPlatform::is_admin() { return os::is_elevated(); }

Result<std::uint32_t, std::string> SystemSetupPlatform::run_elevated(std::string_view arguments) {
  return agent::run_elevated(arguments, shell_);
}

bool SystemSetupPlatform::service_exists() {
  auto session = sys_.connect_services(os::kManagerConnect);
  return session && (*session)->open(os::kServiceQueryStatus);
}

bool SystemSetupPlatform::installed_copy_identical() {
  auto exe = sys_.current_exe();
  if (!exe) return false;
  auto running = read_whole(*exe);
  if (!running) return false;
  auto installed = read_whole(sys_.paths().place(sys_.paths().installed_exe));
  return installed && *installed == *running;
}

Result<void, std::string> SystemSetupPlatform::start_installed(const std::vector<std::string>& args) {
  auto child = os::spawn(sys_.paths().place(sys_.paths().installed_exe), args, false);
  if (!child) return Err(child.error().text());
  return {};
}

bool SystemSetupPlatform::probe_block_active() {
  const os::Path probe = std::filesystem::temp_directory_path() / std::string(kHostsProbeFile);
  bool active = false;
  {
    agent::ServiceContext ctx = agent::new_service_context(sys_.paths().place(sys_.paths().data_dir));
    ctx.kill_enabled = false;
    ctx.hosts_path = probe;
    active = agent::service_tick(ctx).active;
  }
  (void)os::remove_file(probe);
  return active;
}

void SystemSetupPlatform::log_setup(std::string_view message) { sys_.log(message); }
void SystemSetupPlatform::stop_service() { agent::stop_service(sys_); }
void SystemSetupPlatform::delete_service() { agent::delete_service(sys_); }
void SystemSetupPlatform::stop_other_instances() { agent::stop_other_instances(sys_); }

Result<bool, std::string> SystemSetupPlatform::clean_hosts() {
  return agent::apply_hosts(sys_.paths().place(sys_.paths().hosts_file), {});
}

void SystemSetupPlatform::flush_dns() { agent::flush_dns(); }
void SystemSetupPlatform::unregister_program() { agent::unregister_program(sys_); }

void SystemSetupPlatform::remove_data_dir() {
  (void)os::remove_tree(sys_.paths().place(sys_.paths().data_dir));
}

void SystemSetupPlatform::remove_install_dir_later() { agent::remove_install_dir_later(sys_); }

// ---- The prompt ----------------------------------------------------------------

int install_prompt(SetupPlatform& p) {
  std::string question;
  if (!p.service_exists()) {
    question = std::string(kInstallQuestion);
  } else if (p.installed_copy_identical()) {
    if (auto started = p.start_installed({}); !started) {
      p.message_box(format(kNotStarting, started.error()), os::kBoxError);
      return 1;
    }
    return 0;
  } else {
    question = format(kUpdateQuestion, agent::kProgramVersion);
  }

  if (p.message_box(question, os::kBoxQuestion) != os::kButtonYes) return 0;

  auto code = p.run_elevated(agent::kInstallArg);
  if (!code) {
    p.message_box(format(kInstallNeedsAdmin, code.error()), os::kBoxError);
    return 1;
  }
  if (*code == 1) return 1;
  if (*code != 0) {
    p.message_box(format(kInstallerFailedCode, *code), os::kBoxError);
    return 1;
  }
  if (auto started = p.start_installed({std::string(agent::kWelcomeArg)}); !started) {
    p.message_box(format(kInstalledButNotStarting, started.error()), os::kBoxError);
    return 1;
  }
  return 0;
}

int install_prompt() {
  agent::InstallSystem sys;
  SystemSetupPlatform platform(sys);
  return install_prompt(platform);
}

}  // namespace zelm::app
