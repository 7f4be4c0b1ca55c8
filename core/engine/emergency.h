// Emergency unlock and pause: the way out of a running block, with friction
// that grows with the profile's strictness.
//
// A request (a ticket) becomes usable only after a waiting time; an unlock
// ticket must then be redeemed within five minutes, and pauses are limited
// per block. The bookkeeping lives per profile in this device's local.json
// (its `emergency` records) and never travels to other devices. A record
// belongs to one block: its `session` is the block's start, and a record of
// an earlier block of the same profile counts as missing, so nothing carries
// over from one block to the next.
//
// Request, redeem and cancel are transactions; the automatic rules that run
// first may already have voided a ticket (turned clock) or expired it (an
// unlock past its window), which the next redemption reports once. The
// sentence the user types before an unlock is compared by the desktop app's
// check, which the redemption calls inside its transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/docs/config_doc.h"
#include "core/docs/doc_set.h"
#include "core/docs/local_doc.h"
#include "core/engine/block_view.h"
#include "core/engine/error.h"
#include "core/engine/policy.h"
#include "platform/result.h"

namespace zelm::engine {

class Core;

// The numbers a profile's strictness gives. Waits and durations in minutes.
struct EmergencyPolicy {
  std::optional<std::uint32_t> pause_wait_min;  // none: pauses are not allowed
  std::uint32_t pause_duration_min = 0;
  std::optional<std::uint32_t> pauses_per_activation;  // none: unlimited
  std::uint32_t end_wait_min = 0;
  bool operator==(const EmergencyPolicy&) const = default;
};

constexpr EmergencyPolicy emergency_policy(docs::Strictness strictness) {
  switch (strictness) {
    case docs::Strictness::relaxed:
      return {1, 15, std::nullopt, 5};
    case docs::Strictness::strict:
      return {std::nullopt, 0, 0, 60};
    case docs::Strictness::normal:
      break;
  }
  return {5, 10, kNormalPausesPerBlock, 30};
}

// How long an unlock ticket stays usable after its ready time.
inline constexpr std::int64_t kUnlockWindowS = 300;

inline constexpr std::string_view kNotActiveHereText = "profile is not active on this device";
inline constexpr std::string_view kPauseRunningText = "emergency pause already running";

// A pending request as the desktop app sees it.
struct EmergencyTicket {
  std::string profile_id;
  docs::TicketKind kind = docs::TicketKind::pause;
  std::int64_t requested_at = 0;
  std::int64_t ready_at = 0;
  std::optional<std::int64_t> expires_at;  // unlocks only
  bool operator==(const EmergencyTicket&) const = default;
};

// The profile's block on this device at `now`: NotFound when no live profile
// has the id, Invalid "profile is not active on this device" when it has no
// block that holds here now.
Result<ActiveBlock, CoreError> active_block_of(const Core& core, const docs::DocSet& docs,
                                               std::string_view profile_id, std::int64_t now);

// The profile's record for the block that started at `block_start`; a fresh
// one replaces a missing record or one of another block.
docs::EmergencyRec& emergency_entry(docs::DocSet& docs, std::string_view profile_id,
                                    std::int64_t block_start);

// Asks for a pause or an unlock. Asking again for the same kind gives the
// pending ticket unchanged (the wait neither restarts nor shortens); a
// request of the other kind replaces it.
Result<EmergencyTicket, CoreError> request_emergency_ticket(Core& core,
                                                            std::string_view profile_id,
                                                            docs::TicketKind kind);

// Uses the pending ticket: an unlock ends the block, a pause starts.
Result<void, CoreError> redeem_emergency_ticket(Core& core, std::string_view profile_id);

// Whether the sentence the user typed for an unlock is the one the profile
// asks for; given the profile's name as stored. Runs under the store lock:
// it may only compare texts.
using UnlockSentenceCheck = std::function<bool(std::string_view profile_name)>;
enum class Redemption { done, sentence_refused };

// The same, with the typed sentence checked inside the transaction, against
// the ticket and the profile as they are then: a pending unlock that is not
// past its window is carried out only when `sentence_ok` accepts; otherwise
// nothing changes and the answer is sentence_refused, before the waiting
// time is looked at. A pause, an expired unlock and no ticket at all are
// decided as above without the check.
Result<Redemption, CoreError> redeem_emergency_ticket(Core& core, std::string_view profile_id,
                                                      const UnlockSentenceCheck& sentence_ok);

// Withdraws the pending ticket and forgets why an earlier one was lost.
// Fails only when the store does.
Result<void, CoreError> cancel_emergency_ticket(Core& core, std::string_view profile_id);

// The pending ticket of the profile's current block on this device, if it is
// still usable or waiting. Reads without the lock; a read failure gives none.
std::optional<EmergencyTicket> emergency_status(const Core& core, std::string_view profile_id);
// The same on documents already read, for a block of the profile that
// started at `block_start`: a ticket of an earlier block, or one whose
// expiry has passed, is none.
std::optional<EmergencyTicket> pending_ticket(const docs::DocSet& docs, std::string_view profile_id,
                                              std::int64_t block_start);

}  // namespace zelm::engine
