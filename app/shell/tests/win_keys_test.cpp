// The system-key grab on Windows (the low-level keyboard hook), with keys
// sent through SendInput as a keyboard sends them: while armed, the
// combinations that switch away from a lock window reach no window, and
// plain keys do; disarmed, every key does.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "app/shell/shell.h"
#include "app/shell/tests/loop.h"
#include "platform/keyboard_hook.h"

namespace zelm::shell::test {
namespace {

// A window of its own thread that counts the key presses it gets.
class KeyCounter {
 public:
  KeyCounter() {
    thread_ = std::thread([this] { serve(); });
    wait_until([this] { return hwnd_.load() != nullptr; }, std::chrono::seconds(10));
  }
  ~KeyCounter() {
    if (HWND h = hwnd_.load()) ::PostMessageW(h, WM_CLOSE, 0, 0);
    thread_.join();
  }
  HWND window() const { return hwnd_.load(); }
  std::vector<UINT> keys() {
    std::lock_guard lk(m_);
    return keys_;
  }
  bool got(UINT vk) {
    auto k = keys();
    return std::find(k.begin(), k.end(), vk) != k.end();
  }
  void clear() {
    std::lock_guard lk(m_);
    keys_.clear();
  }

 private:
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<KeyCounter*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
    if ((msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) && self) {
      std::lock_guard lk(self->m_);
      self->keys_.push_back(static_cast<UINT>(wp));
      return 0;
    }
    if (msg == WM_DESTROY) ::PostQuitMessage(0);
    return ::DefWindowProcW(h, msg, wp, lp);
  }

  void serve() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"zelm.test.keys";
    ::RegisterClassW(&wc);
    HWND h = ::CreateWindowExW(0, wc.lpszClassName, L"keys", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200,
                               nullptr, nullptr, wc.hInstance, nullptr);
    ::SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetForegroundWindow(h);
    ::SetFocus(h);
    hwnd_ = h;
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  std::thread thread_;
  std::atomic<HWND> hwnd_{nullptr};
  std::mutex m_;
  std::vector<UINT> keys_;
};

// Presses the keys in order and releases them in reverse.
void press(std::initializer_list<WORD> keys) {
  std::vector<INPUT> in;
  for (WORD k : keys) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = k;
    if (k == VK_LWIN || k == VK_RWIN) i.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
    in.push_back(i);
  }
  for (auto it = keys.end(); it != keys.begin();) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = *--it;
    i.ki.dwFlags = KEYEVENTF_KEYUP | ((i.ki.wVk == VK_LWIN || i.ki.wVk == VK_RWIN) ? KEYEVENTF_EXTENDEDKEY : 0);
    in.push_back(i);
  }
  ::SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

TEST(WinKeys, ArmedTheSwitchingCombinationsReachNoWindowAndPlainKeysDo) {
  auto opened = SystemKeyGrab::open();
  ASSERT_TRUE(opened) << opened.error().text();
  std::shared_ptr<SystemKeyGrab> grab = std::move(*opened);
  std::thread hook([grab] { grab->run(); });
  KeyCounter counter;
  ASSERT_NE(counter.window(), nullptr);
  ASSERT_TRUE(wait_until([&] { return ::GetForegroundWindow() == counter.window(); }, std::chrono::seconds(5)))
      << "the counting window did not come to the front";
  // The hook is in place once a key sent after it reaches the window.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  struct Combo {
    const char* name;
    std::initializer_list<WORD> keys;
    UINT swallowed;  // the key that must not arrive
  };
  const Combo combos[] = {
      {"Alt+Tab", {VK_MENU, VK_TAB}, VK_TAB},
      {"Alt+Esc", {VK_MENU, VK_ESCAPE}, VK_ESCAPE},
      {"Ctrl+Esc", {VK_CONTROL, VK_ESCAPE}, VK_ESCAPE},
      {"the Windows key", {VK_LWIN}, VK_LWIN},
  };

  grab->arm(true);
  EXPECT_TRUE(grab->settled(1000));
  EXPECT_TRUE(grab->refused().empty());
  for (const Combo& c : combos) {
    SCOPED_TRACE(c.name);
    counter.clear();
    press(c.keys);
    press({'A'});  // arrives after the combination: the combination had its chance
    ASSERT_TRUE(wait_until([&] { return counter.got('A'); }, std::chrono::seconds(5))) << "a plain key was held back";
    EXPECT_FALSE(counter.got(c.swallowed)) << "reached the window while armed";
  }

  grab->arm(false);
  for (const Combo& c : combos) {
    SCOPED_TRACE(std::string(c.name) + ", disarmed");
    counter.clear();
    press(c.keys);
    EXPECT_TRUE(wait_until([&] { return counter.got(c.swallowed); }, std::chrono::seconds(5)));
  }
  grab->stop();
  hook.join();
  EXPECT_FALSE(os::system_keys_blocked());
}

}  // namespace
}  // namespace zelm::shell::test
