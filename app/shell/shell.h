// The web-view shell: the one interface the desktop app is written against.
//
// An application is built once (Builder), then its event loop runs on the
// calling thread, which becomes the UI thread (App::run). Everything that
// touches a window, a monitor or the tray happens on the UI thread: the
// handles below may be used from any thread; a call from another thread is
// posted to the UI thread, and the calls that answer something (creating a
// window, the questions, the monitor list, tray changes) wait for it. A call
// made on the UI thread runs at once.
//
// Pages are served from the application's own origin (kAppOrigin) out of a
// resolver the caller hands in, under its content security policy; the
// page reaches native code only through the global bridge object
// (kBridgeGlobal): `zelmBridge.invoke(name, args)` returns a promise that the
// command handler settles exactly once (Invocation, Responder). Navigation
// elsewhere, new windows, context menus and developer tools are refused.
//
// Build the application and run its loop on the program's main thread.
// The GTK 3 + WebKitGTK backend is shell_gtk.cpp, the X11 key grabs
// keys_x11.cpp; the Win32 backend is shell_win.cpp, whose web view is a
// seam of its own (webview_win.h, unbound in this build: a window with a
// page fails to open), with the key grab over the OS layer's keyboard hook
// in keys_win.cpp. The parts that do not depend on an engine (the UI-thread
// queue, the worker pool, the once-only responder, the scheme's answers and
// the bridge's calls) are shell.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "app/shell/shell_error.h"
#include "core/json/value.h"
#include "platform/result.h"

namespace zelm::shell {

class App;
struct AppCore;
struct WindowCore;
struct TrayCore;

// ---- Page files -------------------------------------------------------------

// One file as served: its bytes and its content type ("text/html", ...).
struct ServedFile {
  std::string bytes;
  std::string content_type;
};

// Looks a request's path ("/index.html") up; none: not found. Called on
// the UI thread for every request of a page. A text type without a charset
// is served as UTF-8.
using PageResolver = std::function<std::optional<ServedFile>(std::string_view path)>;

// What the program compiles in and hands to the shell.
struct AppConfig {
  std::string product_name;
  // Sent as the Content-Security-Policy header with every HTML page.
  std::string csp;
  PageResolver pages;
  // Every window's icon, a PNG; empty or unreadable: the system's. The
  // Win32 backend shows the executable's icon group 32512 instead.
  std::vector<std::uint8_t> window_icon;
};

// ---- Geometry -------------------------------------------------------------

struct PhysicalPosition {
  int x = 0;
  int y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct LogicalSize {
  int width = 0;
  int height = 0;
};

struct Monitor {
  std::string name;           // the output's name where the system gives one
  PhysicalPosition position;  // top-left corner, physical pixels
  PhysicalSize size;          // physical pixels
  int scale_factor = 1;       // physical pixels per logical pixel
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// ---- Windows --------------------------------------------------------------

struct WindowSettings {
  std::string label;
  std::string page = "index.html";  // path on the application's origin
  std::string title;
  // Runs in every load of the page, before the page's own scripts.
  std::string init_script;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool centered = false;
  bool decorations = true;     // false: no frame and no title bar
  bool resizable = true;
  bool visible = true;         // false: hidden at creation
  bool always_on_top = false;
  bool skip_taskbar = false;
  // Shown on every virtual desktop (workspace) of the window system, so that
  // switching desktops or sending the window to another one leaves it in
  // front of the user.
  bool all_workspaces = false;
  bool shadow = true;          // a frameless window of this backend has none
  bool focused = true;         // the window and its page view take the focus when shown
  std::optional<Rgba> background;  // of the window and of its page view
};

// A window, by its label. Copies refer to the same window; every call fails
// with ShellError::window_gone() once it has been destroyed.
class Window {
 public:
  const std::string& label() const;

  // Runs a script in the window's page; does not wait for its result.
  Result<void, ShellError> eval(std::string script) const;
  Result<void, ShellError> set_position(PhysicalPosition p) const;
  Result<void, ShellError> set_size(PhysicalSize s) const;
  Result<void, ShellError> unminimize() const;
  // Shows the window; one that has been sent to another virtual desktop
  // comes back to the current one (with all_workspaces: to every one).
  Result<void, ShellError> show() const;
  Result<void, ShellError> hide() const;
  // Brings a shown, not minimised window to the front with the keyboard
  // focus; does nothing for a hidden or minimised one.
  Result<void, ShellError> set_focus() const;
  Result<void, ShellError> set_always_on_top(bool on) const;
  // Destroys the window without a close request.
  Result<void, ShellError> destroy() const;

