// The tray loop on the Win32 shell (wine on Xvfb), which cannot show a page
// on this build: a whole-screen block finds no lock window to open, keeps
// trying every pass without counting the lock as shown, holds the system
// keys all the same and says once in the log, with the shell's reason,
// that it shows no lock; when the block ends the keys are free again.
#include "app/shell/tests/loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/agent.h"
#include "app/shell/webview_win.h"
#include "app/tray/shared.h"
#include "app/tray/tray_loop.h"
#include "app/tray/tests/block_switch.h"
#include "platform/keyboard_hook.h"
#include "tests/support/child.h"

namespace zelm::app {
namespace {

namespace st = shell::test;

std::vector<std::string> lock_log(const std::filesystem::path& dir) {
  std::ifstream in(dir / "zelm.log", std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" [tray] Sperrfenster ") != std::string::npos) out.push_back(line);
  }
  return out;
}

TEST(TrayLoopWin32, WholeScreenBlockWithoutAWebViewSaysItShowsNoLock) {
  zelm::test::TempDir dir;
  std::shared_ptr<agent::Agent> agent;
  std::string profile_id;
  ASSERT_NO_FATAL_FAILURE(test::start_whole_screen_agent(dir.path(), agent, profile_id));

  auto built = shell::Builder().manage(Shared(AgentOrError(agent))).build(st::config({}));
  ASSERT_TRUE(built.ok()) << built.error().text();
  shell::App app = *built;
  std::atomic<bool> stop{false};
  std::thread loop;
  auto code = st::run_with_driver(app, [&](shell::App& a) {
    loop = std::thread([a, &stop] { run_tray_loop(a, [&stop] { return stop.load(); }); });
    test::set_block(dir.path(), profile_id, true);
    EXPECT_TRUE(st::wait_until([&] { return !lock_log(dir.path()).empty(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(os::system_keys_blocked());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // further passes
    const auto lines = lock_log(dir.path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(shell::win::kNoWebView), std::string::npos) << lines[0];
    EXPECT_FALSE(is_lock_shown(a.state<Shared>().lock_windows));
    EXPECT_TRUE(a.windows().empty());

    test::set_block(dir.path(), profile_id, false);
    EXPECT_TRUE(st::wait_until([] { return !os::system_keys_blocked(); }, std::chrono::seconds(3)));
  });
  EXPECT_TRUE(code.ok());
  stop = true;
  if (loop.joinable()) loop.join();
}

}  // namespace
}  // namespace zelm::app
