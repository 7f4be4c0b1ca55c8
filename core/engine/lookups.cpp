/*
 * Answers profile and device questions by scanning the document lists and passing over deleted
 * records. The block questions build on each other: find_profile gives the record, block_end_time
 * turns a start into an end, and the caller compares that end with now. The end itself no longer
 * belongs to the block. Pointers handed out refer into the caller's vectors and last only until
 * those change.
 */
#include "core/engine/lookups.h"

#include <algorithm>
#include <unordered_set>

#include "core/engine/core.h"
#include "core/engine/saturate.h"

namespace zelm::engine {

const docs::ProfileRec* find_profile(const std::vector<docs::ProfileRec>& profiles,
                                     std::string_view id) {
  for (const auto& p : profiles) {
    if (!p.deleted && p.id == id) return &p;
  }
  return nullptr;
}

docs::ProfileRec* find_profile(std::vector<docs::ProfileRec>& profiles, std::string_view id) {
  for (auto& p : profiles) {
    if (!p.deleted && p.id == id) return &p;
  }
  return nullptr;
}

// The map's keys are views of the records' own id strings, so changing an id breaks the index just
// as a reallocation of the list does.
ProfileIndex::ProfileIndex(const std::vector<docs::ProfileRec>& profiles) {
  by_id_.reserve(profiles.size());
  // The first live record of an id wins, as in find_profile.
  for (const auto& p : profiles) {
    // try_emplace leaves an existing entry alone, so a later live duplicate is ignored.
    if (!p.deleted) by_id_.try_emplace(p.id, &p);
  }
}

const docs::ProfileRec* ProfileIndex::find(std::string_view id) const {
  const auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

const docs::DeviceRec* find_device(const std::vector<docs::DeviceRec>& devices,
                                   std::string_view id) {
  for (const auto& d : devices) {
    if (!d.deleted && d.id == id) return &d;
  }
  return nullptr;
}

std::optional<std::int64_t> block_end_time(const docs::ProfileRec& profile, std::int64_t start) {
  // Only an absent value means a block without end; a stored 0 still counts as a limit.
  if (!profile.max_duration_min) return std::nullopt;
  return end_after_minutes(start, *profile.max_duration_min);
}

bool within_max_duration(const docs::DocSet& docs, std::string_view profile_id, std::int64_t now) {
  const docs::ProfileRec* profile = find_profile(docs.config.profiles, profile_id);
  if (profile == nullptr) return false;
  const auto st = docs.state.profiles.find(std::string(profile_id));
  if (st == docs.state.profiles.end() || !st->second.active) return false;
  const auto end = block_end_time(*profile, st->second.changed_at);
  // With an end of 4600, now = 4599 still blocks and 4600 does not.
  return !end || now < *end;
}

// Never looks at the profile's active state, so the caller must know that a block began at start.
// At now equal to the end it already reports the block as over, matching within_max_duration.
std::optional<std::pair<std::string, std::int64_t>> max_duration_end(
    const docs::ConfigDoc& config, std::int64_t now, std::string_view profile_id,
    std::int64_t start) {
  const docs::ProfileRec* profile = find_profile(config.profiles, profile_id);
  if (profile == nullptr) return std::nullopt;
  const auto end = block_end_time(*profile, start);
  if (!end || now < *end) return std::nullopt;
  return std::pair{std::string(profile_id), *end};
}

// Checks neither the active flag nor the state document; active_profile_set skips inactive states
// before calling. The pair carries the start, where max_duration_end returns the end.
std::optional<std::pair<std::string, std::int64_t>> active_profile_entry(
    const docs::ConfigDoc& config, const Core& core, std::int64_t now,
    std::string_view profile_id, std::int64_t start) {
  const docs::ProfileRec* profile = find_profile(config.profiles, profile_id);
  if (profile == nullptr || !profile_targets_device(*profile, core.device_id())) {
    return std::nullopt;
  }
  const auto end = block_end_time(*profile, start);
  if (end && now >= *end) return std::nullopt;
  return std::pair{std::string(profile_id), start};
}

void dedup_keep_first(std::vector<std::string>& list) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  kept.reserve(list.size());
  for (auto& s : list) {
    // insert copies the text before the move empties it, so the order matters: "a", "b", "a"
    // becomes "a", "b".
    if (seen.insert(s).second) kept.push_back(std::move(s));
  }
  list = std::move(kept);
}

void remove_profiles_with_id(std::vector<docs::ProfileRec>& profiles, std::string_view id) {
  std::erase_if(profiles, [&](const docs::ProfileRec& p) { return p.id == id; });
}

bool platform_listens(std::string_view platform) {
  using docs::Platform;
  for (Platform p : {Platform::windows, Platform::macos, Platform::linux, Platform::ipados}) {
    if (platform == docs::platform_name(p)) return true;
  }
  return false;
}

// An empty device list targets no device at all, not every device.
bool profile_targets_device(const docs::ProfileRec& profile, std::string_view device_id) {
  return std::find(profile.device_ids.begin(), profile.device_ids.end(), device_id) !=
         profile.device_ids.end();
}

}  // namespace zelm::engine
