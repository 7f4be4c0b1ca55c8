/*
 * Builds the tray process's shared state around an opened engine core and a LAN handle, and
 * supplies the operations that the page and the callbacks run on it. agent_start goes in a fixed
 * order: folders, core, LAN handle made from that core, the two callbacks, then the marker left by
 * an earlier run. After that, engine changes schedule a sync, and session outcomes pass through
 * on_lan_event into the log, the status and the observer. Status and observer have separate
 * mutexes that are never held together. The text and row helpers near the end work on their
 * arguments alone.
 */
#include "agent/agent.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "agent/data_dir.h"
#include "agent/log.h"
#include "agent/secret_store.h"
#include "agent/texts.h"
#include "core/docs/status_docs.h"
#include "core/engine/bypass.h"
#include "core/engine/saturate.h"
#include "core/lan/peer_status.h"
#include "core/unicode/unicode.h"
#include "platform/clock.h"
#include "platform/env.h"

namespace zelm::agent {
namespace {

// The tray app's proof that it ran during a block, left behind when it was
// ended without its exit handler. running.json lies in a folder every user
// can write, so it is read only as a regular file of a record's size.
void evaluate_marker(Agent& agent, const AgentDeps& deps) {
  const os::Path path = marker_path(agent.data_dir);
  auto bytes = os::read_file_bounded(path, kStatusFileMaxBytes);
  // The outer result is a failed read, the inner optional a file that does not exist; neither
  // leaves anything to judge.
  if (!bytes || !bytes->has_value()) return;
  // A parsed marker is deleted before its boot time is checked, so one from an earlier system
  // start is used up too and is not weighed again at the next launch.
  auto marker = docs::parse_marker(**bytes);
  if (!marker) return;  // stays; the tray loop overwrites it at the next change
  (void)os::remove_file(path);

  if (marker->boot) {
    // boot + uptime - now, held at the limits for a hostile boot value.
    const auto uptime = static_cast<std::int64_t>(deps.monotonic_ms() / 1000);
    // With boot 10000, uptime 500 and now 10560 the drift is -60 s, within the tolerance of 120 s.
    // Boot 4000, from an earlier start, gives -6060 and ends the check without a report.
    const std::int64_t drift = engine::sat_sub(engine::sat_add(*marker->boot, uptime), deps.now());
    if (drift > kMarkerBootToleranceSeconds || drift < -kMarkerBootToleranceSeconds) return;
  }

  // A profile that was blocking when the marker was written may have stopped since, so the ids are
  // matched against the blocks in force now.
  std::set<std::string> blocking;
  for (const auto& block : engine::current_blocks(*agent.core)) blocking.insert(block.profile_id);
  for (const std::string& id : marker->profile_ids) {
    if (blocking.count(id)) engine::report_bypass(*agent.core, id);
  }
}

// The remainder in C++ takes the sign of the dividend, so times before 1970 and zones west of UTC
// need the correction: -1 gives -1, then 86399.
std::int64_t day_second(std::int64_t v) {
  const std::int64_t r = v % 86400;
  return r < 0 ? r + 86400 : r;
}

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

// ---- Start -------------------------------------------------------------------

AgentDeps system_agent_deps() {
  AgentDeps deps;
  deps.now = unix_now;
  deps.monotonic_ms = os::monotonic_ms;
  deps.open_core = open_tray_core;
  return deps;
}

// The store and secret folders are derived from the same data folder that ensure_data_dirs
// prepares, so agent_start must create them before it calls this.
Result<std::shared_ptr<engine::Core>, engine::CoreError> open_tray_core(const os::Path& data) {
  return engine::open_core(os::path_text(core_dir(data)), device_name(), docs::Platform::windows,
                           std::make_unique<DpapiSecretStore>(secrets_dir(data), false));
}

// An unset variable gives an empty optional, which equals no string, so the dry run stays off.
bool dry_run_from_env() { return os::env_text(kDryRunEnv) == std::string(kDryRunOn); }

Result<std::shared_ptr<Agent>, std::string> agent_start(const os::Path& data_dir, bool dry_run,
                                                        AgentDeps deps) {
  if (auto made = ensure_data_dirs(data_dir); !made) {
    return Err(fmt::format(fmt::runtime(kDataDirUnwritable), os::path_text(data_dir),
                           made.error().text()));
  }
  auto core = deps.open_core(data_dir);
  if (!core) return Err(error_text(core.error()));

  auto agent = std::make_shared<Agent>();
  agent->data_dir = data_dir;
  agent->core = std::move(*core);
  agent->lan = new_lan_handle(agent->core);
  agent->dry_run = dry_run;
  // Copied rather than moved, because evaluate_marker still calls deps.monotonic_ms below.
  agent->monotonic_ms = deps.monotonic_ms;

  // The agent owns the core and the LAN handle, and these hold the callbacks. A shared pointer
  // captured there would close a cycle, and the agent would never be freed.
  const std::weak_ptr<Agent> weak = agent;
  engine::set_change_listener(*agent->core, [weak] { schedule_sync_on_change(weak); });
  set_event_callback(*agent->lan,
                     [weak](const lan::SessionOutcome& outcome) { on_lan_event(weak, outcome); });

  // Runs after the listener is set, so a change the engine announces while a bypass is reported
  // already reaches schedule_sync.
  evaluate_marker(*agent, deps);
  return agent;
}

// ---- Errors and notices --------------------------------------------------------

std::string error_text(const engine::CoreError& error) {
  using K = engine::CoreError::Kind;
  // The switch has no default, so a compiler can warn when a new kind lacks a sentence; the return
  // after it serves values outside the enumeration.
  switch (error.kind) {
    case K::NoAccount: return std::string(kErrNoAccount);
    case K::NotFound: return std::string(kErrNotFound);
    // The template is parsed only at run time, where a malformed one throws. It may therefore use
    // no more than the one argument passed here; the storage and crypto sentences follow the same
    // rule.
    case K::Invalid: return fmt::format(fmt::runtime(kErrInvalid), error.detail);
    case K::NotReady: return std::string(kErrNotReady);
    case K::Locked: return std::string(kErrLocked);
    case K::PauseNotAllowed: return std::string(kErrPauseNotAllowed);
    case K::TicketExpired: return std::string(kErrTicketExpired);
    case K::ClockTampered: return std::string(kErrClockTampered);
    case K::Storage: return fmt::format(fmt::runtime(kErrStorage), error.detail);
    case K::Crypto: return fmt::format(fmt::runtime(kErrCrypto), error.detail);
    case K::NotGenuine: return std::string(kErrNotGenuine);
  }
  return std::string(kErrNotFound);
}

void set_notice(Agent& agent, std::string_view text) {
  // The time is read before the lock, so the lock covers only the store.
  Notice notice{std::string(text), agent.monotonic_ms()};
  std::lock_guard lock(agent.status_mutex);
  agent.status.notice = std::move(notice);
}

std::optional<std::string> current_notice(Agent& agent) {
  const std::uint64_t now = agent.monotonic_ms();
  std::lock_guard lock(agent.status_mutex);
  auto& notice = agent.status.notice;
  if (!notice) return std::nullopt;
  // A notice stamped after this reading (set meanwhile) is fresh.
  if (now > notice->notice_at && now - notice->notice_at > kNoticeShownMs) {
    notice.reset();
    return std::nullopt;
  }
  return notice->text;
}

// set_notice makes its own copy from the view, so the text is still whole when it is returned.
std::string fail_with_notice(Agent& agent, const engine::CoreError& error) {
  std::string text = error_text(error);
  set_notice(agent, text);
  return text;
}

// ---- Profiles ------------------------------------------------------------------

Result<engine::ProfileView, std::string> lookup_profile(const engine::Core& core,
                                                        std::string_view profile_id) {
  engine::AccountOverview overview = engine::account_overview(core);
  for (engine::ProfileView& p : overview.profiles) {
    // The overview is a local value about to be discarded, so the match is moved out instead of
    // copied.
    if (p.id == profile_id) return std::move(p);
  }
  return Err(std::string(kProfileNotFound));
}

Result<void, std::string> edit_profile(Agent& agent, const engine::ProfileView& profile) {
  auto saved = engine::save_profile(*agent.core, profile);
  if (!saved) return Err(fail_with_notice(agent, saved.error()));
  return {};
}

// ---- Texts for the page ----------------------------------------------------------

char32_t fold_accents(char32_t c) {
  // Only lower-case letters in a single code point are listed: É comes back unchanged, and an e
  // followed by a combining accent keeps the accent. Callers lower-case first, as
  // normalize_sentence does.
  switch (c) {
    case U'à': case U'á': case U'â': case U'ã': case U'ä': case U'å': case U'ā':
      return U'a';
    case U'ç': case U'ć': case U'č':
      return U'c';
    case U'è': case U'é': case U'ê': case U'ë': case U'ē': case U'ė': case U'ę':
      return U'e';
    case U'ì': case U'í': case U'î': case U'ï': case U'ī':
      return U'i';
    case U'ñ': case U'ń':
      return U'n';
    case U'ò': case U'ó': case U'ô': case U'õ': case U'ö': case U'ø': case U'ō':
      return U'o';
    case U'ù': case U'ú': case U'û': case U'ü': case U'ū':
      return U'u';
    case U'ý': case U'ÿ':
      return U'y';
    case U'ś': case U'š':
      return U's';
    case U'ź': case U'ż': case U'ž':
      return U'z';
    default:
      return c;
  }
}

// Traced on "  Ich  WILL Étude ": the words are joined to "Ich WILL Étude", lower-cased to "ich
// will étude" and folded to "ich will etude".
std::string normalize_sentence(std::string_view text) {
  // The words, each a run of characters that are not white space (an
  // ill-formed byte counts as a character), joined by single blanks.
  std::string joined;
  std::size_t word_start = std::string_view::npos;
  // Does nothing while no word is open, so leading blanks and runs of white space add no
  // separators.
  auto end_word = [&](std::size_t at) {
    if (word_start == std::string_view::npos) return;
    if (!joined.empty()) joined += ' ';
    joined.append(text.substr(word_start, at - word_start));
    word_start = std::string_view::npos;
  };
  for (const unicode::Decoded& d : unicode::scalars(text)) {
    if (d.valid && unicode::is_white_space(d.scalar)) {
      end_word(d.offset);
    } else if (word_start == std::string_view::npos) {
      word_start = d.offset;
    }
  }
  // The last word has no white space after it when the text ends there, so it is closed here.
  end_word(text.size());

  // Lower-casing comes before folding because fold_accents knows no capitals.
  const std::string lower = unicode::to_lower(joined);
  std::string out;
  out.reserve(lower.size());
  for (const unicode::Decoded& d : unicode::scalars(lower)) {
    unicode::append_utf8(out, fold_accents(d.scalar));
  }
  return out;
}

std::string local_time_of_day(std::int64_t t, std::int32_t utc_offset_seconds) {
  // Each part is taken into the day first, so no time overflows.
  const std::int64_t s = day_second(day_second(t) + day_second(utc_offset_seconds));
  return fmt::format("{:02}:{:02}", s / 3600, (s % 3600) / 60);
}

std::string local_time_of_day(std::int64_t t) {
  return local_time_of_day(t, os::utc_offset_seconds());
}

std::vector<DeviceRow> other_device_rows(const std::vector<engine::DeviceView>& devices,
                                         std::string_view own_device_id,
                                         const std::vector<engine::PeerStatus>& peers,
                                         const std::vector<std::string>& visible_ids,
                                         const std::vector<std::string>& syncing_ids) {
  std::vector<DeviceRow> rows;
  for (const engine::DeviceView& device : devices) {
    if (device.id == own_device_id) continue;
    DeviceRow row;
    row.id = device.id;
    row.name = device.name;
    row.platform = std::string(docs::platform_name(device.platform));
    auto peer = std::find_if(peers.begin(), peers.end(),
                             [&](const engine::PeerStatus& p) { return p.device_id == device.id; });
    if (peer != peers.end()) {
      row.listens = peer->listens;
      row.in_sync = peer->in_sync;
      row.last_ok_at = peer->last_ok_at;
      row.last_error = peer->last_error;
    }
    // Set outside the peer branch, so a device without any peer status can still appear as visible
    // or syncing.
    row.visible = contains(visible_ids, device.id);
    row.syncing = contains(syncing_ids, device.id);
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- Callbacks -----------------------------------------------------------------

void schedule_sync_on_change(const std::weak_ptr<Agent>& agent) {
  // The locked pointer keeps the agent, and with it the LAN handle, alive until schedule_sync
  // returns.
  if (auto alive = agent.lock()) schedule_sync(*alive->lan);
}

void on_lan_event(const std::weak_ptr<Agent>& weak, const lan::SessionOutcome& outcome) {
  const std::shared_ptr<Agent> agent = weak.lock();
  if (!agent) return;
  log_line(agent->data_dir, kLogTray, std::string(kLogLanPrefix) + lan::fmt_session_outcome(outcome));

  if (const auto* paired = std::get_if<lan::Paired>(&outcome)) {
    // An overview that cannot be read lists no device.
    const engine::AccountOverview overview = engine::account_overview(*agent->core);
    std::string name(kUnknownDeviceName);
    for (const engine::DeviceView& device : overview.devices) {
      // The name is looked up before status_mutex is taken, so reading the overview never holds up
      // other users of the status.
      if (device.id == paired->peer_device_id) {
        name = device.name;
        break;
      }
    }
    std::lock_guard lock(agent->status_mutex);
    agent->status.paired_name = std::move(name);
  } else if (const auto* failed = std::get_if<lan::Failed>(&outcome)) {
    // Other failures reach only the log and the observer. set_notice locks status_mutex itself,
    // and that mutex is not recursive, so it must not be held here.
    if (failed->reason == lan::LanErrorKind::PairingCode) set_notice(*agent, kNoticePairingCode);
  }

  // The pointer is copied under the lock and called after it. The observer can thus replace itself
  // without a deadlock, and one replaced meanwhile lives until its call ends.
  std::shared_ptr<const LanObserver> observer;
  {
    std::lock_guard lock(agent->observer_mutex);
    observer = agent->lan_observer;
  }
  if (observer) (*observer)(outcome);
}

void set_lan_observer(Agent& agent, LanObserver observer) {
  // Declared before the lock on purpose: after the swap it holds the old observer, and locals are
  // destroyed in reverse order, so the old one is released once the mutex is free. An empty
  // function leaves this null, which on_lan_event skips.
  std::shared_ptr<const LanObserver> next;
  if (observer) next = std::make_shared<const LanObserver>(std::move(observer));
  std::lock_guard lock(agent.observer_mutex);
  agent.lan_observer.swap(next);
}

}  // namespace zelm::agent
