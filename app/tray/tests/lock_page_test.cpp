// The real page in a lock window of the real shell: the compiled-in page
// files under the served policy, the lock window's initialization script,
// and a command handler that answers the poll with a whole-screen block.
// The primary lock window shows the lock screen, and its emergency button
// opens the emergency panel in place.
// Before the X11 headers, whose macros (Bool, None) clash with the JSON layer's names.
#include "app/shell/tests/fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/config/app_config.h"
#include "app/tray/lock_windows.h"
#include "app/config/pages.h"
#include "app/tray/shared.h"
#include "app/tray/tray_app.h"
#include "app/tray/tests/page_app.h"
#include "tests/support/fixtures.h"

namespace zelm::app {
namespace {

// Waits for the lock screen with its emergency button, reports it, clicks
// the button and reports whether the emergency panel came up.
constexpr const char* kProbe = R"JS(
(function () {
  const B = window.zelmBridge;
  const wait = (test, then) => {
    const t0 = Date.now();
    const tick = () => {
      const found = test();
      if (found || Date.now() - t0 > 8000) then(found); else setTimeout(tick, 50);
    };
    tick();
  };
  wait(() => document.querySelector('.lockscreen [data-open="emergency"]'), (button) => {
    const shown = !!document.querySelector('.lockscreen');
    if (!button) { B.invoke('report', {shown, button: false, panel: false}); return; }
    button.click();
    wait(() => document.querySelector('.lockscreen .lockpanel'), (panel) => {
      B.invoke('report', {shown, button: true, panel: !!panel});
    });
  });
})();
)JS";

TEST(LockPage, PrimaryLockWindowShowsTheLockScreenAndOpensTheEmergencyPanel) {
  ZELM_NEED_DISPLAY();
  const std::string state = zelm::test::ui_golden("two_blocks.json");
  ASSERT_FALSE(state.empty());

  std::mutex m;
  std::string report;
  std::atomic<bool> done{false};
  std::atomic<bool> polled{false};
  auto handler = [&](shell::App&, shell::Invocation& call) {
    if (call.command == "get_state") {
      call.responder.resolve(state);
      polled = true;
    } else if (call.command == "report") {
      std::lock_guard lock(m);
      report = shell::test::json_text(std::get<json::Value>(call.payload));
      call.responder.resolve("null");
      done = true;
    } else {
      call.responder.resolve("null");
    }
    return true;
  };
  auto app = test::page_app(handler);
  ASSERT_TRUE(app) << app.error();
  auto code = shell::test::run_with_driver(*app, [&](shell::App& a) {
    shell::WindowSettings settings = lock_window_settings(0);
    settings.visible = true;
    auto w = a.create_window(settings);
    ASSERT_TRUE(w) << w.error().text();
    // The page polls once it has loaded; the probe then waits for what it
    // renders.
    ASSERT_TRUE(shell::test::wait_until([&] { return polled.load(); }, std::chrono::seconds(15)))
        << "the page never polled";
    ASSERT_TRUE(w->eval(kProbe).ok());
    EXPECT_TRUE(shell::test::wait_until([&] { return done.load(); }, std::chrono::seconds(15)))
        << "the page never reported";
    a.exit(0);
  });
  ASSERT_TRUE(code);
  std::lock_guard lock(m);
  EXPECT_EQ(report, R"({"shown":true,"button":true,"panel":true})");
}

}  // namespace
}  // namespace zelm::app
