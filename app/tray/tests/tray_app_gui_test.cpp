// The tray app on a display of the test's own (Xvfb): show_view during a
// lock lets only the emergency view through, a view name reaches the page
// as data, and `zelm --portable` starts, shows its tray icon and main
// window, logs the port its LAN server listens on, hands a second start on,
// hides its window on a close, and quits from its tray menu.
// Before the X11 headers, whose macros (Bool, None) clash with the JSON layer's names.
#include "app/shell/tests/fixture.h"

#include <gtest/gtest.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "app/tray/shared.h"
#include "app/tray/views.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/single_instance.h"

namespace zelm::app {
namespace {

using shell::test::TrayHost;
using shell::test::wait_until;

// The calls the test page makes: "loaded" at every load, "opened" from zelmOpen.
struct Calls {
  std::mutex m;
  std::vector<std::string> seen;
  void add(std::string s) {
    std::lock_guard lk(m);
    seen.push_back(std::move(s));
  }
  bool has(const std::string& s) {
    std::lock_guard lk(m);
    return std::find(seen.begin(), seen.end(), s) != seen.end();
  }
  std::vector<std::string> all() {
    std::lock_guard lk(m);
    return seen;
  }
};

constexpr std::string_view kTestScript =
    "window.zelmOpen = v => zelmBridge.invoke('opened', {view: v, role: window.ZELM_ROLE});\n"
    "zelmBridge.invoke('loaded', {view: window.ZELM_VIEW, role: window.ZELM_ROLE});\n";

TEST(ShowView, DuringALockOnlyTheEmergencyViewReachesThePrimaryLockWindow) {
  ZELM_NEED_DISPLAY();
  Calls calls;
  auto app = shell::Builder()
                 .manage(Shared(std::string("Ablage nicht beschreibbar")))
                 .on_command([&calls](shell::App&, shell::Invocation& call) {
                   calls.add(call.command + " " + shell::test::json_text(std::get<json::Value>(call.payload)));
                   call.responder.resolve("null");
                   return true;
                 })
                 .build(shell::test::config({{"/index.html", "<!doctype html><script src=\"/t.js\"></script>"},
                                             {"/t.js", std::string(kTestScript)}}));
  ASSERT_TRUE(app) << app.error().text();
  auto code = shell::test::run_with_driver(*app, [&](shell::App& a) {
    Shared& shared = a.state<Shared>();
    shared.lock_windows.store(1);
    shell::WindowSettings lock;
    lock.label = "lock-0";
    lock.init_script = "window.ZELM_ROLE='lock';";
    ASSERT_TRUE(a.create_window(lock));
    ASSERT_TRUE(wait_until([&] { return calls.has("loaded {\"role\":\"lock\"}"); })) << calls.all().size();

    for (std::string view : {"home", "pair", "x"}) show_view(a, view);
    show_view(a, kViewEmergency);
    ASSERT_TRUE(wait_until([&] { return calls.has("opened {\"view\":\"emergency\",\"role\":\"lock\"}"); }));
    EXPECT_FALSE(a.window("main").has_value()) << "the main window stays out of sight during a lock";
    for (const auto& c : calls.all()) EXPECT_EQ(c.find("\"home\""), std::string::npos) << c;

    // No lock: the main window opens on the view asked for; a name that is
    // script text arrives as the same text, and a later view reaches zelmOpen.
    shared.lock_windows.store(std::nullopt);
    const std::string hostile = "x';window.ZELM_ROLE='hacked';'\\\u2028";
    show_view(a, hostile);
    std::string want_loaded = "loaded {\"view\":";
    json::append_quoted(want_loaded, hostile);
    want_loaded += ",\"role\":\"main\"}";
    ASSERT_TRUE(wait_until([&] { return calls.has(want_loaded); })) << calls.all().back();
    auto main = a.window("main");
    ASSERT_TRUE(main.has_value());
    EXPECT_TRUE(main->is_visible().value_or(false));
    ASSERT_TRUE(main->hide());
    show_view(a, hostile);
    std::string want_opened = "opened {\"view\":";
    json::append_quoted(want_opened, hostile);
    want_opened += ",\"role\":\"main\"}";
    EXPECT_TRUE(wait_until([&] { return calls.has(want_opened); }));
    EXPECT_TRUE(wait_until([&] { return main->is_visible().value_or(false); })) << "shown again";
    EXPECT_EQ(a.windows().size(), 2u) << "no second main window";
    a.exit(0);
  });
  ASSERT_TRUE(code);
}

bool mapped(Display* dpy, ::Window w) {
  XWindowAttributes a{};
  return w != None && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

// The main window: the top-level window titled "zelm" at its size (the
// program's other windows with that name are the GTK leader and the tray's).
::Window find_main_window(Display* dpy) {
  ::Window root_return, parent, *kids = nullptr;
  unsigned n = 0;
  ::Window found = None;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &kids, &n)) return None;
  for (unsigned i = 0; i < n && found == None; ++i) {
    char* name = nullptr;
    XWindowAttributes a{};
    if (XFetchName(dpy, kids[i], &name) && name && std::string(name) == "zelm" &&
        XGetWindowAttributes(dpy, kids[i], &a) && a.width == 480 && a.height == 680) {
      found = kids[i];
    }
    if (name) XFree(name);
  }
  if (kids) XFree(kids);
  return found;
}

void key(Display* dpy, KeySym k) {
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), True, CurrentTime);
  XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, k), False, CurrentTime);
  XFlush(dpy);
}

