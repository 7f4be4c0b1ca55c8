// The shell on GTK 3 and WebKitGTK (X11).
//
// One WebKit context per application, ephemeral (the pages keep nothing),
// with the app's scheme registered as secure; its handler answers from the
// page resolver and adds the content security policy to HTML. Every window
// is a GtkWindow holding one WebKitWebView with a content manager of its
// own: the bridge script and the window's initialization script run at
// document start in the top frame, and the bridge's messages arrive with a
// reply object that settles the page's promise. The policy decider lets
// only the app's origin load; new windows, the context menu and developer
// tools are off. The tray is a GtkStatusIcon: it reports button releases
// (so a left click and a right-click menu can be told apart) and shows a
// picture painted in memory, which the status-notifier library cannot (it
// takes icon names or files and has no left-click event).
//
// Whether a window is minimised or visible is asked of the X server and
// its window manager, not of GTK, which still counts a window as shown
// after the window manager has iconified it or moved it to another
// virtual desktop. A window for every desktop is made sticky (desktop
// 0xFFFFFFFF); show() brings a window that went to another desktop back.
//
// Work posted from other threads reaches the loop through an idle source;
// window-system calls happen only on the UI thread.
// Before the X11 headers, whose macros (Bool, None) clash with the JSON layer's names.
#include "app/shell/shell_backend.h"
#include "app/shell/shell_core.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace zelm::shell {

namespace {

// The bridge script: defines the global bridge object, whose invoke sends
// {cmd, args} (or {cmd, bytes} for binary data) as one JSON text and
// settles with the native answer: "1" + JSON value or "0" + failure text.
// It keeps its own references to what it uses, so page code that replaces
// JSON or the message handler later cannot reroute calls.
constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'zelmBridge')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.zelm;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify, parse = JSON.parse;
  var P = Promise, U8 = Uint8Array, AB = ArrayBuffer, from = Array.from;
  function invoke(cmd, args) {
    var msg;
    try {
      if (args instanceof AB) {
        msg = stringify({cmd: String(cmd), bytes: from(new U8(args))});
      } else if (AB.isView(args)) {
        msg = stringify({cmd: String(cmd),
                         bytes: from(new U8(args.buffer, args.byteOffset, args.byteLength))});
      } else {
        msg = stringify({cmd: String(cmd), args: args === undefined ? {} : args});
      }
    } catch (e) {
      return P.reject(String(e));
    }
    return post(msg).then(function (answer) {
      var s = String(answer);
      if (s.charAt(0) === '1') return parse(s.slice(1));
      throw s.slice(1);
    });
  }
  Object.defineProperty(window, 'zelmBridge', {
    value: Object.freeze({invoke: invoke}), writable: false, enumerable: false, configurable: false
  });
})();)JS";

// The name the bridge script looks up among the page's message handlers. It is also the detail of
// the signal below, so script, handler and signal must change together.
constexpr const char* kMessageHandler = "zelm";
constexpr const char* kSignalReply = "script-message-with-reply-received::zelm";

bool own_uri(const char* uri) { return uri && detail::own_uri(uri); }

// Process-wide, because GTK is initialised once however many applications are built. It stays
// false after a failed attempt, so a later build tries again.
bool display_opened = false;

}  // namespace

// ---- The backend's data ---------------------------------------------------------

struct NativeWindow {
  std::uint64_t id = 0;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool resizable = true;
  bool all_workspaces = false;
};

struct NativeTray {
  std::uint64_t id = 0;
  // The icon and the menu each carry a reference owned here, which App::run gives back after the
  // loop.
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
  // In menu order, so that TrayIcon::shown can rebuild the menu from it. The widgets belong to the
  // menu.
  std::vector<std::pair<std::string, GtkWidget*>> items;  // separators have an empty id
  bool menu_on_left_click = false;
  TrayEventHandler on_icon;
  MenuEventHandler on_menu;
};

struct Native : detail::LoopState {
  WebKitWebContext* context = nullptr;
  GdkPixbuf* window_icon = nullptr;
  std::map<std::uint64_t, NativeWindow> windows;
  std::map<std::uint64_t, NativeTray> trays;
  std::uint64_t next_id = 1;
};

void destroy_native(Native* n) {
  if (!n) return;
  if (n->context) g_object_unref(n->context);
  if (n->window_icon) g_object_unref(n->window_icon);
  delete n;
}

detail::LoopState& loop_state(AppCore& core) { return *core.native; }

void stop_loop(AppCore& core) {
  if (core.native->running) gtk_main_quit();
}

namespace {

// What a signal handler needs to find its application and window again.
struct SignalTarget {
  // Weak, so that a live widget's signal connections do not keep the whole application alive.
  // Handlers must expect lock_app to return null.
  std::weak_ptr<AppCore> app;
  std::uint64_t id = 0;
};

// GLib calls this when it drops the connection, at a disconnect or with the end of the instance,
// so a SignalTarget lives exactly as long as the connection it was made for.
void free_target(gpointer p, GClosure*) { delete static_cast<SignalTarget*>(p); }

std::shared_ptr<AppCore> lock_app(gpointer p) { return static_cast<SignalTarget*>(p)->app.lock(); }
std::uint64_t target_id(gpointer p) { return static_cast<SignalTarget*>(p)->id; }

NativeWindow* find_window(AppCore& core, std::uint64_t id) { return detail::find_record(core.native->windows, id); }

// Connects a handler together with a SignalTarget of its own. G_CALLBACK casts the handler's type
// away, so the compiler does not check its signature against the signal; the data pointer must be
// its last parameter.
template <class F>
void connect(gpointer instance, const char* signal, F handler, const std::shared_ptr<AppCore>& core,
             std::uint64_t id) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new SignalTarget{core, id}, free_target,
                        GConnectFlags(0));
}

