#include "app/commands/pairing_commands.h"

#include <mutex>

#include "app/commands/qr_svg.h"
#include "core/engine/leave.h"
#include "core/json/writer.h"
#include "core/lan/pairing_offer.h"

namespace zelm::app::commands {
namespace {

void announce(agent::Agent& agent, const LanCalls& lan) {
  if (lan.announce_mdns && agent.lan) lan.announce_mdns(*agent.lan);
}

}  // namespace

std::string to_json(const PairingOffer& offer) {
  std::string out;
  json::Writer w(out, json::Style::Compact);
  w.begin_object();
  w.key("qr");
  w.string(offer.qr);
  w.key("code");
  w.string(offer.code);
  w.key("expiresAt");
  w.integer(offer.expires_at);
  w.key("svg");
  w.string(offer.svg);
  w.end_object();
  return out;
}

Result<PairingOffer, std::string> pairing_offer(agent::Agent& agent, const LanCalls& lan) {
  auto info = lan::create_pairing_offer(*agent.core);
  announce(agent, lan);
  if (!info) return Err(agent::fail_with_notice(agent, info.error()));
  auto svg = qr_svg(info->join_uri);
  if (!svg) return Err(std::move(svg).error());
  return PairingOffer{info->join_uri, info->code, info->expires_at, std::move(*svg)};
}

void cancel_pairing(agent::Agent& agent, const LanCalls& lan) {
  lan::cancel_pairing_offer(*agent.core);
  announce(agent, lan);
}

void clear_paired(agent::Agent& agent) {
  std::lock_guard lock(agent.status_mutex);
  agent.status.paired_name.reset();
}

Result<void, std::string> remove_device(agent::Agent& agent, std::string_view id) {
  auto removed = engine::mark_device_removed(*agent.core, id);
  if (!removed) return Err(agent::fail_with_notice(agent, removed.error()));
  return {};
}

Result<void, std::string> leave_account(agent::Agent& agent, const LanCalls& lan) {
  auto left = engine::forget_account(*agent.core);
  announce(agent, lan);
  if (!left) return Err(agent::fail_with_notice(agent, left.error()));
  return {};
}

void sync_now(agent::Agent& agent, const LanCalls& lan) {
  if (lan.lan_sync_pass && agent.lan) lan.lan_sync_pass(agent.lan, true);
}

}  // namespace zelm::app::commands
