// What the Windows end-to-end tests of the program share: the program's
// path, waiting for a condition or for a child's end, the windows of one
// process, and the message boxes of another process answered on the
// display as a user answers them.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/support_win.h"

namespace zelm::app::test {

using namespace std::chrono_literals;

// The program as this system names it (the build folder is a Unix path).
inline os::Path program() {
  std::string p = ZELM_PROGRAM;
  if (!p.empty() && p[0] == '/') {
    for (char& c : p) c = c == '/' ? '\\' : c;
    p = "Z:" + p;
  }
  return os::path_from_utf8(p);
}

template <class F>
bool eventually(F f, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The child's exit code once it has ended; none when it still runs after
// `limit` (it is then ended).
inline std::optional<int> exit_within(os::Child& child, std::chrono::milliseconds limit) {
  auto done = std::async(std::launch::async, [&] { return child.wait(); });
  if (done.wait_for(limit) != std::future_status::ready) {
    (void)child.kill();
    (void)done.get();
    return std::nullopt;
  }
  auto code = done.get();
  if (!code) return std::nullopt;
  return *code;
}

// The first top-level window of class `cls` that belongs to process `pid`.
inline HWND window_of(std::uint32_t pid, const wchar_t* cls) {
  struct Search {
    DWORD pid;
    const wchar_t* cls;
    HWND found = nullptr;
  } s{pid, cls};
  ::EnumWindows(
      [](HWND h, LPARAM data) -> BOOL {
        auto* search = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(h, &owner);
        wchar_t name[64]{};
        ::GetClassNameW(h, name, 64);
        if (owner != search->pid || std::wstring(name) != search->cls) return TRUE;
        search->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Answers the message boxes of one process while it lives: "Yes" where the
// box asks, "OK" otherwise, each after the box has stood for `read_time`
// (a user reads it first). Records each box's text.
class BoxAnswerer {
 public:
  BoxAnswerer(std::uint32_t pid, std::chrono::milliseconds read_time)
      : pid_(pid), read_time_(read_time), thread_([this] { run(); }) {}
  ~BoxAnswerer() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(m_);
    return texts_;
  }

 private:
  void run() {
    while (!stop_) {
      if (HWND box = window_of(pid_, L"#32770"); box && ::IsWindowVisible(box)) answer(box);
      std::this_thread::sleep_for(50ms);
    }
  }
  void answer(HWND box) {
    wchar_t text[1024]{};
    ::GetDlgItemTextW(box, 0xFFFF, text, 1024);  // a message box's text
    {
      std::lock_guard lock(m_);
      texts_.push_back(os::win::to_utf8(text));
    }
    std::this_thread::sleep_for(read_time_);
    const int button = ::GetDlgItem(box, IDYES) != nullptr ? IDYES : IDOK;
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(box, button)));
    (void)eventually([box] { return !::IsWindow(box); }, 5s);
  }

  const std::uint32_t pid_;
  const std::chrono::milliseconds read_time_;
  mutable std::mutex m_;
  std::vector<std::string> texts_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zelm::app::test
