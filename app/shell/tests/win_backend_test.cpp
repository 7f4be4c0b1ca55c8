// The Win32 backend on a display (wine on Xvfb, see cmake/wine-gui-run.sh):
// windows and their settings read back from the system, close and exit
// requests, work posted from another thread, monitors, the tray icon with
// its menu, and a window with a page on a build without a web view.
//
// Windows here have no page: a fake web view that creates nothing stands in
// for the engine (set_page_view_factory_for_tests), except in the test of
// the build's own binding.
#include "app/shell/tests/loop.h"
#include "app/shell/tests/tray_menu.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app/shell/shell_win.h"
#include "app/shell/webview_win.h"
#include "platform/support_win.h"

namespace zelm::shell::test {
namespace {

struct NoView final : win::PageView {
  void eval(const std::string&) override {}
  void fit(const RECT&) override {}
  void focus() override {}
};

// Windows get the fake view while this lives.
struct FakeWebView {
  FakeWebView() {
    win::set_page_view_factory_for_tests(
        [](const win::PageRequest&) -> win::PageViewResult { return std::make_unique<NoView>(); });
  }
  ~FakeWebView() { win::set_page_view_factory_for_tests({}); }
};

HWND find_shell_window(const std::string& title) {
  return ::FindWindowW(win::kWindowClass, os::win::to_wide(title).c_str());
}

// The screen that wine-gui-run.sh gave Xvfb, "WxH".
std::optional<RECT> test_screen() {
  const char* s = std::getenv("ZELM_WINE_SCREEN");
  int w = 0, h = 0;
  if (!s || std::sscanf(s, "%dx%d", &w, &h) != 2) return std::nullopt;
  return RECT{0, 0, w, h};
}

BOOL CALLBACK collect_monitor(HMONITOR m, HDC, LPRECT, LPARAM data) {
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  ::GetMonitorInfoW(m, &mi);
  reinterpret_cast<std::vector<RECT>*>(data)->push_back(mi.rcMonitor);
  return TRUE;
}

bool same_rect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

struct Log {
  std::mutex m;
  std::vector<std::string> lines;
  void add(std::string s) {
    std::lock_guard lk(m);
    lines.push_back(std::move(s));
  }
  bool has(const std::string& s) {
    std::lock_guard lk(m);
    return std::find(lines.begin(), lines.end(), s) != lines.end();
  }
};

TEST(WinShell, MonitorsAreTheSystemsAndTheScreen) {
  auto app = Builder().build(config({}));
  ASSERT_TRUE(app) << app.error().text();
  // Building made the process DPI aware: per-monitor v2 on Windows 10 and
  // later; wine 8 takes only the system-wide mode.
  const std::string_view dpi_mode = win::enable_dpi_awareness();
  EXPECT_NE(dpi_mode, "none");
  std::printf("DPI awareness: %.*s\n", static_cast<int>(dpi_mode.size()), dpi_mode.data());
  auto code = run_with_driver(*app, [&](App& a) {
    std::vector<RECT> system;
    ::EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&system));
    auto monitors = a.monitors();
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), system.size());
    for (std::size_t i = 0; i < system.size(); ++i) {
      const Monitor& m = (*monitors)[i];
      EXPECT_TRUE(same_rect(RECT{m.position.x, m.position.y, m.position.x + m.size.width, m.position.y + m.size.height},
                            system[i]))
          << m.name;
      EXPECT_GE(m.scale_factor, 1);
      EXPECT_FALSE(m.name.empty());
    }
    auto primary = a.primary_monitor();
    ASSERT_TRUE(primary && *primary);
    if (auto screen = test_screen()) {
      EXPECT_EQ((*primary)->position, (PhysicalPosition{0, 0}));
      EXPECT_EQ((*primary)->size, (PhysicalSize{screen->right, screen->bottom}));
    }
    a.exit(0);
  });
  ASSERT_TRUE(code);
}

