// The document set every transaction and read-only view starts from: the
// local, state and configuration documents (or their defaults) and one
// reading of the clocks with the trusted-time estimate. The engine loads it
// (core/engine/doc_load.h).
#pragma once

#include <cstdint>
#include <vector>

#include "core/docs/config_doc.h"
#include "core/docs/events_doc.h"
#include "core/docs/local_doc.h"
#include "core/docs/state_doc.h"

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

}  // namespace zelm::docs