  // What the window system did with the window, not what was last asked:
  // minimised when the window manager has iconified it; visible when it is
  // shown, on the screen (mapped, not minimised) and on the current virtual
  // desktop.
  Result<bool, ShellError> is_minimized() const;
  Result<bool, ShellError> is_visible() const;
  // Outer position and size as the window system has them, physical pixels.
  Result<std::pair<PhysicalPosition, PhysicalSize>, ShellError> frame() const;

  explicit Window(std::shared_ptr<WindowCore> core) : core_(std::move(core)) {}

 private:
  std::shared_ptr<WindowCore> core_;
};

// A window event, handed to the window-event handler on the UI thread.
struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Unfocused };
  Kind kind;
  // CloseRequested only: refuses the close; the window stays.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

// ---- Run events -------------------------------------------------------------

struct RunEvent {
  enum class Kind {
    Ready,          // the loop runs; the setup hook has just run
    ExitRequested,  // App::exit (with a code) or the last window gone (none)
    Exit,           // final: the loop has ended
  };
  Kind kind;
  std::optional<int> code;  // ExitRequested: the code asked for, if any
  // ExitRequested only: the loop keeps running.
  void prevent_exit() { exit_prevented = true; }
  bool exit_prevented = false;
};

// ---- Commands -----------------------------------------------------------------

// Settles one call of the page. The first resolve or reject counts, every
// later one is ignored; a responder dropped without an answer rejects the
// call with kDroppedUnanswered. Safe to use from any thread.
class Responder {
 public:
  // `json` is the JSON text of the success value ("null", "{...}").
  void resolve(std::string json);
  // The page's promise is rejected with `text` as a string.
  void reject(std::string text);
  bool answered() const;

  struct State;
  explicit Responder(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};

// The arguments of a call: the JSON value the page passed (an empty object
// when it passed none), or raw bytes when it passed an ArrayBuffer or a
// typed array.
using Payload = std::variant<json::Value, std::vector<std::uint8_t>>;

struct Invocation {
  std::string command;
  Payload payload;
  Window window;  // the window whose page made the call
  Responder responder;
};

// Runs on the UI thread for every call; must not block. true: the command
// is known and its responder is taken care of; false: the shell rejects the
// call with "Command {name} not found".
using CommandHandler = std::function<bool(App& app, Invocation& call)>;
using SetupHook = std::function<Result<void, std::string>(App& app)>;
using WindowEventHandler = std::function<void(const Window& w, WindowEvent& e)>;
using RunEventHandler = std::function<void(App& app, RunEvent& e)>;

// ---- Tray -----------------------------------------------------------------------

inline constexpr int kTrayPictureSide = 32;

// 32 × 32 pixels, 4 bytes each (red, green, blue, alpha, not premultiplied),
// rows from the top: 4,096 bytes.
struct TrayPicture {
  std::vector<std::uint8_t> rgba;
};

struct TrayMenuEntry {
  bool separator = false;
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TraySettings {
  std::string id;
  TrayPicture picture;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  // true: a release of the left button opens the menu too.
  bool menu_on_left_click = false;
};

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle, Other };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

using TrayEventHandler = std::function<void(App& app, const TrayEvent& e)>;
using MenuEventHandler = std::function<void(App& app, const std::string& id)>;

// A menu item of the tray, kept for later changes.
class TrayMenuItem {
 public:
  const std::string& id() const;
  Result<void, ShellError> set_text(std::string text) const;
  Result<void, ShellError> set_enabled(bool on) const;
  Result<std::string, ShellError> text() const;
  Result<bool, ShellError> enabled() const;

  TrayMenuItem(std::shared_ptr<TrayCore> tray, std::string id)
      : tray_(std::move(tray)), id_(std::move(id)) {}

 private:
  std::shared_ptr<TrayCore> tray_;
  std::string id_;
};

class TrayIcon {
 public:
  Result<void, ShellError> set_picture(TrayPicture picture) const;
  Result<void, ShellError> set_tooltip(std::string text) const;
  // The item with that id (separators have none).
  std::optional<TrayMenuItem> item(const std::string& id) const;

  // What the tray shows now, read back from the backend.
  struct Shown {
    std::string tooltip;
    TrayPicture picture;
    std::vector<TrayMenuEntry> menu;
    bool embedded = false;  // a system tray shows the icon
  };
  Result<Shown, ShellError> shown() const;

  explicit TrayIcon(std::shared_ptr<TrayCore> core) : core_(std::move(core)) {}

