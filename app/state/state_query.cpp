#include "app/state/state_query.h"

#include <mutex>
#include <optional>
#include <utility>

#include "agent/data_dir.h"
#include "agent/install.h"
#include "agent/status.h"
#include "core/engine/account.h"
#include "core/engine/core.h"
#include "core/engine/emergency.h"
#include "core/engine/lookups.h"
#include "core/engine/profiles.h"
#include "core/lan/peer_status.h"
#include "core/unicode/utf8.h"
#include "platform/clock.h"

namespace zelm::app {

StateDeps system_state_deps() {
  StateDeps d;
  d.installed = [] { return agent::is_installed_copy(); };
  d.now = [] { return agent::unix_now(); };
  d.utc_offset = [] { return os::utc_offset_seconds(); };
  return d;
}

namespace {

// The engine's answers that come from the account's documents, read once.
// Every query of the engine that the state needs (account_overview,
// current_blocks, effective_block, is_blocking per profile, emergency_status
// per block here, has_account) reads the same documents without the store
// lock and applies its rule to them; asking each would read and parse
// config.json dozens of times per poll. So the documents are read once and
// each rule is applied to that one reading, which also keeps the answers of
// one call consistent with each other.
struct EngineReading {
  engine::Core& core;
  std::optional<docs::DocSet> docs;  // none: the documents cannot be read

  engine::AccountOverview overview() const {
    if (!docs) return engine::account_overview(core);  // its diagnostic line and empty lists
    return engine::account_overview_of(core, docs->config);
  }
  std::vector<engine::ActiveBlock> blocks() const {
    if (!docs) return engine::current_blocks(core);
    return engine::active_blocks(core, *docs, docs->now_min);
  }
  engine::BlockView view() const {
    if (!docs) return engine::effective_block(core);
    return engine::block_view_of(core, *docs);
  }
  bool is_blocking(std::string_view profile_id) const {
    return docs && engine::within_max_duration(*docs, profile_id, docs->now_min);
  }
  // The pending request of a block running here: one of this block (not of
  // an earlier one of the profile) whose expiry has not passed.
  std::optional<engine::EmergencyTicket> ticket(const engine::ActiveBlock& block) const {
    if (!docs) return std::nullopt;
    return engine::pending_ticket(*docs, block.profile_id, block.started_at);
  }
  bool has_account() const {
    return docs && docs->local.account_id && engine::account_keys(core).ok();
  }
};

}  // namespace

StateInputs gather_state(agent::Agent& agent, bool installed, const StateContext& context,
                         const StateDeps& deps) {
  EngineReading engine{*agent.core, std::nullopt};
  if (auto loaded = engine::load_docs(*agent.core)) engine.docs = std::move(*loaded);

  StateInputs in;
  in.installed = installed;
  in.overview = engine.overview();
  in.blocks = engine.blocks();
  {
    std::lock_guard lock(agent.status_mutex);
    in.view = agent.status.last_view ? *agent.status.last_view : engine.view();
  }
  {
    std::lock_guard lock(agent.lan->lan_state_mutex);
    const agent::LanState& lan = agent.lan->lan_state;
    // Both come from ordered containers, so they leave ascending by bytes.
    in.lan.visible.reserve(lan.visible_peers.size());
    for (const auto& entry : lan.visible_peers) in.lan.visible.push_back(entry.first);
    in.lan.syncing.assign(lan.syncing_peers.begin(), lan.syncing_peers.end());
    in.lan.port = lan.listen_port;
    in.lan.listen_error = lan.listen_error;
    in.lan.mdns_error = lan.mdns_error;
    in.lan.browsing = lan.browse_running;
  }
  in.peers = lan::peer_status_list(*agent.core);
  in.service = agent::read_service_status(agent::service_status_path(agent.data_dir));
  in.now = deps.now();
  in.utc_offset = deps.utc_offset();
  in.notice = agent::current_notice(agent);
  {
    std::lock_guard lock(agent.status_mutex);
    in.paired_name = agent.status.paired_name;
  }
  for (const auto& p : in.overview.profiles) {
    if (engine.is_blocking(p.id)) in.blocking.insert(p.id);
  }
  // A pending request is asked for only where a block runs on this PC.
  for (const auto& b : in.blocks) {
    if (in.tickets.count(b.profile_id) != 0) continue;
    if (auto t = engine.ticket(b)) in.tickets.emplace(b.profile_id, std::move(*t));
  }
  in.has_account = engine.has_account();
  in.dry_run = agent.dry_run;
  in.lock_shown = context.lock_shown && context.lock_shown();
  return in;
}

Result<std::string, std::string> get_state(const StateContext& context, const StateDeps& deps) {
  const bool installed = deps.installed();
  std::string text;
  if (!context.agent) {
    text = to_json(build_reduced_state(context.start_error, installed));
  } else {
    text = to_json(build_ui_state(gather_state(*context.agent, installed, context, deps)));
  }
  // JSON is UTF-8; a text that is not would make the whole answer unreadable.
  if (auto valid = unicode::validate_utf8(text); !valid) return Err(valid.error().message());
  return text;
}

}  // namespace zelm::app
