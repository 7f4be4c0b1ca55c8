// Windows, their events and the run events: a close request refused by
// the window-event handler, a window destroyed without one, the shell's
// own exit request refused, an explicit exit with a code; monitors and a
// window placed on one in physical pixels; what a window manager with
// virtual desktops does to a window.
// Before the X11 headers, whose macros (Bool, None) clash with the JSON layer's names.
#include "app/shell/tests/fixture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <mutex>
#include <vector>


namespace zelm::shell::test {
namespace {

const std::map<std::string, std::string> kBlankPage{{"/index.html", "<!DOCTYPE html><title>t</title>"}};

struct EventLog {
  std::mutex m;
  std::vector<std::string> lines;
  void add(std::string s) {
    std::lock_guard lk(m);
    lines.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lk(m);
    return lines;
  }
  bool has(const std::string& s) {
    auto l = get();
    return std::find(l.begin(), l.end(), s) != l.end();
  }
};

std::string kind_name(WindowEvent::Kind k) {
  switch (k) {
    case WindowEvent::Kind::CloseRequested: return "close";
    case WindowEvent::Kind::Destroyed: return "destroyed";
    case WindowEvent::Kind::Focused: return "focused";
    case WindowEvent::Kind::Unfocused: return "unfocused";
  }
  return "?";
}

TEST(Windows, CloseRefusedHidesAndExitRequestsFollowTheHandler) {
  ZELM_NEED_DISPLAY();
  EventLog log;
  auto app = Builder()
                 .on_window_event([&log](const Window& w, WindowEvent& e) {
                   if (e.kind == WindowEvent::Kind::Focused || e.kind == WindowEvent::Kind::Unfocused) return;
                   log.add(w.label() + ":" + kind_name(e.kind));
                   if (e.kind == WindowEvent::Kind::CloseRequested && w.label() == "main") {
                     e.prevent_close();
                     EXPECT_TRUE(w.hide());
                   }
                 })
                 .build(config(kBlankPage));
  ASSERT_TRUE(app) << app.error().text();

  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  auto code = run_with_driver(
      *app,
      [&](App& a) {
        auto main = a.create_window({.label = "main", .title = "zelm-close-test", .inner_size = {{300, 200}}});
        ASSERT_TRUE(main) << main.error().text();
        EXPECT_EQ(a.create_window({.label = "main"}).error().kind, ShellError::Kind::LabelTaken);
        ::Window xw = None;
        ASSERT_TRUE(wait_until([&] { return (xw = find_window_by_title(dpy, "zelm-close-test")) != None; }));
        ASSERT_TRUE(wait_until([&] { return main->is_visible().value_or(false); }));

        request_close(dpy, xw);
        EXPECT_TRUE(wait_until([&] { return log.has("main:close"); }));
        EXPECT_TRUE(wait_until([&] { return !main->is_visible().value_or(true); }));
        EXPECT_TRUE(a.window("main").has_value()) << "a refused close keeps the window";

        // A window without a refusing handler closes on request.
        auto other = a.create_window({.label = "other", .title = "zelm-other-test"});
        ASSERT_TRUE(other);
        ::Window ow = None;
        ASSERT_TRUE(wait_until([&] { return (ow = find_window_by_title(dpy, "zelm-other-test")) != None; }));
        request_close(dpy, ow);
        EXPECT_TRUE(wait_until([&] { return log.has("other:destroyed"); }));
        EXPECT_FALSE(a.window("other").has_value());
        EXPECT_EQ(other->show().error().kind, ShellError::Kind::WindowGone);

        // Destroying the last window raises no close request, and the
        // shell's own exit request that follows is refused.
        EXPECT_TRUE(main->destroy());
        EXPECT_TRUE(wait_until([&] { return log.has("exit-request:none"); }));
        EXPECT_TRUE(a.windows().empty());
        EXPECT_TRUE(a.post([] {})) << "the loop still runs";
        a.exit(7);
      },
      [&log](App&, RunEvent& e) {
        switch (e.kind) {
          case RunEvent::Kind::Ready: log.add("ready"); break;
          case RunEvent::Kind::ExitRequested:
            log.add(e.code ? "exit-request:" + std::to_string(*e.code) : "exit-request:none");
            if (!e.code) e.prevent_exit();
            break;
          case RunEvent::Kind::Exit: log.add("exit"); break;
        }
      });
  XCloseDisplay(dpy);
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(*code, 7);
  EXPECT_EQ(log.get(), (std::vector<std::string>{"ready", "main:close", "other:close", "other:destroyed",
                                                 "main:destroyed", "exit-request:none", "exit-request:7",
                                                 "exit"}));
}

TEST(Windows, SetupErrorEndsTheRunBeforeAnyEvent) {
  ZELM_NEED_DISPLAY();
  bool any_event = false;
  auto app = Builder().setup([](App&) -> Result<void, std::string> { return Err(std::string("kein Tray")); })
                 .build(config(kBlankPage));
  ASSERT_TRUE(app);
  auto code = app->run([&any_event](App&, RunEvent&) { any_event = true; });
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().kind, ShellError::Kind::SetupFailed);
  EXPECT_EQ(code.error().text(), "setup failed: kein Tray");
  EXPECT_FALSE(any_event);
  EXPECT_FALSE(app->post([] {})) << "the loop takes no work after it ended";
}

// A PNG of one colour, as the program's icon stands in the configuration.
std::vector<std::uint8_t> icon_png() {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(pb, 0x4f46e5ff);
  gchar* data = nullptr;
  gsize size = 0;
  std::vector<std::uint8_t> out;
  if (gdk_pixbuf_save_to_buffer(pb, &data, &size, "png", nullptr, nullptr)) out.assign(data, data + size);
  g_free(data);
  g_object_unref(pb);
  return out;
}

// Whether the window's _NET_WM_STATE holds the state.
bool has_state(Display* dpy, ::Window w, const char* state) {
  const Atom prop = XInternAtom(dpy, "_NET_WM_STATE", False), want = XInternAtom(dpy, state, False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(dpy, w, prop, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* atoms = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == want;
  }
  if (data) XFree(data);
  return found;
}

// The icon GTK holds for the window with that title (on the UI thread).
bool has_icon(const std::string& title) {
  GList* all = gtk_window_list_toplevels();
  bool found = false;
  for (GList* l = all; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    const char* t = gtk_window_get_title(w);
    if (t && title == t && gtk_window_get_icon(w)) found = true;
  }
  g_list_free(all);
  return found;
}

TEST(Windows, PlacedOnAMonitorInPhysicalPixels) {
  ZELM_NEED_DISPLAY();
  AppConfig with_icon = config(kBlankPage);
  with_icon.window_icon = icon_png();
  ASSERT_FALSE(with_icon.window_icon.empty());
  auto app = Builder().build(std::move(with_icon));
  ASSERT_TRUE(app);
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  std::optional<Rect> placed;
  auto code = run_with_driver(*app, [&](App& a) {
    auto monitors = a.monitors();
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), 1u);
    const Monitor& m = monitors->front();
    EXPECT_EQ(m.position, (PhysicalPosition{kMonitor.x, kMonitor.y}));
    EXPECT_EQ(m.size, (PhysicalSize{kMonitor.width, kMonitor.height}));
    auto primary = a.primary_monitor();
    ASSERT_TRUE(primary && primary->has_value());
    EXPECT_EQ(**primary, m);

    // A lock window: frameless, fixed size, hidden until it is placed.
    auto w = a.create_window({.label = "lock-0",
                              .title = "zelm-place-test",
                              .decorations = false,
                              .resizable = false,
                              .visible = false,
                              .always_on_top = true,
                              .skip_taskbar = true,
                              .all_workspaces = true,
                              .shadow = false,
                              .background = Rgba{11, 16, 32, 255}});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->is_visible().value_or(true), false);
    EXPECT_TRUE(a.run_on_ui([] { return has_icon("zelm-place-test"); }).value_or(false))
        << "the window does not show the configured icon";
    EXPECT_TRUE(w->set_position(m.position));
    EXPECT_TRUE(w->set_size(m.size));
    EXPECT_TRUE(w->show());
    const Rect want{m.position.x, m.position.y, m.size.width, m.size.height};
    ::Window xw = None;
    EXPECT_TRUE(wait_until([&] {
      if (xw == None) xw = find_window_by_title(dpy, "zelm-place-test");
      placed = xw == None ? std::nullopt : root_rect(dpy, xw);
      return placed == want;
    }));
    EXPECT_EQ(w->is_minimized().value_or(true), false);
    EXPECT_TRUE(has_state(dpy, xw, "_NET_WM_STATE_STICKY")) << "not on every workspace";
    // Its monitor turned and got smaller: the fixed-size window follows, and
    // its frame says so.
    const Rect turned{kMonitor.x + 100, 20, 600, 740};
    EXPECT_TRUE(w->set_position({turned.x, turned.y}));
    EXPECT_TRUE(w->set_size({turned.width, turned.height}));
    EXPECT_TRUE(wait_until([&] {
      auto f = w->frame();
      return f && root_rect(dpy, xw) == turned &&
             Rect{f->first.x, f->first.y, f->second.width, f->second.height} == turned;
    }));
    EXPECT_TRUE(w->set_position(m.position));
    EXPECT_TRUE(w->set_size(m.size));
    EXPECT_TRUE(wait_until([&] { return root_rect(dpy, xw) == want; }));

    // A window with a minimum inner size is not made smaller than that.
    auto small = a.create_window({.label = "main",
                                  .title = "zelm-min-test",
                                  .inner_size = {{480, 680}},
                                  .min_inner_size = {{420, 520}}});
    ASSERT_TRUE(small);
    ::Window sw = None;
    ASSERT_TRUE(wait_until([&] { return (sw = find_window_by_title(dpy, "zelm-min-test")) != None; }));
    EXPECT_TRUE(wait_until([&] {
      auto r = root_rect(dpy, sw);
      return r && r->width == 480 && r->height == 680;
    }));
    EXPECT_TRUE(small->set_size({300, 300}));
    EXPECT_TRUE(wait_until([&] {
      auto r = root_rect(dpy, sw);
      return r && r->width == 420 && r->height == 520;
    }));
    a.exit(0);
  });
  XCloseDisplay(dpy);
  ASSERT_TRUE(code);
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(*placed, kMonitor);
}