TEST(WinShell, WindowsFollowTheirSettings) {
  FakeWebView fake;
  auto app = Builder().build(config({}));
  ASSERT_TRUE(app) << app.error().text();
  auto code = run_with_driver(*app, [&](App& a) {
    auto primary = a.primary_monitor();
    ASSERT_TRUE(primary && *primary);
    const Monitor mon = **primary;
    const UINT dpi = [] {
      HDC dc = ::GetDC(nullptr);
      const int d = ::GetDeviceCaps(dc, LOGPIXELSX);
      ::ReleaseDC(nullptr, dc);
      return static_cast<UINT>(d);
    }();
    auto px = [dpi](int logical) { return ::MulDiv(logical, static_cast<int>(dpi), 96); };

    struct Case {
      const char* name;
      WindowSettings settings;
      std::function<void(HWND, const Window&)> check;
    };
    const Case cases[] = {
        {"a lock window: frameless, on top, off the taskbar, hidden, then placed exactly on the monitor",
         {.label = "lock-0", .title = "case-lock", .decorations = false, .visible = false, .always_on_top = true,
          .skip_taskbar = true, .shadow = false, .focused = true, .background = Rgba{15, 23, 42, 255}},
         [&](HWND h, const Window& w) {
           EXPECT_FALSE(::IsWindowVisible(h));
           EXPECT_EQ(w.is_visible().value_or(true), false);
           const LONG style = ::GetWindowLongW(h, GWL_STYLE), ex = ::GetWindowLongW(h, GWL_EXSTYLE);
           EXPECT_TRUE(style & WS_POPUP);
           EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME));
           EXPECT_TRUE(ex & WS_EX_TOPMOST);
           EXPECT_TRUE(ex & WS_EX_TOOLWINDOW) << "shown on the taskbar";
           EXPECT_FALSE(ex & WS_EX_APPWINDOW) << "shown on the taskbar";
           ASSERT_TRUE(w.set_position(mon.position));
           ASSERT_TRUE(w.set_size(mon.size));
           ASSERT_TRUE(w.show());
           ASSERT_TRUE(w.set_focus());
           RECT r{};
           ::GetWindowRect(h, &r);
           EXPECT_TRUE(same_rect(r, RECT{mon.position.x, mon.position.y, mon.position.x + mon.size.width,
                                         mon.position.y + mon.size.height}))
               << r.left << "," << r.top << " " << r.right - r.left << "x" << r.bottom - r.top;
           auto frame = w.frame();
           ASSERT_TRUE(frame);
           EXPECT_EQ(frame->first, mon.position);
           EXPECT_EQ(frame->second, mon.size);
           EXPECT_TRUE(::IsWindowVisible(h));
           EXPECT_EQ(w.is_visible().value_or(false), true);
           EXPECT_EQ(w.is_minimized().value_or(true), false);
           // Painted in its background colour where no page covers it.
           EXPECT_TRUE(wait_until(
               [&] {
                 HDC dc = ::GetDC(nullptr);
                 const COLORREF c = ::GetPixel(dc, mon.position.x + mon.size.width / 2, mon.position.y + 10);
                 ::ReleaseDC(nullptr, dc);
                 return c == RGB(15, 23, 42);
               },
               std::chrono::seconds(5)))
               << "not painted in the background colour";
           ASSERT_TRUE(w.set_always_on_top(false));
           EXPECT_FALSE(::GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
           ASSERT_TRUE(w.set_always_on_top(true));
           EXPECT_TRUE(::GetWindowLongW(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
         }},
        {"the main window: framed, fixed size, centred, inner and minimum size in logical pixels",
         {.label = "main", .title = "case-main", .inner_size = LogicalSize{400, 300},
          .min_inner_size = LogicalSize{200, 150}, .centered = true, .resizable = false},
         [&](HWND h, const Window& w) {
           const LONG style = ::GetWindowLongW(h, GWL_STYLE), ex = ::GetWindowLongW(h, GWL_EXSTYLE);
           EXPECT_TRUE(style & WS_CAPTION);
           EXPECT_FALSE(style & WS_THICKFRAME) << "resizable";
           EXPECT_FALSE(ex & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW));
           EXPECT_TRUE(::IsWindowVisible(h));
           RECT client{};
           ::GetClientRect(h, &client);
           EXPECT_EQ(client.right, px(400));
           EXPECT_EQ(client.bottom, px(300));
           RECT outer{};
           ::GetWindowRect(h, &outer);
           MONITORINFO mi{};
           mi.cbSize = sizeof mi;
           ::GetMonitorInfoW(::MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &mi);
           EXPECT_LE(std::abs((outer.left + outer.right) - (mi.rcWork.left + mi.rcWork.right)), 1);
           EXPECT_LE(std::abs((outer.top + outer.bottom) - (mi.rcWork.top + mi.rcWork.bottom)), 1);
           MINMAXINFO mmi{};
           ::SendMessageW(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
           RECT min{0, 0, px(200), px(150)};
           ::AdjustWindowRectEx(&min, static_cast<DWORD>(style), FALSE, static_cast<DWORD>(ex));
           EXPECT_EQ(mmi.ptMinTrackSize.x, min.right - min.left);
           EXPECT_EQ(mmi.ptMinTrackSize.y, min.bottom - min.top);
           // Minimised, then back.
           ::ShowWindow(h, SW_MINIMIZE);
           EXPECT_EQ(w.is_minimized().value_or(false), true);
           ASSERT_TRUE(w.unminimize());
           EXPECT_EQ(w.is_minimized().value_or(true), false);
           ASSERT_TRUE(w.hide());
           EXPECT_EQ(w.is_visible().value_or(true), false);
         }},
    };
    // The last window gone would end the loop.
    ASSERT_TRUE(a.create_window({.label = "keeper", .title = "keeper", .visible = false}));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto w = a.create_window(c.settings);
      ASSERT_TRUE(w) << w.error().text();
      HWND h = find_shell_window(c.settings.title);
      ASSERT_NE(h, nullptr);
      // Every window shows the program's icon, large and small.
      EXPECT_NE(::SendMessageW(h, WM_GETICON, ICON_BIG, 0), 0);
      EXPECT_NE(::SendMessageW(h, WM_GETICON, ICON_SMALL, 0), 0);
      c.check(h, *w);
      ASSERT_TRUE(w->destroy());
      EXPECT_EQ(find_shell_window(c.settings.title), nullptr);
      EXPECT_FALSE(a.window(c.settings.label));
    }
    // A label is taken while its window lives.
    ASSERT_TRUE(a.create_window({.label = "twice", .title = "twice"}));
    auto again = a.create_window({.label = "twice", .title = "twice"});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ShellError::Kind::LabelTaken);
    a.exit(0);
  });
  ASSERT_TRUE(code) << code.error().text();
}

