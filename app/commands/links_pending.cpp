// Stand-ins until the state query and the LAN service are part of this
// build; each does the least that keeps the commands answering:
//   query_state         fails with kStateQueryPending; to be replaced by
//                       get_state over the shared state's agent, start-up
//                       error text and lock-window count
//   announce, sync pass do nothing; to be replaced by the LAN service's
//                       announce_mdns and lan_sync_pass
#include <string_view>

#include "app/commands/links.h"

namespace zelm::app::commands {

inline constexpr std::string_view kStateQueryPending = "get_state is not part of this build yet";

Result<std::string, std::string> query_state(shell::App&) {
  return Err(std::string(kStateQueryPending));
}

LanCalls system_lan_calls() { return LanCalls{}; }

}  // namespace zelm::app::commands
