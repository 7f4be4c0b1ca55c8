// One pass of the tray loop and the thread around it; see tray_loop.h.
#include "app/tray/tray_loop.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "agent/data_dir.h"
#include "app/tray/key_hook.h"
#include "app/tray/shared.h"
#include "app/tray/tray.h"
#include "app/tray/tray_parts.h"
#include "agent/install.h"
#include "agent/log.h"
#include "agent/status.h"
#include "agent/texts.h"
#include "core/engine/account.h"
#include "core/engine/bypass.h"
#include "core/engine/rules.h"
#include "core/store/store.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/keyboard_hook.h"
#include "platform/process.h"
#include "platform/service_manager.h"
#include "platform/session.h"

namespace zelm::app {

std::string block_log_line(const engine::BlockView& view) {
  std::string apps = "[";
  bool first = true;
  for (const auto& name : view.apps) {
    if (!first) apps += ", ";
    first = false;
    apps += '"';
    for (char c : name) {
      if (c == '"' || c == '\\') apps += '\\';
      apps += c;
    }
    apps += '"';
  }
  apps += "]";
  return std::string("BLOCK active=") + (view.active ? "true" : "false") +
         " fullScreen=" + (view.full_screen ? "true" : "false") + " apps=" + apps +
         " hosts=" + std::to_string(view.hosts.size());
}

std::int64_t boot_time(std::int64_t now, std::uint64_t monotonic_ms) {
  return now - static_cast<std::int64_t>(monotonic_ms / 1000);
}

bool service_heartbeat_fresh(std::int64_t at, std::int64_t now) {
  return at <= now + kServiceFreshAheadSeconds && now - at <= kServiceFreshBehindSeconds;
}

namespace {

bool same_view(const engine::BlockView& a, const engine::BlockView& b) {
  return a.active == b.active && a.full_screen == b.full_screen &&
         a.profile_ids == b.profile_ids && a.apps == b.apps && a.domains == b.domains &&
         a.hosts == b.hosts;
}

void record_block_state(TrayPassParts& parts, agent::Agent& agent, const engine::BlockView& view) {
  agent::log_line(agent.data_dir, agent::kLogTray, block_log_line(view));
  const auto marker = agent::marker_path(agent.data_dir);
  if (view.active) {
    agent::Marker m;
    m.profile_ids = view.profile_ids;
    m.boot = boot_time(parts.now(), parts.monotonic_ms());
    if (auto written = agent::write_marker(marker, m); !written) {
      agent::log_line(agent.data_dir, agent::kLogTray,
                      fmt::format(fmt::runtime(agent::kLogStatusUnwritable), written.error().text()));
    }
  } else {
    (void)os::remove_file(marker);
  }
}

void end_blocked_programs(TrayPassParts& parts, agent::Agent& agent,
                          const engine::BlockView& view) {
  const std::vector<std::string> apps(view.apps.begin(), view.apps.end());
  const auto names = parts.kill_blocked(agent::blocked_exe_set(apps));
  if (names.empty()) return;
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += agent::display_app_name(name);
  }
  text += kKilledSuffix;
  agent::set_notice(agent, text);
}

// The service watch (see the top of tray_loop.h).
void watch_service(TrayPassParts& parts, agent::Agent& agent, const engine::BlockView& view) {
  const auto status = agent::read_service_status(agent::service_status_path(agent.data_dir));
  const std::int64_t now = parts.now();
  const std::uint64_t now_ms = parts.monotonic_ms();
  const bool fresh = status && service_heartbeat_fresh(status->at, now);

  std::uint64_t seen_ms = now_ms;
  {
    std::lock_guard lock(agent.status_mutex);
    auto& seen = agent.status.service_seen_ms;
    if (fresh || !seen) seen = now_ms;
    seen_ms = *seen;
  }
  bool stale = false;
  if (status) {
    stale = !fresh;
  } else {
    // Without a readable file only a silence where an installed service
    // should be writing counts; a copy on a machine without the service
    // never reports.
    stale = view.active && now_ms - seen_ms > kServiceSilenceMs && parts.service_installed();
  }

  std::vector<std::string> collected;
  {
    std::lock_guard lock(agent.status_mutex);
    auto& reported = agent.status.service_down_reported;
    std::erase_if(reported, [&](const std::string& id) {
      return std::find(view.profile_ids.begin(), view.profile_ids.end(), id) ==
             view.profile_ids.end();
    });
    if (view.active && stale) {
      for (const auto& id : view.profile_ids) {
        if (reported.insert(id).second) collected.push_back(id);
      }
    }
  }
  for (const auto& id : collected) parts.report_bypass(id);
  if (!collected.empty()) agent::log_line(agent.data_dir, agent::kLogTray, kServiceBypassLog);
}

void keep_lock_windows(TrayPassParts& parts) {
  LockScreen& screen = parts.screen();
  const bool foreign = screen.foreground_is_foreign().value_or(false);
  const auto locks = lock_windows(screen);
  for (const auto& label : locks) {
    screen.keep_on_top(label);
    if (screen.is_minimized(label).value_or(false)) screen.unminimize(label);
    if (!screen.is_visible(label).value_or(true)) screen.show(label);
  }
  const auto labels = screen.window_labels();
  if (std::find(labels.begin(), labels.end(), kMainLabel) != labels.end()) {
    screen.hide(std::string(kMainLabel));
  }
  if (foreign && !locks.empty()) {
    const std::string first = lock_label(0);
    const bool has_first = std::find(locks.begin(), locks.end(), first) != locks.end();
    screen.focus(has_first ? first : locks.front());
  }
}

// The count to store after an opening: the monitors, while a window exists.
// An opening without any window is logged once per block.
std::optional<std::size_t> stored_after(agent::Agent& agent, const LockOpening& opening) {
  if (opening.open > 0) return opening.monitors;
  bool first = false;
  {
    std::lock_guard lock(agent.status_mutex);
    first = !agent.status.lock_failure_logged;
    agent.status.lock_failure_logged = true;
  }
  if (first) {
    agent::log_line(agent.data_dir, agent::kLogTray,
                    fmt::format(fmt::runtime(kLockWindowsFailedLog),
                                opening.failure.value_or(std::string(kNoMonitorListed))));
  }
  return std::nullopt;
}

// Logs, once per lock, each combination of the system keys that another
// program holds (a window manager's Alt+Tab), as soon as the key grab
// knows it.
void log_refused_keys(TrayPassParts& parts, agent::Agent& agent) {
  std::vector<std::string> fresh;
  {
    std::lock_guard lock(agent.status_mutex);
    for (auto& name : parts.refused_keys()) {
      if (agent.status.refused_keys_logged.insert(name).second) fresh.push_back(std::move(name));
    }
  }
  for (const auto& name : fresh) {
    agent::log_line(agent.data_dir, agent::kLogTray, fmt::format(fmt::runtime(kKeyRefusedLog), name));
  }
}

// Closes the lock windows; the next lock logs its refused keys anew.
void close_locks(TrayPassParts& parts, agent::Agent& agent) {
  close_lock_windows(parts.screen());
  std::lock_guard lock(agent.status_mutex);
  agent.status.refused_keys_logged.clear();
}

void manage_lock_windows(TrayPassParts& parts, agent::Agent& agent, const engine::BlockView& view) {
  LockScreen& screen = parts.screen();
  const bool lock = view.active && view.full_screen;
  const auto stored = parts.lock_count();
  if (lock && !stored) {
    parts.store_lock_count(stored_after(agent, open_lock_windows(screen)));
    return;
  }
  if (lock) {
    log_refused_keys(parts, agent);
    const auto monitors = screen.monitors();
    if (monitors && monitors->size() != *stored) {
      close_lock_windows(screen);
      parts.store_lock_count(stored_after(agent, open_lock_windows(screen)));
      return;
    }
    if (monitors) {
      const auto repaired = repair_lock_windows(screen, *monitors);
      if (repaired.open == 0) {
        // Every window is gone and none could be made: not shown, and the
        // next pass opens them all again.
        parts.store_lock_count(stored_after(agent, repaired));
        return;
      }
    }
    keep_lock_windows(parts);
    return;
  }
  {
    std::lock_guard lock_status(agent.status_mutex);
    agent.status.lock_failure_logged = false;
  }
  // No whole-screen block: close what is open. A pass that armed the keys
  // without any window to store is closed too, so the keys are freed.
  if (stored || os::system_keys_blocked()) {
    close_locks(parts, agent);
    if (stored) parts.store_lock_count(std::nullopt);
  }
}

void refresh(TrayPassParts& parts, const engine::BlockView& view) {
  if (!parts.has_tray()) return;
  TrayShow show;
  if (!parts.has_account()) {
    show.light = 0;
    show.text = kTrayNotPaired;
  } else if (view.active) {
    show.light = 2;
    show.text = view.full_screen ? kTrayLockedScreen : kTrayLockedApps;
  } else {
    show.light = 1;
    show.text = kTrayFree;
  }
  show.emergency_enabled = parts.has_current_blocks();
  show.quit_enabled = !view.active;
  parts.refresh_tray(show);
}

}  // namespace

