#include "core/docs/doc_set.h"

#include <algorithm>
#include <limits>

#include "core/docs/doc_io.h"

namespace zelm::docs {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The documents' times come from files and peers: arithmetic on them
// saturates instead of overflowing.
std::int64_t add_sat(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

std::int64_t sub_sat(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
  return r;
}

bool something_protected(const LocalDoc& local, const StateDoc& state) {
  if (!local.emergency.empty()) return true;
  return std::any_of(state.profiles.begin(), state.profiles.end(),
                     [](const auto& entry) { return entry.second.active; });
}

}  // namespace

engine::CoreError storage_error_to_core(const store::StorageError& e) {
  return engine::CoreError::storage(e.text());
}

std::int64_t trusted_estimate(const LocalDoc& local, const StateDoc& state, std::int64_t wall_now,
                              std::optional<std::int64_t> mono_now) {
  if (!local.clock || !something_protected(local, state)) return wall_now;
  const ClockMark& mark = *local.clock;
  const std::int64_t base = mark.trusted.value_or(mark.wall);
  if (mark.mono && mono_now && *mono_now >= *mark.mono) {
    return add_sat(base, sub_sat(*mono_now, *mark.mono));
  }
  return std::max(base, wall_now);
}

Result<DocSet, engine::CoreError> load_docs(const store::Path& store_dir, std::string_view device_id,
                                            const engine::Clock& clock) {
  DocSet set;
  auto local = load_local_doc(store_dir);
  if (!local) return Err(storage_error_to_core(local.error()));
  if (*local) {
    set.local = std::move(**local);
  } else {
    set.local.device_id = std::string(device_id);
  }

  auto state = load_doc<StateDoc>(store_dir, store::kStateFile);
  if (!state) return Err(storage_error_to_core(state.error()));
  if (*state) set.state = std::move(**state);

  const std::int64_t wall_now = clock.now();
  std::optional<std::int64_t> mono_now;
  if (auto m = clock.monotonic()) {
    mono_now = static_cast<std::int64_t>(std::min<std::uint64_t>(*m, static_cast<std::uint64_t>(kMax)));
  }

  auto config = load_config_doc(store_dir);
  if (!config) return Err(storage_error_to_core(config.error()));
  if (*config) set.config = std::move(**config);

  const std::int64_t estimate = trusted_estimate(set.local, set.state, wall_now, mono_now);
  set.now_mark = ClockMark{wall_now, mono_now, estimate};
  set.now_min = std::min(wall_now, estimate);
  set.now_max = std::max(wall_now, estimate);
  return set;
}

Result<std::vector<Event>, engine::CoreError> load_events_or_empty(const store::Path& store_dir) {
  auto doc = load_events_doc(store_dir);
  if (!doc) return Err(storage_error_to_core(doc.error()));
  if (!*doc) return std::vector<Event>{};
  return std::move((*doc)->events);
}

}  // namespace zelm::docs
