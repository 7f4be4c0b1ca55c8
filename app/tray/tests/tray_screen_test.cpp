// The tray loop on a real screen (the shell's test display): a whole-screen
// block in a data folder of its own covers the monitor with a lock window
// within two seconds; another program put in front and Alt+Tab do not take
// the screen away from it; when the block ends the window goes. Under a
// window manager with virtual desktops, its ways out are undone.
// Before the X11 headers, whose macros (Bool, None) clash with the JSON layer's names.
#include "app/shell/tests/fixture.h"

#include <gtest/gtest.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/agent.h"
#include "app/tray/key_hook.h"
#include "app/tray/shared.h"
#include "app/tray/tray_loop.h"
#include "app/tray/tests/block_switch.h"
#include "platform/keyboard_hook.h"

namespace zelm::app {
namespace {

namespace st = shell::test;

// A window of another program, with the keyboard focus.
class Intruder {
 public:
  Intruder() {
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), st::kMonitor.x + 10, 10, 200, 200,
                               0, 0, 0);
    XSelectInput(dpy_, win_, KeyPressMask | StructureNotifyMask);
    XMapRaised(dpy_, win_);
    for (XEvent ev;;) {
      XNextEvent(dpy_, &ev);
      if (ev.type == MapNotify) break;
    }
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }
  ~Intruder() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  // Sends Alt+Tab and then F12; whether Tab reached this window.
  bool alt_tab_reaches_me() {
    auto code = [&](KeySym k) { return XKeysymToKeycode(dpy_, k); };
    XTestFakeKeyEvent(dpy_, code(XK_Alt_L), True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code(XK_Tab), True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code(XK_Tab), False, CurrentTime);
    XTestFakeKeyEvent(dpy_, code(XK_Alt_L), False, CurrentTime);
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(dpy_, code(XK_F12), True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code(XK_F12), False, CurrentTime);
    XFlush(dpy_);
    bool tab = false;
    for (XEvent ev;;) {
      XNextEvent(dpy_, &ev);
      if (ev.type != KeyPress) continue;
      KeySym s = XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(ev.xkey.keycode), 0, 0);
      if (s == XK_F12) break;
      if (s == XK_Tab) tab = true;
    }
    return tab;
  }

 private:
  Display* dpy_ = nullptr;
  ::Window win_ = 0;
};

