// The tray app's agent: one shared handle per tray process with the data
// folder, the engine opened with a writable secret store, the LAN part
// (created idle; the desktop app starts it later), the dry-run flag and a
// small status that the tray loop, the UI commands and the LAN event
// callback share behind one mutex.
//
// agent_start builds it:
//   1. make the data folders ("Ablage {folder} nicht beschreibbar: {e}")
//   2. open the engine on "core" with this device's name, the platform
//      "windows" and a writable secret store on "secrets" (a failure gives
//      the engine error's German sentence)
//   3./4. this device's id, and the LAN handle for it, idle: no thread runs
//   5. the agent with an empty status
//   6. the engine's change callback schedules a LAN sync
//   7. the LAN handle's event callback is on_lan_event
//   8. running.json, the tray app's proof that it ran during a block: a
//      marker that can be read and parsed is deleted; when it is from this
//      start of the system (no boot time, or one within 120 s of now minus
//      the uptime) every profile it names that still blocks gets a bypass
//      report. A marker that does not parse stays where it is.
// Both callbacks hold the agent weakly: once it is gone they do nothing,
// and they never keep it alive.
//
// Besides, the small operations the desktop app's commands share: German
// sentences for engine errors, notices, profile lookup and saving, the
// comparable form of a typed emergency sentence, the local time of day and
// the rows of the other devices.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/lan_handle.h"
#include "agent/service.h"
#include "core/engine/block_view.h"
#include "core/engine/core.h"
#include "core/engine/error.h"
#include "core/engine/profiles.h"
#include "platform/file.h"
#include "platform/result.h"

namespace zelm::agent {

// A short message for the page, with the monotonic time it was set.
struct Notice {
  std::string text;
  std::uint64_t notice_at = 0;  // milliseconds since system start
  bool operator==(const Notice&) const = default;
};

// The agent's mutable status; all empty at start.
struct AgentStatus {
  // The tray loop's view of its latest round.
  std::optional<engine::BlockView> last_view;
  // Shown by the state query for 6 s after notice_at.
  std::optional<Notice> notice;
  // The device that has just paired with this PC, until the user dismisses it.
  std::optional<std::string> paired_name;
  // Rounds of the tray loop.
  std::uint64_t tray_round = 0;
  // Blocking profiles for which the tray loop already reported the service
  // as not running.
  std::set<std::string> service_down_reported;
  // When the tray loop last read a fresh, readable service.json (or first
  // watched for one), milliseconds since system start.
  std::optional<std::uint64_t> service_seen_ms;
  // Whether the tray loop has logged, during the running whole-screen
  // block, that no lock window could be opened.
  bool lock_failure_logged = false;
  // The system-key combinations the tray loop has logged as refused while
  // the current lock windows are shown.
  std::set<std::string> refused_keys_logged;
};

// Told every session outcome after the agent has handled it.
using LanObserver = std::function<void(const lan::SessionOutcome&)>;

struct Agent {
  os::Path data_dir;
  std::shared_ptr<engine::Core> core;
  std::shared_ptr<LanHandle> lan;
  bool dry_run = false;

  // Taken only for short copies and updates; nothing slow runs under it.
  mutable std::mutex status_mutex;
  AgentStatus status;  // guarded by status_mutex

  // Milliseconds since system start: the clock of notices.
  std::function<std::uint64_t()> monotonic_ms;

  std::mutex observer_mutex;
  std::shared_ptr<const LanObserver> lan_observer;  // guarded by observer_mutex
};

// The machine as agent_start sees it; tests hand in their own parts.
struct AgentDeps {
  std::function<std::int64_t()> now;             // Unix seconds (unix_now)
  std::function<std::uint64_t()> monotonic_ms;   // since system start (os::monotonic_ms)
  CoreOpener open_core;                          // open_tray_core
};
AgentDeps system_agent_deps();

// The production engine opener of the tray app: the store under "core",
// this device's name, the platform "windows", a writable secret store on
// "secrets".
Result<std::shared_ptr<engine::Core>, engine::CoreError> open_tray_core(const os::Path& data_dir);

// ZELM_DRY_RUN is exactly "1".
bool dry_run_from_env();

// Builds the agent (see the top of this file); the failure as German text.
Result<std::shared_ptr<Agent>, std::string> agent_start(const os::Path& data_dir, bool dry_run,
                                                        AgentDeps deps = system_agent_deps());

// The German sentence for an engine error.
std::string error_text(const engine::CoreError& error);

// The profile with exactly this id (byte for byte) from the account
// overview, or "Profil nicht gefunden.".
Result<engine::ProfileView, std::string> lookup_profile(const engine::Core& core,
                                                        std::string_view profile_id);

// Replaces the notice with this text, stamped now.
void set_notice(Agent& agent, std::string_view text);

// The notice as the state query shows it: the text while at most 6 s have
// passed since it was set; a notice older than that is removed for good.
std::optional<std::string> current_notice(Agent& agent);

// error_text of the error, also set as the notice; returned for the UI.
std::string fail_with_notice(Agent& agent, const engine::CoreError& error);

// Saves the profile (engine save_profile); an engine error goes through
// fail_with_notice.
Result<void, std::string> edit_profile(Agent& agent, const engine::ProfileView& profile);

// The form in which a typed emergency sentence and the profile's sentence
// are compared: the words (split at Unicode white space) joined by single
// blanks, lower-cased by the full Unicode mapping, accents folded.
std::string normalize_sentence(std::string_view text);

// à-å ā -> a, ç ć č -> c, è-ë ē ė ę -> e, ì-ï ī -> i, ñ ń -> n, ò-ö ø ō -> o,
// ù-ü ū -> u, ý ÿ -> y, ś š -> s, ź ż ž -> z; every other character as it is.
char32_t fold_accents(char32_t c);

// "HH:MM" of the local time of day at Unix time `t` for a zone
// `utc_offset_seconds` east of UTC.
std::string local_time_of_day(std::int64_t t, std::int32_t utc_offset_seconds);
// The same with the system's offset in force now, applied to every `t`.
std::string local_time_of_day(std::int64_t t);

// One other device as the page lists it.
struct DeviceRow {
  std::string id;
  std::string name;
  std::string platform;  // the platform's name
  bool listens = false;
  bool in_sync = false;
  bool visible = false;
  bool syncing = false;
  std::optional<std::int64_t> last_ok_at;
  std::optional<std::string> last_error;
  bool operator==(const DeviceRow&) const = default;
};

// The rows of every device other than this one, in the devices' order;
// listens, in_sync, last_ok_at and last_error from the device's first peer
// status (false, false, none, none without one); visible and syncing from
// the LAN part's lists of device ids.
std::vector<DeviceRow> other_device_rows(const std::vector<engine::DeviceView>& devices,
                                         std::string_view own_device_id,
                                         const std::vector<engine::PeerStatus>& peers,
                                         const std::vector<std::string>& visible_ids,
                                         const std::vector<std::string>& syncing_ids);

// The engine's change callback: a LAN sync, while the agent exists.
void schedule_sync_on_change(const std::weak_ptr<Agent>& agent);

// The LAN part's event callback, while the agent exists: logs the outcome
// ("LAN " and its log form), takes the name of a freshly paired device
// ("Gerät" when the account does not list it) as paired_name, sets the
// notice after a wrong pairing code, then tells the observer.
void on_lan_event(const std::weak_ptr<Agent>& agent, const lan::SessionOutcome& outcome);

// Replaces the observer of session outcomes; an empty function removes it.
void set_lan_observer(Agent& agent, LanObserver observer);

}  // namespace zelm::agent
