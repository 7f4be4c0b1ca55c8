// The automatic rules that run at the start of every transaction, before
// its operation:
//   check_clock   notices a wall clock that was turned (against the clock
//                 mark of the last transaction) and voids pending emergency
//                 requests and running pauses;
//   expire_rules  ends blocks whose profile is gone or whose maximum
//                 duration has passed, ends pauses that are over and
//                 expires unlock requests that were not used in time.
// end_block and add_event are the building blocks the other operations use
// as well. Every "now" here is the rules' time of the document set (the
// smaller of wall time and trusted time); pauses end by its late time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/docs/doc_set.h"
#include "core/docs/events_doc.h"

namespace zelm::engine {

class Core;
class ProfileIndex;

// How far the wall clock may run behind or ahead of the monotonic clock
// between two transactions before it counts as turned.
inline constexpr std::int64_t kClockBehindToleranceS = 60;
inline constexpr std::int64_t kClockAheadToleranceS = 600;

// The reasons of block_end events written by the engine.
inline constexpr std::string_view kReasonExpired = "expired";
inline constexpr std::string_view kReasonEmergencyEnd = "emergency_end";

// Whether the wall clock counts as turned since the mark.
bool clock_turned(const docs::ClockMark& mark, std::int64_t wall_now,
                  std::optional<std::int64_t> mono_now);

// The clock check; gives the profile ids whose emergency record it touched,
// in key order.
std::vector<std::string> check_clock(const Core& core, docs::DocSet& docs, std::int64_t now);

// The expiry rules; gives the profile ids they changed, in the order found
// (an id may appear twice).
std::vector<std::string> expire_rules(const Core& core, docs::DocSet& docs, std::int64_t now);

// Ends the block of one profile at `at` (its state becomes inactive, its
// changed_at grows by at least a second, its emergency record goes) and
// logs block_end (plus emergency_end or auto_end for those reasons) when
// the block was running and concerned this device. A pass that ends many
// blocks hands in its index of the (unchanged) profile list.
void end_block(const Core& core, docs::DocSet& docs, std::string_view profile_id,
               std::int64_t at, std::string_view reason, const ProfileIndex* index = nullptr);

// Appends a new event of this device to the set's pending events.
void add_event(const Core& core, docs::DocSet& docs, docs::EventType type,
               std::optional<std::string> profile_id, std::int64_t at,
               std::optional<std::string> reason, std::optional<std::int64_t> until);

// A transaction that runs only the rules; the ids they touched, each once.
// Never fails: a failure leaves a diagnostic line and gives an empty list.
std::vector<std::string> expire_due(Core& core);

}  // namespace zelm::engine
