// System-key grabs on Windows: the OS layer's low-level keyboard hook
// (platform/keyboard_hook.h), installed on the thread that calls run() and
// served by that thread's message loop until stop(). Arming sets the
// process-wide flag that the hook reads, so it takes effect with the next
// key event; the hook is global to the desktop, so no combination can be
// refused.
#include "app/shell/shell.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mutex>

#include "platform/keyboard_hook.h"

namespace zelm::shell {
namespace {

class HookGrab final : public SystemKeyGrab {
 public:
  void arm(bool on) override { (void)os::set_system_keys_blocked(on); }

  void run() override {
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for stop()
    {
      std::lock_guard lk(m_);
      if (stopped_) return;
      thread_ = ::GetCurrentThreadId();
    }
    (void)os::serve_keyboard_hook();
    std::lock_guard lk(m_);
    thread_ = 0;
  }

  void stop() override {
    std::lock_guard lk(m_);
    stopped_ = true;
    if (thread_ != 0) ::PostThreadMessageW(thread_, WM_QUIT, 0, 0);
  }

  std::vector<std::string> refused() const override { return {}; }
  bool settled(int) const override { return true; }

 private:
  std::mutex m_;
  DWORD thread_ = 0;
  bool stopped_ = false;
};

}  // namespace

Result<std::unique_ptr<SystemKeyGrab>, ShellError> SystemKeyGrab::open() {
  return std::unique_ptr<SystemKeyGrab>(std::make_unique<HookGrab>());
}

}  // namespace zelm::shell
