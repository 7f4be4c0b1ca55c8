// Installation and removal of the real program under the system's service
// manager, on a display (wine on Xvfb): `zelm --install` twice (the service
// exists and runs, the registry values are set), then the installed copy's
// `--uninstall` as a user runs it, its boxes answered on the display after
// a moment of reading: no service, no registry values, no data folder and,
// once the program has ended, no install folder.
//
// The service may see the machine's program-data folder elsewhere than a
// user's program does (wine gives services C:\users\Public and users
// C:\ProgramData). The test asks a service of its own where that folder
// is, watches the installed service's heartbeat there, and removes what
// the service wrote there when the removal, which works on the folder it
// sees itself, could not reach it: a run leaves nothing behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "agent/data_dir.h"
#include "agent/install.h"
#include "agent/status.h"
#include "agent/texts.h"
#include "app/tray/tests/desktop_win.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/service_manager.h"
#include "tests/support/child.h"
#include "tests/support/service_host.h"

namespace zelm::app {
namespace {

using namespace std::chrono_literals;
using os::Path;
using test::eventually;
using test::program;

// Runs `zelm --install`; a run that hangs (an error box nobody can close)
// is ended after two minutes.
Result<int, std::string> run_installer() {
  auto child = os::spawn(program(), {"--install"}, false);
  if (!child) return Err(child.error().text());
  auto code = test::exit_within(*child, 120s);
  if (!code) return Err(std::string("the installer hung (an error box?)"));
  return *code;
}

std::optional<std::uint32_t> service_state() {
  auto manager = agent::open_service_manager(os::kManagerConnect);
  if (!manager) return std::nullopt;
  auto service = agent::open_service(*manager, os::kServiceQueryStatus);
  if (!service) return std::nullopt;
  auto state = service->query_state();
  if (!state) return std::nullopt;
  return *state;
}

bool reg_value(const std::string& key, const std::string& value) {
  return agent::run_command("reg", {"query", key, "/v", value}).ok();
}

// A service that writes the data folder it would use (machine_data_dir as
// the service manager's processes see it) into the file named by its
// argument, then runs until it is stopped.
ZELM_CHILD(report_data_folder) {
  if (args.size() != 1) return 2;
  std::ofstream(os::path_from_utf8(args[0]), std::ios::binary)
      << os::path_text(agent::machine_data_dir());
  auto stopped = std::make_shared<std::promise<void>>();
  auto r = os::run_service_dispatcher(
      "zelm-test-data-folder", [stopped](os::ServiceHost& host, const std::vector<std::string>&) {
        auto once = std::make_shared<std::once_flag>();
        (void)host.register_control_handler([stopped, once](std::uint32_t control, std::uint32_t,
                                                            void*) {
          if (control != os::kServiceControlStop) return os::kControlNotImplemented;
          std::call_once(*once, [&] { stopped->set_value(); });
          return os::kControlHandled;
        });
        os::ServiceStatusReport running;
        running.accepted_controls = os::kAcceptStop;
        (void)host.report_status(running);
        stopped->get_future().wait();
        os::ServiceStatusReport done;
        done.state = os::ServiceState::Stopped;
        (void)host.report_status(done);
      });
  return r.ok() ? 0 : 1;
}

// The data folder of the installed service, as a service finds it.
Result<Path, std::string> service_data_dir() {
  zelm::test::TempDir dir;
  const Path report = dir / "folder.txt";
  auto service =
      zelm::test::ServiceUnderTest::start("zelm-test-data-folder", "report_data_folder",
                                          {os::path_text(report)});
  if (!service) return Err(service.error());
  std::string text;
  for (int i = 0; i < 200 && text.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    std::ifstream in(report, std::ios::binary);
    std::getline(in, text);
  }
  (void)(*service)->stop();
  (void)(*service)->wait_stopped(30s);
  if (text.empty()) return Err(std::string("the service reported no data folder"));
  return os::path_from_utf8(text);
}

TEST(SetupOnWindows, InstallTwiceThenRemove) {
  auto service_data = service_data_dir();
  ASSERT_TRUE(service_data.ok()) << service_data.error();
  const std::string run_key(agent::kRunKey), uninstall_key(agent::kUninstallKey);
  const Path installed = agent::installed_exe_path();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("installation " + std::to_string(round));
    auto code = run_installer();
    ASSERT_TRUE(code.ok()) << code.error();
    ASSERT_EQ(*code, 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(installed));
    EXPECT_TRUE(eventually([] { return service_state() == os::kStateRunning; }, 20s))
        << "state " << service_state().value_or(0);
    EXPECT_TRUE(eventually(
        [&] { return agent::read_service_status(agent::service_status_path(*service_data)).has_value(); },
        20s))
        << "no heartbeat in " << os::path_text(*service_data);
    EXPECT_TRUE(reg_value(run_key, "zelm"));
    for (const char* v : {"DisplayName", "DisplayVersion", "Publisher", "DisplayIcon",
                          "InstallLocation", "UninstallString", "NoModify", "NoRepair",
                          "EstimatedSize"}) {
      EXPECT_TRUE(reg_value(uninstall_key, v)) << v;
    }
  }

  // The closing box stands for three seconds, longer than cmd's pause
  // before it removes the folder.
  agent::InstallSystem sys;
  auto removal = os::spawn(installed, {"--uninstall"}, false);
  ASSERT_TRUE(removal.ok()) << removal.error().text();
  std::vector<std::string> boxes;
  {
    test::BoxAnswerer answerer(removal->pid(), 3s);
    EXPECT_EQ(test::exit_within(*removal, 90s), 0);
    boxes = answerer.texts();
  }
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_TRUE(boxes.front().starts_with("zelm entfernen?")) << boxes.front();
  EXPECT_EQ(boxes.back(), "zelm wurde entfernt.");
  EXPECT_TRUE(eventually([] { return !service_state().has_value(); }, 20s));
  EXPECT_FALSE(reg_value(run_key, "zelm"));
  EXPECT_FALSE(reg_value(uninstall_key, "DisplayName"));
  EXPECT_FALSE(std::filesystem::exists(sys.paths().data_dir));
  if (*service_data != sys.paths().data_dir) {
    // The service wrote where the removal does not look; the stopped
    // service's folder goes here.
    std::error_code ec;
    std::filesystem::remove_all(*service_data, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(sys.paths().install_dir); }, 30s))
      << "the delayed removal of " << os::path_text(sys.paths().install_dir);
}

}  // namespace
}  // namespace zelm::app
