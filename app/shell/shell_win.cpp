// The shell on Win32.
//
// The loop is a plain GetMessageW loop on the thread that runs App::run.
// One hidden top-level window of the shell's own (the host) takes the
// wake-ups of the UI-thread queue, the tray icons' callback messages, the
// tray menus' commands and the "TaskbarCreated" broadcast, after which the
// icons are added again (a message-only window would get no broadcasts).
// Every window of the application is a native window of one class; its
// page view comes from the web-view seam (webview_win.h) and fills its
// client area. Window procedures find their application through the UI
// thread's running App and their window through the id kept in the window.
//
// Sizes given in logical pixels are scaled by the DPI of the monitor the
// window opens on; positions and sizes given in physical pixels are used as
// they are (the process is made per-monitor DPI aware when it is built).
// Virtual desktops are asked through IVirtualDesktopManager where the
// system has it; without it every window counts as on the current desktop.
// Text is UTF-8 in the interface and UTF-16 towards Win32.
#include "app/shell/shell_backend.h"
#include "app/shell/shell_core.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "app/shell/shell_win.h"
#include "app/shell/webview_win.h"
#include "platform/support_win.h"

namespace zelm::shell {

namespace {

using win::kHostClass;
using win::kMaxTrayEntries;
using win::kMaxTrays;
using win::kTrayMessage;
using win::kWakeMessage;
using win::kWindowClass;
using win::kWindowIconResource;

// A window without an inner size opens at this size (logical pixels).
constexpr LogicalSize kDefaultInner{800, 600};
constexpr UINT kBaseDpi = 96;
// The tooltip's room in NOTIFYICONDATAW, without its terminator.
constexpr std::size_t kTooltipChars = 127;

using os::win::to_utf8;
using os::win::to_wide;

std::string last_error_text(const std::string& what) {
  return what + " failed (os error " + std::to_string(::GetLastError()) + ")";
}

// ---- DPI: what this system offers ------------------------------------------------

template <class Fn>
Fn load_function(const wchar_t* dll, const char* name) {
  HMODULE m = ::GetModuleHandleW(dll);
  if (!m) m = ::LoadLibraryW(dll);
  if (!m) return nullptr;
  FARPROC p = ::GetProcAddress(m, name);
  // Through the generic function type, as GetProcAddress's result must be.
  return p ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p)) : nullptr;
}

struct DpiFunctions {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  using SetAwareness = HRESULT(WINAPI*)(int);
  using SetAware = BOOL(WINAPI*)();
  using ForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  using ForWindow = UINT(WINAPI*)(HWND);
  using Adjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  SetContext set_context = load_function<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext");
  SetAwareness set_awareness = load_function<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness");
  SetAware set_aware = load_function<SetAware>(L"user32.dll", "SetProcessDPIAware");
  ForMonitor for_monitor = load_function<ForMonitor>(L"shcore.dll", "GetDpiForMonitor");
  ForWindow for_window = load_function<ForWindow>(L"user32.dll", "GetDpiForWindow");
  Adjust adjust = load_function<Adjust>(L"user32.dll", "AdjustWindowRectExForDpi");
};

const DpiFunctions& dpi_functions() {
  static const DpiFunctions f;
  return f;
}

