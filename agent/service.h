// The service role: the part of the blocker the user cannot simply close.
//
// It runs as the machine's system account (a Windows service; under systemd
// on Linux) and once a second runs one enforcement pass, service_tick:
//   1. count the round; read the clock
//   2. open the engine on the data folder when it is not open yet (a
//      read-only secret store); while that fails, the round ends here and a
//      line goes to the log every 30th round
//   3. ask the engine what this device must block now
//   4. at the first round with an engine: log the start and report a bypass
//      when the last service.json said a block was on, no shutdown stopped
//      the service, a block is on again and more than 60 s went by
//   5./6. apply the block's host names to the hosts file when the list
//      changed, at the first round and every 15th round (a hand-edited block
//      is restored within 15 s); flush the DNS cache after a change; log
//      every distinct error once and try again next round
//   7. during a block: end the blocked programs
//   8. during a block: when the tray app's heartbeat (tray.json) is not
//      within 15 s before to 5 s after now, start the tray app in the user's
//      session, at most once in 30 s (a clock turned back behind the last
//      attempt ends that wait)
//   9. every odd round: write service.json
//
// service_main is what the dispatcher runs: it registers the control
// handler, reports the service running, runs the rounds until a stop or
// shutdown control arrives over the control channel (at once, also in the
// middle of the one-second wait), marks the last service.json with how the
// service ended, logs it and reports the service stopped.
//
// The context carries its own seams (clock, engine opener, process table,
// hosts-file access, DNS flush); the production ones are the defaults.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/apps.h"
#include "agent/hosts.h"
#include "core/engine/block_view.h"
#include "core/engine/core.h"
#include "core/engine/error.h"
#include "platform/file.h"
#include "platform/result.h"
#include "platform/service.h"

namespace zelm::agent {

// A message from the control handler to the service thread.
enum class ControlMsg { Stop, Shutdown };

// The channel between them: unbounded, one sender (the handler, on the
// dispatcher's thread) and one receiver (the service thread).
class ControlChannel {
 public:
  // False when the channel is closed (the service thread is gone).
  bool send(ControlMsg msg);
  // Ends every wait with Closed; later sends fail.
  void close();

  struct Received {
    enum class Kind { TimedOut, Message, Closed };
    Kind kind = Kind::TimedOut;
    ControlMsg msg = ControlMsg::Stop;
  };
  // The oldest message, as soon as there is one; or Closed; or TimedOut at
  // the deadline.
  Received wait_until(std::chrono::steady_clock::time_point deadline);

  // Asked to stop by the first message or by close(): a round that waits
  // for the store lock ends that wait then, so the message is answered at
  // once even while another process holds the lock.
  std::stop_token stop_token() const { return stop_.get_token(); }

 private:
  std::stop_source stop_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<ControlMsg> queue_;  // guarded by mutex_
  bool closed_ = false;           // guarded by mutex_
};

// Starts the tray app in the user's session; the failure as German text.
using TrayLauncher = std::function<Result<void, std::string>()>;
// Opens the engine on the data folder.
using CoreOpener = std::function<Result<std::shared_ptr<engine::Core>, engine::CoreError>(
    const os::Path& data_dir)>;

// The machine as the pass sees it; tests hand in their own parts.
struct ServiceDeps {
  std::function<std::int64_t()> now;  // Unix seconds (unix_now)
  CoreOpener open_core;               // open_service_core
  ProcessTable* processes = nullptr;  // system_process_table()
  HostsFileIo* hosts_io = nullptr;    // system_hosts_io()
  std::function<void()> flush_dns;    // flush_dns
};
ServiceDeps system_service_deps();

// The state the service keeps from one round to the next.
struct ServiceContext {
  os::Path data_dir;
  os::Path hosts_path;
  std::optional<std::vector<std::string>> last_hosts;  // the last list applied without error
  std::optional<std::string> last_hosts_error;         // the last apply's error, for the log
  std::optional<std::string> last_status_error;        // the last failed status write, for the log
  std::optional<std::vector<std::string>> blocked_for; // the view's programs `blocked` was made of
  BlockedSet blocked;                                  // their executable names
  TrayLauncher launch_tray;                            // empty: never started
  std::shared_ptr<engine::Core> core;                  // opened lazily
  std::uint64_t tick_count = 0;                        // the first round is round 1
  std::uint64_t killed_total = 0;
  std::int64_t last_tray_launch_at = 0;
  bool kill_enabled = true;
  bool started = false;  // set at the first round with an engine
  ServiceDeps deps = system_service_deps();
};

// The context for a data folder: the system's hosts file, or the file
// ZELM_HOSTS_FILE names when ZELM_DATA_DIR is set too (a development run on
// a data folder of its own, such as `make run`; an installed service never
// has ZELM_DATA_DIR and always manages the system's file); programs are
// ended; no engine, no tray launcher, counters at zero, nothing applied.
ServiceContext new_service_context(const os::Path& data_dir);

// The production engine opener: the store under "core", this device's
// name, the platform "windows", a read-only secret store on "secrets".
Result<std::shared_ptr<engine::Core>, engine::CoreError> open_service_core(const os::Path& data_dir);

// One round (see the top of this file). The view of the round; the empty
// view while the engine cannot be opened.
engine::BlockView service_tick(ServiceContext& ctx);

// Starts the executable (UTF-8 path) with "--autostart" as the user of the
// active console session, in that session. Errors: "niemand angemeldet",
// "kein Nutzer-Token ({e})", or the system's text of the failed start.
Result<void, std::string> launch_tray_in_session(std::string_view exe);

// The control handler: stop sends Stop; shutdown and preshutdown send
// Shutdown; interrogate does nothing; all three answer 0. Every other
// control answers 120 (not implemented). A failed send is ignored.
std::uint32_t service_control_handler(std::uint32_t control, std::uint32_t event_type,
                                      void* event_data, ControlChannel& sender);

// The rounds of service_main: a round, then a wait for a message until
// `interval` after the round ended; a message or a closed channel ends the
// loop. True when it ended on Shutdown. Within a round, waits for the store
// lock end kServiceRoundLockWait after the round began or at a message, so
// a user who holds the lock neither stretches the round nor delays the
// stop; the next round tries again.
bool run_service_loop(ServiceContext& ctx, ControlChannel& channel,
                      std::chrono::milliseconds interval = std::chrono::seconds(1));

// How the service ended, in the folder's service.json (the last record
// with `shutdown` set, its other fields and `at` unchanged; pid 0, at 0 and
// an empty version when there is none) and in the log.
void record_service_stop(const os::Path& data_dir, bool shutdown);

// The service's main function, run by the dispatcher on its own thread.
void service_main(os::ServiceHost& host, const std::vector<std::string>& args);

// The service role of the program: hands the process to the dispatcher
// under the name "zelm" and returns when the service has stopped (or at
// once when no service manager started this process on Windows).
void run_service_dispatcher();

}  // namespace zelm::agent