// Quits from the tray menu: the right button opens it; Down goes over the
// enabled items (open, pair; emergency is disabled) to quit. True once the
// session's tray-app claim is free.
bool quit_from_menu(TrayHost& host) {
  Display* dpy = host.display();
  bool ended = false;
  for (int attempt = 0; attempt < 10 && !ended; ++attempt) {
    host.serve();
    XTestFakeMotionEvent(dpy, -1, TrayHost::kX + 6, TrayHost::kY + 6, CurrentTime);
    XTestFakeButtonEvent(dpy, 3, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 3, False, CurrentTime);
    XFlush(dpy);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 3; ++i) key(dpy, XK_Down);
    key(dpy, XK_Return);
    ended = wait_until([] { return !os::claim_instance(os::kTrayInstanceName).another_runs; },
                       std::chrono::seconds(2));
    if (!ended) key(dpy, XK_Escape);
  }
  return ended;
}

TEST(TrayAppProgram, StartsShowsTrayAndWindowTakesASecondStartAndQuitsFromTheMenu) {
  ZELM_NEED_DISPLAY();
  const auto root = std::filesystem::temp_directory_path() /
                    ("zelm-gui-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(root / "runtime");
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  ASSERT_TRUE(os::set_env("ZELM_DATA_DIR", (root / "data").string()));
  ASSERT_TRUE(os::set_env("XDG_RUNTIME_DIR", (root / "runtime").string()));

  TrayHost host(/*ignore_x_errors=*/true);
  ASSERT_NE(host.display(), nullptr);
  Display* dpy = host.display();
  auto first = os::spawn(os::Path(ZELM_PROGRAM), {"--portable"});
  ASSERT_TRUE(first) << first.error().text();
  struct Ender {
    os::Child& c;
    ~Ender() { (void)c.kill(); (void)c.wait(); }
  } ender{*first};

  EXPECT_TRUE(wait_until([&] { return host.serve(); })) << "no tray icon docked";
  ::Window main = None;
  // Not paired and not autostarted: the main window opens (on the pairing
  // view), 480 x 680.
  EXPECT_TRUE(wait_until([&] {
    host.serve();
    main = find_main_window(dpy);
    return mapped(dpy, main);
  })) << "no main window titled zelm";

  // The log names the port the LAN server listens on: a connection to it
  // is taken.
  std::optional<int> port;
  EXPECT_TRUE(wait_until([&] {
    std::ifstream log(root / "data" / "zelm.log");
    const std::string mark = " [tray] LAN lauscht auf Port ";
    for (std::string line; std::getline(log, line);) {
      if (auto at = line.find(mark); at != std::string::npos) port = std::stoi(line.substr(at + mark.size()));
    }
    return port.has_value();
  })) << "no log line with the LAN port";
  if (port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(*port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0)
        << "nothing listens on the logged port " << *port;
    ::close(fd);
  }

  // The close button hides the window; a second start brings it back and ends with 0.
  shell::test::request_close(dpy, main);
  EXPECT_TRUE(wait_until([&] { host.serve(); return !mapped(dpy, main); })) << "closed: hidden";
  EXPECT_EQ(find_main_window(dpy), main) << "hidden, not destroyed";
  auto second = os::spawn(os::Path(ZELM_PROGRAM), {"--portable", "--autostart"});
  ASSERT_TRUE(second);
  auto second_code = second->wait();
  ASSERT_TRUE(second_code);
  EXPECT_EQ(*second_code, 0);
  EXPECT_TRUE(wait_until([&] { host.serve(); return mapped(dpy, main); })) << "shown again on a second start";

  EXPECT_TRUE(quit_from_menu(host)) << "the tray app did not quit from its menu";
  auto code = first->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(std::filesystem::exists(root / "data" / "running.json"));
  // One start-up line for the one tray app whose agent started.
  std::ifstream log(root / "data" / "zelm.log");
  int started = 0;
  for (std::string line; std::getline(log, line);) started += line.ends_with(" [tray] zelm 0.1.0 gestartet");
  EXPECT_EQ(started, 1);

  (void)os::unset_env("ZELM_DATA_DIR");
  (void)os::unset_env("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(root);
}

// An agent that cannot start (a data folder below a file) does not stop
// the tray app: its tray and the main window (on the view home) come up,
// and it quits from the menu without a block check.
TEST(TrayAppProgram, RunsInItsErrorStateWhenTheAgentCannotStart) {
  ZELM_NEED_DISPLAY();
  const auto root = std::filesystem::temp_directory_path() /
                    ("zelm-gui-err-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(root / "runtime");
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  { std::ofstream(root / "file") << "x"; }
  ASSERT_TRUE(os::set_env("ZELM_DATA_DIR", (root / "file" / "data").string()));
  ASSERT_TRUE(os::set_env("XDG_RUNTIME_DIR", (root / "runtime").string()));

  TrayHost host(/*ignore_x_errors=*/true);
  ASSERT_NE(host.display(), nullptr);
  auto app = os::spawn(os::Path(ZELM_PROGRAM), {"--portable", "--autostart"});
  ASSERT_TRUE(app) << app.error().text();
  struct Ender {
    os::Child& c;
    ~Ender() { (void)c.kill(); (void)c.wait(); }
  } ender{*app};
  EXPECT_TRUE(wait_until([&] { return host.serve(); })) << "no tray icon docked";
  EXPECT_TRUE(wait_until([&] { host.serve(); return mapped(host.display(), find_main_window(host.display())); }))
      << "the main window opens on the error even when autostarted";
  EXPECT_TRUE(quit_from_menu(host));
  auto code = app->wait();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);

  (void)os::unset_env("ZELM_DATA_DIR");
  (void)os::unset_env("XDG_RUNTIME_DIR");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace zelm::app