TEST(WinShell, CloseRefusedHidesAndExitRequestsFollowTheHandler) {
  FakeWebView fake;
  Log log;
  std::atomic<int> exit_requests{0};
  auto app = Builder()
                 .on_window_event([&log](const Window& w, WindowEvent& e) {
                   if (e.kind == WindowEvent::Kind::CloseRequested) {
                     log.add(w.label() + ":close");
                     if (w.label() == "main") {
                       e.prevent_close();
                       EXPECT_TRUE(w.hide());
                     }
                   }
                   if (e.kind == WindowEvent::Kind::Destroyed) log.add(w.label() + ":destroyed");
                   if (e.kind == WindowEvent::Kind::Focused) log.add(w.label() + ":focused");
                   if (e.kind == WindowEvent::Kind::Unfocused) log.add(w.label() + ":unfocused");
                 })
                 .build(config({}));
  ASSERT_TRUE(app) << app.error().text();
  auto code = run_with_driver(
      *app,
      [&](App& a) {
        ASSERT_TRUE(a.create_window({.label = "main", .title = "close-main"}));
        ASSERT_TRUE(a.create_window({.label = "other", .title = "close-other"}));
        HWND main = find_shell_window("close-main"), other = find_shell_window("close-other");
        ASSERT_TRUE(main && other);
        // Each took the focus when it opened; the first lost it to the second.
        EXPECT_TRUE(wait_until([&] { return log.has("other:focused"); }, std::chrono::seconds(5)));
        EXPECT_TRUE(log.has("main:focused"));
        EXPECT_TRUE(log.has("main:unfocused"));

        // The close button's request, refused: the window stays, hidden.
        ::PostMessageW(main, WM_CLOSE, 0, 0);
        EXPECT_TRUE(wait_until([&] { return log.has("main:close"); }));
        EXPECT_TRUE(wait_until([&] { return !::IsWindowVisible(main); }));
        EXPECT_TRUE(::IsWindow(main));
        EXPECT_TRUE(a.window("main"));

        // Not refused: the window goes.
        ::PostMessageW(other, WM_CLOSE, 0, 0);
        EXPECT_TRUE(wait_until([&] { return log.has("other:destroyed"); }));
        EXPECT_FALSE(::IsWindow(other));
        EXPECT_FALSE(a.window("other"));

        // Destroyed without a close request; the last window gone asks to
        // exit without a code, which the handler refuses.
        ASSERT_TRUE(a.window("main")->destroy());
        EXPECT_TRUE(wait_until([&] { return exit_requests.load() == 1; }));
        {
          std::lock_guard lk(log.m);
          EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "main:close"), 1) << "destroy asked to close";
        }
        // An explicit exit with a code, refused once, then accepted.
        a.exit(7);
        EXPECT_TRUE(wait_until([&] { return exit_requests.load() == 2; }));
        EXPECT_TRUE(a.post([] {}));  // still running
        a.exit(7);
      },
      [&](App&, RunEvent& e) {
        if (e.kind != RunEvent::Kind::ExitRequested) return;
        const int n = ++exit_requests;
        if (n == 1) {
          EXPECT_FALSE(e.code);
        } else {
          EXPECT_EQ(e.code, std::optional<int>(7));
        }
        if (n <= 2) e.prevent_exit();
      });
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(*code, 7);
  EXPECT_TRUE(log.has("main:destroyed"));
  EXPECT_EQ(exit_requests.load(), 3);
}

