// The tray app's own state, one value per process.
//
// The program entry builds it from the result of agent_start, before the
// web-view shell starts, and hands it to the shell as managed state; every
// hook, handler, thread and native command then reaches it through the
// application handle: `app.state<zelm::app::Shared>()`.
//
//   core          the agent, or the German text of why it did not start.
//                 Set once by the entry, never changed: every reader sees
//                 the same value, read without a lock. An error text means
//                 there is no agent: nothing is enforced, the tray shows the
//                 error and the page gets only the error state.
//   lock_windows  the number of monitors the tray loop opened lock windows
//                 for (0 when the shell reported none), or none while no lock
//                 windows are open. Only the tray loop stores it; its mutex
//                 is held only to read or store, never across a call into
//                 the shell or a wait for the UI thread.
//   tray          the tray handles, set once by the setup hook after the
//                 tray icon is built, read without a lock afterwards (the
//                 handles guard their own cache). Until it is set nothing
//                 touches the tray; a second set keeps the first value.
//
// The shell stores the value by moving it in (Builder::manage), so the
// guarded fields are movable; a move is meant only for that hand-over,
// before any other thread can see the value.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "agent/agent.h"
#include "app/tray/tray.h"

namespace zelm::app {

// A thread-safe cell that is set at most once. get() is lock-free once set.
template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(OnceCell&& other) noexcept {
    std::lock_guard lock(other.mutex_);
    value_ = std::move(other.value_);
    ptr_.store(value_.get(), std::memory_order_release);
    other.ptr_.store(nullptr, std::memory_order_release);
  }
  OnceCell& operator=(OnceCell&&) = delete;

  // false (and the new value dropped) when the cell already holds one.
  bool set(std::unique_ptr<T> value) {
    std::lock_guard lock(mutex_);
    if (value_ || !value) return false;
    value_ = std::move(value);
    ptr_.store(value_.get(), std::memory_order_release);
    return true;
  }
  // nullptr until set.
  T* get() const { return ptr_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<T> value_;  // guarded by mutex_ until published
  std::atomic<T*> ptr_{nullptr};
};

// The count of open lock windows behind its own mutex.
class LockWindows {
 public:
  LockWindows() = default;
  LockWindows(LockWindows&& other) noexcept : count_(other.load()) {}
  LockWindows& operator=(LockWindows&&) = delete;

  std::optional<std::size_t> load() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  void store(std::optional<std::size_t> count) {
    std::lock_guard lock(mutex_);
    count_ = count;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::size_t> count_;  // guarded by mutex_
};

// The agent, or the German start-up error text.
using AgentOrError = std::variant<std::shared_ptr<agent::Agent>, std::string>;

struct Shared {
  AgentOrError core;
  LockWindows lock_windows;
  OnceCell<TrayHandles> tray;

  explicit Shared(AgentOrError c) : core(std::move(c)) {}
  Shared(Shared&&) noexcept = default;

  // The agent; nullptr after a failed start.
  agent::Agent* agent() const {
    auto* a = std::get_if<std::shared_ptr<agent::Agent>>(&core);
    return a ? a->get() : nullptr;
  }
  std::shared_ptr<agent::Agent> agent_ptr() const {
    auto* a = std::get_if<std::shared_ptr<agent::Agent>>(&core);
    return a ? *a : nullptr;
  }
  // The start-up error text; nullptr when the agent runs.
  const std::string* start_error() const { return std::get_if<std::string>(&core); }
};

// Whether lock windows are open now.
inline bool is_lock_shown(const LockWindows& lock_windows) {
  return lock_windows.load().has_value();
}

}  // namespace zelm::app
