// The tray role of the real program on a display (wine on Xvfb): `zelm.exe
// --portable` docks its icon with the tray; "zelm öffnen" cannot open a
// window on this build (no web view), which the log says, and the app runs
// on; a second start ends at once and signals the running one; quitting
// from the menu ends it. The icon's clicks and menu choices are sent as the
// system sends them.
#include "app/tray/tests/desktop_win.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent/texts.h"
#include "app/config/app_config.h"
#include "app/shell/shell_win.h"
#include "platform/env.h"
#include "tests/support/child.h"

namespace zelm::app {
namespace {

using namespace test;

// Menu positions of the tray app's menu (separators count).
constexpr std::size_t kOpenPosition = 2;
constexpr std::size_t kQuitPosition = 6;
constexpr UINT kFirstTray = 1;

// The log lines of category "tray" that begin with `prefix`.
std::vector<std::string> tray_log(const os::Path& data, std::string_view prefix) {
  std::ifstream in(data / "zelm.log", std::ios::binary);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(" [tray] ");
    if (at != std::string::npos && line.compare(at + 8, prefix.size(), prefix) == 0) {
      out.push_back(line.substr(at + 8));
    }
  }
  return out;
}

// Whether the system tray holds the icon: changing nothing of it succeeds
// only for an icon that exists.
bool tray_has_icon(HWND host) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = host;
  nid.uID = kFirstTray;
  return ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

bool runs(const os::Child& child) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, child.pid());
  if (h == nullptr) return false;
  const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return running;
}

TEST(TrayRole, DocksOpensWithoutAWindowTakesASecondStartAndQuits) {
  zelm::test::TempDir data;
  ASSERT_TRUE(os::set_env(agent::kDataDirEnv, os::path_text(data.path())).ok());
  auto tray = os::spawn(program(), {"--portable", "--autostart"}, false);
  ASSERT_TRUE(tray.ok()) << tray.error().text();

  HWND host = nullptr;
  ASSERT_TRUE(eventually([&] { return (host = window_of(tray->pid(), shell::win::kHostClass)) != nullptr; }, 20s))
      << "the tray app made no host window";
  EXPECT_TRUE(eventually([&] { return tray_has_icon(host); }, 10s)) << "no icon in the system tray";
  const std::string started = "zelm " + std::string(kVersion) + " gestartet";
  EXPECT_TRUE(eventually([&] { return !tray_log(data.path(), started).empty(); }, 10s));

  // "zelm öffnen": the window cannot be made; the log says why, the app runs on.
  ::PostMessageW(host, WM_COMMAND, shell::win::menu_command(kFirstTray, kOpenPosition), 0);
  ASSERT_TRUE(eventually([&] { return tray_log(data.path(), "Fenster: ").size() == 1; }, 10s));
  EXPECT_NE(tray_log(data.path(), "Fenster: ")[0].find("web view"), std::string::npos)
      << tray_log(data.path(), "Fenster: ")[0];
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(runs(*tray));
  EXPECT_TRUE(tray_has_icon(host));

  // A second start hands over and ends; the running app tries the view home.
  auto second = os::spawn(program(), {"--portable"}, false);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(exit_within(*second, 20s), 0);
  EXPECT_TRUE(eventually([&] { return tray_log(data.path(), "Fenster: ").size() == 2; }, 10s));
  EXPECT_TRUE(runs(*tray));

  // "zelm beenden" ends it with code 0 and takes the icon away.
  ::PostMessageW(host, WM_COMMAND, shell::win::menu_command(kFirstTray, kQuitPosition), 0);
  EXPECT_EQ(exit_within(*tray, 20s), 0);
  EXPECT_FALSE(tray_has_icon(host));
  (void)os::unset_env(agent::kDataDirEnv);
}

}  // namespace
}  // namespace zelm::app
