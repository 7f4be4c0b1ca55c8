// The tray icon: built with its picture, tooltip and menu, then changed
// from another thread the way the tray loop changes it.
// Before the X11 headers, whose macros (Bool, None) clash with the JSON layer's names.
#include "app/shell/tests/fixture.h"

#include <gtest/gtest.h>


namespace zelm::shell::test {
namespace {

TrayPicture solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  TrayPicture p;
  for (int i = 0; i < kTrayPictureSide * kTrayPictureSide; ++i) p.rgba.insert(p.rgba.end(), {r, g, b, a});
  return p;
}

std::vector<TrayMenuEntry> menu() {
  return {{.id = "status", .text = "zelm", .enabled = false},
          {.separator = true},
          {.id = "open", .text = "zelm öffnen"},
          {.id = "emergency", .text = "Notfall-Entsperrung …", .enabled = false},
          {.separator = true},
          {.id = "quit", .text = "zelm beenden"}};
}

bool same_menu(const std::vector<TrayMenuEntry>& a, const std::vector<TrayMenuEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].separator != b[i].separator) return false;
    if (!a[i].separator && (a[i].id != b[i].id || a[i].text != b[i].text || a[i].enabled != b[i].enabled))
      return false;
  }
  return true;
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

}  // namespace
}  // namespace zelm::shell::test
