#include "core/lan/merge.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "core/engine/doc_load.h"
#include "core/engine/core.h"
#include "core/engine/leave.h"
#include "core/engine/lookups.h"
#include "core/engine/rules.h"
#include "core/engine/saturate.h"
#include "core/lan/session_crypto.h"
#include "core/store/store.h"

namespace zelm::lan {
namespace {

std::string compact(const docs::DeviceRec& r) {
  std::string out;
  docs::serialize_device_rec(r, out);
  return out;
}
std::string compact(const docs::ProfileRec& r) {
  std::string out;
  docs::serialize_profile_rec(r, out);
  return out;
}
std::string compact(const docs::MurvRec& r) {
  std::string out;
  docs::serialize_murv_rec(r, out);
  return out;
}

// Whether `candidate` replaces `holder`: the later change, then a deletion,
// then the strictly greater compact text (std::string compares bytes as
// unsigned values). The texts are made only when the rest is equal.
template <class Rec>
bool candidate_wins(const Rec& candidate, const Rec& holder) {
  if (candidate.updated_at != holder.updated_at) return candidate.updated_at > holder.updated_at;
  if (candidate.deleted != holder.deleted) return candidate.deleted;
  return compact(candidate) > compact(holder);
}

// One list of the merge: the greatest record per id, in byte order of id.
template <class Rec>
std::vector<Rec> merge_list(const std::vector<Rec>& local, const std::vector<Rec>& received) {
  std::map<std::string, Rec> by_id;
  for (const auto* list : {&local, &received}) {
    for (const Rec& r : *list) {
      auto [it, inserted] = by_id.try_emplace(r.id, r);
      if (!inserted && candidate_wins(r, it->second)) it->second = r;
    }
  }
  std::vector<Rec> out;
  out.reserve(by_id.size());
  for (auto& [id, r] : by_id) out.push_back(std::move(r));
  return out;
}

// The fields in which the peer's copy of this device's record differs from
// the merged one in a way the peer should hear about.
bool own_record_differs(const docs::DeviceRec& received, const docs::DeviceRec& merged) {
  return received.updated_at != merged.updated_at || merged.deleted ||
         received.name != merged.name || received.platform != merged.platform ||
         received.sign_pub != merged.sign_pub;
}

// Step of the configuration merge for this device's own record: when the
// peer holds a live copy that differs from the merged one, the merged copy
// is stamped above the peer's, its own and now, so that it wins there next.
void fix_own_record(docs::ConfigDoc& merged, const docs::ConfigDoc& received,
                    std::string_view me, std::int64_t now) {
  auto& devices = merged.devices;
  auto m = std::find_if(devices.begin(), devices.end(),
                        [&](const docs::DeviceRec& d) { return d.id == me; });
  if (m == devices.end()) return;
  docs::DeviceRec own = *m;
  auto r = std::find_if(received.devices.begin(), received.devices.end(),
                        [&](const docs::DeviceRec& d) { return d.id == me; });
  if (r != received.devices.end() && !r->deleted && own_record_differs(*r, own)) {
    own.updated_at = std::max({engine::sat_inc(r->updated_at), own.updated_at, now});
  }
  std::erase_if(devices, [&](const docs::DeviceRec& d) { return d.id == me; });
  devices.push_back(std::move(own));
  std::stable_sort(devices.begin(), devices.end(),
                   [](const docs::DeviceRec& a, const docs::DeviceRec& b) { return a.id < b.id; });
}

bool received_state_wins(const docs::ProfileState& received, const docs::ProfileState& local) {
  if (received.changed_at != local.changed_at) return received.changed_at > local.changed_at;
  if (received.changed_by != local.changed_by) return received.changed_by > local.changed_by;
  return received.active && !local.active;
}

// Ends the blocks that arrived already over their maximum duration (active
// now, and not active with the same start before the merge): inactive at
// the end of their duration, changed by this device, scan token kept. No
// event: such a block never held here.
void end_blocks_over_time(const engine::Core& core, docs::DocSet& docs,
                          const std::map<std::string, std::int64_t>& before, std::int64_t now) {
  for (auto& [id, st] : docs.state.profiles) {
    if (!st.active) continue;
    if (auto b = before.find(id); b != before.end() && b->second == st.changed_at) continue;
    if (auto end = engine::max_duration_end(docs.config, now, id, st.changed_at)) {
      st.active = false;
      st.changed_at = end->second;
      st.changed_by = core.device_id();
    }
  }
}

void log_block_events(const engine::Core& core, docs::DocSet& docs,
                      const std::map<std::string, std::int64_t>& before,
                      const std::map<std::string, std::int64_t>& after, std::int64_t now) {
  for (const auto& [id, start] : before) {
    auto a = after.find(id);
    if (a == after.end() || a->second != start) {
      engine::add_event(core, docs, docs::EventType::block_end, id, now,
                        std::string(kReasonRemote), std::nullopt);
    }
  }
  for (const auto& [id, start] : after) {
    auto b = before.find(id);
    if (b == before.end() || b->second != start) {
      engine::add_event(core, docs, docs::EventType::block_start, id, now, std::nullopt,
                        std::nullopt);
    }
  }
}

std::string compact_config(const docs::ConfigDoc& config) {
  std::string out;
  docs::serialize_config_doc(config, out);
  return out;
}

}  // namespace

docs::ConfigDoc merge_docs(const docs::ConfigDoc& local, const docs::ConfigDoc& received) {
  docs::ConfigDoc out;
  out.schema = std::max(local.schema, received.schema);
  out.version = std::max(local.version, received.version);
  out.devices = merge_list(local.devices, received.devices);
  out.profiles = merge_list(local.profiles, received.profiles);
  out.murvs = merge_list(local.murvs, received.murvs);
  return out;
}

docs::StateDoc merge_states(const docs::StateDoc& local, const docs::StateDoc& received) {
  docs::StateDoc out;
  out.schema = local.schema;
  out.version = std::max(local.version, received.version);
  // Both maps are in id order: one walk through both, appending in order.
  auto& merged = out.profiles;
  merged.reserve(std::max(local.profiles.size(), received.profiles.size()));
  auto l = local.profiles.begin();
  auto r = received.profiles.begin();
  while (l != local.profiles.end() || r != received.profiles.end()) {
    if (r == received.profiles.end() || (l != local.profiles.end() && l->first < r->first)) {
      merged.try_emplace(l->first, l->second);
      ++l;
    } else if (l == local.profiles.end() || r->first < l->first) {
      merged.try_emplace(r->first, r->second);
      ++r;
    } else {
      merged.try_emplace(l->first, received_state_wins(r->second, l->second) ? r->second : l->second);
      ++l;
      ++r;
    }
  }
  return out;
}

namespace {

// The merge transaction; with `digests` also the digests of the merged
// documents, computed inside it.
Result<MergeOutcome, engine::CoreError> merge_in_transaction(
    engine::Core& core, const std::optional<docs::ConfigDoc>& config,
    const std::optional<docs::StateDoc>& state, bool digests) {
  return engine::transact(core, [&](docs::DocSet& docs) -> Result<MergeOutcome, engine::CoreError> {
    const std::int64_t now = docs.now_min;
    const std::string config_before = compact_config(docs.config);
    const std::string state_before = docs::serialize_state_doc(docs.state);
    const auto before = engine::active_profile_set(core, docs, now);

    if (config) {
      docs::ConfigDoc merged = merge_docs(docs.config, *config);
      fix_own_record(merged, *config, core.device_id(), now);
      docs.config = std::move(merged);
    }
    if (state) docs.state = merge_states(docs.state, *state);

    end_blocks_over_time(core, docs, before, now);
    const auto after = engine::active_profile_set(core, docs, now);
    log_block_events(core, docs, before, after, now);

    MergeOutcome out;
    out.changed = compact_config(docs.config) != config_before ||
                  docs::serialize_state_doc(docs.state) != state_before;
    if (digests) {
      out.config_digest = config_digest(docs.config);
      out.state_digest = state_digest(docs.state);
    }
    return out;
  });
}

}  // namespace

Result<bool, engine::CoreError> apply_remote_docs(engine::Core& core,
                                                  const std::optional<docs::ConfigDoc>& config,
                                                  const std::optional<docs::StateDoc>& state) {
  auto merged = merge_in_transaction(core, config, state, false);
  if (!merged) return Err(std::move(merged).error());
  return merged->changed;
}

Result<MergeOutcome, engine::CoreError> merge_remote_docs(engine::Core& core,
                                                          const std::optional<docs::ConfigDoc>& config,
                                                          const std::optional<docs::StateDoc>& state) {
  return merge_in_transaction(core, config, state, true);
}

EventIdSet event_id_set(const std::vector<docs::Event>& events) {
  EventIdSet ids;
  ids.reserve(events.size());
  for (const auto& e : events) ids.insert(e.id);
  return ids;
}

std::vector<docs::Event> new_events(const std::vector<docs::Event>& received,
                                    const EventIdSet& known) {
  std::vector<docs::Event> out;
  EventIdSet kept;
  for (const auto& e : received) {
    if (e.id.empty() || e.id.size() > kMaxEventIdBytes) continue;
    if (known.contains(e.id)) continue;
    if (!kept.insert(e.id).second) continue;
    out.push_back(e);
  }
  return out;
}

Result<void, engine::CoreError> merge_received_events(engine::Core& core,
                                                      const std::vector<docs::Event>& received) {
  const store::Path& dir = core.storage_dir();
  auto lock = store::lock_store(dir);
  if (!lock) return Err(engine::storage_error_to_core(lock.error()));
  // The lock goes with `lock` on every path below.

  auto loaded = docs::load_events_doc(dir);
  if (!loaded) return Err(engine::storage_error_to_core(loaded.error()));
  docs::EventsDoc log = loaded->has_value() ? std::move(**loaded) : docs::EventsDoc{};

  std::vector<docs::Event> added = new_events(received, event_id_set(log.events));
  if (added.empty()) return {};
  for (auto& e : added) log.events.push_back(std::move(e));
  std::stable_sort(log.events.begin(), log.events.end(),
                   [](const docs::Event& a, const docs::Event& b) { return a.at < b.at; });
  if (auto saved = docs::save_events_doc(dir, log); !saved) {
    return Err(engine::storage_error_to_core(saved.error()));
  }
  store::unlock_store(*lock);
  return {};
}

std::vector<docs::Event> not_sent_back(const std::vector<docs::Event>& own,
                                       const EventIdSet& received_ids) {
  std::vector<docs::Event> out;
  for (const auto& e : own) {
    if (!received_ids.contains(e.id)) out.push_back(e);
  }
  return out;
}

}  // namespace zelm::lan