UINT system_dpi() {
  HDC dc = ::GetDC(nullptr);
  const int dpi = dc ? ::GetDeviceCaps(dc, LOGPIXELSX) : 0;
  if (dc) ::ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

UINT monitor_dpi(HMONITOR m) {
  UINT x = 0, y = 0;
  const auto& f = dpi_functions();
  if (m && f.for_monitor && SUCCEEDED(f.for_monitor(m, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x > 0) return x;
  return system_dpi();
}

UINT window_dpi(HWND h) {
  const auto& f = dpi_functions();
  if (f.for_window) {
    if (UINT d = f.for_window(h)) return d;
  }
  return monitor_dpi(::MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY));
}

int scaled(int logical, UINT dpi) { return ::MulDiv(logical, static_cast<int>(dpi), kBaseDpi); }

// The outer size of a window whose client area is `client` physical pixels.
SIZE outer_size(SIZE client, DWORD style, DWORD ex_style, UINT dpi) {
  RECT r{0, 0, client.cx, client.cy};
  const auto& f = dpi_functions();
  if (!(f.adjust && f.adjust(&r, style, FALSE, ex_style, dpi))) ::AdjustWindowRectEx(&r, style, FALSE, ex_style);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// ---- Menu texts ---------------------------------------------------------------------

// A menu shows "&x" as an underlined x: a text's own ampersands are doubled.
std::wstring menu_text(const std::string& text) {
  std::wstring out;
  for (wchar_t c : to_wide(text)) {
    out.push_back(c);
    if (c == L'&') out.push_back(L'&');
  }
  return out;
}

std::string menu_text_back(const std::wstring& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&' && i + 1 < text.size() && text[i + 1] == L'&') ++i;
    out.push_back(text[i]);
  }
  return to_utf8(out);
}

}  // namespace

// ---- The backend's data ---------------------------------------------------------------

struct NativeWindow {
  std::uint64_t id = 0;
  std::string label;
  HWND hwnd = nullptr;
  std::unique_ptr<win::PageView> view;
  DWORD style = 0;
  DWORD ex_style = 0;
  bool focus_on_show = true;
  bool all_workspaces = false;
  std::optional<LogicalSize> min_inner;
  HBRUSH background = nullptr;
};

struct NativeTray {
  std::uint64_t id = 0;
  UINT uid = 0;  // the icon's number towards the shell, 1 ...
  HICON icon = nullptr;
  std::wstring tooltip;
  HMENU menu = nullptr;
  std::vector<TrayMenuEntry> entries;  // ids and separators, in menu order
  bool menu_on_left_click = false;
  bool embedded = false;
  TrayEventHandler on_icon;
  MenuEventHandler on_menu;
};

struct Native : detail::LoopState {
  std::atomic<HWND> host{nullptr};
  std::map<std::uint64_t, NativeWindow> windows;
  std::map<std::uint64_t, NativeTray> trays;
  std::uint64_t next_id = 1;
  UINT next_tray_uid = 1;
  UINT taskbar_created = 0;
  HICON icon_big = nullptr;  // shared resources: never destroyed
  HICON icon_small = nullptr;
  IVirtualDesktopManager* desktops = nullptr;
  bool com_started = false;
};

void destroy_native(Native* n) { delete n; }

detail::LoopState& loop_state(AppCore& core) { return *core.native; }

void stop_loop(AppCore& core) {
  // The loop looks at the flag after every message; this one wakes it. (A
  // WM_QUIT would outlive the loop in the thread's queue and end the next
  // loop of the thread at once.)
  if (HWND host = core.native->host.load()) ::PostMessageW(host, WM_NULL, 0, 0);
  // An open tray menu holds the loop in its own until it closes.
  ::EndMenu();
}

namespace {

// The application whose loop runs on this thread: window procedures find
// it here (one loop per thread at a time).
thread_local std::weak_ptr<AppCore> t_running;

std::mutex g_factory_mutex;
std::function<win::PageViewResult(const win::PageRequest&)> g_factory;

win::PageViewResult make_page_view(const win::PageRequest& r) {
  std::function<win::PageViewResult(const win::PageRequest&)> f;
  {
    std::lock_guard lk(g_factory_mutex);
    f = g_factory;
  }
  return f ? f(r) : win::create_page_view(r);
}

NativeWindow* find_window(AppCore& core, std::uint64_t id) { return detail::find_record(core.native->windows, id); }

// Hands the event to the window-event handler; whether it refused the close.
bool emit_window_event(const std::shared_ptr<AppCore>& core, const Window& w, WindowEvent::Kind kind) {
  WindowEvent e{kind};
  detail::emit_window_event(*core, w, e);
  return e.close_prevented;
}

// ---- Virtual desktops ------------------------------------------------------------------

bool on_current_desktop(const Native& n, HWND h) {
  if (!n.desktops) return true;
  BOOL on = TRUE;
  if (FAILED(n.desktops->IsWindowOnCurrentVirtualDesktop(h, &on))) return true;
  return on != FALSE;
}

// Brings a window that is shown on every desktop to the desktop in front:
// the one of the foreground window, when that is on the current desktop
// (the interface names no current desktop of its own).
void follow_current_desktop(const Native& n, HWND h) {
  if (!n.desktops || on_current_desktop(n, h)) return;
  HWND front = ::GetForegroundWindow();
  if (!front || front == h || !on_current_desktop(n, front)) return;
  GUID desktop{};
  if (SUCCEEDED(n.desktops->GetWindowDesktopId(front, &desktop))) (void)n.desktops->MoveWindowToDesktop(h, desktop);
}

// ---- Window procedures ------------------------------------------------------------------

std::uint64_t window_id(HWND h) { return static_cast<std::uint64_t>(::GetWindowLongPtrW(h, GWLP_USERDATA)); }

LRESULT CALLBACK window_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
    ::SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    return ::DefWindowProcW(h, msg, wp, lp);
  }
  auto core = t_running.lock();
  NativeWindow* w = core && core->native ? find_window(*core, window_id(h)) : nullptr;
  if (!w) return ::DefWindowProcW(h, msg, wp, lp);

  switch (msg) {
    case WM_CLOSE:
      if (!emit_window_event(core, detail::window_handle(core, *w), WindowEvent::Kind::CloseRequested)) {
        ::DestroyWindow(h);
      }
      return 0;
    case WM_DESTROY: {
      NativeWindow gone = std::move(*w);
      core->native->windows.erase(gone.id);
      gone.view.reset();
      if (gone.background) ::DeleteObject(gone.background);
      (void)emit_window_event(core, detail::window_handle(core, gone), WindowEvent::Kind::Destroyed);
      if (core->native->windows.empty() && core->native->running) detail::request_exit(core, std::nullopt);
      return 0;
    }
    case WM_ACTIVATE: {
      const bool active = LOWORD(wp) != WA_INACTIVE;
      if (active && w->view) w->view->focus();
      (void)emit_window_event(core, detail::window_handle(core, *w),
                              active ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused);
      return 0;
    }
    case WM_SIZE:
      if (w->view) {
        RECT rc{};
        ::GetClientRect(h, &rc);
        w->view->fit(rc);
      }
      return 0;
    case WM_ERASEBKGND:
      if (w->background) {
        RECT rc{};
        ::GetClientRect(h, &rc);
        ::FillRect(reinterpret_cast<HDC>(wp), &rc, w->background);
        return 1;
      }
      break;
    case WM_GETMINMAXINFO:
      if (w->min_inner) {
        const UINT dpi = window_dpi(h);
        const SIZE outer = outer_size({scaled(w->min_inner->width, dpi), scaled(w->min_inner->height, dpi)},
                                      w->style, w->ex_style, dpi);
        auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
        mmi->ptMinTrackSize = POINT{outer.cx, outer.cy};
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      const auto* r = reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(h, msg, wp, lp);
}

NOTIFYICONDATAW notify_data(HWND host, const NativeTray& t) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = host;
  nid.uID = t.uid;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = kTrayMessage;
  nid.hIcon = t.icon;
  const std::size_t n = std::min(t.tooltip.size(), kTooltipChars);
  std::copy_n(t.tooltip.data(), n, nid.szTip);
  nid.szTip[n] = L'\0';
  return nid;
}

// Shows the tray's icon and tooltip as they are now: changes an icon the
// shell shows, adds one it does not (yet) show.
void sync_tray(HWND host, NativeTray& t) {
  NOTIFYICONDATAW nid = notify_data(host, t);
  if (t.embedded && ::Shell_NotifyIconW(NIM_MODIFY, &nid)) return;
  t.embedded = ::Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
}

void popup_menu(HWND host, HMENU menu) {
  POINT at{};
  ::GetCursorPos(&at);
  // The menu closes on a click elsewhere only while the host is in front;
  // the message after it lets the menu's loop end cleanly.
  ::SetForegroundWindow(host);
  ::TrackPopupMenuEx(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, host, nullptr);
  ::PostMessageW(host, WM_NULL, 0, 0);
}

std::optional<TrayEvent> tray_event_of(UINT mouse) {
  using K = TrayEvent::Kind;
  using B = TrayEvent::Button;
  using S = TrayEvent::ButtonState;
  switch (mouse) {
    case WM_LBUTTONDOWN: return TrayEvent{K::Click, B::Left, S::Down};
    case WM_LBUTTONUP: return TrayEvent{K::Click, B::Left, S::Up};
    case WM_LBUTTONDBLCLK: return TrayEvent{K::DoubleClick, B::Left, S::Up};
    case WM_RBUTTONDOWN: return TrayEvent{K::Click, B::Right, S::Down};
    case WM_RBUTTONUP: return TrayEvent{K::Click, B::Right, S::Up};
    case WM_RBUTTONDBLCLK: return TrayEvent{K::DoubleClick, B::Right, S::Up};
    case WM_MBUTTONDOWN: return TrayEvent{K::Click, B::Middle, S::Down};
    case WM_MBUTTONUP: return TrayEvent{K::Click, B::Middle, S::Up};
    case WM_MBUTTONDBLCLK: return TrayEvent{K::DoubleClick, B::Middle, S::Up};
    default: return std::nullopt;  // pointer moves and balloon notices
  }
}

void on_tray_message(const std::shared_ptr<AppCore>& core, HWND host, UINT uid, UINT mouse) {
  NativeTray* t = nullptr;
  for (auto& [id, tray] : core->native->trays) {
    if (tray.uid == uid) t = &tray;
  }
  auto e = tray_event_of(mouse);
  if (!t || !e) return;
  const bool released = e->kind == TrayEvent::Kind::Click && e->state == TrayEvent::ButtonState::Up;
  const bool menu = released && (e->button == TrayEvent::Button::Right ||
                                 (e->button == TrayEvent::Button::Left && t->menu_on_left_click));
  const HMENU hmenu = t->menu;
  if (t->on_icon) {
    App app(core);
    TrayEventHandler h = t->on_icon;  // a copy: the handler may change the tray
    h(app, *e);
  }
  if (menu) popup_menu(host, hmenu);
}

void on_menu_command(const std::shared_ptr<AppCore>& core, UINT command) {
  const UINT uid = command >> 8;
  const std::size_t index = command & 0xFF;
  for (auto& [id, t] : core->native->trays) {
    if (t.uid != uid) continue;
    if (index == 0 || index > t.entries.size() || t.entries[index - 1].separator || !t.on_menu) return;
    App app(core);
    MenuEventHandler h = t.on_menu;
    const std::string item = t.entries[index - 1].id;
    h(app, item);
    return;
  }
}

LRESULT CALLBACK host_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto core = t_running.lock();
  if (!core || !core->native || core->native->host.load() != h) return ::DefWindowProcW(h, msg, wp, lp);
  Native& n = *core->native;
  if (msg == kWakeMessage) {
    core->ui->drain();
    return 0;
  }
  if (msg == kTrayMessage) {
    on_tray_message(core, h, static_cast<UINT>(wp), static_cast<UINT>(LOWORD(lp)));
    return 0;
  }
  if (msg == WM_COMMAND && HIWORD(wp) == 0) {
    on_menu_command(core, LOWORD(wp));
    return 0;
  }
  if (n.taskbar_created != 0 && msg == n.taskbar_created) {
    // A new taskbar (the shell started again) shows none of the old icons.
    for (auto& [id, t] : n.trays) {
      t.embedded = false;
      sync_tray(h, t);
    }
    return 0;
  }
  return ::DefWindowProcW(h, msg, wp, lp);
}