 private:
  std::shared_ptr<TrayCore> core_;
};

// ---- The application --------------------------------------------------------------

// A handle of the running application; copies share it.
class App {
 public:
  // The managed state of type T (Builder::manage). A lookup of a type that
  // was never registered is a broken invariant and ends the process.
  template <class T>
  T& state() const {
    return *static_cast<T*>(state_ptr(typeid(T)));
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(find_state(typeid(T)));
  }

  // Posts work to the UI thread and returns at once; fails once the loop
  // has ended.
  Result<void, ShellError> post(std::function<void()> work) const;
  // Runs work on the UI thread and waits for it; fails (and the work does
  // not run) when the loop has ended before it came to it.
  template <class F>
  auto run_on_ui(F&& work) const -> Result<decltype(work()), ShellError>;
  bool on_ui_thread() const;

  // Runs a task on the worker pool (one task per command).
  Result<void, ShellError> spawn(std::function<void()> task) const;

  std::optional<Window> window(const std::string& label) const;
  std::vector<Window> windows() const;
  Result<Window, ShellError> create_window(WindowSettings settings) const;

  Result<std::vector<Monitor>, ShellError> monitors() const;
  Result<std::optional<Monitor>, ShellError> primary_monitor() const;

  // Whether the window in front belongs to another process (this process's
  // own windows, and windows owned by one of them, do not count; no window
  // in front does not count).
  Result<bool, ShellError> foreground_is_foreign() const;

  Result<TrayIcon, ShellError> create_tray(TraySettings settings, TrayEventHandler on_icon,
                                           MenuEventHandler on_menu) const;

  // Asks the loop to exit with the code: raises ExitRequested with it (the
  // run-event handler may refuse), then Exit, then App::run returns the
  // code. When the loop has already ended the process ends at once with the
  // code.
  void exit(int code) const;

  const AppConfig& config() const;

  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Runs the event loop on this thread until the application exits: the
  // setup hook first (its error ends the loop before it starts:
  // ShellError::setup_failed), then every event. Returns the exit code.
  Result<int, ShellError> run(RunEventHandler on_run);

 private:
  void* state_ptr(std::type_index t) const;
  void* find_state(std::type_index t) const;
  Result<void, ShellError> run_waiting(std::function<void()> work) const;

  std::shared_ptr<AppCore> core_;
};

class Builder {
 public:
  Builder();

  // Registers the managed state (one value per type; a second value of a
  // type replaces the first).
  template <class T>
  Builder& manage(T value) {
    auto p = std::make_shared<T>(std::move(value));
    return manage_erased(typeid(T), std::shared_ptr<void>(p, p.get()));
  }
  Builder& on_command(CommandHandler h);
  Builder& setup(SetupHook h);
  Builder& on_window_event(WindowEventHandler h);
  // Worker threads that run commands (App::spawn); at least 1, default 4.
  Builder& workers(unsigned n);

  // Connects to the display and prepares the web engine.
  Result<App, ShellError> build(AppConfig config);

 private:
  Builder& manage_erased(std::type_index t, std::shared_ptr<void> value);
  struct Parts;
  std::shared_ptr<Parts> parts_;
};

// ---- System-key grabs --------------------------------------------------------------

// While armed, the key combinations that switch away from a full-screen
// window (either system key, Alt+Tab, Alt+Shift+Tab, Alt+Esc, Alt+F4,
// Ctrl+Esc, Ctrl+Shift+Esc) reach no application; every other key is left
// alone. Runs on a thread of its own (run), with a display connection of
// its own; arm may be called from any thread and takes effect at once.
class SystemKeyGrab {
 public:
  static Result<std::unique_ptr<SystemKeyGrab>, ShellError> open();
  virtual ~SystemKeyGrab() = default;

  virtual void arm(bool on) = 0;
  // Serves the grabs until stop(); swallowed keys are dropped.
  virtual void run() = 0;
  virtual void stop() = 0;
  // Once armed and settled: the combinations the system refused to grab
  // because another program holds them ("Alt+Tab", ...).
  virtual std::vector<std::string> refused() const = 0;
  // Waits until the last arm() has been applied (for tests and orderly
  // hand-over); false after the time-out.
  virtual bool settled(int timeout_ms) const = 0;
};

// ---- Inline parts ---------------------------------------------------------------------

template <class F>
auto App::run_on_ui(F&& work) const -> Result<decltype(work()), ShellError> {
  using R = decltype(work());
  if constexpr (std::is_void_v<R>) {
    return run_waiting(std::function<void()>(std::forward<F>(work)));
  } else {
    std::optional<R> out;
    auto done = run_waiting([&out, &work] { out.emplace(work()); });
    if (!done) return Err(done.error());
    return std::move(*out);
  }
}

}  // namespace zelm::shell
