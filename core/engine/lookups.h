// The questions the engine asks about profiles again and again: which record
// has this id, is this profile blocking now, when does its maximum duration
// run out, does it target this device. They read the documents they are
// given and change nothing, except the two list operations, which change
// only the list they are given. The host-name test is in host_name.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/engine/host_name.h"
#include "core/engine/saturate.h"
#include "core/docs/config_doc.h"
#include "core/docs/doc_set.h"

namespace zelm::engine {

class Core;

// The first profile with this id that is not deleted, in list order.
const docs::ProfileRec* find_profile(const std::vector<docs::ProfileRec>& profiles,
                                     std::string_view id);
docs::ProfileRec* find_profile(std::vector<docs::ProfileRec>& profiles, std::string_view id);

// The profiles of one list by id, by find_profile's rule, for a pass that
// looks up many ids in a list it does not change (the block view, the expiry
// rules): one build, then each lookup in constant time. Holds pointers into
// the list; build it again after the list changed.
class ProfileIndex {
 public:
  explicit ProfileIndex(const std::vector<docs::ProfileRec>& profiles);
  const docs::ProfileRec* find(std::string_view id) const;

 private:
  std::unordered_map<std::string_view, const docs::ProfileRec*> by_id_;
};

// The first device record with this id that is not deleted, in list order.
const docs::DeviceRec* find_device(const std::vector<docs::DeviceRec>& devices,
                                   std::string_view id);

// The end of a block of `profile` that started at `start`, when the profile
// has a maximum duration.
std::optional<std::int64_t> block_end_time(const docs::ProfileRec& profile, std::int64_t start);

// Whether the profile is blocking at `now`: it exists (not deleted), its
// state is active, and it has no maximum duration or `now` lies before the
// block's start plus that duration. The profile's devices play no part.
bool within_max_duration(const docs::DocSet& docs, std::string_view profile_id, std::int64_t now);

// (profile id, end time) when the profile exists, has a maximum duration and
// a block of it that started at `start` has run out at `now`.
std::optional<std::pair<std::string, std::int64_t>> max_duration_end(
    const docs::ConfigDoc& config, std::int64_t now, std::string_view profile_id,
    std::int64_t start);

// (profile id, start) when the profile exists, targets this device and a
// block of it that started at `start` has not run out at `now`.
std::optional<std::pair<std::string, std::int64_t>> active_profile_entry(
    const docs::ConfigDoc& config, const Core& core, std::int64_t now,
    std::string_view profile_id, std::int64_t start);

// The change time of a record that replaces every record with this id,
// deleted ones included: `now`, or above the latest of them (stamp_after),
// so that the merge keeps it over every copy it replaces.
template <class Rec>
std::int64_t stamp_above_all(const std::vector<Rec>& records, std::string_view id,
                             std::int64_t now) {
  std::int64_t at = now;
  for (const Rec& r : records) {
    if (r.id == id) at = stamp_after(r.updated_at, at);
  }
  return at;
}

// Removes every later repetition of a text, keeping the first and the order.
void dedup_keep_first(std::vector<std::string>& list);

// Removes every profile with this id, deleted records included.
void remove_profiles_with_id(std::vector<docs::ProfileRec>& profiles, std::string_view id);

// True exactly for "windows", "macos", "linux" and "ipados": the platforms
// that accept LAN connections.
bool platform_listens(std::string_view platform);

// The profile's device_ids contain the id (exact comparison).
bool profile_targets_device(const docs::ProfileRec& profile, std::string_view device_id);

}  // namespace zelm::engine
