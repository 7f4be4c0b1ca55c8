// The scheduling half of the debounced sync that needs nothing of the
// network: a scheduled sync is counted in sync_generation. The debounced
// pass (re-announcement and sync pass 150 ms after the last call) is the
// LAN service's and takes this function's place with it.
#include "agent/lan_handle.h"

namespace zelm::agent {

void schedule_sync(LanHandle& lan) { lan.sync_generation.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace zelm::agent