// ---- Page files ------------------------------------------------------------------------

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto core = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
  std::optional<detail::ServedPage> file;
  if (core) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    file = detail::serve_request(*core, uri ? uri : "");
  }
  if (!file) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  const gsize size = file->bytes.size();
  GBytes* bytes = g_bytes_new(file->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!file->csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", file->csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// ---- Refusals ---------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      // This also decides the first load that create_window starts, so a window's page has to lie
      // under the app's origin like any later target.
      if (own_uri(webkit_uri_request_get_uri(req))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      // TRUE ends the signal: the decision has been made above and the default handler must not
      // make another.
      return TRUE;
    }
    // Refused whatever the target is, pages of the app's own origin included.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
    default:
      return FALSE;  // the default: show what the own scheme answered
  }
}

// Null tells WebKit that no view is made for a page's request to open a window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no menu
}

// ---- The bridge ---------------------------------------------------------------------------

struct PendingReply {
  // Two references taken in on_bridge_message. Copies of this struct share them and do not count,
  // so finish_reply may run only once per message; after the handler has the call,
  // Responder::State::settle sees to that.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Answers the page and gives both references back; runs on the UI thread. The first character
// carries the outcome for the bridge script: a success value of null arrives as "1null", a failure
// as "0" and its text. After "1" the script parses the rest, so text that is not JSON turns into a
// rejection.
void finish_reply(PendingReply p, bool ok, const std::string& text) {
  std::string answer(ok ? "1" : "0");
  answer += text;
  JSCValue* v = jsc_value_new_string(p.context, answer.c_str());
  webkit_script_message_reply_return_value(p.reply, v);
  g_object_unref(v);
  webkit_script_message_reply_unref(p.reply);
  g_object_unref(p.context);
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto core = lock_app(data);
  PendingReply pending{webkit_script_message_reply_ref(reply),
                       static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)))};
  if (!core) {
    finish_reply(pending, false, std::string(kBadCall));
    return TRUE;
  }
  NativeWindow* w = find_window(*core, target_id(data));
  if (!w || !own_uri(webkit_web_view_get_uri(w->view))) {
    finish_reply(pending, false, std::string(kForeignOrigin));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    finish_reply(pending, false, std::string(kBadCall));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  const std::string message = text ? text : "";
  g_free(text);
  // The answer may come from any thread; it is handed to the page on the
  // UI thread. Once the loop has ended the reply is left alone.
  std::weak_ptr<AppCore> weak = core;
  detail::dispatch_call(core, detail::window_handle(core, *w), message, [weak, pending](bool ok, std::string answer) {
    auto app = weak.lock();
    if (!app) return;
    app->ui->push([pending, ok, answer = std::move(answer)] { finish_reply(pending, ok, answer); });
  });
  return TRUE;
}

// ---- Window signals ------------------------------------------------------------------------

void emit_window_event(const std::shared_ptr<AppCore>& core, const NativeWindow& w, WindowEvent& e) {
  detail::emit_window_event(*core, detail::window_handle(core, w), e);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto core = lock_app(data);
  if (!core) return FALSE;
  NativeWindow* w = find_window(*core, target_id(data));
  if (!w) return FALSE;
  WindowEvent e{WindowEvent::Kind::CloseRequested};
  emit_window_event(core, *w, e);
  return e.close_prevented ? TRUE : FALSE;  // FALSE: GTK destroys the window
}

void on_destroy(GtkWidget*, gpointer data) {
  auto core = lock_app(data);
  if (!core) return;
  NativeWindow* w = find_window(*core, target_id(data));
  if (!w) return;
  NativeWindow gone = *w;
  core->native->windows.erase(gone.id);
  WindowEvent e{WindowEvent::Kind::Destroyed};
  emit_window_event(core, gone, e);
  if (core->native->windows.empty() && core->native->running) detail::request_exit(core, std::nullopt);
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto core = lock_app(data);
  if (!core) return FALSE;
  NativeWindow* w = find_window(*core, target_id(data));
  if (!w) return FALSE;
  WindowEvent e{event->in ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused};
  emit_window_event(core, *w, e);
  // FALSE lets GTK's own focus handling run as well.
  return FALSE;
}