std::string log_of(const std::filesystem::path& dir) {
  std::ifstream in(dir / "zelm.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool covers_monitor(const shell::App& app) {
  auto w = app.window("lock-0");
  if (!w) return false;
  auto visible = w->is_visible();
  auto frame = w->frame();
  if (!visible || !*visible || !frame) return false;
  const auto& [pos, size] = *frame;
  return pos.x == st::kMonitor.x && pos.y == st::kMonitor.y && size.width == st::kMonitor.width &&
         size.height == st::kMonitor.height;
}

// The tray app as its setup hook leaves it, on the test display: an agent
// in a data folder of its own (dry run: the test machine's programs are left
// alone) with one profile that blocks the whole screen, the shell with the
// shared state, the key grab served on its own thread and the tray loop
// running while `drive` runs. `block(true)` starts the profile's block.
class TrayOnScreen {
 public:
  explicit TrayOnScreen(const std::string& name)
      : dir_(std::filesystem::temp_directory_path() /
             ("zelm-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir_);
  }
  ~TrayOnScreen() { std::filesystem::remove_all(dir_); }

  const std::filesystem::path& dir() const { return dir_; }
  void block(bool on) { test::set_block(dir_, profile_id_, on); }

  void run(const std::function<void(shell::App&)>& drive) {
    std::shared_ptr<agent::Agent> agent;
    ASSERT_NO_FATAL_FAILURE(test::start_whole_screen_agent(dir_, agent, profile_id_));

    auto built = shell::Builder()
                     .manage(Shared(AgentOrError(agent)))
                     .build(st::config({{"/index.html",
                                         "<!doctype html><title>zelm</title><body>gesperrt</body>"}}));
    ASSERT_TRUE(built.ok());
    shell::App app = *built;

    // The key grab as lock_keyboard_hook_thread serves it, but stopped
    // before the test display goes (a grab connection cut by the display's
    // end would end the process).
    auto opened = shell::SystemKeyGrab::open();
    ASSERT_TRUE(opened.ok());
    std::shared_ptr<shell::SystemKeyGrab> grab = std::move(*opened);
    attach_key_grab([grab](bool on) { grab->arm(on); },
                    [grab](int timeout_ms) { return grab->settled(timeout_ms); },
                    [grab] { return grab->refused(); });
    std::thread keys([grab] { grab->run(); });
    std::atomic<bool> stop{false};
    std::thread loop;

    auto code = st::run_with_driver(app, [&](shell::App& a) {
      loop = std::thread([a, &stop] { run_tray_loop(a, [&stop] { return stop.load(); }); });
      drive(a);
    });
    EXPECT_TRUE(code.ok());
    stop = true;  // also after a failed assertion ended the driver early
    if (loop.joinable()) loop.join();
    attach_key_grab({});
    grab->stop();
    keys.join();
  }

 private:
  std::filesystem::path dir_;
  std::string profile_id_;
};

TEST(TrayLoopScreen, WholeScreenBlockLocksTheScreenUntilItEnds) {
  ZELM_NEED_DISPLAY();
  TrayOnScreen tray("lock-e2e");
  tray.run([&](shell::App& a) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a few passes without a block
    EXPECT_FALSE(a.window("lock-0"));

    tray.block(true);
    const auto t0 = std::chrono::steady_clock::now();
    // Covered, and counted as shown (the count is stored once the windows
    // stand), within two seconds.
    EXPECT_TRUE(st::wait_until(
        [&] { return covers_monitor(a) && is_lock_shown(a.state<Shared>().lock_windows); },
        std::chrono::seconds(2)))
        << "no lock window covering the monitor within 2 s; log:\n" << log_of(tray.dir());
    EXPECT_LE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2100));
    EXPECT_TRUE(os::system_keys_blocked());
    EXPECT_TRUE(st::wait_until([] { return applied_system_keys(100); }, std::chrono::seconds(5)))
        << "the key grab did not take the system keys";

    {
      Intruder other;
      ASSERT_TRUE(other.ok());
      ASSERT_TRUE(applied_system_keys(2000));
      EXPECT_FALSE(other.alt_tab_reaches_me()) << "Alt+Tab reached another program";
      // The next passes take the focus back to the lock window.
      EXPECT_TRUE(st::wait_until(
          [&] {
            auto foreign = a.foreground_is_foreign();
            return foreign && !*foreign && covers_monitor(a);
          },
          std::chrono::seconds(3)))
          << "the lock window did not get the screen back";
    }

    tray.block(false);
    EXPECT_TRUE(st::wait_until([&] { return !a.window("lock-0"); }, std::chrono::seconds(3)))
        << "the lock window stayed after the block ended";
    EXPECT_FALSE(is_lock_shown(a.state<Shared>().lock_windows));
    EXPECT_FALSE(os::system_keys_blocked());
  });
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Under a window manager with virtual desktops, the ways out that it offers
// (switching the desktop, sending the lock window to another one,
// iconifying it) leave the screen free for a second at most; a
// combination that another program holds (as a window manager holds
// Alt+Tab) is logged by name once for the lock, not once per pass.
TEST(TrayLoopScreen, EscapesThroughTheWindowManagerAreUndone) {
  ZELM_NEED_WINDOW_MANAGER(wm);
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  // Held by this connection, or already by the window manager (then the
  // server refuses this grab, and the combination is held all the same).
  const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XGrabKey(dpy, XKeysymToKeycode(dpy, XK_F4), Mod1Mask, DefaultRootWindow(dpy), False, GrabModeAsync,
           GrabModeAsync);
  XSync(dpy, False);
  XSetErrorHandler(previous);
  const std::string refused_line = "Tastenkombination Alt+F4 nicht gesperrt";

  TrayOnScreen tray("lock-wm");
  tray.run([&](shell::App& a) {
    tray.block(true);
    ASSERT_TRUE(st::wait_until([&] { return covers_monitor(a); }, std::chrono::seconds(5)))
        << "no lock window; log:\n" << log_of(tray.dir());
    ::Window xw = None;
    ASSERT_TRUE(st::wait_until([&] { return (xw = st::find_window_by_title(dpy, "zelm")) != None; }));

    const ::Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, xw, PropertyChangeMask);
    XSelectInput(dpy, root, PropertyChangeMask);
    XSync(dpy, False);
    struct Escape {
      const char* name;
      std::function<void()> act;
      ::Window changed;      // where the window manager's answer shows
      const char* property;  // ... and in which property
    };
    const Escape escapes[] = {
        {"another desktop", [&] { st::switch_desktop(dpy, 1); }, root, "_NET_CURRENT_DESKTOP"},
        {"the window sent to another desktop", [&] { st::send_to_desktop(dpy, xw, 3); }, xw, "_NET_WM_DESKTOP"},
        {"the window iconified", [&] { st::iconify(dpy, xw); }, xw, "WM_STATE"},
        {"back to the first desktop", [&] { st::switch_desktop(dpy, 0); }, root, "_NET_CURRENT_DESKTOP"},
    };
    for (const Escape& e : escapes) {
      SCOPED_TRACE(e.name);
      XSync(dpy, False);
      while (XPending(dpy) > 0) {
        XEvent ev;
        XNextEvent(dpy, &ev);  // earlier changes
      }
      e.act();
      ASSERT_TRUE(st::wait_for_property_change(dpy, e.changed, e.property)) << "the window manager did nothing";
      // A pass each second, and the window manager's own time.
      EXPECT_TRUE(st::wait_until(
          [&] { return st::viewable(dpy, xw) && st::window_desktop(dpy, xw) == 0xFFFFFFFFL && covers_monitor(a); },
          std::chrono::milliseconds(2500)))
          << "the screen stayed free";
    }
    EXPECT_TRUE(st::wait_until([&] { return count_of(log_of(tray.dir()), refused_line) > 0; },
                               std::chrono::seconds(3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));  // two more passes
    EXPECT_EQ(count_of(log_of(tray.dir()), refused_line), 1u) << log_of(tray.dir());
    tray.block(false);
    EXPECT_TRUE(st::wait_until([&] { return !a.window("lock-0"); }, std::chrono::seconds(3)));
  });
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace zelm::app
