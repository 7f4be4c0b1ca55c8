// The tray loop: the tray app's enforcement and watch thread. Once a second
// one pass (tray_pass), in this order:
//   1. after a failed agent start only the error light and "Fehler: {e}";
//      nothing else runs
//   2. count the pass; in every second pass (the 2nd, 4th ...) run the
//      engine's periodic rules and schedule a LAN sync when they changed a
//      profile
//   3. ask the engine what this device must block now
//   4./5. when that view differs from the last pass's (or in the first
//      pass): log "BLOCK active=… fullScreen=… apps=[…] hosts=n" and write
//      running.json during a block, remove it otherwise
//   6. during a block, unless in dry-run mode: end the blocked programs and
//      tell the page which ("Chrome, Discord ist gerade gesperrt")
//   7. write the heartbeat tray.json (pid, now, this process's session)
//   8. watch the service: during a block its heartbeat is stale when
//      service.json says so (older than 30 s or more than 5 s ahead), and,
//      with the service installed, also when no fresh, readable
//      service.json has been read for 30 s (missing, unreadable and
//      unparsable alike: deleting or spoiling the file in the user-writable
//      folder does not hide a stopped service). A stale heartbeat reports a
//      bypass once per profile and block, with one log line
//   9./10. lock windows: open them when a whole-screen block starts; while
//      it runs, reopen all when the number of monitors changed, else create
//      the window of any monitor that has none, keep them on top, restored
//      and shown, move and size each back onto its monitor where its frame
//      differs, hide the main window and take the focus back from another
//      program, and log once per lock each system-key combination that
//      another program holds; close them when the block ends. The stored count is the
//      monitor count and is stored only while at least one lock window
//      exists, so a pass that opened none tries again in the next one; the
//      first such pass of a block logs why no lock is shown
//  11. refresh the tray light, text and the two menu items
// The pass is written over TrayPassParts, so it runs without a screen; the
// production parts talk to the agent's engine, the machine and the shell.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "agent/apps.h"
#include "app/tray/lock_windows.h"
#include "app/setup/texts.h"
#include "core/engine/block_view.h"

namespace zelm::app {

// ---- Numbers ---------------------------------------------------------------

// The service's heartbeat is fresh while its time lies at most this far
// behind or ahead of now.
inline constexpr std::int64_t kServiceFreshBehindSeconds = 30;
inline constexpr std::int64_t kServiceFreshAheadSeconds = 5;
// With the service installed: this long without a fresh, readable heartbeat
// counts as stale.
inline constexpr std::uint64_t kServiceSilenceMs = 30'000;

// The tray as one pass leaves it; `light` is the tray light state (0 not
// paired, 1 nothing blocked, 2 blocked, 3 start-up error).
struct TrayShow {
  std::uint8_t light = 0;
  std::string text;
  bool emergency_enabled = false;
  bool quit_enabled = true;
  bool operator==(const TrayShow&) const = default;
};

// What one pass works with besides the agent and its data folder.
class TrayPassParts {
 public:
  virtual ~TrayPassParts() = default;

  // The engine (see core/engine): the periodic rules, the block view,
  // bypass reports, the account and the running blocks.
  virtual std::vector<std::string> expire_due() = 0;
  virtual void schedule_sync() = 0;
  virtual engine::BlockView effective_block() = 0;
  virtual void report_bypass(const std::string& profile_id) = 0;
  virtual bool has_account() = 0;
  virtual bool has_current_blocks() = 0;

  // The machine.
  virtual std::int64_t now() = 0;               // Unix seconds
  virtual std::uint64_t monotonic_ms() = 0;     // since system start
  virtual std::uint32_t process_id() = 0;
  virtual std::uint32_t session_id() = 0;
  virtual std::vector<std::string> kill_blocked(const agent::BlockedSet& set) = 0;
  // Whether the service "zelm" is registered on this machine.
  virtual bool service_installed() = 0;
  // The system-key combinations the key grab could not take while armed.
  virtual std::vector<std::string> refused_keys() = 0;

  // The shell: the lock windows' screen, the stored lock-window count and
  // the tray (refreshed only once its handles exist).
  virtual LockScreen& screen() = 0;
  virtual std::optional<std::size_t> lock_count() = 0;
  virtual void store_lock_count(std::optional<std::size_t> count) = 0;
  virtual bool has_tray() = 0;
  virtual void refresh_tray(const TrayShow& show) = 0;
};

// "BLOCK active={a} fullScreen={f} apps=[\"a.exe\", ...] hosts={n}".
std::string block_log_line(const engine::BlockView& view);
// The Unix seconds of the system start: now minus the whole seconds since.
std::int64_t boot_time(std::int64_t now, std::uint64_t monotonic_ms);
// Whether a service heartbeat written at `at` is fresh at `now`.
bool service_heartbeat_fresh(std::int64_t at, std::int64_t now);

// How long the engine calls of one pass may wait for the store lock in
// all, counted from the pass's start: while another process holds the lock
// the rules give up and the kill pass, the heartbeat and the lock windows
// go on in the same second.
inline constexpr std::chrono::milliseconds kTrayPassLockWait{500};

// One pass over the parts. `agent` is null after a failed start, and
// `start_error` then holds its text.
void tray_pass(TrayPassParts& parts, agent::Agent* agent, const std::string* start_error);

}  // namespace zelm::app

namespace zelm::app {

// The production parts: the agent's engine and LAN part, this machine, the
// shell's windows; the lock-window count and the tray come from the tray
// app's shared state through these functions.
struct TrayStateAccess {
  std::function<std::optional<std::size_t>()> load_lock_count;
  std::function<void(std::optional<std::size_t>)> store_lock_count;
  std::function<bool()> has_tray;
  std::function<void(const TrayShow&)> refresh_tray;
};
std::unique_ptr<TrayPassParts> system_tray_parts(std::shared_ptr<agent::Agent> agent,
                                                 shell::App app, TrayStateAccess state);

// The loop on the tray app's shared state (Shared, reached through `app`):
// a pass, then the pause, until `stop` holds (checked after every pass).
// tray_loop (tray_parts.h) runs it without an end.
void run_tray_loop(shell::App app, const std::function<bool()>& stop,
                   std::chrono::milliseconds pause = std::chrono::seconds(1));

}  // namespace zelm::app
