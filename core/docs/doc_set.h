// The document set every transaction and read-only view starts from: the
// local, state and configuration documents (or their defaults) and one
// reading of the clocks with the trusted-time estimate. Loading never takes
// the store lock and never writes; a failure turns into the engine's error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/docs/config_doc.h"
#include "core/docs/events_doc.h"
#include "core/docs/local_doc.h"
#include "core/docs/state_doc.h"
#include "core/engine/clock.h"
#include "core/engine/error.h"
#include "core/store/store.h"
#include "platform/result.h"

namespace zelm::docs {

struct DocSet {
  LocalDoc local;
  StateDoc state;
  ConfigDoc config;
  ClockMark now_mark;        // wall now, monotonic now, trusted estimate (always set)
  std::int64_t now_min = 0;  // the smaller of wall now and the estimate: the rules' time
  std::int64_t now_max = 0;  // the larger
  std::vector<Event> pending_events;  // empty after loading
};

// "storage error: " + the StorageError's text.
engine::CoreError storage_error_to_core(const store::StorageError& e);

// The trusted time. Nothing protected (no active profile, no emergency
// entry) or no clock mark: wall now. Otherwise the mark's trusted time (else
// its wall time) moved on by the monotonic time passed since the mark, when
// both readings exist and the machine has not restarted since; else the
// later of that base and wall now.
std::int64_t trusted_estimate(const LocalDoc& local, const StateDoc& state, std::int64_t wall_now,
                              std::optional<std::int64_t> mono_now);

// Loads local.json (default: schema 1 and `device_id`), state.json, reads
// the clock (now, then monotonic), loads config.json, and estimates the
// trusted time, in this order; the first failure ends the load.
Result<DocSet, engine::CoreError> load_docs(const store::Path& store_dir, std::string_view device_id,
                                            const engine::Clock& clock);

// The event list of events.json, empty when the file does not exist.
Result<std::vector<Event>, engine::CoreError> load_events_or_empty(const store::Path& store_dir);

}  // namespace zelm::docs
