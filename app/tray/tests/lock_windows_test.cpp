// The lock plan: which window covers which monitor, in which order, with
// which page globals and focus; what a failed window, a missing list, a
// repair and the closing do.
#include "app/tray/lock_windows.h"

#include <gtest/gtest.h>

#include "app/tray/tests/fake_screen.h"
#include "platform/keyboard_hook.h"

namespace zelm::app {
namespace {

using test::FakeScreen;
using test::monitor;

const shell::Monitor kA = monitor(0, 0, 1920, 1080);
const shell::Monitor kB = monitor(1920, 0, 2560, 1440);
const shell::Monitor kC = monitor(-1280, 200, 1280, 1024);

TEST(LockWindows, PlanPerMonitorWithThePrimaryFirst) {
  struct Case {
    const char* name;
    std::vector<shell::Monitor> listed;
    std::optional<shell::Monitor> primary;
    std::vector<shell::Monitor> covered;  // lock-0, lock-1, ...
  };
  const Case cases[] = {
      {"one monitor", {kA}, kA, {kA}},
      {"two, the second primary", {kA, kB}, kB, {kB, kA}},
      {"three, the middle one primary", {kA, kB, kC}, kB, {kB, kA, kC}},
      {"three, the last primary", {kA, kB, kC}, kC, {kC, kA, kB}},
      {"three without a primary: the shell's order", {kA, kB, kC}, std::nullopt, {kA, kB, kC}},
      {"primary not listed: the shell's order", {kA, kB}, kC, {kA, kB}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScreen screen;
    screen.listed = c.listed;
    screen.primary = c.primary;
    os::set_system_keys_blocked(false);
    const auto opened = open_lock_windows(screen);
    EXPECT_EQ(opened.monitors, c.listed.size());
    EXPECT_EQ(opened.open, c.covered.size());
    EXPECT_TRUE(os::system_keys_blocked());
    ASSERT_EQ(screen.lock_labels().size(), c.covered.size());
    for (std::size_t i = 0; i < c.covered.size(); ++i) {
      const auto& w = screen.windows.at(lock_label(i));
      EXPECT_EQ(w.position, c.covered[i].position) << i;
      EXPECT_EQ(w.size, c.covered[i].size) << i;
      EXPECT_TRUE(w.visible) << i;
      EXPECT_EQ(w.focused, i == 0) << i;
      EXPECT_EQ(w.settings.init_script, i == 0
                                            ? "window.ZELM_ROLE='lock';window.ZELM_PRIMARY=true;"
                                            : "window.ZELM_ROLE='lock';window.ZELM_PRIMARY=false;");
      EXPECT_EQ(w.settings.focused, i == 0) << i;
      // Hidden until placed, frameless, on top, not in the taskbar, on
      // every virtual desktop.
      EXPECT_FALSE(w.settings.visible);
      EXPECT_FALSE(w.settings.decorations);
      EXPECT_FALSE(w.settings.resizable);
      EXPECT_TRUE(w.settings.always_on_top);
      EXPECT_TRUE(w.settings.skip_taskbar);
      EXPECT_TRUE(w.settings.all_workspaces);
      EXPECT_FALSE(w.settings.shadow);
      EXPECT_EQ(w.settings.title, "zelm");
      EXPECT_EQ(w.settings.page, "index.html");
      ASSERT_TRUE(w.settings.background);
      EXPECT_EQ(w.settings.background->r, 11);
      EXPECT_EQ(w.settings.background->g, 16);
      EXPECT_EQ(w.settings.background->b, 32);
      EXPECT_EQ(w.settings.background->a, 255);
    }
    EXPECT_EQ(screen.count("focus "), 1u);
  }
  os::set_system_keys_blocked(false);
}

TEST(LockWindows, FailedWindowOrListLeavesItsMonitorButCountsIt) {
  FakeScreen screen;
  screen.listed = {{kA, kB, kC}};
  screen.primary = kA;
  screen.refuse = {"lock-1"};
  auto opened = open_lock_windows(screen);
  EXPECT_EQ(opened.monitors, 3u);
  EXPECT_EQ(opened.open, 2u);
  EXPECT_EQ(screen.lock_labels(), (std::vector<std::string>{"lock-0", "lock-2"}));
  EXPECT_EQ(screen.windows.at("lock-2").position, kC.position);

  FakeScreen blind;  // no monitor list
  blind.listed = std::nullopt;
  os::set_system_keys_blocked(false);
  opened = open_lock_windows(blind);
  EXPECT_EQ(opened.monitors, 0u);
  EXPECT_EQ(opened.open, 0u);
  EXPECT_TRUE(os::system_keys_blocked());
  os::set_system_keys_blocked(false);
}

TEST(LockWindows, RepairCreatesOnlyTheMissingWindow) {
  FakeScreen screen;
  screen.listed = {{kA, kB, kC}};
  screen.primary = kB;
  open_lock_windows(screen);
  screen.windows.erase("lock-2");  // C's window is gone
  screen.windows.at("lock-0").focused = false;
  screen.actions.clear();
  const auto repaired = repair_lock_windows(screen, *screen.listed);
  EXPECT_EQ(repaired.open, 3u);
  EXPECT_EQ(screen.actions, (std::vector<std::string>{"create lock-2", "show lock-2"}));
  EXPECT_EQ(screen.windows.at("lock-2").position, kC.position);
  EXPECT_EQ(screen.windows.at("lock-2").settings.init_script,
            "window.ZELM_ROLE='lock';window.ZELM_PRIMARY=false;");

  screen.actions.clear();
  EXPECT_EQ(repair_lock_windows(screen, *screen.listed).open, 3u);
  EXPECT_TRUE(screen.actions.empty());  // nothing missing: nothing touched
  os::set_system_keys_blocked(false);
}

TEST(LockWindows, CloseFreesTheKeysFirstAndDestroysOnlyLockWindows) {
  FakeScreen screen;
  screen.listed = {{kA, kB}};
  screen.primary = kA;
  screen.windows["main"].visible = true;
  screen.windows["lockscreen"];  // another window whose label merely looks alike
  open_lock_windows(screen);
  ASSERT_TRUE(os::system_keys_blocked());
  close_lock_windows(screen);
  EXPECT_FALSE(os::system_keys_blocked());
  EXPECT_EQ(screen.keys_blocked_at_destroy, (std::vector<bool>{false, false}));
  EXPECT_TRUE(screen.lock_labels().empty());
  EXPECT_TRUE(screen.windows.contains("main"));
  EXPECT_TRUE(screen.windows.contains("lockscreen"));
}

TEST(LockWindows, LockLabels) {
  struct Case {
    const char* label;
    bool lock;
  };
  const Case cases[] = {{"lock-0", true}, {"lock-12", true}, {"lock-", true},
                        {"lock", false},  {"main", false},   {"Lock-0", false},
                        {"xlock-0", false}};
  for (const auto& c : cases) EXPECT_EQ(is_lock_label(c.label), c.lock) << c.label;
}

}  // namespace
}  // namespace zelm::app