// The window classes, once per process.
Result<void, ShellError> register_classes(HICON big, HICON small) {
  static std::once_flag once;
  static DWORD failure = 0;
  std::call_once(once, [&] {
    HINSTANCE inst = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = inst;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = big;
    wc.hIconSm = small;
    wc.lpszClassName = kWindowClass;
    if (!::RegisterClassExW(&wc)) failure = ::GetLastError();
    WNDCLASSEXW hc{};
    hc.cbSize = sizeof hc;
    hc.lpfnWndProc = host_proc;
    hc.hInstance = inst;
    hc.lpszClassName = kHostClass;
    if (!::RegisterClassExW(&hc) && failure == 0) failure = ::GetLastError();
  });
  if (failure != 0) {
    return Err(ShellError::no_display("the shell's window classes cannot be registered (os error " +
                                      std::to_string(failure) + ")"));
  }
  return {};
}

HICON load_window_icon(int metric_x, int metric_y) {
  return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kWindowIconResource),
                                         IMAGE_ICON, ::GetSystemMetrics(metric_x), ::GetSystemMetrics(metric_y),
                                         LR_DEFAULTCOLOR | LR_SHARED));
}

}  // namespace

// ---- DPI awareness and the test seam ------------------------------------------------------

namespace win {

std::string_view enable_dpi_awareness() {
  static const std::string_view mode = []() -> std::string_view {
    const auto& f = dpi_functions();
    if (f.set_context && f.set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return "per-monitor-v2";
    if (f.set_context && f.set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) return "per-monitor";
    if (f.set_awareness && SUCCEEDED(f.set_awareness(2 /* PROCESS_PER_MONITOR_DPI_AWARE */))) return "per-monitor";
    if (f.set_aware && f.set_aware()) return "system";
    return "none";
  }();
  return mode;
}

void set_page_view_factory_for_tests(std::function<PageViewResult(const PageRequest&)> factory) {
  std::lock_guard lk(g_factory_mutex);
  g_factory = std::move(factory);
}

}  // namespace win

// ---- Building and running ----------------------------------------------------------------------

Result<App, ShellError> Builder::build(AppConfig config) {
  auto core = parts_->core;
  const unsigned workers = parts_->workers;
  parts_ = std::make_shared<Parts>();  // a builder builds once
  core->config = std::move(config);

  (void)win::enable_dpi_awareness();
  auto native = std::make_unique<Native>();
  native->icon_big = load_window_icon(SM_CXICON, SM_CYICON);
  native->icon_small = load_window_icon(SM_CXSMICON, SM_CYSMICON);
  auto registered = register_classes(native->icon_big, native->icon_small);
  if (!registered) return Err(registered.error());
  core->native.reset(native.release());

  std::weak_ptr<AppCore> weak = core;
  core->ui = std::make_unique<detail::UiQueue>([weak] {
    auto c = weak.lock();
    if (!c || !c->native) return;
    // Before the loop runs there is no host yet: App::run drains first.
    if (HWND host = c->native->host.load()) ::PostMessageW(host, kWakeMessage, 0, 0);
  });
  core->pool = std::make_unique<detail::WorkerPool>(workers);
  return App(core);
}

Result<int, ShellError> App::run(RunEventHandler on_run) {
  Native& n = *core_->native;
  if (n.running || core_->ui->closed()) return Err(ShellError::loop_ended());

  HWND host = ::CreateWindowExW(WS_EX_TOOLWINDOW, kHostClass, L"zelm", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
  if (!host) return Err(ShellError::no_display(last_error_text("creating the shell's host window")));
  n.taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
  // An elevated process gets the broadcast of the (unelevated) shell too.
  if (n.taskbar_created) ::ChangeWindowMessageFilterEx(host, n.taskbar_created, MSGFLT_ALLOW, nullptr);
  n.com_started = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  void* desktops = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_VirtualDesktopManager, nullptr, CLSCTX_ALL, IID_IVirtualDesktopManager,
                                   &desktops))) {
    n.desktops = static_cast<IVirtualDesktopManager*>(desktops);
  }

  t_running = core_;
  n.host = host;
  detail::begin_run(*this, *core_, std::move(on_run));
  // Work posted before the host existed has woken nobody.
  if (!n.quitting) core_->ui->drain();
  MSG msg;
  while (!n.quitting && ::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  detail::end_run(*this, *core_);
  // Windows and trays go with the loop; no destroy events are sent for them.
  std::vector<HWND> windows;
  for (auto& [id, w] : n.windows) {
    w.view.reset();
    if (w.background) ::DeleteObject(w.background);
    windows.push_back(w.hwnd);
  }
  n.windows.clear();
  for (HWND w : windows) ::DestroyWindow(w);
  for (auto& [id, t] : n.trays) {
    NOTIFYICONDATAW nid = notify_data(host, t);
    if (t.embedded) ::Shell_NotifyIconW(NIM_DELETE, &nid);
    if (t.icon) ::DestroyIcon(t.icon);
    if (t.menu) ::DestroyMenu(t.menu);
  }
  n.trays.clear();
  n.host = nullptr;
  ::DestroyWindow(host);
  if (n.desktops) n.desktops->Release();
  n.desktops = nullptr;
  if (n.com_started) ::CoUninitialize();
  n.com_started = false;
  t_running.reset();
  return detail::run_result(*core_);
}

