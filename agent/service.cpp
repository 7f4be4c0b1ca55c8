// The service role: the enforcement pass, the control channel and the
// service's main function. See service.h for the order of a round.
#include "agent/service.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "agent/data_dir.h"
#include "agent/log.h"
#include "agent/secret_store.h"
#include "agent/status.h"
#include "agent/texts.h"
#include "core/engine/bypass.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/session.h"

namespace zelm::agent {
namespace {

void log_service(const os::Path& data, std::string_view message) {
  log_line(data, kLogService, message);
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += kKilledSeparator;
    out += n;
  }
  return out;
}

std::optional<ServiceStatus> read_last_service_status(const os::Path& data) {
  return read_service_status(service_status_path(data));
}

// Whether the tray app's heartbeat lies within [now - 15, now + 5].
bool tray_alive(const os::Path& data, std::int64_t now) {
  auto tray = read_tray_status(tray_status_path(data));
  // With now = 1000, a heartbeat from 985 to 1005 counts as alive. The upper bound matters after
  // the clock was set back: a stamp far in the future would otherwise make a dead tray look alive
  // until the clock caught up. No readable status counts as not alive.
  return tray && tray->at >= now - kTrayAliveBehindSeconds && tray->at <= now + kTrayAliveAheadSeconds;
}

// Whether more than `limit` seconds lie between `then` and `now`, for any
// `then` a status file may hold (now - then itself could overflow).
bool more_than_seconds_since(std::int64_t then, std::int64_t now, std::int64_t limit) {
  // This test comes first because the unsigned subtraction below is only meaningful for a positive
  // gap; a stamp in the future counts as no time passed.
  if (then >= now) return false;
  // Unsigned arithmetic wraps instead of overflowing, so even the smallest 64-bit `then` with now
  // = 100 gives the true distance, 2^63 + 100. `limit` must not be negative, since the cast would
  // turn it into a huge number.
  const auto elapsed = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(then);
  return elapsed > static_cast<std::uint64_t>(limit);
}

void log_control_failure(const os::Path& data) {
  log_service(data, fmt::format(fmt::runtime(kLogServiceError), kServiceControlFailed));
}

}  // namespace

// ---- Control channel -------------------------------------------------------

bool ControlChannel::send(ControlMsg msg) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(msg);
  }
  stop_.request_stop();
  cv_.notify_one();
  return true;
}

void ControlChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  stop_.request_stop();
  cv_.notify_all();
}

ControlChannel::Received ControlChannel::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wake-ups and is also tested when the deadline has already
  // passed, so a message queued during a long round is still found.
  cv_.wait_until(lock, deadline, [&] { return !queue_.empty() || closed_; });
  // The queue is looked at before closed_, so messages sent before close() are still delivered;
  // Closed is reported only once the queue is empty.
  if (!queue_.empty()) {
    const ControlMsg msg = queue_.front();
    queue_.pop_front();
    return {Received::Kind::Message, msg};
  }
  if (closed_) return {Received::Kind::Closed};
  return {Received::Kind::TimedOut};
}

// ---- Context ---------------------------------------------------------------

ServiceDeps system_service_deps() {
  ServiceDeps deps;
  deps.now = unix_now;
  deps.open_core = open_service_core;
  // Both pointers are borrowed: the deps do not own the process table or the hosts access they
  // point to.
  deps.processes = &system_process_table();
  deps.hosts_io = &system_hosts_io();
  deps.flush_dns = flush_dns;
  return deps;
}

ServiceContext new_service_context(const os::Path& data_dir) {
  ServiceContext ctx;
  ctx.data_dir = data_dir;
  ctx.hosts_path = hosts_path();
  auto hosts_env = os::env_absolute_path(kHostsFileEnv);
  // The hosts path is redirected only when the data folder is redirected too; the hosts variable
  // alone has no effect.
  if (os::env_absolute_path(kDataDirEnv) && hosts_env) ctx.hosts_path = *hosts_env;
  return ctx;
}

Result<std::shared_ptr<engine::Core>, engine::CoreError> open_service_core(const os::Path& data) {
  // The final `true` opens the secret store read-only, so whatever the engine puts or deletes
  // through this core leaves the secret files untouched.
  return engine::open_core(os::path_text(core_dir(data)), device_name(), docs::Platform::windows,
                           std::make_unique<DpapiSecretStore>(secrets_dir(data), true));
}

// ---- The round -------------------------------------------------------------

