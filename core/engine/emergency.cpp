#include "core/engine/emergency.h"

#include <limits>

#include "core/engine/block_view.h"
#include "core/engine/core.h"
#include "core/engine/lookups.h"
#include "core/engine/rules.h"
#include "core/engine/saturate.h"

namespace zelm::engine {
namespace {

EmergencyTicket ticket_view(std::string_view profile_id, const docs::TicketRec& t) {
  return EmergencyTicket{std::string(profile_id), t.kind, t.requested_at, t.ready_at,
                         t.expires_at};
}

// The policy of a profile that active_block_of has found.
EmergencyPolicy policy_of(const docs::DocSet& docs, std::string_view profile_id) {
  const docs::ProfileRec* profile = find_profile(docs.config.profiles, profile_id);
  return emergency_policy(docs::strictness_from_name(profile->strictness));
}

// Whether the policy and the block still allow one more pause.
bool pause_allowed(const EmergencyPolicy& policy, const ActiveBlock& block) {
  if (!policy.pause_wait_min) return false;
  return !block.pauses_left || *block.pauses_left > 0;
}

}  // namespace

Result<ActiveBlock, CoreError> active_block_of(const Core& core, const docs::DocSet& docs,
                                               std::string_view profile_id, std::int64_t now) {
  if (find_profile(docs.config.profiles, profile_id) == nullptr) return Err(CoreError::not_found());
  for (auto& block : active_blocks(core, docs, now)) {
    if (block.profile_id == profile_id) return std::move(block);
  }
  return Err(CoreError::invalid(std::string(kNotActiveHereText)));
}

docs::EmergencyRec& emergency_entry(docs::DocSet& docs, std::string_view profile_id,
                                    std::int64_t block_start) {
  auto [it, inserted] = docs.local.emergency.try_emplace(std::string(profile_id));
  if (inserted || it->second.session != block_start) {
    it->second = docs::EmergencyRec{};
    it->second.session = block_start;
  }
  return it->second;
}

Result<EmergencyTicket, CoreError> request_emergency_ticket(Core& core,
                                                            std::string_view profile_id,
                                                            docs::TicketKind kind) {
  return transact(core, [&](docs::DocSet& docs) -> Result<EmergencyTicket, CoreError> {
    const std::int64_t now = docs.now_min;
    auto block = active_block_of(core, docs, profile_id, now);
    if (!block) return Err(std::move(block).error());
    const EmergencyPolicy policy = policy_of(docs, profile_id);

    if (kind == docs::TicketKind::pause) {
      if (!pause_allowed(policy, *block)) return Err(CoreError::pause_not_allowed());
      if (block->paused_until) return Err(CoreError::invalid(std::string(kPauseRunningText)));
    }

    docs::EmergencyRec& rec = emergency_entry(docs, profile_id, block->started_at);
    if (rec.ticket && rec.ticket->kind == kind) return ticket_view(profile_id, *rec.ticket);

    docs::TicketRec ticket;
    ticket.kind = kind;
    ticket.requested_at = now;
    if (kind == docs::TicketKind::end) {
      ticket.ready_at = end_after_minutes(now, policy.end_wait_min);
      ticket.expires_at = sat_add(ticket.ready_at, kUnlockWindowS);
    } else {
      ticket.ready_at = end_after_minutes(now, *policy.pause_wait_min);
    }
    rec.ticket = ticket;
    rec.tamper_voided = false;
    rec.ticket_expired = false;
    return ticket_view(profile_id, ticket);
  });
}

Result<void, CoreError> redeem_emergency_ticket(Core& core, std::string_view profile_id) {
  auto redeemed = redeem_emergency_ticket(core, profile_id, [](std::string_view) { return true; });
  if (!redeemed) return Err(std::move(redeemed).error());
  return {};
}

Result<Redemption, CoreError> redeem_emergency_ticket(Core& core, std::string_view profile_id,
                                                      const UnlockSentenceCheck& sentence_ok) {
  return transact(core, [&](docs::DocSet& docs) -> Result<Redemption, CoreError> {
    const std::int64_t now = docs.now_min;
    auto block = active_block_of(core, docs, profile_id, now);
    if (!block) {
      // Not blocking here is, for a redemption, nothing to redeem.
      if (block.error().kind == CoreError::Kind::Invalid) return Err(CoreError::not_found());
      return Err(std::move(block).error());
    }
    const EmergencyPolicy policy = policy_of(docs, profile_id);

    docs::EmergencyRec& rec = emergency_entry(docs, profile_id, block->started_at);
    if (!rec.ticket) {
      // Each reason for a lost ticket is told once; the cleared flag is
      // committed with the failure.
      if (rec.tamper_voided) {
        rec.tamper_voided = false;
        return Err(CoreError::clock_tampered());
      }
      if (rec.ticket_expired) {
        rec.ticket_expired = false;
        return Err(CoreError::ticket_expired());
      }
      return Err(CoreError::not_found());
    }
    const docs::TicketRec ticket = *rec.ticket;
    const bool unlock = ticket.kind == docs::TicketKind::end;
    const bool past_window = ticket.expires_at && *ticket.expires_at < now;
    if (unlock && !past_window &&
        !sentence_ok(find_profile(docs.config.profiles, profile_id)->name)) {
      return Redemption::sentence_refused;
    }
    if (now < ticket.ready_at) return Err(CoreError::not_ready(ticket.ready_at));

    if (unlock) {
      if (past_window) {
        rec.ticket.reset();
        return Err(CoreError::ticket_expired());
      }
      end_block(core, docs, profile_id, now, kReasonEmergencyEnd);  // drops the record
      return Redemption::done;
    }

    rec.ticket.reset();
    if (!pause_allowed(policy, *block)) return Err(CoreError::pause_not_allowed());
    rec.paused_until = end_after_minutes(now, policy.pause_duration_min);
    if (rec.pauses_used < std::numeric_limits<std::uint32_t>::max()) ++rec.pauses_used;
    add_event(core, docs, docs::EventType::emergency_pause, std::string(profile_id), now,
              std::nullopt, rec.paused_until);
    return Redemption::done;
  });
}

Result<void, CoreError> cancel_emergency_ticket(Core& core, std::string_view profile_id) {
  return transact(core, [&](docs::DocSet& docs) -> Result<void, CoreError> {
    const auto it = docs.local.emergency.find(std::string(profile_id));
    if (it != docs.local.emergency.end()) {
      it->second.ticket.reset();
      it->second.tamper_voided = false;
      it->second.ticket_expired = false;
    }
    return {};
  });
}

std::optional<EmergencyTicket> emergency_status(const Core& core, std::string_view profile_id) {
  auto docs = load_for_query(core);
  if (!docs) return std::nullopt;
  const std::int64_t now = docs->now_min;
  auto block = active_block_of(core, *docs, profile_id, now);
  if (!block) return std::nullopt;
  return pending_ticket(*docs, profile_id, block->started_at);
}

std::optional<EmergencyTicket> pending_ticket(const docs::DocSet& docs, std::string_view profile_id,
                                              std::int64_t block_start) {
  const auto it = docs.local.emergency.find(profile_id);
  if (it == docs.local.emergency.end()) return std::nullopt;
  const docs::EmergencyRec& rec = it->second;
  if (rec.session != block_start || !rec.ticket) return std::nullopt;
  if (rec.ticket->expires_at && *rec.ticket->expires_at < docs.now_min) return std::nullopt;
  return ticket_view(profile_id, *rec.ticket);
}

}  // namespace zelm::engine
