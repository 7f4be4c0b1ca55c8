// The lock windows on the shell; see lock_windows.h.
#include "app/tray/lock_windows.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/tray/key_hook.h"

namespace zelm::app {

std::string lock_label(std::size_t i) { return std::string(kLockLabelPrefix) + std::to_string(i); }

bool is_lock_label(std::string_view label) {
  return label.size() >= kLockLabelPrefix.size() && label.starts_with(kLockLabelPrefix);
}

std::string lock_init_script(bool primary) {
  return std::string("window.ZELM_ROLE='lock';window.ZELM_PRIMARY=") + (primary ? "true" : "false") +
         ";";
}

shell::WindowSettings lock_window_settings(std::size_t i) {
  shell::WindowSettings s;
  s.label = lock_label(i);
  s.page = "index.html";
  s.title = std::string(kLockTitle);
  s.init_script = lock_init_script(i == 0);
  s.decorations = false;
  s.resizable = false;
  s.visible = false;
  s.always_on_top = true;
  s.skip_taskbar = true;
  s.all_workspaces = true;
  s.shadow = false;
  s.focused = i == 0;
  s.background = kLockBackground;
  return s;
}

std::vector<shell::Monitor> lock_order(std::vector<shell::Monitor> monitors,
                                       const std::optional<shell::Monitor>& primary) {
  if (!primary) return monitors;
  std::stable_partition(monitors.begin(), monitors.end(), [&](const shell::Monitor& m) {
    return m.position == primary->position;
  });
  return monitors;
}

std::vector<std::string> lock_windows(LockScreen& screen) {
  std::vector<std::string> out;
  for (auto& label : screen.window_labels()) {
    if (is_lock_label(label)) out.push_back(std::move(label));
  }
  return out;
}

namespace {

// Creates, places and shows the windows of the ordered monitors whose
// label is not among `open`; counts the lock windows open then into
// `result.open` and keeps the first creation error.
void create_missing(LockScreen& screen, const std::vector<shell::Monitor>& ordered,
                    const std::set<std::string>& open, LockOpening& result) {
  result.open = 0;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const std::string label = lock_label(i);
    if (open.contains(label)) {
      ++result.open;
      continue;
    }
    if (auto created = screen.create_window(lock_window_settings(i)); !created) {
      if (!result.failure) result.failure = std::move(created.error());
      continue;
    }
    ++result.open;
    screen.set_position(label, ordered[i].position);
    screen.set_size(label, ordered[i].size);
    screen.show(label);
    if (i == 0) screen.focus(label);
  }
}

}  // namespace

LockOpening open_lock_windows(LockScreen& screen) {
  auto monitors = screen.monitors().value_or(std::vector<shell::Monitor>{});
  const auto ordered = lock_order(monitors, screen.primary_monitor());
  LockOpening result;
  result.monitors = monitors.size();
  const auto labels = lock_windows(screen);
  create_missing(screen, ordered, {labels.begin(), labels.end()}, result);
  arm_system_keys(true);
  return result;
}

LockOpening repair_lock_windows(LockScreen& screen, const std::vector<shell::Monitor>& monitors) {
  const auto labels = lock_windows(screen);
  const std::set<std::string> open(labels.begin(), labels.end());
  const auto ordered = lock_order(monitors, screen.primary_monitor());
  // A window whose frame cannot be read is left where it is.
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const std::string label = lock_label(i);
    if (!open.contains(label)) continue;
    const auto frame = screen.frame(label);
    if (!frame || (frame->first == ordered[i].position && frame->second == ordered[i].size)) continue;
    screen.set_position(label, ordered[i].position);
    screen.set_size(label, ordered[i].size);
  }
  LockOpening result;
  result.monitors = monitors.size();
  std::size_t missing = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) missing += open.contains(lock_label(i)) ? 0 : 1;
  if (missing == 0) {
    result.open = monitors.size();
    return result;
  }
  create_missing(screen, ordered, open, result);
  return result;
}

void close_lock_windows(LockScreen& screen) {
  arm_system_keys(false);
  for (const auto& label : lock_windows(screen)) screen.destroy(label);
}

// ---- The shell's windows ----------------------------------------------------

namespace {

class ShellLockScreen final : public LockScreen {
 public:
  explicit ShellLockScreen(shell::App app) : app_(std::move(app)) {}

  std::optional<std::vector<shell::Monitor>> monitors() override {
    auto r = app_.monitors();
    if (!r) return std::nullopt;
    return std::move(*r);
  }
  std::optional<shell::Monitor> primary_monitor() override {
    auto r = app_.primary_monitor();
    if (!r) return std::nullopt;
    return *r;
  }
  Result<void, std::string> create_window(const shell::WindowSettings& settings) override {
    auto created = app_.create_window(settings);
    if (!created) return Err(created.error().text());
    return {};
  }
  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (const auto& w : app_.windows()) out.push_back(w.label());
    return out;
  }
  void set_position(const std::string& label, shell::PhysicalPosition p) override {
    with(label, [p](const shell::Window& w) { (void)w.set_position(p); });
  }
  void set_size(const std::string& label, shell::PhysicalSize s) override {
    with(label, [s](const shell::Window& w) { (void)w.set_size(s); });
  }
  void show(const std::string& label) override {
    with(label, [](const shell::Window& w) { (void)w.show(); });
  }
  void hide(const std::string& label) override {
    with(label, [](const shell::Window& w) { (void)w.hide(); });
  }
  void focus(const std::string& label) override {
    with(label, [](const shell::Window& w) { (void)w.set_focus(); });
  }
  void keep_on_top(const std::string& label) override {
    with(label, [](const shell::Window& w) { (void)w.set_always_on_top(true); });
  }
  void unminimize(const std::string& label) override {
    with(label, [](const shell::Window& w) { (void)w.unminimize(); });
  }
  void destroy(const std::string& label) override {
    with(label, [](const shell::Window& w) { (void)w.destroy(); });
  }
  std::optional<bool> is_minimized(const std::string& label) override {
    auto w = app_.window(label);
    if (!w) return std::nullopt;
    auto r = w->is_minimized();
    if (!r) return std::nullopt;
    return *r;
  }
  std::optional<bool> is_visible(const std::string& label) override {
    auto w = app_.window(label);
    if (!w) return std::nullopt;
    auto r = w->is_visible();
    if (!r) return std::nullopt;
    return *r;
  }
  std::optional<std::pair<shell::PhysicalPosition, shell::PhysicalSize>> frame(
      const std::string& label) override {
    auto w = app_.window(label);
    if (!w) return std::nullopt;
    auto r = w->frame();
    if (!r) return std::nullopt;
    return *r;
  }
  std::optional<bool> foreground_is_foreign() override {
    auto r = app_.foreground_is_foreign();
    if (!r) return std::nullopt;
    return *r;
  }

 private:
  template <class F>
  void with(const std::string& label, F&& f) {
    if (auto w = app_.window(label)) f(*w);
  }
  shell::App app_;
};

}  // namespace

std::unique_ptr<LockScreen> shell_lock_screen(shell::App app) {
  return std::make_unique<ShellLockScreen>(std::move(app));
}

}  // namespace zelm::app