engine::BlockView service_tick(ServiceContext& ctx) {
  const os::Path& data = ctx.data_dir;
  // Counted before anything can return early, so rounds with an unreadable core count too. The
  // first round is number 1.
  ctx.tick_count += 1;
  const std::int64_t now = ctx.deps.now();

  // Opened on demand and tried again each round until it succeeds; from then on the same core is
  // kept.
  if (!ctx.core) {
    (void)ensure_data_dirs(data);
    auto opened = ctx.deps.open_core(data);
    if (!opened) {
      if (ctx.tick_count % kCoreUnreadableLogEvery == 0) {
        log_service(data, fmt::format(fmt::runtime(kLogCoreUnreadable), opened.error().text()));
      }
      // Without a core the round ends here: the hosts file, processes, the tray and the status
      // file are all left as they are.
      return {};
    }
    ctx.core = std::move(*opened);
  }

  engine::BlockView view = engine::effective_block(*ctx.core);

  if (!ctx.started) {
    ctx.started = true;
    log_service(data, fmt::format(fmt::runtime(kLogServiceStarted), kProgramVersion));
    // Must be read before this round writes its own status further down, which would replace the
    // record of the previous run.
    auto last = read_last_service_status(data);
    // A bypass is reported only if a block was active at the last record and is active now, no
    // system shutdown was recorded, and the gap is long enough. A plain stop leaves the shutdown
    // flag false, so stopping the service during a block can count.
    if (last && last->active && !last->shutdown && view.active &&
        more_than_seconds_since(last->at, now, kServiceOffBypassSeconds)) {
      log_service(data, kLogBypassWhileOff);
      engine::report_bypass(*ctx.core, std::nullopt);
    }
  }

  // The list stays empty without an active block, so the end of a block shows up as a changed list
  // and goes through the same apply step.
  std::vector<std::string> list;
  if (view.active) list.assign(view.hosts.begin(), view.hosts.end());

  // last_hosts is unset until the first success, so the first round with a core always applies.
  // When a changed list fails to apply, the old value stays, and the next round sees the
  // difference and tries again.
  const bool unchanged = ctx.last_hosts && *ctx.last_hosts == list;
  if (!unchanged || ctx.tick_count % kHostsReapplyEvery == 0) {
    auto applied = apply_hosts(ctx.hosts_path, list, *ctx.deps.hosts_io);
    if (applied) {
      if (*applied) {
        ctx.deps.flush_dns();
        log_service(data, fmt::format(fmt::runtime(kLogHostsApplied), list.size()));
      }
      // The move comes after the log line, which still needs the size of the list.
      ctx.last_hosts = std::move(list);
      ctx.last_hosts_error.reset();
    } else {
      // A repeated error is logged once; it is logged again if its text changes or a success came
      // in between.
      if (ctx.last_hosts_error != applied.error()) log_service(data, applied.error());
      ctx.last_hosts_error = std::move(applied).error();
    }
  }

  // Done in every round of an active block, not just when the list changes, because a blocked
  // program can be started at any time.
  if (view.active && ctx.kill_enabled) {
    // The names are normalised again only when the view's list changed.
    if (!ctx.blocked_for || !std::equal(ctx.blocked_for->begin(), ctx.blocked_for->end(),
                                        view.apps.begin(), view.apps.end())) {
      ctx.blocked_for.emplace(view.apps.begin(), view.apps.end());
      ctx.blocked = blocked_exe_set(*ctx.blocked_for);
    }
    auto killed = kill_blocked_processes(ctx.blocked, *ctx.deps.processes);
    if (!killed.empty()) {
      ctx.killed_total += killed.size();
      log_service(data, fmt::format(fmt::runtime(kLogKilled), joined(killed)));
    }
  }

  // A clock turned back behind the last attempt ends the gap too: the gap
  // must not grow by however far the clock was turned.
  const bool gap_over = now - ctx.last_tray_launch_at > kTrayRelaunchGapSeconds ||
                        now < ctx.last_tray_launch_at;
  // The heartbeat file is read last, only when a launch is otherwise due.
  if (view.active && ctx.launch_tray && gap_over && !tray_alive(data, now)) {
    // Noted before the attempt, so a failed launch also waits out the gap instead of being
    // repeated every round.
    ctx.last_tray_launch_at = now;
    auto launched = ctx.launch_tray();
    if (launched) {
      log_service(data, kLogTrayRelaunched);
    } else {
      log_service(data, fmt::format(fmt::runtime(kLogTrayNotStartable), launched.error()));
    }
  }

  // Every other round, and in the round after a failed write.
  if (ctx.tick_count % 2 == 1 || ctx.last_status_error) {
    ServiceStatus status;
    status.pid = os::current_pid();
    status.at = now;
    status.version = std::string(kProgramVersion);
    status.active = view.active;
    // The size of the list last applied with success, which differs from the current one while
    // hosts_error is set.
    status.hosts = ctx.last_hosts ? ctx.last_hosts->size() : 0;
    status.hosts_error = ctx.last_hosts_error;
    status.killed_total = ctx.killed_total;
    status.shutdown = false;
    auto written = write_service_status(service_status_path(data), status);
    if (written) {
      ctx.last_status_error.reset();
    } else {
      std::string text = written.error().text();
      // Compared before the new text is stored, so a lasting failure, now retried every round,
      // gives one log line per distinct text.
      if (ctx.last_status_error != text) {
        log_service(data, fmt::format(fmt::runtime(kLogStatusUnwritable), text));
      }
      ctx.last_status_error = std::move(text);
    }
  }
  return view;
}