GdkRGBA to_gdk(Rgba c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// Never below 1, because the result is used as a divisor.
int scale_of(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

// Logical pixels for a physical count (GTK places and sizes windows in
// logical pixels).
int to_logical(int physical, int scale) { return physical / scale; }

// The X server's time, for focus requests the window manager should not
// take for focus stealing.
guint32 server_time(GtkWidget* w) {
  // A window that was never realized has no GdkWindow, and the current-time constant is used
  // instead.
  GdkWindow* gw = gtk_widget_get_window(w);
  if (gw && GDK_IS_X11_WINDOW(gw)) return gdk_x11_get_server_time(gw);
  return GDK_CURRENT_TIME;
}

// The 32-bit items of a window property of `type` (at most `max`); empty
// when it is absent or of another type.
std::vector<unsigned long> card_items(Display* dpy, ::Window w, Atom prop, Atom type, long max) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(dpy, w, prop, 0, max, False, type, &actual, &format, &count, &after, &data) == Success &&
      actual == type && format == 32 && data) {
    // Xlib hands 32-bit items over as longs, sign-extended.
    const auto* items = reinterpret_cast<unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) out.push_back(items[i] & 0xFFFFFFFFUL);
  }
  if (data) XFree(data);
  return out;
}

// A window property of one 32-bit item; none when absent.
std::optional<unsigned long> card_property(Display* dpy, ::Window w, Atom prop, Atom type) {
  auto items = card_items(dpy, w, prop, type, 1);
  if (items.size() != 1) return std::nullopt;
  return items.front();
}

// _NET_WM_DESKTOP of a window shown on every desktop.
constexpr unsigned long kAllDesktops = 0xFFFFFFFF;

// A realized window as the X server and its window manager have it.
struct XPlace {
  GdkDisplay* display = nullptr;
  Display* dpy = nullptr;
  ::Window xid = None;
  bool iconic = false;    // minimised by the window manager
  bool viewable = false;  // mapped, and every ancestor (the frame) mapped
  bool on_current_desktop = true;
  std::optional<unsigned long> current_desktop;
};

