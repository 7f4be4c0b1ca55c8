// Inside the shell: what the backends do alike over their own records of
// windows and trays. A backend keeps them in maps from id to record; a
// window record has its `id` and `label`. Everything here runs on the UI
// thread unless it says otherwise.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/shell_core.h"

namespace zelm::shell::detail {

// The record with that id; null once it is gone.
template <class Record>
Record* find_record(std::map<std::uint64_t, Record>& records, std::uint64_t id) {
  auto it = records.find(id);
  return it == records.end() ? nullptr : &it->second;
}

template <class Record>
Window window_handle(const std::shared_ptr<AppCore>& core, const Record& w) {
  auto wc = std::make_shared<WindowCore>();
  wc->app = core;
  wc->label = w.label;
  wc->id = w.id;
  return Window(std::move(wc));
}

inline TrayIcon tray_handle(const std::shared_ptr<AppCore>& core, std::uint64_t id) {
  auto tc = std::make_shared<TrayCore>();
  tc->app = core;
  tc->id = id;
  return TrayIcon(std::move(tc));
}

// App::window and App::windows, from any thread: the map is read on the UI
// thread; none (or no windows) once the loop has ended.
template <class Record>
std::optional<Window> labelled_window(const std::shared_ptr<AppCore>& core,
                                      const std::map<std::uint64_t, Record>& windows, const std::string& label) {
  auto r = App(core).run_on_ui([&]() -> std::optional<Window> {
    for (auto& [id, w] : windows) {
      if (w.label == label) return window_handle(core, w);
    }
    return std::nullopt;
  });
  if (!r) return std::nullopt;
  return *r;
}

template <class Record>
std::vector<Window> all_windows(const std::shared_ptr<AppCore>& core,
                                const std::map<std::uint64_t, Record>& windows) {
  auto r = App(core).run_on_ui([&] {
    std::vector<Window> out;
    for (auto& [id, w] : windows) out.push_back(window_handle(core, w));
    return out;
  });
  if (!r) return {};
  return *r;
}

// From any thread: runs op(record, core) on the UI thread with the record
// of `id` in the map that records(core) picks; fails with `gone` when
// there is no such record, with loop_ended when the application is gone.
template <class Pick, class F>
auto with_record(const std::weak_ptr<AppCore>& app, std::uint64_t id, Pick records, ShellError gone, F op)
    -> decltype(op(*find_record(records(std::declval<AppCore&>()), id), std::declval<AppCore&>())) {
  using R = decltype(op(*find_record(records(std::declval<AppCore&>()), id), std::declval<AppCore&>()));
  auto core = app.lock();
  if (!core) return Err(ShellError::loop_ended());
  auto r = App(core).run_on_ui([&]() -> R {
    auto* record = find_record(records(*core), id);
    if (!record) return Err(std::move(gone));
    return op(*record, *core);
  });
  if (!r) return Err(r.error());
  return std::move(*r);
}

inline ShellError tray_gone() { return ShellError::failed("the tray icon is gone"); }
inline ShellError no_item(const std::string& id) { return ShellError::failed("no tray menu item `" + id + "`"); }

}  // namespace zelm::shell::detail
