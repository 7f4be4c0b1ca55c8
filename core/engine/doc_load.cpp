#include "core/engine/doc_load.h"

#include <algorithm>
#include <limits>

#include "core/docs/doc_io.h"
#include "core/engine/saturate.h"

namespace zelm::engine {

CoreError storage_error_to_core(const store::StorageError& e) {
  return CoreError::storage(e.text());
}

bool anything_protected(const docs::LocalDoc& local, const docs::StateDoc& state) {
  if (!local.emergency.empty()) return true;
  return std::any_of(state.profiles.begin(), state.profiles.end(),
                     [](const auto& entry) { return entry.second.active; });
}

std::int64_t trusted_estimate(const docs::LocalDoc& local, const docs::StateDoc& state,
                              std::int64_t wall_now, std::optional<std::int64_t> mono_now) {
  if (!local.clock || !anything_protected(local, state)) return wall_now;
  const docs::ClockMark& mark = *local.clock;
  const std::int64_t base = mark.trusted.value_or(mark.wall);
  // The documents' times come from files and peers: the sum saturates.
  if (mark.mono && mono_now && *mono_now >= *mark.mono) {
    return sat_add(base, sat_sub(*mono_now, *mark.mono));
  }
  return std::max(base, wall_now);
}

Result<docs::DocSet, CoreError> load_doc_set(const store::StoreReader& reader,
                                             std::string_view device_id, const Clock& clock) {
  docs::DocSet set;
  auto local = docs::load_local_doc(reader);
  if (!local) return Err(storage_error_to_core(local.error()));
  if (*local) {
    set.local = std::move(**local);
  } else {
    set.local.device_id = std::string(device_id);
  }

  auto state = docs::load_doc<docs::StateDoc>(reader, store::kStateFile);
  if (!state) return Err(storage_error_to_core(state.error()));
  if (*state) set.state = std::move(**state);

  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t wall_now = clock.now();
  std::optional<std::int64_t> mono_now;
  if (auto m = clock.monotonic()) {
    mono_now = static_cast<std::int64_t>(std::min<std::uint64_t>(*m, static_cast<std::uint64_t>(kMax)));
  }

  auto config = docs::load_config_doc(reader);
  if (!config) return Err(storage_error_to_core(config.error()));
  if (*config) set.config = std::move(**config);

  const std::int64_t estimate = trusted_estimate(set.local, set.state, wall_now, mono_now);
  set.now_mark = docs::ClockMark{wall_now, mono_now, estimate};
  set.now_min = std::min(wall_now, estimate);
  set.now_max = std::max(wall_now, estimate);
  return set;
}

Result<std::vector<docs::Event>, CoreError> load_events_or_empty(const store::StoreReader& reader) {
  auto doc = docs::load_events_doc(reader);
  if (!doc) return Err(storage_error_to_core(doc.error()));
  if (!*doc) return std::vector<docs::Event>{};
  return std::move((*doc)->events);
}

}  // namespace zelm::engine