TEST(WinShell, WorkFromAnotherThreadRunsOnTheUiThread) {
  auto app = Builder().build(config({}));
  ASSERT_TRUE(app) << app.error().text();
  const DWORD ui = ::GetCurrentThreadId();
  std::atomic<DWORD> posted_on{0};
  auto code = run_with_driver(*app, [&](App& a) {
    EXPECT_FALSE(a.on_ui_thread());
    ASSERT_TRUE(a.post([&] { posted_on = ::GetCurrentThreadId(); }));
    EXPECT_TRUE(wait_until([&] { return posted_on.load() != 0; }));
    EXPECT_EQ(posted_on.load(), ui);
    auto answered = a.run_on_ui([&a] { return std::make_pair(::GetCurrentThreadId(), a.on_ui_thread()); });
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->first, ui);
    EXPECT_TRUE(answered->second);
    a.exit(3);
  });
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 3);
  // The loop has ended: nothing more is taken.
  EXPECT_FALSE(app->post([] {}));
  EXPECT_FALSE(app->run_on_ui([] { return 1; }));
}

// What a web engine's binding gets: the scheme's answers and the bridge's
// calls, answered on the UI thread.
TEST(WinShell, TheWebViewSeamServesThePagesAndCarriesTheCalls) {
  std::optional<win::PageRequest> request;
  win::set_page_view_factory_for_tests([&request](const win::PageRequest& r) -> win::PageViewResult {
    request = r;
    return std::make_unique<NoView>();
  });
  const DWORD ui = ::GetCurrentThreadId();
  auto app = Builder()
                 .on_command([](App& a, Invocation& call) {
                   if (call.command != "echo") return false;
                   Responder answer = call.responder;
                   const std::string text = json_text(std::get<json::Value>(call.payload));
                   // Answered from a worker, as the commands answer.
                   EXPECT_TRUE(a.spawn([answer, text]() mutable { answer.resolve(text); }));
                   return true;
                 })
                 .build(config({{"/index.html", "<!doctype html><title>t</title>"}, {"/app.js", "1;"}}));
  ASSERT_TRUE(app) << app.error().text();
  struct Answer {
    bool ok;
    std::string text;
    DWORD thread;
  };
  std::mutex m;
  std::vector<Answer> answers;
  auto code = run_with_driver(*app, [&](App& a) {
    ASSERT_TRUE(a.create_window({.label = "main", .page = "index.html", .init_script = "window.X = 1;"}));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->uri, "zelm://localhost/index.html");
    EXPECT_EQ(request->bridge_global, "zelmBridge");
    EXPECT_EQ(request->init_script, "window.X = 1;");

    auto page = request->serve("zelm://localhost/index.html?v=1");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(page->csp, kTestPolicy);
    auto script = request->serve("zelm://localhost/app.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->bytes, "1;");
    EXPECT_TRUE(script->csp.empty());
    EXPECT_FALSE(request->serve("zelm://localhost/missing.js"));
    EXPECT_FALSE(request->serve("https://example.invalid/index.html"));

    auto answer = [&](bool ok, std::string text) {
      std::lock_guard lk(m);
      answers.push_back({ok, std::move(text), ::GetCurrentThreadId()});
    };
    // The binding hands messages over on the UI thread.
    ASSERT_TRUE(a.run_on_ui([&] {
      request->message(R"({"cmd":"echo","args":{"a":[1,"zwei"]}})", answer);
      request->message(R"({"cmd":"nothing"})", answer);
      request->message("not json", answer);
    }));
    EXPECT_TRUE(wait_until([&] {
      std::lock_guard lk(m);
      return answers.size() == 3;
    }));
    a.exit(0);
  });
  win::set_page_view_factory_for_tests({});
  ASSERT_TRUE(code);
  std::lock_guard lk(m);
  ASSERT_EQ(answers.size(), 3u);
  auto find = [&](const std::string& text) {
    for (const Answer& x : answers) {
      if (x.text == text) return std::optional<Answer>(x);
    }
    return std::optional<Answer>();
  };
  for (const auto& [text, ok] : {std::pair<std::string, bool>{R"({"a":[1,"zwei"]})", true},
                                 {"Command nothing not found", false},
                                 {std::string(kBadCall), false}}) {
    auto x = find(text);
    ASSERT_TRUE(x) << text;
    EXPECT_EQ(x->ok, ok) << text;
    EXPECT_EQ(x->thread, ui) << text << ": answered off the UI thread";
  }
}

