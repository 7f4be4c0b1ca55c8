// The tray icon: built with its picture, tooltip and menu, then changed
// from another thread the way the tray loop changes it; and clicked in a
// system tray that the test itself provides.
// Before the X11 headers, whose macros (Bool, None) clash with the JSON layer's names.
#include "app/shell/tests/fixture.h"
#include "app/shell/tests/tray_menu.h"

#include <gtest/gtest.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <mutex>

namespace zelm::shell::test {
namespace {

TrayPicture solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  TrayPicture p;
  for (int i = 0; i < kTrayPictureSide * kTrayPictureSide; ++i) p.rgba.insert(p.rgba.end(), {r, g, b, a});
  return p;
}

TEST(Tray, BuiltAndChanged) {
  ZELM_NEED_DISPLAY();
  auto app = Builder().build(config({}));
  ASSERT_TRUE(app);
  auto code = run_with_driver(*app, [&](App& a) {
    // A picture that is not 32 x 32 RGBA is refused.
    TrayPicture small;
    small.rgba.assign(16 * 16 * 4, 0);
    auto bad = a.create_tray({.id = "zelm", .picture = small, .tooltip = "zelm"}, {}, {});
    EXPECT_FALSE(bad);

    // Straight alpha: a half-transparent pixel keeps its colour.
    auto tray = a.create_tray({.id = "zelm", .picture = solid(180, 185, 194, 127), .tooltip = "zelm", .menu = menu()},
                              {}, {});
    ASSERT_TRUE(tray) << tray.error().text();
    auto shown = tray->shown();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->tooltip, "zelm");
    EXPECT_EQ(shown->picture.rgba, solid(180, 185, 194, 127).rgba);
    EXPECT_TRUE(same_menu(shown->menu, menu()));
    EXPECT_FALSE(tray->item("missing").has_value());

    auto status = tray->item("status");
    auto emergency = tray->item("emergency");
    auto quit = tray->item("quit");
    ASSERT_TRUE(status && emergency && quit);
    EXPECT_TRUE(tray->set_picture(solid(79, 70, 229, 255)));
    EXPECT_TRUE(tray->set_tooltip("zelm – Gesperrt · Ganzer Bildschirm"));
    EXPECT_TRUE(status->set_text("Gesperrt · Ganzer Bildschirm"));
    EXPECT_TRUE(emergency->set_enabled(true));
    EXPECT_TRUE(quit->set_enabled(false));

    auto after = tray->shown();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->tooltip, "zelm – Gesperrt · Ganzer Bildschirm");
    EXPECT_EQ(after->picture.rgba, solid(79, 70, 229, 255).rgba);
    auto want = menu();
    want[0].text = "Gesperrt · Ganzer Bildschirm";
    want[3].enabled = true;
    want[5].enabled = false;
    EXPECT_TRUE(same_menu(after->menu, want));
    EXPECT_EQ(status->text().value_or(""), "Gesperrt · Ganzer Bildschirm");
    EXPECT_FALSE(status->enabled().value_or(true)) << "a text change leaves the enabled state";
    a.exit(0);
  });
  ASSERT_TRUE(code);
}


std::string describe(const TrayEvent& e) {
  std::string s = e.kind == TrayEvent::Kind::DoubleClick ? "double" : "click";
  s += e.button == TrayEvent::Button::Left ? " left" : e.button == TrayEvent::Button::Right ? " right" : " other";
  if (e.kind == TrayEvent::Kind::Click) s += e.state == TrayEvent::ButtonState::Up ? " up" : " down";
  return s;
}

TEST(Tray, ClicksAndMenuChoicesReachTheHandlersOnTheUiThread) {
  ZELM_NEED_DISPLAY();
  TrayHost host;
  ASSERT_NE(host.display(), nullptr);
  std::mutex m;
  std::vector<std::string> seen;
  auto record = [&](std::string s) {
    std::lock_guard lk(m);
    seen.push_back(std::move(s));
  };
  auto log = [&] {
    std::lock_guard lk(m);
    return seen;
  };
  auto app = Builder().build(config({}));
  ASSERT_TRUE(app);
  auto code = run_with_driver(*app, [&](App& a) {
    auto tray = a.create_tray(
        {.id = "zelm", .picture = solid(107, 114, 128, 255), .tooltip = "zelm", .menu = menu()},
        [&](App& in, const TrayEvent& e) { record(describe(e) + (in.on_ui_thread() ? "" : " (off the UI thread)")); },
        [&](App& in, const std::string& id) { record("menu " + id + (in.on_ui_thread() ? "" : " (off the UI thread)")); });
    ASSERT_TRUE(tray);
    ASSERT_TRUE(wait_until([&] { return host.serve() && tray->shown().value_or(TrayIcon::Shown{}).embedded; }))
        << "the icon was not embedded in the system tray";

    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    // A click that reaches a window the icon has just given up is lost: it
    // is sent again once the tray has taken the icon's new window.
    auto click_until = [&](unsigned button, std::size_t events) {
      for (int attempt = 0; attempt < 20 && log().size() < events; ++attempt) {
        host.serve();
        // Near the corner: the icon may size itself below the tray's 32 pixels.
        XTestFakeMotionEvent(dpy, -1, TrayHost::kX + 6, TrayHost::kY + 6, CurrentTime);
        XTestFakeButtonEvent(dpy, button, True, CurrentTime);
        XTestFakeButtonEvent(dpy, button, False, CurrentTime);
        XFlush(dpy);
        wait_until([&] { return log().size() >= events; }, std::chrono::milliseconds(500));
      }
      return log().size() >= events;
    };
    EXPECT_TRUE(click_until(1, 2)) << host.describe();
    EXPECT_EQ(log(), (std::vector<std::string>{"click left down", "click left up"}));

    // The right button opens the menu on its release, before the handler
    // hears of it, and the menu takes the keyboard: Down picks the first
    // item that is enabled ("open": the status line is not), Return chooses it.
    EXPECT_TRUE(click_until(3, 4));
    for (KeySym k : {XK_Down, XK_Return}) {
      XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), True, CurrentTime);
      XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), False, CurrentTime);
    }
    XFlush(dpy);
    EXPECT_TRUE(wait_until([&] { return log().size() >= 5; }));
    XCloseDisplay(dpy);
    a.exit(0);
  });
  ASSERT_TRUE(code);
  EXPECT_EQ(log(), (std::vector<std::string>{"click left down", "click left up", "click right down",
                                             "click right up", "menu open"}));
}

}  // namespace
}  // namespace zelm::shell::test
