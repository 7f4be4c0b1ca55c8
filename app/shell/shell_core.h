// Inside the shell: what every backend shares. The application's core
// (configuration, handlers, managed state, the UI-thread queue, the worker
// pool) and the once-only responder state; the backend keeps its own
// window-system objects behind `native`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include "app/shell/shell.h"

namespace zelm::shell {

namespace detail {

// Work for the UI thread, in the order posted. `wake` asks the loop (from
// any thread) to call drain() soon. After close() nothing is taken and
// what was waiting is dropped, which releases whoever waits for it.
class UiQueue {
 public:
  explicit UiQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  bool push(std::function<void()> work);
  void drain();
  void close();
  bool closed() const;

 private:
  std::function<void()> wake_;
  mutable std::mutex m_;
  std::deque<std::function<void()>> q_;
  bool closed_ = false;
  bool wake_pending_ = false;
};

// A fixed number of threads taking tasks in order; each task runs alone on
// one thread. shutdown() drops tasks that have not started and joins.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned n);
  ~WorkerPool();
  bool spawn(std::function<void()> task);
  void shutdown();

 private:
  void work();
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// ---- What every web engine's binding shares ----------------------------------

// "zelm://localhost/" + the page's path (with or without its leading slash).
std::string page_uri(std::string_view page);
// Whether the address is on the application's own origin.
bool own_uri(std::string_view uri);

// One response of the application's scheme: the file, the type it is served
// with (a text type without a charset gets UTF-8, so a script's texts do not
// depend on the engine's default encoding) and, for HTML, the content
// security policy to send (empty: none).
struct ServedPage {
  std::string bytes;
  std::string content_type;
  std::string csp;
};
// Answers a request of the scheme from the page resolver: none when the
// address is not on the application's origin or the resolver has no file.
// The path is the address's, without its query and fragment.
std::optional<ServedPage> serve_request(const AppCore& core, std::string_view uri);

// Reads a bridge message ({cmd, args} or {cmd, bytes}) and hands the call
// to the command handler, on the UI thread. `deliver` sends the one answer
// to the page (ok with the JSON text, or the failure text); it is called
// exactly once, from any thread: at once for a message that does not read
// and for an unknown command.
void dispatch_call(const std::shared_ptr<AppCore>& core, const Window& window, std::string_view message,
                   std::function<void(bool ok, std::string text)> deliver);

// Where the event loop stands; part of the backend's data.
struct LoopState {
  bool running = false;
  bool quitting = false;  // the loop ends (or never starts) and takes no exit requests
  int exit_code = 0;
  std::optional<ShellError> setup_error;
};

}  // namespace detail

// The backend's own data (a detail::LoopState among it); defined by the
// backend, as are the three functions after it.
struct Native;
void destroy_native(Native* n);
detail::LoopState& loop_state(AppCore& core);
// Wakes the loop so that it sees `quitting` and ends.
void stop_loop(AppCore& core);

struct NativeDeleter {
  void operator()(Native* n) const { destroy_native(n); }
};

struct AppCore {
  AppConfig config;
  std::map<std::type_index, std::shared_ptr<void>> states;
  CommandHandler on_command;
  SetupHook on_setup;
  WindowEventHandler on_window_event;
  RunEventHandler on_run;

  std::unique_ptr<detail::UiQueue> ui;
  std::unique_ptr<detail::WorkerPool> pool;
  std::atomic<std::thread::id> ui_thread{};
  std::unique_ptr<Native, NativeDeleter> native;
};

struct WindowCore {
  std::weak_ptr<AppCore> app;
  std::string label;
  std::uint64_t id = 0;  // tells a destroyed window from a new one of the same label
};

struct TrayCore {
  std::weak_ptr<AppCore> app;
  std::uint64_t id = 0;
};

struct Builder::Parts {
  std::shared_ptr<AppCore> core = std::make_shared<AppCore>();
  unsigned workers = 4;
};

struct Responder::State {
  // Sends the answer to the page; called at most once, from any thread.
  std::function<void(bool ok, std::string text)> deliver;
  std::mutex m;
  bool answered = false;

  // true for the first answer only.
  bool settle(bool ok, std::string text);
  ~State();
};

namespace detail {

// ---- What every backend's loop shares ------------------------------------------------------

// Starts App::run on this thread, which becomes the UI thread: the setup
// hook first (its error ends the loop before it starts), then Ready.
void begin_run(App& app, AppCore& core, RunEventHandler on_run);
// After the loop: no more posted work, then Exit (not after a failed setup).
void end_run(App& app, AppCore& core);
// Last of App::run, once the backend's windows and trays are gone: stops
// the workers and gives the exit code or the setup hook's error.
Result<int, ShellError> run_result(AppCore& core);

// ExitRequested with or without a code, on the UI thread; unless the
// handler refuses, the loop ends with the code (0 without one). Ignored
// while the loop is ending already.
void request_exit(const std::shared_ptr<AppCore>& core, std::optional<int> code);

// Hands the event to the window-event handler, if there is one.
void emit_window_event(const AppCore& core, const Window& w, WindowEvent& e);

}  // namespace detail

}  // namespace zelm::shell