// ---- Windows ---------------------------------------------------------------------------------

std::optional<Window> App::window(const std::string& label) const {
  return detail::labelled_window(core_, core_->native->windows, label);
}

std::vector<Window> App::windows() const { return detail::all_windows(core_, core_->native->windows); }

namespace {

win::PageRequest page_request(const std::shared_ptr<AppCore>& core, HWND h, std::uint64_t id,
                              const WindowSettings& s) {
  win::PageRequest r;
  r.parent = h;
  r.uri = detail::page_uri(s.page);
  r.bridge_global = std::string(kBridgeGlobal);
  r.init_script = s.init_script;
  r.background = s.background;
  r.focused = s.focused;
  std::weak_ptr<AppCore> weak = core;
  r.serve = [weak](std::string_view uri) -> std::optional<detail::ServedPage> {
    auto c = weak.lock();
    if (!c) return std::nullopt;
    return detail::serve_request(*c, uri);
  };
  r.message = [weak, id](std::string message, std::function<void(bool, std::string)> answer) {
    auto c = weak.lock();
    NativeWindow* w = c ? find_window(*c, id) : nullptr;
    if (!w) {
      answer(false, std::string(kBadCall));
      return;
    }
    // The answer may come from any thread; it reaches the page on the UI
    // thread, and not at all once the loop has ended.
    detail::dispatch_call(c, detail::window_handle(c, *w), message,
                          [weak, answer = std::move(answer)](bool ok, std::string text) {
                            auto app = weak.lock();
                            if (!app) return;
                            app->ui->push([answer, ok, text = std::move(text)] { answer(ok, text); });
                          });
  };
  return r;
}

// Where a new window opens (x, y, width, height): centred on the primary
// monitor's work area, or at the top left of the primary monitor; sized
// for its inner size at that monitor's DPI.
RECT placement(const WindowSettings& s, DWORD style, DWORD ex_style) {
  HMONITOR primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  const UINT dpi = monitor_dpi(primary);
  const LogicalSize inner = s.inner_size.value_or(kDefaultInner);
  const SIZE outer = outer_size({scaled(inner.width, dpi), scaled(inner.height, dpi)}, style, ex_style, dpi);
  RECT r{0, 0, outer.cx, outer.cy};
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (::GetMonitorInfoW(primary, &mi)) {
    const RECT& wa = mi.rcWork;
    r.left = wa.left;
    r.top = wa.top;
    if (s.centered) {
      r.left += (wa.right - wa.left - outer.cx) / 2;
      r.top += (wa.bottom - wa.top - outer.cy) / 2;
    }
  }
  return r;
}

}  // namespace

