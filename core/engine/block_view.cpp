/*
 * Works out which profiles block this device and merges them into one view. The queries at the end
 * load the documents through load_for_query and give an empty or false answer when that fails.
 * active_blocks_by filters and orders the profile states; block_view_of then leaves out paused
 * blocks, unites the apps and domains of the rest and expands the domains into host names. Block
 * ends are judged by the set's now_min in these queries, pauses by its now_max.
 */
#include "core/engine/block_view.h"

#include <algorithm>

#include "core/engine/core.h"
#include "core/engine/diagnostics.h"
#include "core/engine/lookups.h"
#include "core/engine/policy.h"

namespace zelm::engine {
namespace {

constexpr std::string_view kWildcardPrefix = "*.";
constexpr std::string_view kWwwPrefix = "www.";

std::optional<std::uint32_t> pauses_left(std::string_view strictness, std::uint32_t used) {
  switch (docs::strictness_from_name(strictness)) {
    case docs::Strictness::relaxed:
      return std::nullopt;
    case docs::Strictness::strict:
      return 0;
    case docs::Strictness::normal:
      break;
  }
  // The comparison comes first because the subtraction is unsigned: a count above the limit would
  // wrap to a huge number instead of giving 0.
  return used >= kNormalPausesPerBlock ? 0 : kNormalPausesPerBlock - used;
}

}  // namespace

std::optional<docs::DocSet> load_for_query(const Core& core) {
  auto docs = load_docs(core);
  if (!docs) {
    diagnostic(std::string(kDiagStateUnreadable) + docs.error().text());
    return std::nullopt;
  }
  return std::move(*docs);
}

namespace {

std::vector<ActiveBlock> active_blocks_by(const Core& core, const docs::DocSet& docs,
                                          std::int64_t now, const ProfileIndex& index) {
  std::vector<ActiveBlock> blocks;
  for (const auto& [profile_id, st] : docs.state.profiles) {
    if (!st.active) continue;
    const docs::ProfileRec* profile = index.find(profile_id);
    if (profile == nullptr || !profile_targets_device(*profile, core.device_id())) continue;
    const auto end = block_end_time(*profile, st.changed_at);
    // The end is exclusive: with an end of 1000 the block holds at 999 and is gone at 1000.
    if (end && now >= *end) continue;

    ActiveBlock b;
    b.profile_id = profile_id;
    b.murv_id = st.murv_id;
    b.started_at = st.changed_at;
    b.ends_at = end;
    std::uint32_t used = 0;
    const auto rec = docs.local.emergency.find(profile_id);
    // An emergency record counts only for the block it was made in, recognised by its start time.
    // One left from an earlier block of the same profile is ignored, so the new block starts with
    // no pauses used.
    if (rec != docs.local.emergency.end() && rec->second.session == st.changed_at) {
      if (rec->second.paused_until && docs.now_max < *rec->second.paused_until) {
        b.paused_until = rec->second.paused_until;
      }
      used = rec->second.pauses_used;
    }
    b.pauses_left = pauses_left(profile->strictness, used);
    blocks.push_back(std::move(b));
  }
  std::stable_sort(blocks.begin(), blocks.end(), [](const ActiveBlock& a, const ActiveBlock& b) {
    if (a.started_at != b.started_at) return a.started_at < b.started_at;
    return a.profile_id < b.profile_id;
  });
  return blocks;
}

}  // namespace

std::vector<ActiveBlock> active_blocks(const Core& core, const docs::DocSet& docs,
                                       std::int64_t now) {
  return active_blocks_by(core, docs, now, ProfileIndex(docs.config.profiles));
}

std::vector<std::string> hosts_for_domain(std::string_view domain) {
  while (domain.starts_with(kWildcardPrefix)) domain.remove_prefix(kWildcardPrefix.size());
  if (!is_valid_domain(domain)) return {};
  std::vector<std::string> hosts{std::string(domain)};
  if (!domain.starts_with(kWwwPrefix)) hosts.push_back(std::string(kWwwPrefix) + std::string(domain));
  return hosts;
}

BlockView block_view_of(const Core& core, const docs::DocSet& docs) {
  BlockView view;
  const ProfileIndex index(docs.config.profiles);
  for (const ActiveBlock& b : active_blocks_by(core, docs, docs.now_min, index)) {
    if (b.paused_until) continue;  // a running pause lifts the block completely
    // Not null: active_blocks_by looked up the same id in this same index and skipped profiles it
    // could not find.
    const docs::ProfileRec* profile = index.find(b.profile_id);
    const auto entry = profile->per_device.find(core.device_id());
    // A profile that lists nothing for this device, by a missing entry or an empty one, locks the
    // whole screen. The apps and domains of other blocks are still gathered.
    if (entry == profile->per_device.end()) {
      view.full_screen = true;
    } else {
      const docs::PerDevice& pd = entry->second;
      view.apps.insert(pd.apps.begin(), pd.apps.end());
      view.domains.insert(pd.domains.begin(), pd.domains.end());
      if (pd.apps.empty() && pd.domains.empty()) view.full_screen = true;
    }
    view.profile_ids.push_back(b.profile_id);
  }
  view.active = !view.profile_ids.empty();
  // Runs after all blocks are merged; the set drops repeats, such as the hosts of both
  // "example.com" and "*.example.com".
  for (const std::string& domain : view.domains) {
    for (auto& host : hosts_for_domain(domain)) view.hosts.insert(std::move(host));
  }
  return view;
}

BlockView effective_block(const Core& core) {
  auto docs = load_for_query(core);
  if (!docs) return {};
  return block_view_of(core, *docs);
}

std::vector<ActiveBlock> current_blocks(const Core& core) {
  auto docs = load_for_query(core);
  if (!docs) return {};
  return active_blocks(core, *docs, docs->now_min);
}

// Does not go through active_blocks_by, so that function's device filter and pause handling play
// no part in this answer.
bool is_blocking(const Core& core, std::string_view profile_id) {
  auto docs = load_for_query(core);
  if (!docs) return false;
  return within_max_duration(*docs, profile_id, docs->now_min);
}

}  // namespace zelm::engine
