// The engine-independent half of the shell: the UI-thread queue, the
// worker pool, the once-only responder, the managed state and waiting for
// the UI thread, and what every web engine's binding shares (the scheme's
// answers, reading and dispatching the bridge's calls). The window
// system's half is the backend (shell_gtk.cpp, shell_win.cpp).
#include <cstdio>
#include <cstdlib>
#include <future>

#include "app/shell/shell_core.h"

namespace zelm::shell {
namespace detail {

bool UiQueue::push(std::function<void()> work) {
  bool wake = false;
  {
    std::lock_guard lk(m_);
    if (closed_) return false;
    q_.push_back(std::move(work));
    // Only the first push after a drain wakes the loop: three pushes in a row cause one wake, and
    // that drain takes all three.
    if (!wake_pending_) wake = wake_pending_ = true;
  }
  // Called after the lock is released, so a wake that calls back into the queue cannot deadlock.
  if (wake) wake_();
  return true;
}

void UiQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lk(m_);
    // Cleared before the batch runs, so work posted by a running task raises a wake of its own.
    // With A and B in the batch and C posted by A, C waits for the next drain.
    wake_pending_ = false;
    if (closed_) return;
    batch.swap(q_);
  }
  for (auto& w : batch) {
    if (closed()) break;  // what is left is dropped with `batch`
    w();
  }
}

void UiQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(m_);
    closed_ = true;
    dropped.swap(q_);
  }
  // Destroyed outside the lock: a dropped task's waiter may post again.
}

bool UiQueue::closed() const {
  std::lock_guard lk(m_);
  return closed_;
}

WorkerPool::WorkerPool(unsigned n) {
  if (n == 0) n = 1;
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lk(m_);
    if (stopping_) return false;
    q_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

// Must not run on a pool thread, which would join itself. Tasks already running are waited for; a
// second call, such as the destructor's, finds no threads and returns.
void WorkerPool::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(m_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    dropped.swap(q_);
  }
  cv_.notify_all();
  // Runs the destructors outside the lock and before the joins: a dropped task may hold the last
  // Responder of a call, whose destructor then sends the rejection.
  dropped.clear();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(m_);
      cv_.wait(lk, [this] { return stopping_ || !q_.empty(); });
      if (stopping_) return;
      task = std::move(q_.front());
      q_.pop_front();
    }
    task();
  }
}

// ---- Pages and the bridge ----------------------------------------------------------

namespace {

std::string origin_prefix() { return std::string(kAppOrigin) + "/"; }

// The page files are UTF-8: a text type without a charset gets that one.
std::string served_type(const std::string& type) {
  const bool text = type.rfind("text/", 0) == 0 || type == "application/javascript" || type == "application/json";
  if (!text || type.find("charset=") != std::string::npos) return type;
  return type + "; charset=utf-8";
}

// Reads {cmd, args} or {cmd, bytes}; false when the message is not one.
bool read_call(std::string_view text, std::string& cmd, Payload& payload) {
  auto v = json::parse_value(text);
  if (!v || v->kind != json::Kind::Object) return false;
  const json::Value* c = nullptr;
  const json::Value* args = nullptr;
  const json::Value* bytes = nullptr;
  for (std::size_t i = 0; i < v->keys.size(); ++i) {
    const std::string& k = v->keys[i].text;
    if (k == "cmd") c = &v->items[i];
    if (k == "args") args = &v->items[i];
    if (k == "bytes") bytes = &v->items[i];
  }
  if (!c || c->kind != json::Kind::String) return false;
  cmd = c->text;
  if (bytes) {
    if (bytes->kind != json::Kind::Array) return false;
    std::vector<std::uint8_t> out;
    out.reserve(bytes->items.size());
    for (const json::Value& b : bytes->items) {
      if (b.kind != json::Kind::Number || !b.integer || b.text.size() > 3) return false;
      const int n = std::atoi(b.text.c_str());
      if (n < 0 || n > 255) return false;
      out.push_back(static_cast<std::uint8_t>(n));
    }
    payload = std::move(out);
    return true;
  }
  if (args) {
    payload = *args;
  } else {
    json::Value empty;
    empty.kind = json::Kind::Object;
    payload = std::move(empty);
  }
  return true;
}

}  // namespace

std::string page_uri(std::string_view page) {
  if (page.starts_with('/')) page.remove_prefix(1);
  return origin_prefix() + std::string(page);
}

bool own_uri(std::string_view uri) { return uri.starts_with(origin_prefix()); }

std::optional<ServedPage> serve_request(const AppCore& core, std::string_view uri) {
  if (!core.config.pages || !own_uri(uri)) return std::nullopt;
  // Only the app's own host; the path is looked up as it is.
  std::string_view path = uri.substr(origin_prefix().size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  std::optional<ServedFile> file = core.config.pages(path);
  if (!file) return std::nullopt;
  ServedPage out{std::move(file->bytes), served_type(file->content_type), {}};
  if (file->content_type.rfind("text/html", 0) == 0) out.csp = core.config.csp;
  return out;
}

void dispatch_call(const std::shared_ptr<AppCore>& core, const Window& window, std::string_view message,
                   std::function<void(bool ok, std::string text)> deliver) {
  std::string cmd;
  Payload payload;
  if (!read_call(message, cmd, payload)) {
    deliver(false, std::string(kBadCall));
    return;
  }
  auto state = std::make_shared<Responder::State>();
  state->deliver = std::move(deliver);
  Invocation call{cmd, std::move(payload), window, Responder(state)};
  bool known = false;
  if (core->on_command) {
    App app(core);
    known = core->on_command(app, call);
  }
  if (!known) state->settle(false, command_not_found(cmd));
}

}  // namespace detail

// ---- Responder ----------------------------------------------------------------