void tray_pass(TrayPassParts& parts, agent::Agent* agent, const std::string* start_error) {
  if (agent == nullptr) {
    if (parts.has_tray()) {
      parts.refresh_tray(TrayShow{3, std::string(kTrayErrorPrefix) + (start_error ? *start_error : ""),
                                  false, true});
    }
    return;
  }

  const store::LockWaitScope lock_wait(std::chrono::steady_clock::now() + kTrayPassLockWait);
  std::uint64_t pass = 0;
  {
    std::lock_guard lock(agent->status_mutex);
    pass = agent->status.tray_round++;
  }
  if (pass % 2 == 1 && !parts.expire_due().empty()) parts.schedule_sync();

  const engine::BlockView view = parts.effective_block();

  bool changed = false;
  {
    std::lock_guard lock(agent->status_mutex);
    auto& last = agent->status.last_view;
    changed = !last || !same_view(*last, view);
    last = view;
  }
  if (changed) record_block_state(parts, *agent, view);

  if (view.active && !agent->dry_run) end_blocked_programs(parts, *agent, view);

  // A heartbeat that cannot be written is logged and written again next pass.
  if (auto written = agent::write_tray_status(
          agent::tray_status_path(agent->data_dir),
          agent::TrayStatus{parts.process_id(), parts.now(), parts.session_id()});
      !written) {
    agent::log_line(agent->data_dir, agent::kLogTray,
                    fmt::format(fmt::runtime(agent::kLogStatusUnwritable), written.error().text()));
  }

  watch_service(parts, *agent, view);
  manage_lock_windows(parts, *agent, view);
  refresh(parts, view);
}

}  // namespace zelm::app