TEST(WinShell, AWindowWithAPageFailsOnThisBuildAndLeavesNothing) {
  Log log;
  auto app = Builder()
                 .on_window_event([&log](const Window& w, WindowEvent&) { log.add(w.label()); })
                 .build(config({{"/index.html", "<!doctype html><title>t</title>"}}));
  ASSERT_TRUE(app) << app.error().text();
  std::atomic<int> exit_requests{0};
  auto code = run_with_driver(
      *app,
      [&](App& a) {
        auto w = a.create_window({.label = "main", .title = "with-page"});
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().kind, ShellError::Kind::Failed);
        EXPECT_EQ(w.error().text(), win::kNoWebView);
        EXPECT_FALSE(a.window("main"));
        EXPECT_TRUE(a.windows().empty());
        EXPECT_EQ(find_shell_window("with-page"), nullptr);
        // The failed window raised no events, and its label is free again.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(a.run_on_ui([&] { return log.lines.empty(); }).value_or(false));
        EXPECT_EQ(exit_requests.load(), 0);
        FakeWebView fake;
        EXPECT_TRUE(a.create_window({.label = "main", .title = "with-page"}));
        a.exit(0);
      },
      [&](App&, RunEvent& e) {
        if (e.kind == RunEvent::Kind::ExitRequested) ++exit_requests;
      });
  ASSERT_TRUE(code);
}

