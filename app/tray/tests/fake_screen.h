// A screen for the lock-window and tray-loop tests: monitors, windows and
// the foreground as plain data, and every action in order.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/tray/lock_windows.h"
#include "platform/keyboard_hook.h"

namespace zelm::app::test {

struct FakeWindow {
  shell::WindowSettings settings;
  shell::PhysicalPosition position;
  shell::PhysicalSize size;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
};

inline shell::Monitor monitor(int x, int y, int w, int h) {
  shell::Monitor m;
  m.position = {x, y};
  m.size = {w, h};
  return m;
}

class FakeScreen : public LockScreen {
 public:
  std::optional<std::vector<shell::Monitor>> listed;  // none: the list fails
  std::optional<shell::Monitor> primary;
  std::set<std::string> refuse;                       // labels whose creation fails
  std::optional<bool> foreign = false;
  std::map<std::string, FakeWindow> windows;
  std::vector<std::string> actions;                    // "create lock-0", "destroy lock-1", ...
  std::vector<bool> keys_blocked_at_destroy;

  std::optional<std::vector<shell::Monitor>> monitors() override { return listed; }
  std::optional<shell::Monitor> primary_monitor() override { return primary; }
  Result<void, std::string> create_window(const shell::WindowSettings& s) override {
    actions.push_back("create " + s.label);
    if (refuse.contains(s.label)) return Err("no window for " + s.label);
    if (windows.contains(s.label)) return Err(std::string("label taken"));
    windows[s.label].settings = s;
    windows[s.label].visible = s.visible;
    return {};
  }
  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows) out.push_back(label);
    return out;
  }
  void set_position(const std::string& l, shell::PhysicalPosition p) override {
    if (auto* w = find(l)) w->position = p;
  }
  void set_size(const std::string& l, shell::PhysicalSize s) override {
    if (auto* w = find(l)) w->size = s;
  }
  void show(const std::string& l) override {
    actions.push_back("show " + l);
    if (auto* w = find(l)) w->visible = true;
  }
  void hide(const std::string& l) override {
    actions.push_back("hide " + l);
    if (auto* w = find(l)) w->visible = false;
  }
  void focus(const std::string& l) override {
    actions.push_back("focus " + l);
    for (auto& [label, w] : windows) w.focused = label == l;
  }
  void keep_on_top(const std::string&) override {}
  void unminimize(const std::string& l) override {
    actions.push_back("unminimize " + l);
    if (auto* w = find(l)) w->minimized = false;
  }
  void destroy(const std::string& l) override {
    actions.push_back("destroy " + l);
    keys_blocked_at_destroy.push_back(os::system_keys_blocked());
    windows.erase(l);
  }
  std::optional<bool> is_minimized(const std::string& l) override {
    if (auto* w = find(l)) return w->minimized;
    return std::nullopt;
  }
  std::optional<bool> is_visible(const std::string& l) override {
    if (auto* w = find(l)) return w->visible;
    return std::nullopt;
  }
  std::optional<std::pair<shell::PhysicalPosition, shell::PhysicalSize>> frame(
      const std::string& l) override {
    if (auto* w = find(l)) return std::pair{w->position, w->size};
    return std::nullopt;
  }
  std::optional<bool> foreground_is_foreign() override { return foreign; }

  // The lock windows, by label, with where they stand.
  std::vector<std::string> lock_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows)
      if (is_lock_label(label)) out.push_back(label);
    return out;
  }
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& a : actions) n += a.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  FakeWindow* find(const std::string& l) {
    auto it = windows.find(l);
    return it == windows.end() ? nullptr : &it->second;
  }
};

}  // namespace zelm::app::test
