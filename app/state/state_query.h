// get_state: the native command that answers the page's poll with the
// state object of ui_state.h as compact JSON.
//
// One call gathers, in one pass, what the engine, the agent, the LAN part,
// the service's status file service.json and the tray app's shared state
// know, then hands it to the pure builder. Every window calls it once a
// second, several may run at once, and none waits on anything: each lock is
// held only while values are copied, one lock at a time, in this order:
// the agent's status mutex (the tray loop's last block view; the engine's
// effective_block stands in, computed under that lock, before the loop's
// first pass), the LAN status mutex, the agent's status mutex again (the
// notice, which is removed for good once more than 6 s old on the
// monotonic clock, and the paired name), and last the lock-window mutex
// behind StateContext::lock_shown. The account's documents are read once
// per call, without the store lock, and the engine's rules for the
// overview, the blocks, the block view, is_blocking, the pending requests
// and has_account are applied to that one reading; peer_status_list reads
// them once more with peers.json. The event log is never read, so the cost
// does not grow with it. The only change a call makes is dropping that one
// expired notice.
//
// Without an agent (it failed to start) the answer is the reduced form and
// nothing but is_installed_copy is asked: no engine, LAN, file or lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "app/state/ui_state.h"
#include "platform/result.h"

namespace zelm::app {

// What get_state reads of the tray app's shared state.
struct StateContext {
  // The agent; null when it failed to start, and start_error says why.
  std::shared_ptr<agent::Agent> agent;
  std::string start_error;
  // Whether lock windows are open now (the lock-window count is set; false
  // for a poisoned lock). Not asked in the reduced form; unset means false.
  std::function<bool()> lock_shown;
};

// The machine's readings; tests hand in their own.
struct StateDeps {
  std::function<bool()> installed;             // is_installed_copy
  std::function<std::int64_t()> now;           // unix_now
  std::function<std::int32_t()> utc_offset;    // seconds east of UTC in force now
};
StateDeps system_state_deps();

// Everything the normal form is made of, gathered from a started agent.
StateInputs gather_state(agent::Agent& agent, bool installed, const StateContext& context,
                         const StateDeps& deps);

// The state object as compact JSON. Fails only when the written text is not
// valid JSON (a text that is not UTF-8), with that reason.
Result<std::string, std::string> get_state(const StateContext& context,
                                           const StateDeps& deps = system_state_deps());

}  // namespace zelm::app