// Under a window manager with virtual desktops: what it does to a window
// (switching desktops, sending the window to another one, iconifying it)
// shows in the window's answers, and show() or unminimize() undo it. A
// window for every desktop stays in front when the desktop changes.
TEST(Windows, AnswersSayWhatTheWindowManagerDidAndTheRepairUndoesIt) {
  ZELM_NEED_WINDOW_MANAGER(wm);
  auto app = Builder().build(config(kBlankPage));
  ASSERT_TRUE(app);
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  enum class Escape { SwitchDesktop, SendAway, Iconify };
  struct Case {
    const char* name;
    bool all_workspaces;
    Escape escape;
    bool hidden;     // is_visible() turns false
    bool minimized;  // is_minimized() turns true
  };
  const Case cases[] = {
      {"every desktop, the desktop switched", true, Escape::SwitchDesktop, false, false},
      {"every desktop, sent to another", true, Escape::SendAway, true, false},
      {"every desktop, iconified", true, Escape::Iconify, true, true},
      {"one desktop, the desktop switched", false, Escape::SwitchDesktop, true, false},
      {"one desktop, sent to another", false, Escape::SendAway, true, false},
  };
  auto code = run_with_driver(*app, [&](App& a) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      switch_desktop(dpy, 0);
      ASSERT_TRUE(wait_until([&] { return current_desktop(dpy) == 0; }));
      const std::string title = std::string("zelm-wm-") + c.name;
      auto w = a.create_window({.label = "w",
                                .title = title,
                                .decorations = false,
                                .always_on_top = true,
                                .skip_taskbar = true,
                                .all_workspaces = c.all_workspaces});
      ASSERT_TRUE(w);
      ::Window xw = None;
      ASSERT_TRUE(wait_until([&] { return (xw = find_window_by_title(dpy, title)) != None; }));
      ASSERT_TRUE(wait_until([&] { return viewable(dpy, xw) && w->is_visible().value_or(false); }));
      if (c.all_workspaces) {
        EXPECT_TRUE(wait_until([&] { return window_desktop(dpy, xw) == 0xFFFFFFFFL; }))
            << "not on every desktop";
      }

      switch (c.escape) {
        case Escape::SwitchDesktop: switch_desktop(dpy, 2); break;
        case Escape::SendAway: send_to_desktop(dpy, xw, 3); break;
        case Escape::Iconify: iconify(dpy, xw); break;
      }
      // The window manager has acted once the desktop or the window's
      // state has changed.
      ASSERT_TRUE(wait_until([&] {
        switch (c.escape) {
          case Escape::SwitchDesktop: return current_desktop(dpy) == 2;
          case Escape::SendAway: return window_desktop(dpy, xw) == 3;
          case Escape::Iconify: return !viewable(dpy, xw);
        }
        return false;
      }));
      ASSERT_TRUE(sync_window_manager(dpy));  // and has done all it does about it
      EXPECT_EQ(viewable(dpy, xw), !c.hidden);
      EXPECT_TRUE(wait_until([&] {
        return w->is_visible().value_or(c.hidden) == !c.hidden &&
               w->is_minimized().value_or(!c.minimized) == c.minimized;
      })) << "visible " << w->is_visible().value_or(false) << ", minimized " << w->is_minimized().value_or(false);

      // The tray loop's repair: minimised, restore; not visible, show.
      EXPECT_TRUE(wait_until(
          [&] {
            if (w->is_minimized().value_or(false)) (void)w->unminimize();
            if (!w->is_visible().value_or(true)) (void)w->show();
            return viewable(dpy, xw) && w->is_visible().value_or(false) && !w->is_minimized().value_or(true);
          },
          std::chrono::seconds(5)))
          << "not brought back";
      if (c.all_workspaces) {
        EXPECT_TRUE(wait_until([&] { return window_desktop(dpy, xw) == 0xFFFFFFFFL; }))
            << "no longer on every desktop";
      }
      EXPECT_TRUE(w->destroy());
      ASSERT_TRUE(wait_until([&] { return !a.window("w"); }));
    }
    switch_desktop(dpy, 0);
    a.exit(0);
  }, [](App&, RunEvent& e) {
    // Each case's window is the last one when it goes.
    if (e.kind == RunEvent::Kind::ExitRequested && !e.code) e.prevent_exit();
  });
  XCloseDisplay(dpy);
  ASSERT_TRUE(code);
}

}  // namespace
}  // namespace zelm::shell::test

