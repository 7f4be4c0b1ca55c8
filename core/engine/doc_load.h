// Loading the document set (docs/doc_set.h) for a transaction or a view, and
// the trusted-time estimate that goes with it. Loading never takes the store
// lock and never writes; a failure turns into the engine's error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/docs/doc_set.h"
#include "core/engine/clock.h"
#include "core/engine/error.h"
#include "core/store/store.h"
#include "platform/result.h"

namespace zelm::engine {

// "storage error: " + the StorageError's text.
CoreError storage_error_to_core(const store::StorageError& e);

// Whether anything is protected: a block on (for any device) or an
// emergency record. Only then does trusted time carry forward.
bool anything_protected(const docs::LocalDoc& local, const docs::StateDoc& state);

// The trusted time. Nothing protected or no clock mark: wall now. Otherwise
// the mark's trusted time (else its wall time) moved on by the monotonic
// time passed since the mark, when both readings exist and the machine has
// not restarted since; else the later of that base and wall now.
std::int64_t trusted_estimate(const docs::LocalDoc& local, const docs::StateDoc& state,
                              std::int64_t wall_now, std::optional<std::int64_t> mono_now);

// Loads local.json (default: schema 1 and `device_id`), state.json, reads
// the clock (now, then monotonic), loads config.json, and estimates the
// trusted time, in this order; the first failure ends the load.
Result<docs::DocSet, CoreError> load_doc_set(const store::StoreReader& reader,
                                             std::string_view device_id, const Clock& clock);

// The event list of events.json, empty when the file does not exist.
Result<std::vector<docs::Event>, CoreError> load_events_or_empty(const store::StoreReader& reader);

}  // namespace zelm::engine
