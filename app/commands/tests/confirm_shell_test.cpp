// The page's confirmations in the real shell: the compiled-in page in the
// main window polls a paired state, a button that needs a yes is clicked
// with the pointer on the display, and the web view's own dialog is
// answered from the keyboard, once with Escape (no) and once with Return
// (yes). The command is sent only after the yes.
// Before the X11 headers, whose macros (Bool, None) clash with the JSON layer's names.
#include "app/shell/tests/fixture.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/config/app_config.h"
#include "app/config/pages.h"
#include "app/tray/shared.h"
#include "app/tray/tray_app.h"
#include "app/tray/views.h"
#include "app/tray/tests/page_app.h"
#include "core/json/value.h"
#include "tests/support/fixtures.h"

namespace zelm::app {
namespace {

using namespace std::chrono_literals;

// Waits for the button, notes its click (before the page's own handler,
// which then waits in the dialog) and the moment the page runs again after
// the dialog, and reports where the button is.
constexpr const char* kProbe = R"JS(
(function (selector) {
  const B = window.zelmBridge;
  const t0 = Date.now();
  const tick = () => {
    const button = document.querySelector(selector);
    if (!button && Date.now() - t0 < 8000) { setTimeout(tick, 50); return; }
    if (!button) { B.invoke('report', {found: false}); return; }
    button.addEventListener('click', () => {
      B.invoke('clicked', {});
      setTimeout(() => B.invoke('answered', {}), 0);
    }, {capture: true, once: true});
    const r = button.getBoundingClientRect();
    const k = window.devicePixelRatio || 1;
    B.invoke('report', {found: true, x: Math.round((r.left + r.width / 2) * k),
                        y: Math.round((r.top + r.height / 2) * k)});
  };
  tick();
})
)JS";

// The test's own connection to the display: a pointer and a keyboard.
class User {
 public:
  User() : dpy_(XOpenDisplay(shell::test::display_name()->c_str())) {}
  ~User() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  User(const User&) = delete;
  User& operator=(const User&) = delete;
  Display* display() const { return dpy_; }

  void click(int x, int y) {
    XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    XSync(dpy_, False);
  }
  // To the window under the pointer, as the window system gives the focus
  // to the window that was clicked.
  void press(KeySym key) {
    ::Window root = None, child = None;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    if (child != None) XSetInputFocus(dpy_, child, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, key), True, CurrentTime);
    XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, key), False, CurrentTime);
    XSync(dpy_, False);
  }
  // A few pixels across a rectangle of the screen, to see the dialog come
  // up over the page.
  std::vector<unsigned long> sample(int left, int top, int width, int height) {
    std::vector<unsigned long> px;
    for (int i = 1; i < 8; ++i) {
      XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), left + width * i / 8,
                              top + height * i / 8, 1, 1, AllPlanes, ZPixmap);
      px.push_back(img ? XGetPixel(img, 0, 0) : 0);
      if (img) XDestroyImage(img);
    }
    return px;
  }

 private:
  Display* dpy_;
};

const json::Value* member(const json::Value& v, std::string_view key) {
  for (std::size_t i = 0; i < v.keys.size(); ++i) {
    if (v.keys[i].text == key) return &v.items[i];
  }
  return nullptr;
}

struct Case {
  const char* what;
  const char* view;
  const char* selector;
  const char* command;
  const char* args;
};