namespace zelm::shell::test {
namespace {

// The window manager's record of the window in front, set by hand.
void set_active(Display* dpy, ::Window w) {
  const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  XChangeProperty(dpy, DefaultRootWindow(dpy), active, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&w), 1);
  XSync(dpy, False);
}

::Window probe_window(Display* dpy, std::optional<long> pid, ::Window transient_for = None) {
  ::Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
  if (pid) {
    const Atom a = XInternAtom(dpy, "_NET_WM_PID", False);
    long v = *pid;
    XChangeProperty(dpy, w, a, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&v), 1);
  }
  if (transient_for != None) XSetTransientForHint(dpy, w, transient_for);
  XSync(dpy, False);
  return w;
}

TEST(Foreground, ForeignOnlyWhenAnotherProcessHoldsIt) {
  ZELM_NEED_DISPLAY();
  auto app = Builder().build(config(kBlankPage));
  ASSERT_TRUE(app);
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  auto code = run_with_driver(*app, [&](App& a) {
    ASSERT_TRUE(a.create_window({.label = "main", .title = "zelm-front-test"}));
    ::Window ours = None;
    ASSERT_TRUE(wait_until([&] { return (ours = find_window_by_title(dpy, "zelm-front-test")) != None; }));
    const long other_pid = 1;
    const long own_pid = getpid();
    ::Window foreign = probe_window(dpy, other_pid);
    ::Window anonymous = probe_window(dpy, std::nullopt);
    ::Window own_dialog = probe_window(dpy, own_pid);
    ::Window owned_by_ours = probe_window(dpy, other_pid, ours);
    ::Window owned_by_foreign = probe_window(dpy, other_pid, foreign);
    struct Case {
      const char* name;
      ::Window active;
      bool foreign;
    };
    const Case cases[] = {
        {"nothing in front", None, false},
        {"a window of the shell", ours, false},
        {"another process's window", foreign, true},
        {"a window that names no process", anonymous, true},
        {"another window of this process", own_dialog, false},
        {"a window owned by the shell's window", owned_by_ours, false},
        {"a window owned by another process's window", owned_by_foreign, true},
    };
    for (const Case& c : cases) {
      set_active(dpy, c.active);
      auto r = a.foreground_is_foreign();
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(*r, c.foreign) << c.name;
    }
    set_active(dpy, None);
    a.exit(0);
  });
  XCloseDisplay(dpy);
  ASSERT_TRUE(code);
}

}  // namespace
}  // namespace zelm::shell::test
