#include "app/state/ui_state.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/agent.h"
#include "agent/apps.h"
#include "core/engine/saturate.h"

namespace zelm::app {
namespace {

const engine::ProfileView* find_profile(const engine::AccountOverview& overview,
                                        std::string_view id) {
  for (const auto& p : overview.profiles) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

const engine::ActiveBlock* find_block(const std::vector<engine::ActiveBlock>& blocks,
                                      std::string_view id) {
  for (const auto& b : blocks) {
    if (b.profile_id == id) return &b;
  }
  return nullptr;
}

bool whole_screen(const engine::ProfileView& p) { return p.apps.empty() && p.domains.empty(); }

std::vector<std::string> ascending(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

UiActive active_part(const engine::ActiveBlock& b, const engine::AccountOverview& overview,
                     std::int64_t now, std::int32_t utc_offset) {
  UiActive a;
  a.profile_id = b.profile_id;
  if (const engine::ProfileView* p = find_profile(overview, b.profile_id)) {
    a.name = p->name;
    a.color = p->color;
  } else {
    a.name = std::string(kUnknownProfileName);
  }
  a.since = b.started_at;
  a.since_text = agent::local_time_of_day(b.started_at, utc_offset);
  a.paused_until = b.paused_until;
  if (b.paused_until) a.paused_until_text = agent::local_time_of_day(*b.paused_until, utc_offset);
  a.pauses_left = b.pauses_left;
  a.paused = b.paused_until && *b.paused_until > now;
  return a;
}

UiTicket ticket_part(const engine::EmergencyTicket& t) {
  UiTicket u;
  u.kind = std::string(t.kind == docs::TicketKind::end ? kTicketEnd : kTicketPause);
  u.requested_at = t.requested_at;
  u.ready_at = t.ready_at;
  u.expires_at = t.expires_at;
  return u;
}

UiProfile profile_part(const engine::ProfileView& p, const StateInputs& in) {
  const engine::ActiveBlock* b = find_block(in.blocks, p.id);
  UiProfile u;
  u.id = p.id;
  u.name = p.name;
  u.color = p.color;
  u.on_this_device = std::find(p.device_ids.begin(), p.device_ids.end(), in.overview.device_id) !=
                     p.device_ids.end();
  u.full_screen = whole_screen(p);
  u.apps.reserve(p.apps.size());
  for (const std::string& exe : p.apps) u.apps.push_back(UiApp{exe, agent::display_app_name(exe)});
  u.domains = p.domains;
  u.strictness = std::string(strictness_text(p.strictness));
  u.max_duration_min = p.max_duration_min;
  u.active = b != nullptr;
  u.locked = in.blocking.count(p.id) != 0;
  u.policy = policy_part(p.strictness);
  if (b != nullptr) {
    const auto t = in.tickets.find(p.id);
    if (t != in.tickets.end()) u.ticket = ticket_part(t->second);
  }
  u.sentence = fmt::format(fmt::runtime(kEndSentence), p.name);
  return u;
}

UiDevice device_part(agent::DeviceRow row) {
  UiDevice d;
  d.id = std::move(row.id);
  d.name = std::move(row.name);
  d.platform = std::move(row.platform);
  d.listens = row.listens;
  d.in_sync = row.in_sync;
  d.visible = row.visible;
  d.syncing = row.syncing;
  d.last_ok_at = row.last_ok_at;
  d.last_error = std::move(row.last_error);
  return d;
}

UiLan lan_part(const LanSnapshot& lan) {
  UiLan u;
  u.listening = lan.port.has_value();
  if (lan.port) u.port = *lan.port;
  u.error = lan.listen_error;
  u.browsing = lan.browsing;
  u.mdns_error = lan.mdns_error;
  u.visible = lan.visible;
  u.syncing = lan.syncing;
  return u;
}

UiBlock block_part(const engine::BlockView& view) {
  UiBlock b;
  b.active = view.active;
  b.full_screen = view.full_screen;
  b.profile_ids = ascending(view.profile_ids);
  b.apps.reserve(view.apps.size());
  for (const std::string& exe : view.apps) b.apps.push_back(agent::display_app_name(exe));
  b.hosts = view.hosts.size();
  return b;
}

}  // namespace

std::string_view strictness_text(docs::Strictness strictness) {
  switch (strictness) {
    case docs::Strictness::relaxed:
      return kStrictnessRelaxed;
    case docs::Strictness::strict:
      return kStrictnessStrict;
    case docs::Strictness::normal:
      break;
  }
  return kStrictnessNormal;
}

UiPolicy policy_part(docs::Strictness strictness) {
  const engine::EmergencyPolicy p = engine::emergency_policy(strictness);
  return UiPolicy{p.pause_wait_min, p.pause_duration_min, p.pauses_per_activation, p.end_wait_min};
}

std::string lock_subtitle(const engine::BlockView& view, const engine::AccountOverview& overview,
                          const std::vector<engine::ActiveBlock>& blocks, std::int32_t utc_offset) {
  const std::vector<std::string> ids = ascending(view.profile_ids);
  if (ids.empty()) return std::string(kSubtitleNoProfile);
  // A whole-screen profile is what the lock screen is about; else the first.
  const std::string* chosen = &ids.front();
  for (const std::string& id : ids) {
    const engine::ProfileView* p = find_profile(overview, id);
    if (p != nullptr && whole_screen(*p)) {
      chosen = &id;
      break;
    }
  }
  const engine::ProfileView* p = find_profile(overview, *chosen);
  const std::string_view name = p != nullptr ? std::string_view(p->name) : kUnknownProfileName;
  // The view may be a pass of the tray loop ahead of or behind the blocks.
  if (const engine::ActiveBlock* b = find_block(blocks, *chosen)) {
    return fmt::format(fmt::runtime(kSubtitleActiveSince), name,
                       agent::local_time_of_day(b->started_at, utc_offset));
  }
  return fmt::format(fmt::runtime(kSubtitleActive), name);
}

UiService service_part(const std::optional<docs::ServiceStatus>& status, std::int64_t now) {
  UiService s;
  if (!status) return s;
  s.known = true;
  s.running = status->at >= engine::sat_sub(now, kServiceStaleS) &&
              status->at <= engine::sat_add(now, kServiceAheadS);
  s.hosts = status->hosts;
  s.error = status->hosts_error;
  return s;
}

UiState build_ui_state(const StateInputs& in) {
  UiState s;
  s.now = in.now;
  s.self_id = in.overview.device_id;
  for (const auto& d : in.overview.devices) {
    if (d.id == s.self_id) {
      s.device_name = d.name;
      break;
    }
  }
  s.has_account = in.has_account;
  s.block = block_part(in.view);
  s.lock_subtitle = lock_subtitle(in.view, in.overview, in.blocks, in.utc_offset);
  s.active.reserve(in.blocks.size());
  for (const auto& b : in.blocks) s.active.push_back(active_part(b, in.overview, in.now, in.utc_offset));
  s.profiles.reserve(in.overview.profiles.size());
  for (const auto& p : in.overview.profiles) s.profiles.push_back(profile_part(p, in));
  for (auto& row : agent::other_device_rows(in.overview.devices, s.self_id, in.peers,
                                            in.lan.visible, in.lan.syncing)) {
    s.devices.push_back(device_part(std::move(row)));
  }
  s.lan = lan_part(in.lan);
  s.service = service_part(in.service, in.now);
  s.notice = in.notice;
  s.paired_name = in.paired_name;
  s.dry_run = in.dry_run;
  s.installed = in.installed;
  s.lock_shown = in.lock_shown;
  return s;
}

UiStateReduced build_reduced_state(std::string_view start_error, bool installed) {
  UiStateReduced s;
  s.start_error = std::string(start_error);
  s.installed = installed;
  return s;
}

std::string to_json(const UiState& state) { return json::to_compact(state); }
std::string to_json(const UiStateReduced& state) { return json::to_compact(state); }

}  // namespace zelm::app