// ---- Tray launch -----------------------------------------------------------

Result<void, std::string> launch_tray_in_session(std::string_view exe) {
  auto started = os::start_in_console_session(os::path_from_utf8(exe), {std::string(kAutostartArg)});
  if (started) return {};
  const auto& e = started.error();
  switch (e.failure) {
    case os::SessionLaunchFailure::NoSession:
      return Err(std::string(kNobodyLoggedOn));
    case os::SessionLaunchFailure::NoUserToken:
      return Err(fmt::format(fmt::runtime(kNoUserToken), e.error.text()));
    case os::SessionLaunchFailure::Start:
      // Leaves the switch for the plain system error text below.
      break;
  }
  return Err(e.error.text());
}

// ---- Service main ----------------------------------------------------------

std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t /*event_type*/,
                                      void* /*event_data*/, ControlChannel& sender) {
  // The handler only queues a message and returns at once; run_service_loop does the actual
  // stopping after its current round. A refused send is ignored, as the channel is closed only
  // once the loop has ended.
  switch (control) {
    case os::kServiceControlStop:
      (void)sender.send(ControlMsg::Stop);
      return os::kControlHandled;
    case os::kServiceControlShutdown:
    case os::kServiceControlPreshutdown:
      (void)sender.send(ControlMsg::Shutdown);
      return os::kControlHandled;
    case os::kServiceControlInterrogate:
      return os::kControlHandled;
    default:
      return os::kControlNotImplemented;
  }
}

bool run_service_loop(ServiceContext& ctx, ControlChannel& channel,
                      std::chrono::milliseconds interval) {
  for (;;) {
    {
      const store::LockWaitScope lock_wait(std::chrono::steady_clock::now() + kServiceRoundLockWait,
                                           channel.stop_token());
      (void)service_tick(ctx);
    }
    const auto deadline = std::chrono::steady_clock::now() + interval;
    const auto got = channel.wait_until(deadline);
    switch (got.kind) {
      case ControlChannel::Received::Kind::TimedOut:
        continue;
      case ControlChannel::Received::Kind::Message:
        return got.msg == ControlMsg::Shutdown;
      case ControlChannel::Received::Kind::Closed:
        return false;
    }
  }
}

void record_service_stop(const os::Path& data, bool shutdown) {
  const os::Path path = service_status_path(data);
  // Only the shutdown flag changes. The time and active flag of the last round are kept, because
  // the next start measures its gap from them. With no readable status, defaults are written.
  ServiceStatus status = read_last_service_status(data).value_or(ServiceStatus{});
  status.shutdown = shutdown;
  if (auto written = write_service_status(path, status); !written) {
    log_service(data, fmt::format(fmt::runtime(kLogStatusUnwritable), written.error().text()));
  }
  log_service(data, shutdown ? kLogServiceShutdown : kLogServiceStopped);
}

void service_main(os::ServiceHost& host, const std::vector<std::string>& /*args*/) {
  const os::Path data = data_dir();
  // The handler keeps the channel alive for as long as the dispatcher may
  // still call it.
  auto channel = std::make_shared<ControlChannel>();
  auto registered = host.register_control_handler(
      [channel](std::uint32_t control, std::uint32_t event_type, void* event_data) {
        return service_control_handler(control, event_type, event_data, *channel);
      });
  if (!registered) {
    log_control_failure(data);
    return;
  }
  os::ServiceStatusReport running;
  running.state = os::ServiceState::Running;
  running.accepted_controls = os::kAcceptStop | os::kAcceptShutdown;
  running.wait_hint_ms = kServiceWaitHintMs;
  if (!host.report_status(running)) {
    log_control_failure(data);
    return;
  }

  ServiceContext ctx = new_service_context(data);
  if (auto exe = os::current_exe()) {
    // If the program's own path cannot be found, this stays unset and the rounds skip the tray
    // launch.
    ctx.launch_tray = [exe_text = os::path_text(*exe)] { return launch_tray_in_session(exe_text); };
  }
  const bool shutdown = run_service_loop(ctx, *channel);
  channel->close();
  // Recorded before Stopped is reported, since the process may be ended soon after that report,
  // and after the loop, since a further round would overwrite the flag.
  record_service_stop(data, shutdown);

  os::ServiceStatusReport stopped;
  stopped.state = os::ServiceState::Stopped;
  stopped.wait_hint_ms = kServiceWaitHintMs;
  if (!host.report_status(stopped)) log_control_failure(data);
}

void run_service_dispatcher() {
  // A failed dispatcher (no service manager started this process) ends the
  // role quietly; there is nobody to tell.
  (void)os::run_service_dispatcher(kServiceName, service_main);
}

}  // namespace zelm::agent
