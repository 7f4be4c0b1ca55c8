// Merging what another device of the account sent into this device's
// documents: its configuration, its block state and its events.
//
// The configuration merge decides record by record (devices, profiles and
// scan tokens, each identified by `id`): the later `updated_at` wins, then a
// deleted record over a live one, then the greater compact JSON text. Every
// decision depends on the two records only, so both devices of an exchange
// reach the same lists whichever side merges; the lists come out in byte
// order of `id`, and nothing is ever removed (deleted records stay as
// markers). The only exception is this device's own record: when the peer
// holds a live copy that differs from the merged one, the merged copy gets
// a later `updated_at`, so that it wins at the peer's next merge.
//
// The state merge decides profile by profile: the later `changed_at` wins,
// then the greater `changed_by`, then an active entry over an inactive one.
// A block that arrives already past its maximum duration is stored as
// ended at once. The blocks that started or ended on this device through
// the merge are logged as block_start and block_end ("remote") events.
//
// Received events are only ever added: an event whose id is already known
// is skipped, and the log stays sorted by time.
//
// Times and versions from a peer may hold any 64-bit value; every sum on
// them saturates (core/engine/saturate.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/docs/config_doc.h"
#include "core/docs/events_doc.h"
#include "core/docs/state_doc.h"
#include "core/engine/error.h"
#include "platform/result.h"

namespace zelm::engine {
class Core;
}

namespace zelm::lan {

// The reason of a block_end event for a block that a received state ended.
inline constexpr std::string_view kReasonRemote = "remote";
// The longest event id that is taken from a peer, in bytes.
inline constexpr std::size_t kMaxEventIdBytes = 64;

// The merged configuration of two copies; the inputs stay as they are.
// `schema` and `version` are the larger of the two.
docs::ConfigDoc merge_docs(const docs::ConfigDoc& local, const docs::ConfigDoc& received);

// The state of `local` with `received` merged into it, profile by profile;
// `version` is the larger of the two, `schema` the local one.
docs::StateDoc merge_states(const docs::StateDoc& local, const docs::StateDoc& received);

// One transaction that merges a received configuration and/or state into
// this device's documents, fixes this device's own record, ends blocks that
// arrived past their maximum duration and logs the block events of the
// merge. Gives whether the merge changed the configuration or the state
// (what the automatic rules of the same transaction changed does not
// count), or the transaction's storage error.
Result<bool, engine::CoreError> apply_remote_docs(engine::Core& core,
                                                  const std::optional<docs::ConfigDoc>& config,
                                                  const std::optional<docs::StateDoc>& state);

// What merge_remote_docs did: whether it changed the configuration or the
// state (as apply_remote_docs tells), and the digests of both documents as
// its transaction left them.
struct MergeOutcome {
  bool changed = false;
  std::string config_digest;
  std::string state_digest;
};
// apply_remote_docs, also giving the digests of the merged documents.
Result<MergeOutcome, engine::CoreError> merge_remote_docs(engine::Core& core,
                                                          const std::optional<docs::ConfigDoc>& config,
                                                          const std::optional<docs::StateDoc>& state);

using EventIdSet = std::unordered_set<std::string>;

// The ids of the events.
EventIdSet event_id_set(const std::vector<docs::Event>& events);

// The received events to add, in received order: those whose id is 1 to 64
// bytes long, is not known, and was not kept earlier in the same list.
std::vector<docs::Event> new_events(const std::vector<docs::Event>& received,
                                    const EventIdSet& known);

// Adds the received events that events.json does not hold yet, under the
// store lock, and keeps the file sorted by `at` (stable: equal times keep
// the file's events first, then the added ones in received order). Writes
// nothing when nothing is new. Not a transaction: no rule runs, nothing is
// published, no callback is called. Storage when the lock, the read or the
// write fails (the file then keeps its content).
Result<void, engine::CoreError> merge_received_events(engine::Core& core,
                                                      const std::vector<docs::Event>& received);

// The own events, in their order, without those whose id was received.
std::vector<docs::Event> not_sent_back(const std::vector<docs::Event>& own,
                                       const EventIdSet& received_ids);

}  // namespace zelm::lan