std::optional<XPlace> x_place(GtkWidget* widget) {
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return std::nullopt;
  XPlace p;
  p.display = gdk_window_get_display(gw);
  p.dpy = gdk_x11_display_get_xdisplay(p.display);
  p.xid = gdk_x11_window_get_xid(gw);
  auto atom = [&](const char* name) { return gdk_x11_get_xatom_by_name_for_display(p.display, name); };
  const Atom wm_state = atom("WM_STATE");
  const auto state = card_items(p.dpy, p.xid, wm_state, wm_state, 2);
  const auto net_state = card_items(p.dpy, p.xid, atom("_NET_WM_STATE"), XA_ATOM, 64);
  auto has_state = [&](const char* name) {
    return std::find(net_state.begin(), net_state.end(), atom(name)) != net_state.end();
  };
  XWindowAttributes a{};
  p.viewable = XGetWindowAttributes(p.dpy, p.xid, &a) != 0 && a.map_state == IsViewable;
  const auto desktop = card_property(p.dpy, p.xid, atom("_NET_WM_DESKTOP"), XA_CARDINAL);
  p.current_desktop = card_property(p.dpy, DefaultRootWindow(p.dpy), atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
  // Without desktops (no window manager, or one without them) every window
  // is on the current one.
  p.on_current_desktop = !desktop || !p.current_desktop || *desktop == kAllDesktops ||
                         *desktop == *p.current_desktop || has_state("_NET_WM_STATE_STICKY");
  // (No error trap: only this realized window and the root are asked, and a
  // trap would swap the process's error handler under the key grab's.)
  // A window manager may keep the windows of other desktops in the iconic
  // state too; only _NET_WM_STATE_HIDDEN says minimised wherever it is.
  p.iconic = has_state("_NET_WM_STATE_HIDDEN") ||
             (p.on_current_desktop && !state.empty() && state.front() == IconicState);
  return p;
}

bool is_iconified(GtkWidget* w) {
  auto p = x_place(w);
  return p && p->iconic;
}

// Asks the window manager to put the window on `desktop` (kAllDesktops:
// on every one).
void request_desktop(const XPlace& p, unsigned long desktop) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = p.xid;
  ev.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(p.display, "_NET_WM_DESKTOP");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(desktop);
  ev.xclient.data.l[1] = 2;  // source: a pager or tool acting for the user
  XSendEvent(p.dpy, DefaultRootWindow(p.dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(p.dpy);
}

// The picture of a PNG; null when there is none or it does not decode.
GdkPixbuf* decode_png(const std::vector<std::uint8_t>& png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* out = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    out = gdk_pixbuf_loader_get_pixbuf(loader);
    if (out) g_object_ref(out);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

}  // namespace

// ---- Building and running ----------------------------------------------------------------------

Result<App, ShellError> Builder::build(AppConfig config) {
  auto core = parts_->core;
  const unsigned workers = parts_->workers;
  parts_ = std::make_shared<Parts>();  // a builder builds once
  core->config = std::move(config);

  if (!display_opened) {
    // Key grabs and the foreground check speak X11; on a Wayland session
    // the shell runs through the session's X server.
    XInitThreads();
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* d = std::getenv("DISPLAY");
      return Err(ShellError::no_display(std::string("cannot open display ") + (d ? d : "(DISPLAY unset)")));
    }
    display_opened = true;
  }

  auto* native = new Native();
  core->native.reset(native);
  native->window_icon = decode_png(core->config.window_icon);

  std::weak_ptr<AppCore> weak = core;
  core->ui = std::make_unique<detail::UiQueue>([weak] {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          if (auto c = static_cast<std::weak_ptr<AppCore>*>(data)->lock()) c->ui->drain();
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<AppCore>(weak), [](gpointer data) { delete static_cast<std::weak_ptr<AppCore>*>(data); });
  });

  native->context = webkit_web_context_new_ephemeral();
  // The web processes run in the engine's sandbox, except under root, for
  // whom it cannot set up its namespaces.
  if (geteuid() != 0) webkit_web_context_set_sandbox_enabled(native->context, TRUE);
  webkit_web_context_set_cache_model(native->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(native->context);
  const std::string scheme(kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(native->context, scheme.c_str(), serve_page,
                                         new std::weak_ptr<AppCore>(weak),
                                         [](gpointer p) { delete static_cast<std::weak_ptr<AppCore>*>(p); });

  core->pool = std::make_unique<detail::WorkerPool>(workers);
  return App(core);
}

Result<int, ShellError> App::run(RunEventHandler on_run) {
  Native& n = *core_->native;
  if (n.running || core_->ui->closed()) return Err(ShellError::loop_ended());
  detail::begin_run(*this, *core_, std::move(on_run));
  if (!n.quitting) gtk_main();
  detail::end_run(*this, *core_);
  // Windows and trays go with the loop; no destroy events are sent for them.
  std::vector<GtkWidget*> widgets;
  for (auto& [id, w] : n.windows) widgets.push_back(w.window);
  n.windows.clear();
  for (GtkWidget* w : widgets) gtk_widget_destroy(w);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  for (auto& [id, t] : n.trays) {
    gtk_status_icon_set_visible(t.icon, FALSE);
    g_object_unref(t.icon);
    gtk_widget_destroy(t.menu);
    g_object_unref(t.menu);
  }
#pragma GCC diagnostic pop
  n.trays.clear();
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return detail::run_result(*core_);
}

// ---- Windows ---------------------------------------------------------------------------------

std::optional<Window> App::window(const std::string& label) const {
  return detail::labelled_window(core_, core_->native->windows, label);
}

std::vector<Window> App::windows() const { return detail::all_windows(core_, core_->native->windows); }

namespace {

void add_script(WebKitUserContentManager* content, const char* source) {
  // Only the top frame gets the script, so subframes have no bridge object. The two null lists set
  // no limit by address: it runs in whatever page the view loads.
  WebKitUserScript* s = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, s);
  webkit_user_script_unref(s);
}

void set_background(NativeWindow& w, Rgba bg) {
  GdkRGBA c = to_gdk(bg);
  // Both layers get the colour: the view paints its own background, and the window's style covers
  // what the view leaves bare.
  webkit_web_view_set_background_color(w.view, &c);
  GtkCssProvider* css = gtk_css_provider_new();
  char buf[96];
  std::snprintf(buf, sizeof buf, "window { background-color: rgba(%d,%d,%d,%.3f); }", bg.r, bg.g, bg.b,
                bg.a / 255.0);
  gtk_css_provider_load_from_data(css, buf, -1, nullptr);
  // Added to this window's style context alone, so other windows keep their look.
  gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace

Result<Window, ShellError> App::create_window(WindowSettings s) const {
  auto core = core_;
  auto r = run_on_ui([&]() -> Result<Window, ShellError> {
    Native& n = *core->native;
    if (n.quitting) return Err(ShellError::loop_ended());
    for (auto& [id, w] : n.windows) {
      if (w.label == s.label) return Err(ShellError::label_taken(s.label));
    }
    NativeWindow w;
    w.id = n.next_id++;
    w.label = s.label;
    w.resizable = s.resizable;
    w.all_workspaces = s.all_workspaces;

    w.content = webkit_user_content_manager_new();
    add_script(w.content, kBridgeScript);
    if (!s.init_script.empty()) add_script(w.content, s.init_script.c_str());
    webkit_user_content_manager_register_script_message_handler_with_reply(w.content, kMessageHandler, nullptr);
    connect(w.content, kSignalReply, on_bridge_message, core, w.id);

    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", n.context, "user-content-manager",
                                          w.content, nullptr));
    g_object_unref(w.content);  // the view holds it
    WebKitSettings* ws = webkit_web_view_get_settings(w.view);
    webkit_settings_set_enable_developer_extras(ws, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(ws, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(ws, FALSE);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(w.view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(w.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(w.window);
    gtk_window_set_title(gw, s.title.c_str());
    gtk_window_set_decorated(gw, s.decorations);
    gtk_window_set_resizable(gw, s.resizable);
    gtk_window_set_keep_above(gw, s.always_on_top);
    gtk_window_set_skip_taskbar_hint(gw, s.skip_taskbar);
    gtk_window_set_skip_pager_hint(gw, s.skip_taskbar);
    if (s.all_workspaces) gtk_window_stick(gw);
    if (n.window_icon) gtk_window_set_icon(gw, n.window_icon);
    gtk_window_set_focus_on_map(gw, s.focused);
    // Asked for before the window is mapped: _NET_WM_DESKTOP is every
    // desktop from the start.
    if (s.all_workspaces) gtk_window_stick(gw);
    if (s.centered) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
    if (s.inner_size) gtk_window_set_default_size(gw, s.inner_size->width, s.inner_size->height);
    if (s.min_inner_size) {
      GdkGeometry geo{};
      geo.min_width = s.min_inner_size->width;
      geo.min_height = s.min_inner_size->height;
      gtk_window_set_geometry_hints(gw, nullptr, &geo, GDK_HINT_MIN_SIZE);
    }
    if (s.background) set_background(w, *s.background);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    gtk_widget_show(GTK_WIDGET(w.view));
    connect(w.window, "delete-event", on_delete, core, w.id);
    connect(w.window, "destroy", on_destroy, core, w.id);
    connect(w.window, "focus-in-event", on_focus, core, w.id);
    connect(w.window, "focus-out-event", on_focus, core, w.id);

    const std::string uri = detail::page_uri(s.page);
    webkit_web_view_load_uri(w.view, uri.c_str());
    n.windows[w.id] = w;
    if (s.visible) {
      gtk_widget_show(w.window);
      if (s.focused) gtk_widget_grab_focus(GTK_WIDGET(w.view));
    }
    return detail::window_handle(core, w);
  });
  if (!r) return Err(r.error());
  return std::move(*r);
}

namespace {

// Runs op on the window on the UI thread; the window must still exist.
template <class F>
auto with_window(const std::shared_ptr<WindowCore>& wc, F op) {
  return detail::with_record(
      wc->app, wc->id, [](AppCore& core) -> auto& { return core.native->windows; },
      ShellError::window_gone(wc->label), [&](NativeWindow& w, AppCore&) { return op(w); });
}

}  // namespace

Result<void, ShellError> Window::eval(std::string script) const {
  return with_window(core_, [&](NativeWindow& w) -> Result<void, ShellError> {
    // No callback is given, so success means only that the script was handed to the engine; its
    // result and any exception go unreported.
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
  });
}

Result<void, ShellError> Window::set_position(PhysicalPosition p) const {
  return with_window(core_, [&](NativeWindow& w) -> Result<void, ShellError> {
    const int s = scale_of(w.window);
    // The division rounds toward zero: at scale 2 a physical x of 101 becomes 50, which is
    // physical 100.
    gtk_window_move(GTK_WINDOW(w.window), to_logical(p.x, s), to_logical(p.y, s));
    return {};
  });
}

Result<void, ShellError> Window::set_size(PhysicalSize size) const {
  return with_window(core_, [&](NativeWindow& w) -> Result<void, ShellError> {
    const int s = scale_of(w.window);
    // GTK needs sizes above zero. At scale 2 a width of 1 would divide to 0 and is raised to 1; a
    // width of 801 becomes 400.
    const int lw = std::max(1, to_logical(size.width, s));
    const int lh = std::max(1, to_logical(size.height, s));
    GtkWindow* gw = GTK_WINDOW(w.window);
    gtk_window_set_default_size(gw, lw, lh);
    // A window the user may not resize takes its size from its content.
    if (!w.resizable) gtk_widget_set_size_request(GTK_WIDGET(w.view), lw, lh);
    gtk_window_resize(gw, lw, lh);
    return {};
  });
}

Result<void, ShellError> Window::unminimize() const {
  return with_window(core_, [&](NativeWindow& w) -> Result<void, ShellError> {
    gtk_window_deiconify(GTK_WINDOW(w.window));
    return {};
  });
}

Result<void, ShellError> Window::show() const {
  return with_window(core_, [&](NativeWindow& w) -> Result<void, ShellError> {
    gtk_widget_show(w.window);
    // A window that has been sent to another desktop is shown, for GTK,
    // already: it is brought back to the current one (or to every one).
    auto p = x_place(w.window);
    if (p && !p->on_current_desktop) {
      request_desktop(*p, w.all_workspaces ? kAllDesktops : *p->current_desktop);
    }
    return {};
  });
}

Result<void, ShellError> Window::hide() const {
  return with_window(core_, [&](NativeWindow& w) -> Result<void, ShellError> {
    gtk_widget_hide(w.window);
    return {};
  });
}

Result<void, ShellError> Window::set_focus() const {
  return with_window(core_, [&](NativeWindow& w) -> Result<void, ShellError> {
    // Returns success without doing anything. Presenting would otherwise show a hidden window or
    // restore a minimised one.
    if (!gtk_widget_get_visible(w.window) || is_iconified(w.window)) return {};
    gtk_window_present_with_time(GTK_WINDOW(w.window), server_time(w.window));
    gtk_widget_grab_focus(GTK_WIDGET(w.view));
    return {};
  });
}

Result<void, ShellError> Window::set_always_on_top(bool on) const {
  return with_window(core_, [&](NativeWindow& w) -> Result<void, ShellError> {
    gtk_window_set_keep_above(GTK_WINDOW(w.window), on);
    GdkWindow* gw = gtk_widget_get_window(w.window);
    // Keep-above is a request to the window manager; the raise brings a visible window forward as
    // well. Switching it off does not restack.
    if (on && gw && gtk_widget_get_visible(w.window)) gdk_window_raise(gw);
    return {};
  });
}

Result<void, ShellError> Window::destroy() const {
  return with_window(core_, [&](NativeWindow& w) -> Result<void, ShellError> {
    // on_destroy runs inside this call and erases the entry, so `w` must not be used after it.
    gtk_widget_destroy(w.window);  // the destroy handler forgets it
    return {};
  });
}

Result<bool, ShellError> Window::is_minimized() const {
  return with_window(core_, [&](NativeWindow& w) -> Result<bool, ShellError> { return is_iconified(w.window); });
}

Result<bool, ShellError> Window::is_visible() const {
  return with_window(core_, [&](NativeWindow& w) -> Result<bool, ShellError> {
    if (!gtk_widget_get_visible(w.window)) return false;
    // What the window manager did: minimised, or on another desktop, or
    // not mapped (yet) is not visible.
    auto p = x_place(w.window);
    return p && p->viewable && !p->iconic && p->on_current_desktop;
  });
}

Result<std::pair<PhysicalPosition, PhysicalSize>, ShellError> Window::frame() const {
  using Frame = std::pair<PhysicalPosition, PhysicalSize>;
  return with_window(core_, [&](NativeWindow& w) -> Result<Frame, ShellError> {
    GdkWindow* gw = gtk_widget_get_window(w.window);
    // A window created hidden and not shown so far has no GdkWindow, and so no frame to report.
    if (!gw) return Err(ShellError::failed("window `" + w.label + "` is not realized"));
    const int s = scale_of(w.window);
    GdkRectangle r{};
    // The extents include the window manager's frame and come in logical pixels. At scale 2, 800 x
    // 600 at (10, 20) is returned as 1600 x 1200 at (20, 40).
    gdk_window_get_frame_extents(gw, &r);
    return Frame{PhysicalPosition{r.x * s, r.y * s}, PhysicalSize{r.width * s, r.height * s}};
  });
}

// ---- Monitors and the foreground --------------------------------------------------------------

namespace {

Monitor monitor_of(GdkMonitor* m) {
  GdkRectangle r{};
  gdk_monitor_get_geometry(m, &r);
  const int s = std::max(1, gdk_monitor_get_scale_factor(m));
  Monitor out;
  const char* model = gdk_monitor_get_model(m);
  out.name = model ? model : "";
  out.position = {r.x * s, r.y * s};
  // GDK reports logical pixels: a monitor given as 1920 x 1080 with scale 2 becomes 3840 x 2160.
  out.size = {r.width * s, r.height * s};
  out.scale_factor = s;
  return out;
}

}  // namespace

Result<std::vector<Monitor>, ShellError> App::monitors() const {
  return run_on_ui([] {
    std::vector<Monitor> out;
    GdkDisplay* d = gdk_display_get_default();
    const int n = d ? gdk_display_get_n_monitors(d) : 0;
    for (int i = 0; i < n; ++i) {
      if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(monitor_of(m));
    }
    return out;
  });
}

Result<std::optional<Monitor>, ShellError> App::primary_monitor() const {
  return run_on_ui([]() -> std::optional<Monitor> {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
    // The system may name no primary monitor; that is a successful empty answer, not an error.
    if (!m) return std::nullopt;
    return monitor_of(m);
  });
}

Result<bool, ShellError> App::foreground_is_foreign() const {
  return run_on_ui([]() -> bool {
    GdkDisplay* gd = gdk_display_get_default();
    if (!gd || !GDK_IS_X11_DISPLAY(gd)) return false;
    Display* dpy = gdk_x11_display_get_xdisplay(gd);
    const Atom active_atom = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    const Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
    // Another program's window can vanish between two requests, and an untrapped X error would end
    // the process. Nothing between here and the pop may return from the outer lambda.
    gdk_x11_display_error_trap_push(gd);
    auto active = card_property(dpy, DefaultRootWindow(dpy), active_atom, XA_WINDOW);
    bool foreign = false;
    if (active && *active != None) {
      const pid_t self = getpid();
      auto ours = [&](::Window w) {
        // First the windows GDK knows on this display, then the process id the window publishes. A
        // window without that property counts as not ours.
        if (gdk_x11_window_lookup_for_display(gd, w)) return true;
        auto pid = card_property(dpy, w, pid_atom, XA_CARDINAL);
        return pid && static_cast<pid_t>(*pid) == self;
      };
      ::Window w = *active;
      if (!ours(w)) {
        // The root owner: the end of the transient-for chain.
        ::Window owner = None;
        // The hints are set by other programs and could form a ring, such as A for B and B for A;
        // sixteen steps end the walk.
        for (int i = 0; i < 16; ++i) {
          ::Window up = None;
          if (!XGetTransientForHint(dpy, w, &up) || up == None || up == w) break;
          // `w` moves up for the next step, and `owner` records that at least one parent was
          // found.
          owner = w = up;
        }
        // Another program's dialog that is transient for one of our windows has an owner of ours,
        // so the answer is false. Without any hint the owner stays None and the active window
        // itself is foreign.
        foreign = owner == None || !ours(owner);
      }
    }
    gdk_x11_display_error_trap_pop_ignored(gd);
    return foreign;
  });
}

// ---- Tray ------------------------------------------------------------------------------------------

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

NativeTray* find_tray(AppCore& core, std::uint64_t id) { return detail::find_record(core.native->trays, id); }

Result<GdkPixbuf*, ShellError> pixbuf_of(const TrayPicture& p) {
  // 32 * 32 * 4 = 4096 bytes, the only length accepted.
  constexpr std::size_t kBytes = std::size_t{kTrayPictureSide} * kTrayPictureSide * 4;
  if (p.rgba.size() != kBytes) {
    return Err(ShellError::failed("tray picture must be 32 x 32 RGBA (" + std::to_string(kBytes) +
                                  " bytes), got " + std::to_string(p.rgba.size())));
  }
  // Copies the pixels, so the picture may go away while the icon still uses the pixbuf. One row is
  // 32 * 4 = 128 bytes. The caller owns the returned pixbuf and must unref it.
  GBytes* bytes = g_bytes_new(p.rgba.data(), p.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kTrayPictureSide,
                                            kTrayPictureSide, kTrayPictureSide * 4);
  g_bytes_unref(bytes);
  return pb;
}

TrayEvent::Button button_of(guint b) {
  // X counts the middle button as 2 and the right one as 3.
  switch (b) {
    case 1: return TrayEvent::Button::Left;
    case 2: return TrayEvent::Button::Middle;
    case 3: return TrayEvent::Button::Right;
    default: return TrayEvent::Button::Other;
  }
}

gboolean on_tray_button(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
  auto core = lock_app(data);
  if (!core) return FALSE;
  NativeTray* t = find_tray(*core, target_id(data));
  if (!t) return FALSE;
  TrayEvent e;
  e.button = button_of(ev->button);
  // GDK sends a double click as press, release, press, double press, release. The handler thus
  // sees Down, Up, Down, DoubleClick, Up, and must expect plain clicks around the double one.
  if (ev->type == GDK_2BUTTON_PRESS) {
    e.kind = TrayEvent::Kind::DoubleClick;
  } else if (ev->type == GDK_3BUTTON_PRESS) {
    // The extra triple-press event is swallowed; the ordinary press and release that surround it
    // are still reported as clicks.
    return TRUE;
  } else {
    e.kind = TrayEvent::Kind::Click;
    e.state = ev->type == GDK_BUTTON_RELEASE ? TrayEvent::ButtonState::Up : TrayEvent::ButtonState::Down;
  }
  // The menu opens on release only, so a press reaches the application's handler before any menu
  // is up.
  const bool released = e.kind == TrayEvent::Kind::Click && e.state == TrayEvent::ButtonState::Up;
  if (released && (e.button == TrayEvent::Button::Right ||
                   (e.button == TrayEvent::Button::Left && t->menu_on_left_click))) {
    gtk_menu_popup(GTK_MENU(t->menu), nullptr, nullptr, gtk_status_icon_position_menu, t->icon, ev->button,
                   ev->time);
  }
  if (t->on_icon) {
    App app(core);
    TrayEventHandler h = t->on_icon;  // a copy: the handler may change the tray
    h(app, e);
  }
  return TRUE;  // the default handlers (activate, the menu on press) stay out
}

void on_menu_item(GtkMenuItem* item, gpointer data) {
  auto core = lock_app(data);
  if (!core) return;
  NativeTray* t = find_tray(*core, target_id(data));
  if (!t || !t->on_menu) return;
  // Attached to the item in create_tray and owned by it; the call below makes a string of it for
  // the handler.
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zelm-id"));
  App app(core);
  // A copy, as in on_tray_button, so the handler object stays alive while it runs.
  MenuEventHandler h = t->on_menu;
  h(app, id ? id : "");
}

template <class F>
auto with_tray(const std::shared_ptr<TrayCore>& tc, F op) {
  return detail::with_record(
      tc->app, tc->id, [](AppCore& core) -> auto& { return core.native->trays; }, detail::tray_gone(),
      [&](NativeTray& t, AppCore&) { return op(t); });
}

GtkWidget* item_widget(NativeTray& t, const std::string& id) {
  for (auto& [iid, w] : t.items) {
    // Among items with the same id the first in the menu is found. An empty id matches nothing, so
    // separators cannot be addressed.
    if (!iid.empty() && iid == id) return w;
  }
  return nullptr;
}

}  // namespace

Result<TrayIcon, ShellError> App::create_tray(TraySettings s, TrayEventHandler on_icon,
                                              MenuEventHandler on_menu) const {
  auto core = core_;
  auto r = run_on_ui([&]() -> Result<TrayIcon, ShellError> {
    auto pb = pixbuf_of(s.picture);
    if (!pb) return Err(pb.error());
    Native& n = *core->native;
    NativeTray t;
    t.id = n.next_id++;
    t.menu_on_left_click = s.menu_on_left_click;
    t.on_icon = std::move(on_icon);
    t.on_menu = std::move(on_menu);
    t.menu = gtk_menu_new();
    g_object_ref_sink(t.menu);
    for (const TrayMenuEntry& e : s.menu) {
      GtkWidget* item = nullptr;
      if (e.separator) {
        item = gtk_separator_menu_item_new();
        t.items.emplace_back("", item);
      } else {
        item = gtk_menu_item_new_with_label(e.text.c_str());
        gtk_widget_set_sensitive(item, e.enabled);
        g_object_set_data_full(G_OBJECT(item), "zelm-id", g_strdup(e.id.c_str()), g_free);
        connect(item, "activate", on_menu_item, core, t.id);
        t.items.emplace_back(e.id, item);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(t.menu), item);
      gtk_widget_show(item);
    }
    // Hidden until it is complete.
    t.icon = GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON, "visible", FALSE, nullptr));
    gtk_status_icon_set_name(t.icon, s.id.c_str());
    gtk_status_icon_set_title(t.icon, s.id.c_str());
    gtk_status_icon_set_from_pixbuf(t.icon, *pb);
    g_object_unref(*pb);
    gtk_status_icon_set_tooltip_text(t.icon, s.tooltip.c_str());
    connect(t.icon, "button-press-event", on_tray_button, core, t.id);
    connect(t.icon, "button-release-event", on_tray_button, core, t.id);
    gtk_status_icon_set_visible(t.icon, TRUE);
    const std::uint64_t id = t.id;
    n.trays[id] = std::move(t);
    return detail::tray_handle(core, id);
  });
  if (!r) return Err(r.error());
  return std::move(*r);
}

Result<void, ShellError> TrayIcon::set_picture(TrayPicture picture) const {
  return with_tray(core_, [&](NativeTray& t) -> Result<void, ShellError> {
    // A picture of the wrong length is refused here and the icon keeps the one it has.
    auto pb = pixbuf_of(picture);
    if (!pb) return Err(pb.error());
    gtk_status_icon_set_from_pixbuf(t.icon, *pb);
    g_object_unref(*pb);
    return {};
  });
}

Result<void, ShellError> TrayIcon::set_tooltip(std::string text) const {
  return with_tray(core_, [&](NativeTray& t) -> Result<void, ShellError> {
    gtk_status_icon_set_tooltip_text(t.icon, text.c_str());
    return {};
  });
}

std::optional<TrayMenuItem> TrayIcon::item(const std::string& id) const {
  // Only tests that the item exists now. The handle returned keeps the id, and each of its calls
  // searches for the widget again.
  auto r = with_tray(core_, [&](NativeTray& t) -> Result<bool, ShellError> { return item_widget(t, id) != nullptr; });
  if (!r || !*r) return std::nullopt;
  return TrayMenuItem(core_, id);
}

Result<TrayIcon::Shown, ShellError> TrayIcon::shown() const {
  return with_tray(core_, [&](NativeTray& t) -> Result<Shown, ShellError> {
    Shown out;
    // GTK returns a new string that must be freed, or null when there is no tooltip, which is
    // reported as empty text.
    gchar* tip = gtk_status_icon_get_tooltip_text(t.icon);
    out.tooltip = tip ? tip : "";
    g_free(tip);
    // Borrowed from the icon, so it is not unreferenced here. Without a pixbuf the picture stays
    // empty.
    if (GdkPixbuf* pb = gtk_status_icon_get_pixbuf(t.icon)) {
      const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
      const int stride = gdk_pixbuf_get_rowstride(pb), ch = gdk_pixbuf_get_n_channels(pb);
      const guint8* px = gdk_pixbuf_read_pixels(pb);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // Rows are stepped by the stride, since a pixbuf may pad them beyond width times
          // channels.
          const guint8* p = px + y * stride + x * ch;
          // A pixbuf without an alpha channel is reported as opaque, so the result has four bytes
          // per pixel either way.
          out.picture.rgba.insert(out.picture.rgba.end(), {p[0], p[1], p[2], ch == 4 ? p[3] : guint8{255}});
        }
      }
    }
    for (auto& [id, w] : t.items) {
      TrayMenuEntry e;
      if (id.empty()) {
        e.separator = true;
      } else {
        e.id = id;
        const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
        e.text = label ? label : "";
        e.enabled = gtk_widget_get_sensitive(w) != FALSE;
      }
      out.menu.push_back(std::move(e));
    }
    // A snapshot: the value changes when a system tray appears or goes away.
    out.embedded = gtk_status_icon_is_embedded(t.icon) != FALSE;
    return out;
  });
}