TEST(ConfirmDialog, TheCommandIsSentOnlyAfterAYesInTheWebViewsDialog) {
  ZELM_NEED_DISPLAY();
  User user;
  ASSERT_NE(user.display(), nullptr);
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(user.display(), &ev, &err, &major, &minor)) {
    GTEST_SKIP() << "the X server has no XTest extension";
  }
  const std::string state = zelm::test::ui_golden("free.json");
  ASSERT_FALSE(state.empty());

  std::mutex m;
  std::vector<std::string> sent;  // commands other than the poll and the probe's
  json::Value report;
  std::atomic<bool> polled{false}, reported{false}, clicked{false}, answered{false};
  auto handler = [&](shell::App&, shell::Invocation& call) {
    const std::string& c = call.command;
    if (c == "get_state") {
      call.responder.resolve(state);
      polled = true;
      return true;
    }
    {
      std::lock_guard lock(m);
      if (c == "report") {
        report = std::get<json::Value>(call.payload);
      } else if (c != "clicked" && c != "answered") {
        sent.push_back(c + " " + shell::test::json_text(std::get<json::Value>(call.payload)));
      }
    }
    (c == "report" ? reported : c == "clicked" ? clicked : answered) = true;
    call.responder.resolve("null");
    return true;
  };
  auto app = test::page_app(handler);
  ASSERT_TRUE(app) << app.error();

  const Case cases[] = {
      {"leaving the account", "settings", "[data-leave]", "leave_account", "{}"},
      {"removing a device", "devices", "[data-rmdevice=\"c4d5e6f7-0812-4a3b-8c9d-e0f1a2b3c4d5\"]",
       "remove_device", R"({"id":"c4d5e6f7-0812-4a3b-8c9d-e0f1a2b3c4d5"})"},
  };
  auto code = shell::test::run_with_driver(*app, [&](shell::App& a) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      polled = false;
      auto w = a.create_window(main_window_settings(c.view));
      ASSERT_TRUE(w) << w.error().text();
      ASSERT_TRUE(shell::test::wait_until([&] { return polled.load(); }, 15s)) << "no poll";
      auto frame = w->frame();
      ASSERT_TRUE(frame.ok());
      const int left = static_cast<int>(frame->first.x);
      const int top = static_cast<int>(frame->first.y);
      const int width = static_cast<int>(frame->second.width);
      const int height = static_cast<int>(frame->second.height);

      for (KeySym answer : {XK_Escape, XK_Return}) {
        const bool yes = answer == XK_Return;
        SCOPED_TRACE(yes ? "yes" : "no");
        reported = clicked = answered = false;
        ASSERT_TRUE(w->eval(std::string(kProbe) + "('" + c.selector + "')").ok());
        ASSERT_TRUE(shell::test::wait_until([&] { return reported.load(); }, 15s));
        int x = 0, y = 0;
        {
          std::lock_guard lock(m);
          const json::Value* found = member(report, "found");
          ASSERT_TRUE(found && found->boolean) << "no button " << c.selector;
          x = left + std::stoi(member(report, "x")->text);
          y = top + std::stoi(member(report, "y")->text);
        }
        const auto before = user.sample(left, top, width, height);
        user.click(x, y);
        ASSERT_TRUE(shell::test::wait_until([&] { return clicked.load(); }, 10s)) << "no click";
        // The dialog covers the page; answered before it is up, the key
        // would go to the page instead.
        EXPECT_TRUE(shell::test::wait_until(
            [&] { return user.sample(left, top, width, height) != before; }, 10s))
            << "no dialog came up";
        std::this_thread::sleep_for(200ms);
        {
          std::lock_guard lock(m);
          EXPECT_TRUE(sent.empty()) << "sent while the dialog was open: " << sent.front();
        }
        EXPECT_FALSE(answered.load()) << "the page ran on while the dialog was open";
        user.press(answer);
        ASSERT_TRUE(shell::test::wait_until([&] { return answered.load(); }, 10s))
            << "the dialog was not answered";
        std::this_thread::sleep_for(300ms);  // anything the answer sends has come by now
        std::lock_guard lock(m);
        const std::vector<std::string> want =
            yes ? std::vector<std::string>{std::string(c.command) + " " + c.args}
                : std::vector<std::string>{};
        EXPECT_EQ(sent, want);
        sent.clear();
      }
      ASSERT_TRUE(w->destroy().ok());
      std::this_thread::sleep_for(300ms);
    }
    a.exit(0);
  }, [](shell::App&, shell::RunEvent& e) {
    // The window of one case is gone before the next one's comes.
    if (e.kind == shell::RunEvent::Kind::ExitRequested && !e.code) e.prevent_exit();
  });
  ASSERT_TRUE(code);
}

}  // namespace
}  // namespace zelm::app