// ---- The production parts ------------------------------------------------------

namespace zelm::app {
namespace {

class SystemTrayParts final : public TrayPassParts {
 public:
  SystemTrayParts(std::shared_ptr<agent::Agent> agent, shell::App app, TrayStateAccess state)
      : agent_(std::move(agent)), screen_(shell_lock_screen(std::move(app))), state_(std::move(state)) {}

  std::vector<std::string> expire_due() override { return engine::expire_due(*agent_->core); }
  void schedule_sync() override {
    if (agent_->lan) agent::schedule_sync(*agent_->lan);
  }
  engine::BlockView effective_block() override { return engine::effective_block(*agent_->core); }
  void report_bypass(const std::string& id) override {
    engine::report_bypass(*agent_->core, std::string_view(id));
  }
  bool has_account() override { return engine::has_account(*agent_->core); }
  bool has_current_blocks() override { return !engine::current_blocks(*agent_->core).empty(); }

  std::int64_t now() override { return agent::unix_now(); }
  std::uint64_t monotonic_ms() override { return os::monotonic_ms(); }
  std::uint32_t process_id() override { return os::current_pid(); }
  std::uint32_t session_id() override { return os::current_session_id(); }
  std::vector<std::string> kill_blocked(const agent::BlockedSet& set) override {
    return agent::kill_blocked_processes(set);
  }
  std::vector<std::string> refused_keys() override { return refused_system_keys(); }
  bool service_installed() override {
    auto manager = agent::open_service_manager(os::kManagerConnect);
    if (!manager) return false;
    return agent::open_service(*manager, os::kServiceQueryStatus).ok();
  }

  LockScreen& screen() override { return *screen_; }
  std::optional<std::size_t> lock_count() override { return state_.load_lock_count(); }
  void store_lock_count(std::optional<std::size_t> count) override { state_.store_lock_count(count); }
  bool has_tray() override { return state_.has_tray && state_.has_tray(); }
  void refresh_tray(const TrayShow& show) override {
    if (state_.refresh_tray) state_.refresh_tray(show);
  }

 private:
  std::shared_ptr<agent::Agent> agent_;
  std::unique_ptr<LockScreen> screen_;
  TrayStateAccess state_;
};

}  // namespace

std::unique_ptr<TrayPassParts> system_tray_parts(std::shared_ptr<agent::Agent> agent,
                                                 shell::App app, TrayStateAccess state) {
  return std::make_unique<SystemTrayParts>(std::move(agent), std::move(app), std::move(state));
}

}  // namespace zelm::app

namespace zelm::app {

void run_tray_loop(shell::App app, const std::function<bool()>& stop,
                   std::chrono::milliseconds pause) {
  Shared& shared = app.state<Shared>();
  TrayStateAccess access;
  access.load_lock_count = [&shared] { return shared.lock_windows.load(); };
  access.store_lock_count = [&shared](std::optional<std::size_t> c) { shared.lock_windows.store(c); };
  access.has_tray = [&shared] { return shared.tray.get() != nullptr; };
  access.refresh_tray = [&shared](const TrayShow& show) {
    if (TrayHandles* tray = shared.tray.get()) {
      refresh_tray(*tray, static_cast<TrayLightState>(show.light), show.text,
                   show.emergency_enabled, show.quit_enabled);
    }
  };
  auto parts = system_tray_parts(shared.agent_ptr(), app, std::move(access));
  for (;;) {
    tray_pass(*parts, shared.agent(), shared.start_error());
    if (stop()) return;
    std::this_thread::sleep_for(pause);
    if (stop()) return;
  }
}

void tray_loop(shell::App app) {
  run_tray_loop(std::move(app), [] { return false; });
}

}  // namespace zelm::app
