// The system-key grabs, on the test display with XTest: a probe window of
// another connection holds the focus; while armed, the combinations that
// switch away never reach it and every other key does; disarmed, they
// reach it again. After each sequence a marker key is sent, and the probe
// waits for it, so nothing is judged before the server has delivered all.
// Before the X11 headers, whose macros (Bool, None) clash with the JSON layer's names.
#include "app/shell/tests/fixture.h"

#include <gtest/gtest.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <thread>


namespace zelm::shell::test {
namespace {

constexpr KeySym kMarker = XK_F12;

class Probe {
 public:
  Probe() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 10, 10, 100, 100, 0, 0, 0);
    XSelectInput(dpy_, win_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(dpy_, win_);
    for (XEvent ev;;) {
      XNextEvent(dpy_, &ev);
      if (ev.type == MapNotify) break;
    }
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }
  ~Probe() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // Presses `keys` in order, releases them in reverse, sends the marker and
  // returns the key presses the probe saw (marker left out).
  std::vector<std::string> type(const std::vector<KeySym>& keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, k), True, CurrentTime);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
      XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, *it), False, CurrentTime);
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, kMarker), True, CurrentTime);
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, kMarker), False, CurrentTime);
    XFlush(dpy_);
    std::vector<std::string> seen;
    for (XEvent ev;;) {
      XNextEvent(dpy_, &ev);
      if (ev.type != KeyPress) continue;
      KeySym s = XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(ev.xkey.keycode), 0, 0);
      if (s == kMarker) break;
      const char* name = XKeysymToString(s);
      seen.emplace_back(name ? name : "?");
    }
    return seen;
  }

 private:
  Display* dpy_ = nullptr;
  ::Window win_ = None;
};

struct Case {
  const char* name;
  std::vector<KeySym> keys;
  std::vector<std::string> armed;     // presses the probe sees while armed
  std::vector<std::string> disarmed;  // and after disarming
};

const Case kCases[] = {
    {"plain key", {XK_a}, {"a"}, {"a"}},
    {"Alt alone", {XK_Alt_L}, {"Alt_L"}, {"Alt_L"}},
    {"Esc alone", {XK_Escape}, {"Escape"}, {"Escape"}},
    {"Alt+Tab", {XK_Alt_L, XK_Tab}, {"Alt_L"}, {"Alt_L", "Tab"}},
    {"Alt+Shift+Tab", {XK_Alt_L, XK_Shift_L, XK_Tab}, {"Alt_L", "Shift_L"}, {"Alt_L", "Shift_L", "Tab"}},
    {"Alt+Esc", {XK_Alt_L, XK_Escape}, {"Alt_L"}, {"Alt_L", "Escape"}},
    {"Alt+F4", {XK_Alt_L, XK_F4}, {"Alt_L"}, {"Alt_L", "F4"}},
    {"Ctrl+Esc", {XK_Control_L, XK_Escape}, {"Control_L"}, {"Control_L", "Escape"}},
    {"Ctrl+Shift+Esc", {XK_Control_L, XK_Shift_L, XK_Escape}, {"Control_L", "Shift_L"},
     {"Control_L", "Shift_L", "Escape"}},
    {"left system key", {XK_Super_L}, {}, {"Super_L"}},
    {"system key with a letter", {XK_Super_L, XK_e}, {}, {"Super_L", "e"}},
    {"Ctrl+Alt+Delete", {XK_Control_L, XK_Alt_L, XK_Delete}, {"Control_L", "Alt_L", "Delete"},
     {"Control_L", "Alt_L", "Delete"}},
};

TEST(SystemKeys, ArmedGrabsSwallowSwitchKeysOnly) {
  ZELM_NEED_DISPLAY();
  int ev, err, major, minor;
  Display* check = XOpenDisplay(nullptr);
  ASSERT_NE(check, nullptr);
  const bool xtest = XTestQueryExtension(check, &ev, &err, &major, &minor);
  XCloseDisplay(check);
  if (!xtest) GTEST_SKIP() << "the X server has no XTest extension";

  auto grab = SystemKeyGrab::open();
  ASSERT_TRUE(grab) << grab.error().text();
  std::thread server([&] { (*grab)->run(); });
  Probe probe;
  ASSERT_TRUE(probe.ok());

  (*grab)->arm(true);
  ASSERT_TRUE((*grab)->settled(5000));
  EXPECT_TRUE((*grab)->refused().empty());
  for (const Case& c : kCases) EXPECT_EQ(probe.type(c.keys), c.armed) << c.name << " (armed)";

  (*grab)->arm(false);
  ASSERT_TRUE((*grab)->settled(5000));
  for (const Case& c : kCases) EXPECT_EQ(probe.type(c.keys), c.disarmed) << c.name << " (disarmed)";

  (*grab)->stop();
  server.join();
}

TEST(SystemKeys, ACombinationHeldElsewhereIsNamedAndTheRestStillGrabbed) {
  ZELM_NEED_DISPLAY();
  // Another client (as a window manager does) holds Alt+Tab first.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_Tab), Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  auto grab = SystemKeyGrab::open();
  ASSERT_TRUE(grab) << grab.error().text();
  std::thread server([&] { (*grab)->run(); });
  (*grab)->arm(true);
  ASSERT_TRUE((*grab)->settled(5000));
  EXPECT_EQ((*grab)->refused(), (std::vector<std::string>{"Alt+Tab"}));
  Probe probe;
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(probe.type({XK_Super_L}), (std::vector<std::string>{}));
  EXPECT_EQ(probe.type({XK_Alt_L, XK_F4}), (std::vector<std::string>{"Alt_L"}));

  (*grab)->arm(false);
  ASSERT_TRUE((*grab)->settled(5000));
  EXPECT_TRUE((*grab)->refused().empty());
  (*grab)->stop();
  server.join();
  XCloseDisplay(other);
}

}  // namespace
}  // namespace zelm::shell::test