Result<void, ShellError> TrayMenuItem::set_text(std::string text) const {
  return with_tray(tray_, [&](NativeTray& t) -> Result<void, ShellError> {
    GtkWidget* w = item_widget(t, id_);
    if (!w) return Err(detail::no_item(id_));
    gtk_menu_item_set_label(GTK_MENU_ITEM(w), text.c_str());
    return {};
  });
}

Result<void, ShellError> TrayMenuItem::set_enabled(bool on) const {
  return with_tray(tray_, [&](NativeTray& t) -> Result<void, ShellError> {
    GtkWidget* w = item_widget(t, id_);
    if (!w) return Err(detail::no_item(id_));
    gtk_widget_set_sensitive(w, on);
    return {};
  });
}

Result<std::string, ShellError> TrayMenuItem::text() const {
  return with_tray(tray_, [&](NativeTray& t) -> Result<std::string, ShellError> {
    GtkWidget* w = item_widget(t, id_);
    if (!w) return Err(detail::no_item(id_));
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    return std::string(label ? label : "");
  });
}

Result<bool, ShellError> TrayMenuItem::enabled() const {
  return with_tray(tray_, [&](NativeTray& t) -> Result<bool, ShellError> {
    GtkWidget* w = item_widget(t, id_);
    if (!w) return Err(detail::no_item(id_));
    return gtk_widget_get_sensitive(w) != FALSE;
  });
}

#pragma GCC diagnostic pop

}  // namespace zelm::shell