bool Responder::State::settle(bool ok, std::string text) {
  {
    std::lock_guard lk(m);
    if (answered) return false;
    answered = true;
  }
  // The flag is taken under the lock but the answer goes out after it: of two racing answers one
  // delivers, the other gets false.
  if (deliver) deliver(ok, std::move(text));
  return true;
}

Responder::State::~State() {
  // No lock: the last reference is gone, so no other thread can settle any more.
  if (!answered && deliver) deliver(false, std::string(kDroppedUnanswered));
}

void Responder::resolve(std::string json) {
  if (state_) state_->settle(true, std::move(json));
}

void Responder::reject(std::string text) {
  if (state_) state_->settle(false, std::move(text));
}

bool Responder::answered() const {
  if (!state_) return true;
  std::lock_guard lk(state_->m);
  return state_->answered;
}

// ---- The loop: what every backend's App::run shares -------------------------------------

namespace detail {

void begin_run(App& app, AppCore& core, RunEventHandler on_run) {
  LoopState& loop = loop_state(core);
  core.on_run = std::move(on_run);
  core.ui_thread = std::this_thread::get_id();
  loop.running = true;

  // The setup hook runs first, on this thread, before any posted work.
  if (core.on_setup) {
    auto r = core.on_setup(app);
    if (!r) {
      loop.setup_error = ShellError::setup_failed(r.error());
      loop.quitting = true;
    }
  }
  if (!loop.setup_error) {
    RunEvent ready{RunEvent::Kind::Ready};
    if (core.on_run) core.on_run(app, ready);
  }
}

void end_run(App& app, AppCore& core) {
  LoopState& loop = loop_state(core);
  loop.running = false;
  core.ui->close();
  if (!loop.setup_error) {
    RunEvent fin{RunEvent::Kind::Exit};
    if (core.on_run) core.on_run(app, fin);
  }
}

Result<int, ShellError> run_result(AppCore& core) {
  const LoopState& loop = loop_state(core);
  core.pool->shutdown();
  core.ui_thread = std::thread::id();
  if (loop.setup_error) return Err(*loop.setup_error);
  return loop.exit_code;
}

void request_exit(const std::shared_ptr<AppCore>& core, std::optional<int> code) {
  LoopState& loop = loop_state(*core);
  if (loop.quitting) return;
  RunEvent e{RunEvent::Kind::ExitRequested, code};
  if (core->on_run) {
    App app(core);
    core->on_run(app, e);
  }
  if (e.exit_prevented || loop.quitting) return;
  loop.quitting = true;
  loop.exit_code = code.value_or(0);
  stop_loop(*core);
}

void emit_window_event(const AppCore& core, const Window& w, WindowEvent& e) {
  if (core.on_window_event) core.on_window_event(w, e);
}

}  // namespace detail

void App::exit(int code) const {
  auto core = core_;
  if (!core_->ui->push([core, code] { detail::request_exit(core, code); })) {
    std::fflush(nullptr);
    std::exit(code);
  }
}

// ---- App: state, posting, waiting -------------------------------------------------

void* App::find_state(std::type_index t) const {
  // Read without a lock: Builder fills the map, and build() gives the builder a fresh Parts, so a
  // later manage() no longer reaches this core.
  auto it = core_->states.find(t);
  return it == core_->states.end() ? nullptr : it->second.get();
}

void* App::state_ptr(std::type_index t) const {
  void* p = find_state(t);
  if (!p) {
    std::fprintf(stderr, "zelm: shell: no managed state of type %s\n", t.name());
    std::abort();
  }
  return p;
}

// Outside App::run the stored id is the default one, which matches no running thread, so the
// answer is false.
bool App::on_ui_thread() const { return core_->ui_thread.load() == std::this_thread::get_id(); }

Result<void, ShellError> App::post(std::function<void()> work) const {
  if (!core_->ui->push(std::move(work))) return Err(ShellError::loop_ended());
  return {};
}

Result<void, ShellError> App::run_waiting(std::function<void()> work) const {
  if (on_ui_thread()) {
    work();
    return {};
  }
  // The promise lives in the task: a task dropped unrun breaks it.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  auto task = [done, w = std::move(work)]() mutable {
    w();
    done->set_value();
  };
  if (!core_->ui->push([t = std::move(task)]() mutable { t(); })) return Err(ShellError::loop_ended());
  // The task must hold the only reference: otherwise a task dropped by close() would leave the
  // promise alive and the wait below would never end.
  done.reset();
  try {
    f.get();
  } catch (const std::future_error&) {
    // A broken promise: the queue was closed before the task ran.
    return Err(ShellError::loop_ended());
  }
  return {};
}

Result<void, ShellError> App::spawn(std::function<void()> task) const {
  if (!core_->pool->spawn(std::move(task))) return Err(ShellError::loop_ended());
  return {};
}

const AppConfig& App::config() const { return core_->config; }

// ---- Builder -------------------------------------------------------------------------

Builder::Builder() : parts_(std::make_shared<Parts>()) {}

Builder& Builder::manage_erased(std::type_index t, std::shared_ptr<void> value) {
  parts_->core->states[t] = std::move(value);
  return *this;
}

Builder& Builder::on_command(CommandHandler h) {
  parts_->core->on_command = std::move(h);
  return *this;
}

Builder& Builder::setup(SetupHook h) {
  parts_->core->on_setup = std::move(h);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler h) {
  parts_->core->on_window_event = std::move(h);
  return *this;
}

Builder& Builder::workers(unsigned n) {
  parts_->workers = n == 0 ? 1 : n;
  return *this;
}

// ---- Window and tray handles: the label and id ------------------------------------

const std::string& Window::label() const { return core_->label; }
const std::string& TrayMenuItem::id() const { return id_; }

}  // namespace zelm::shell