// The first top-level window of the process, once it has one.
HWND window_of_process(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found = nullptr;
  } search{pid};
  ::EnumWindows(
      [](HWND h, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(h, &owner);
        if (owner != s->pid || !::IsWindowVisible(h)) return TRUE;
        s->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST(WinShell, ForegroundIsForeignOnlyWhileAnotherProcessHoldsIt) {
  FakeWebView fake;
  auto app = Builder().build(config({}));
  ASSERT_TRUE(app) << app.error().text();
  auto code = run_with_driver(*app, [&](App& a) {
    ASSERT_TRUE(a.create_window({.label = "main", .title = "front-main"}));
    HWND ours = find_shell_window("front-main");
    ASSERT_NE(ours, nullptr);
    ::SetForegroundWindow(ours);
    ASSERT_TRUE(wait_until([&] { return ::GetForegroundWindow() == ours; }, std::chrono::seconds(5)));
    EXPECT_EQ(a.foreground_is_foreign().value_or(true), false);

    // Another program's window in front.
    wchar_t system[MAX_PATH] = {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(system) + L"\\notepad.exe\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    HWND other = nullptr;
    EXPECT_TRUE(wait_until([&] { return (other = window_of_process(pi.dwProcessId)) != nullptr; },
                           std::chrono::seconds(15)));
    if (other) {
      ::SetForegroundWindow(other);
      EXPECT_TRUE(wait_until([&] { return ::GetForegroundWindow() == other; }, std::chrono::seconds(5)));
      EXPECT_EQ(a.foreground_is_foreign().value_or(false), true);
    }
    ::TerminateProcess(pi.hProcess, 0);
    ::WaitForSingleObject(pi.hProcess, 5000);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    a.exit(0);
  });
  ASSERT_TRUE(code);
}

TrayPicture picture() {
  // Each pixel different, with straight (not premultiplied) alpha.
  TrayPicture p;
  for (int y = 0; y < kTrayPictureSide; ++y) {
    for (int x = 0; x < kTrayPictureSide; ++x) {
      p.rgba.insert(p.rgba.end(), {static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8), 200,
                                   static_cast<std::uint8_t>(x < 16 ? 255 : 128)});
    }
  }
  return p;
}

std::string describe(const TrayEvent& e) {
  std::string s = e.kind == TrayEvent::Kind::DoubleClick ? "double" : "click";
  s += e.button == TrayEvent::Button::Left ? "-left" : e.button == TrayEvent::Button::Right ? "-right" : "-other";
  s += e.state == TrayEvent::ButtonState::Up ? "-up" : "-down";
  return s;
}

TEST(WinShell, TrayIconShowsItsPictureTooltipAndMenuAndReportsClicksAndChoices) {
  auto app = Builder().build(config({}));
  ASSERT_TRUE(app) << app.error().text();
  Log log;
  auto code = run_with_driver(*app, [&](App& a) {
    TrayPicture small;
    small.rgba.assign(16 * 16 * 4, 0);
    EXPECT_FALSE(a.create_tray({.id = "zelm", .picture = small, .tooltip = "zelm"}, {}, {}));

    auto tray = a.create_tray({.id = "zelm", .picture = picture(), .tooltip = "zelm: nicht gekoppelt", .menu = menu()},
                              [&log](App&, const TrayEvent& e) { log.add(describe(e)); },
                              [&log](App&, const std::string& id) { log.add("menu:" + id); });
    ASSERT_TRUE(tray) << tray.error().text();
    auto shown = tray->shown();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->embedded) << "the system tray took no icon";
    EXPECT_EQ(shown->tooltip, "zelm: nicht gekoppelt");
    EXPECT_EQ(shown->picture.rgba, picture().rgba);
    EXPECT_TRUE(same_menu(shown->menu, menu()));

    // Changed as the tray loop changes it.
    auto open = tray->item("open");
    ASSERT_TRUE(open);
    EXPECT_FALSE(tray->item("nothing"));
    ASSERT_TRUE(open->set_text("zelm öffnen …"));
    ASSERT_TRUE(open->set_enabled(false));
    ASSERT_TRUE(tray->set_tooltip("zelm: gesperrt"));
    TrayPicture red;
    for (int i = 0; i < kTrayPictureSide * kTrayPictureSide; ++i) red.rgba.insert(red.rgba.end(), {220, 38, 38, 255});
    ASSERT_TRUE(tray->set_picture(red));
    shown = tray->shown();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->tooltip, "zelm: gesperrt");
    EXPECT_EQ(shown->picture.rgba, red.rgba);
    EXPECT_EQ(open->text().value_or(""), "zelm öffnen …");
    EXPECT_EQ(open->enabled().value_or(true), false);
    ASSERT_TRUE(open->set_enabled(true));

    // The icon's callback as the system sends it: a left click, a double
    // click; the left click opens no menu.
    HWND host = ::FindWindowW(win::kHostClass, nullptr);
    ASSERT_NE(host, nullptr);
    constexpr UINT kFirstTray = 1;
    for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK}) ::PostMessageW(host, win::kTrayMessage, kFirstTray, m);
    EXPECT_TRUE(wait_until([&] { return log.has("double-left-up"); }));
    EXPECT_TRUE(log.has("click-left-down"));
    EXPECT_TRUE(log.has("click-left-up"));
    EXPECT_EQ(::FindWindowW(L"#32768", nullptr), nullptr) << "a menu opened on a left click";

    // A menu choice as the menu sends it; a separator's number is no choice.
    ::PostMessageW(host, WM_COMMAND, win::menu_command(kFirstTray, 5), 0);
    ::PostMessageW(host, WM_COMMAND, win::menu_command(kFirstTray, 1), 0);
    EXPECT_TRUE(wait_until([&] { return log.has("menu:quit"); }));

    // A right click opens the menu; the keyboard chooses its first enabled
    // item.
    ::PostMessageW(host, win::kTrayMessage, kFirstTray, WM_RBUTTONUP);
    HWND popup = nullptr;
    EXPECT_TRUE(wait_until([&] { return (popup = ::FindWindowW(L"#32768", nullptr)) != nullptr; }, std::chrono::seconds(5)))
        << "no menu on a right click";
    EXPECT_TRUE(log.has("click-right-up"));
    if (popup) {
      // A click on the item "open", where the menu shows it.
      auto hmenu = reinterpret_cast<HMENU>(::SendMessageW(popup, MN_GETHMENU, 0, 0));
      RECT item{};
      ASSERT_TRUE(hmenu && ::GetMenuItemRect(nullptr, hmenu, 2, &item));
      const int sx = ::GetSystemMetrics(SM_CXSCREEN), sy = ::GetSystemMetrics(SM_CYSCREEN);
      INPUT in[3] = {};
      for (INPUT& i : in) {
        i.type = INPUT_MOUSE;
        i.mi.dx = ((item.left + item.right) / 2) * 65535 / (sx - 1);
        i.mi.dy = ((item.top + item.bottom) / 2) * 65535 / (sy - 1);
        i.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
      }
      in[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
      in[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
      ::SendInput(1, &in[0], sizeof(INPUT));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::SendInput(2, &in[1], sizeof(INPUT));
      EXPECT_TRUE(wait_until([&] { return log.has("menu:open"); }, std::chrono::seconds(5)));
    }
    // The taskbar started again, without the icon: the shell adds it anew.
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = host;
    nid.uID = kFirstTray;
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &nid));
    EXPECT_FALSE(::Shell_NotifyIconW(NIM_MODIFY, &nid)) << "the icon is still there";
    ::SendMessageW(host, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(::Shell_NotifyIconW(NIM_MODIFY, &nid)) << "the icon was not added again";
    EXPECT_TRUE(tray->shown().value_or(TrayIcon::Shown{}).embedded);

    {
      std::lock_guard lk(log.m);
      EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "menu:quit"), 1);
      EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                              [](const std::string& l) { return l.rfind("menu:", 0) == 0; }),
                popup ? 2 : 1);
    }

    // An exit while the menu is open closes the menu and ends the loop.
    ::PostMessageW(host, win::kTrayMessage, kFirstTray, WM_RBUTTONUP);
    ASSERT_TRUE(wait_until([&] { return ::FindWindowW(L"#32768", nullptr) != nullptr; }, std::chrono::seconds(5)));
    a.exit(0);
    const bool closed = wait_until([&] { return ::FindWindowW(L"#32768", nullptr) == nullptr; }, std::chrono::seconds(5));
    EXPECT_TRUE(closed) << "the menu held the loop after the exit";
    if (!closed) {
      INPUT esc[2] = {};
      esc[0].type = esc[1].type = INPUT_KEYBOARD;
      esc[0].ki.wVk = esc[1].ki.wVk = VK_ESCAPE;
      esc[1].ki.dwFlags = KEYEVENTF_KEYUP;
      ::SendInput(2, esc, sizeof(INPUT));
    }
  });
  ASSERT_TRUE(code);
}

}  // namespace
}  // namespace zelm::shell::test
