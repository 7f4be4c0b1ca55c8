// Stand-ins until the tray app's shared state, its state query, its view
// switch and quitting, and the LAN service are part of this build. Each
// does the least that keeps the commands answering:
//   agent_of            the managed AgentOrError (the shared state later)
//   query_state         fails with kStateQueryPending (the state query later)
//   show_view, quit     do nothing (the main window's view switch and
//                       quit_unless_locked later)
//   announce, sync pass do nothing (the LAN service later)
#include <string_view>

#include "app/commands/links.h"

namespace zelm::app::commands {

inline constexpr std::string_view kStateQueryPending = "get_state is not part of this build yet";
inline constexpr std::string_view kNoSharedState = "the tray app's state is missing";

AgentOrError agent_of(shell::App& app) {
  if (const auto* found = app.try_state<AgentOrError>()) return *found;
  return AgentOrError{nullptr, std::string(kNoSharedState)};
}

Result<std::string, std::string> query_state(shell::App&) {
  return Err(std::string(kStateQueryPending));
}

void show_view(shell::App&, std::string) {}

void quit_unless_locked(shell::App&) {}

LanCalls system_lan_calls() { return LanCalls{}; }

}  // namespace zelm::app::commands