Result<Window, ShellError> App::create_window(WindowSettings s) const {
  auto core = core_;
  auto r = run_on_ui([&]() -> Result<Window, ShellError> {
    Native& n = *core->native;
    if (n.quitting || !n.host.load()) return Err(ShellError::loop_ended());
    for (auto& [id, w] : n.windows) {
      if (w.label == s.label) return Err(ShellError::label_taken(s.label));
    }
    // Known before the window exists: its first messages look it up.
    const std::uint64_t id = n.next_id++;
    NativeWindow& w = n.windows[id];
    w.id = id;
    w.label = s.label;
    w.focus_on_show = s.focused;
    w.all_workspaces = s.all_workspaces;
    w.min_inner = s.min_inner_size;
    if (s.decorations) {
      w.style = WS_OVERLAPPEDWINDOW;
      if (!s.resizable) w.style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    } else {
      w.style = WS_POPUP;  // no frame, no title bar, no shadow
    }
    w.style |= WS_CLIPCHILDREN;
    if (s.always_on_top) w.ex_style |= WS_EX_TOPMOST;
    // A tool window has no taskbar button (and, framed, a narrow title bar).
    if (s.skip_taskbar) w.ex_style |= WS_EX_TOOLWINDOW;
    if (s.background) w.background = ::CreateSolidBrush(RGB(s.background->r, s.background->g, s.background->b));

    const RECT at = placement(s, w.style, w.ex_style);
    const std::wstring title = to_wide(s.title);
    HWND h = ::CreateWindowExW(w.ex_style, kWindowClass, title.c_str(), w.style, at.left, at.top, at.right,
                               at.bottom, nullptr, nullptr, ::GetModuleHandleW(nullptr),
                               reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    // A window that cannot be completed goes without a trace: forgotten
    // first, so that its end raises no events.
    auto undo = [&](ShellError e) -> Result<Window, ShellError> {
      if (NativeWindow* left = find_window(*core, id)) {
        if (left->background) ::DeleteObject(left->background);
        n.windows.erase(id);
      }
      if (h) ::DestroyWindow(h);
      return Err(std::move(e));
    };
    if (!h) return undo(ShellError::failed(last_error_text("creating window `" + s.label + "`")));
    w.hwnd = h;
    if (n.icon_big) ::SendMessageW(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(n.icon_big));
    if (n.icon_small) ::SendMessageW(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(n.icon_small));

    auto view = make_page_view(page_request(core, h, id, s));
    if (!view) return undo(view.error());
    w.view = std::move(*view);
    RECT rc{};
    ::GetClientRect(h, &rc);
    if (w.view) w.view->fit(rc);

    Window handle = detail::window_handle(core, w);
    if (s.visible) {
      ::ShowWindow(h, s.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
      if (s.focused) ::SetForegroundWindow(h);
    }
    return handle;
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
      ShellError::window_gone(wc->label), [&](NativeWindow& w, AppCore& core) { return op(w, *core.native); });
}

}  // namespace

Result<void, ShellError> Window::eval(std::string script) const {
  return with_window(core_, [&](NativeWindow& w, Native&) -> Result<void, ShellError> {
    if (!w.view) return Err(ShellError::failed(std::string(win::kNoWebView)));
    w.view->eval(script);
    return {};
  });
}

Result<void, ShellError> Window::set_position(PhysicalPosition p) const {
  return with_window(core_, [&](NativeWindow& w, Native&) -> Result<void, ShellError> {
    if (!::SetWindowPos(w.hwnd, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
      return Err(ShellError::failed(last_error_text("moving the window")));
    return {};
  });
}

Result<void, ShellError> Window::set_size(PhysicalSize size) const {
  return with_window(core_, [&](NativeWindow& w, Native&) -> Result<void, ShellError> {
    // The size of the client area, as the page sees it.
    const SIZE outer = outer_size({std::max(1, size.width), std::max(1, size.height)}, w.style, w.ex_style,
                                  window_dpi(w.hwnd));
    if (!::SetWindowPos(w.hwnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
      return Err(ShellError::failed(last_error_text("resizing the window")));
    return {};
  });
}

Result<void, ShellError> Window::unminimize() const {
  return with_window(core_, [&](NativeWindow& w, Native&) -> Result<void, ShellError> {
    if (::IsIconic(w.hwnd)) ::ShowWindow(w.hwnd, SW_RESTORE);
    return {};
  });
}

Result<void, ShellError> Window::show() const {
  return with_window(core_, [&](NativeWindow& w, Native& n) -> Result<void, ShellError> {
    ::ShowWindow(w.hwnd, w.focus_on_show ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (w.all_workspaces) follow_current_desktop(n, w.hwnd);
    return {};
  });
}

Result<void, ShellError> Window::hide() const {
  return with_window(core_, [&](NativeWindow& w, Native&) -> Result<void, ShellError> {
    ::ShowWindow(w.hwnd, SW_HIDE);
    return {};
  });
}

Result<void, ShellError> Window::set_focus() const {
  return with_window(core_, [&](NativeWindow& w, Native&) -> Result<void, ShellError> {
    if (!::IsWindowVisible(w.hwnd) || ::IsIconic(w.hwnd)) return {};
    ::SetForegroundWindow(w.hwnd);
    ::SetFocus(w.hwnd);
    if (w.view) w.view->focus();
    return {};
  });
}

Result<void, ShellError> Window::set_always_on_top(bool on) const {
  return with_window(core_, [&](NativeWindow& w, Native&) -> Result<void, ShellError> {
    if (!::SetWindowPos(w.hwnd, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                        SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
      return Err(ShellError::failed(last_error_text("changing whether the window stays in front")));
    if (on) {
      w.ex_style |= WS_EX_TOPMOST;
    } else {
      w.ex_style &= ~static_cast<DWORD>(WS_EX_TOPMOST);
    }
    return {};
  });
}

Result<void, ShellError> Window::destroy() const {
  return with_window(core_, [&](NativeWindow& w, Native&) -> Result<void, ShellError> {
    ::DestroyWindow(w.hwnd);  // WM_DESTROY forgets it
    return {};
  });
}

Result<bool, ShellError> Window::is_minimized() const {
  return with_window(core_, [&](NativeWindow& w, Native&) -> Result<bool, ShellError> {
    return ::IsIconic(w.hwnd) != FALSE;
  });
}

Result<bool, ShellError> Window::is_visible() const {
  return with_window(core_, [&](NativeWindow& w, Native& n) -> Result<bool, ShellError> {
    return ::IsWindowVisible(w.hwnd) != FALSE && on_current_desktop(n, w.hwnd);
  });
}

Result<std::pair<PhysicalPosition, PhysicalSize>, ShellError> Window::frame() const {
  using Frame = std::pair<PhysicalPosition, PhysicalSize>;
  return with_window(core_, [&](NativeWindow& w, Native&) -> Result<Frame, ShellError> {
    RECT r{};
    if (!::GetWindowRect(w.hwnd, &r)) return Err(ShellError::failed(last_error_text("reading the window's frame")));
    return Frame{PhysicalPosition{r.left, r.top}, PhysicalSize{r.right - r.left, r.bottom - r.top}};
  });
}

// ---- Monitors and the foreground --------------------------------------------------------------

namespace {

struct MonitorList {
  std::vector<Monitor> all;
  std::optional<Monitor> primary;
};

BOOL CALLBACK add_monitor(HMONITOR m, HDC, LPRECT, LPARAM data) {
  auto* list = reinterpret_cast<MonitorList*>(data);
  MONITORINFOEXW mi{};
  mi.cbSize = sizeof mi;
  if (!::GetMonitorInfoW(m, &mi)) return TRUE;
  Monitor out;
  out.name = to_utf8(mi.szDevice);
  out.position = {mi.rcMonitor.left, mi.rcMonitor.top};
  out.size = {mi.rcMonitor.right - mi.rcMonitor.left, mi.rcMonitor.bottom - mi.rcMonitor.top};
  out.scale_factor = std::max(1, static_cast<int>((monitor_dpi(m) + kBaseDpi / 2) / kBaseDpi));
  if (mi.dwFlags & MONITORINFOF_PRIMARY) list->primary = out;
  list->all.push_back(std::move(out));
  return TRUE;
}

MonitorList list_monitors() {
  MonitorList list;
  ::EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list));
  return list;
}

}  // namespace

Result<std::vector<Monitor>, ShellError> App::monitors() const {
  return run_on_ui([] { return list_monitors().all; });
}

Result<std::optional<Monitor>, ShellError> App::primary_monitor() const {
  return run_on_ui([] { return list_monitors().primary; });
}

Result<bool, ShellError> App::foreground_is_foreign() const {
  return run_on_ui([]() -> bool {
    HWND front = ::GetForegroundWindow();
    if (!front) return false;
    const DWORD self = ::GetCurrentProcessId();
    auto ours = [self](HWND h) {
      DWORD pid = 0;
      ::GetWindowThreadProcessId(h, &pid);
      return pid == self;
    };
    if (ours(front)) return false;
    // A window owned by one of ours is not foreign either.
    HWND root = ::GetAncestor(front, GA_ROOTOWNER);
    return !(root && root != front && ours(root));
  });
}

// ---- Tray ------------------------------------------------------------------------------------------

namespace {

constexpr std::size_t kPictureBytes = std::size_t{kTrayPictureSide} * kTrayPictureSide * 4;

BITMAPINFO picture_format() {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = kTrayPictureSide;
  bi.bmiHeader.biHeight = -kTrayPictureSide;  // rows from the top
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  return bi;
}

// Swaps red and blue: RGBA to the bitmap's BGRA and back.
void swap_red_blue(const std::uint8_t* from, std::uint8_t* to) {
  for (std::size_t i = 0; i < kPictureBytes; i += 4) {
    to[i] = from[i + 2];
    to[i + 1] = from[i + 1];
    to[i + 2] = from[i];
    to[i + 3] = from[i + 3];
  }
}

// An icon of the picture: a 32-bit colour bitmap with its alpha (icons take
// straight alpha) and an empty mask.
Result<HICON, ShellError> icon_of(const TrayPicture& p) {
  if (p.rgba.size() != kPictureBytes) {
    return Err(ShellError::failed("tray picture must be 32 x 32 RGBA (" + std::to_string(kPictureBytes) +
                                  " bytes), got " + std::to_string(p.rgba.size())));
  }
  BITMAPINFO bi = picture_format();
  void* bits = nullptr;
  HBITMAP color = ::CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!color || !bits) {
    if (color) ::DeleteObject(color);
    return Err(ShellError::failed(last_error_text("making the tray picture")));
  }
  swap_red_blue(p.rgba.data(), static_cast<std::uint8_t*>(bits));
  const std::vector<std::uint8_t> zeros(kTrayPictureSide * kTrayPictureSide / 8, 0);
  HBITMAP mask = ::CreateBitmap(kTrayPictureSide, kTrayPictureSide, 1, 1, zeros.data());
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmMask = mask;
  ii.hbmColor = color;
  HICON icon = mask ? ::CreateIconIndirect(&ii) : nullptr;
  const DWORD error = ::GetLastError();
  ::DeleteObject(color);
  if (mask) ::DeleteObject(mask);
  if (!icon) return Err(ShellError::failed("making the tray icon failed (os error " + std::to_string(error) + ")"));
  return icon;
}

// The picture an icon holds, read back from its colour bitmap; empty when
// it cannot be read.
TrayPicture picture_of(HICON icon) {
  TrayPicture out;
  ICONINFO ii{};
  if (!icon || !::GetIconInfo(icon, &ii)) return out;
  std::vector<std::uint8_t> px(kPictureBytes);
  BITMAPINFO bi = picture_format();
  HDC dc = ::GetDC(nullptr);
  const int rows =
      ii.hbmColor ? ::GetDIBits(dc, ii.hbmColor, 0, kTrayPictureSide, px.data(), &bi, DIB_RGB_COLORS) : 0;
  ::ReleaseDC(nullptr, dc);
  if (ii.hbmColor) ::DeleteObject(ii.hbmColor);
  if (ii.hbmMask) ::DeleteObject(ii.hbmMask);
  if (rows != kTrayPictureSide) return out;
  out.rgba.resize(kPictureBytes);
  swap_red_blue(px.data(), out.rgba.data());
  return out;
}

// The position of the item with that id in the menu; none for separators
// and unknown ids.
std::optional<UINT> item_index(const NativeTray& t, const std::string& id) {
  for (std::size_t i = 0; i < t.entries.size(); ++i) {
    if (!t.entries[i].separator && t.entries[i].id == id) return static_cast<UINT>(i);
  }
  return std::nullopt;
}


// The menu entry as the menu shows it.
TrayMenuEntry read_entry(const NativeTray& t, UINT index) {
  TrayMenuEntry e;
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
  wchar_t text[512] = {};
  mi.dwTypeData = text;
  mi.cch = static_cast<UINT>(std::size(text) - 1);
  if (!::GetMenuItemInfoW(t.menu, index, TRUE, &mi)) return e;
  if (mi.fType & MFT_SEPARATOR) {
    e.separator = true;
    return e;
  }
  e.id = t.entries[index].id;
  e.text = menu_text_back(text);
  e.enabled = (mi.fState & MFS_DISABLED) == 0;
  return e;
}

template <class F>
auto with_tray(const std::shared_ptr<TrayCore>& tc, F op) {
  return detail::with_record(
      tc->app, tc->id, [](AppCore& core) -> auto& { return core.native->trays; }, detail::tray_gone(),
      [&](NativeTray& t, AppCore& core) { return op(t, *core.native); });
}

// The menu item's index, or the error for an unknown id.
template <class F>
auto with_item(const std::shared_ptr<TrayCore>& tc, const std::string& id, F op) {
  return with_tray(tc, [&](NativeTray& t, Native&) -> decltype(op(t, UINT{})) {
    auto i = item_index(t, id);
    if (!i) return Err(detail::no_item(id));
    return op(t, *i);
  });
}

}  // namespace

Result<TrayIcon, ShellError> App::create_tray(TraySettings s, TrayEventHandler on_icon,
                                              MenuEventHandler on_menu) const {
  auto core = core_;
  auto r = run_on_ui([&]() -> Result<TrayIcon, ShellError> {
    Native& n = *core->native;
    HWND host = n.host.load();
    if (n.quitting || !host) return Err(ShellError::loop_ended());
    if (n.next_tray_uid > kMaxTrays) return Err(ShellError::failed("too many tray icons"));
    if (s.menu.size() > kMaxTrayEntries) return Err(ShellError::failed("too many tray menu entries"));
    auto icon = icon_of(s.picture);
    if (!icon) return Err(icon.error());
    NativeTray t;
    t.id = n.next_id++;
    t.uid = n.next_tray_uid++;
    t.icon = *icon;
    t.tooltip = to_wide(s.tooltip);
    t.menu_on_left_click = s.menu_on_left_click;
    t.on_icon = std::move(on_icon);
    t.on_menu = std::move(on_menu);
    t.menu = ::CreatePopupMenu();
    if (!t.menu) {
      ::DestroyIcon(t.icon);
      return Err(ShellError::failed(last_error_text("making the tray menu")));
    }
    for (std::size_t i = 0; i < s.menu.size(); ++i) {
      const TrayMenuEntry& e = s.menu[i];
      if (e.separator) {
        ::AppendMenuW(t.menu, MF_SEPARATOR, 0, nullptr);
        t.entries.push_back({.separator = true});
      } else {
        const std::wstring text = menu_text(e.text);
        ::AppendMenuW(t.menu, MF_STRING | (e.enabled ? MF_ENABLED : MF_GRAYED), win::menu_command(t.uid, i), text.c_str());
        t.entries.push_back({.id = e.id});
      }
    }
    sync_tray(host, t);
    const std::uint64_t id = t.id;
    n.trays[id] = std::move(t);
    return detail::tray_handle(core, id);
  });
  if (!r) return Err(r.error());
  return std::move(*r);
}

Result<void, ShellError> TrayIcon::set_picture(TrayPicture picture) const {
  return with_tray(core_, [&](NativeTray& t, Native& n) -> Result<void, ShellError> {
    auto icon = icon_of(picture);
    if (!icon) return Err(icon.error());
    HICON old = t.icon;
    t.icon = *icon;
    sync_tray(n.host.load(), t);
    ::DestroyIcon(old);
    return {};
  });
}

Result<void, ShellError> TrayIcon::set_tooltip(std::string text) const {
  return with_tray(core_, [&](NativeTray& t, Native& n) -> Result<void, ShellError> {
    t.tooltip = to_wide(text);
    sync_tray(n.host.load(), t);
    return {};
  });
}

std::optional<TrayMenuItem> TrayIcon::item(const std::string& id) const {
  auto r = with_tray(core_, [&](NativeTray& t, Native&) -> Result<bool, ShellError> {
    return item_index(t, id).has_value();
  });
  if (!r || !*r) return std::nullopt;
  return TrayMenuItem(core_, id);
}

Result<TrayIcon::Shown, ShellError> TrayIcon::shown() const {
  return with_tray(core_, [&](NativeTray& t, Native&) -> Result<Shown, ShellError> {
    Shown out;
    // The system keeps no tooltip to ask for: the one it was last given.
    out.tooltip = to_utf8(std::wstring_view(t.tooltip).substr(0, kTooltipChars));
    out.picture = picture_of(t.icon);
    for (std::size_t i = 0; i < t.entries.size(); ++i) out.menu.push_back(read_entry(t, static_cast<UINT>(i)));
    out.embedded = t.embedded;
    return out;
  });
}

Result<void, ShellError> TrayMenuItem::set_text(std::string text) const {
  return with_item(tray_, id_, [&](NativeTray& t, UINT i) -> Result<void, ShellError> {
    std::wstring wide = menu_text(text);
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_STRING;
    mi.dwTypeData = wide.data();
    if (!::SetMenuItemInfoW(t.menu, i, TRUE, &mi))
      return Err(ShellError::failed(last_error_text("changing the tray menu")));
    return {};
  });
}

Result<void, ShellError> TrayMenuItem::set_enabled(bool on) const {
  return with_item(tray_, id_, [&](NativeTray& t, UINT i) -> Result<void, ShellError> {
    ::EnableMenuItem(t.menu, i, MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
    return {};
  });
}

Result<std::string, ShellError> TrayMenuItem::text() const {
  return with_item(tray_, id_, [&](NativeTray& t, UINT i) -> Result<std::string, ShellError> {
    return read_entry(t, i).text;
  });
}

Result<bool, ShellError> TrayMenuItem::enabled() const {
  return with_item(tray_, id_, [&](NativeTray& t, UINT i) -> Result<bool, ShellError> {
    return read_entry(t, i).enabled;
  });
}

}  // namespace zelm::shell
